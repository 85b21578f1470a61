#pragma once

#include <QString>
#include <QUrl>

namespace velmorix {

// The Windows updater's build settings.
class UpdateSettings final {
public:
    // "https://<feed host>/downloads/windows/appcast.xml"
    [[nodiscard]] static QUrl feedUrl();
    // 44 characters of Base64: the 32-byte key of the update signatures.
    [[nodiscard]] static QString publicKey();
};

} // namespace velmorix
