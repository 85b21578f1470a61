#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace velmorix {

// Licences of bundled third-party assets, kept for the About page.
struct LicenceEntry {
    QStringList packages;
    QStringList paragraphs;
};

class LicenceRegistry final {
public:
    using Source = std::function<std::vector<LicenceEntry>()>;

    // Sources are read lazily, when someone asks for the entries.
    static void addSource(Source source);
    [[nodiscard]] static std::vector<LicenceEntry> entries();
    static void clearForTesting();
};

// Registers the one bundled asset's licence: the icon font.
void registerAssetLicences();

} // namespace velmorix
