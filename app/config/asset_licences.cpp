/*
 * Collects licence texts through registered callbacks. Registration only stores a callback in one
 * process-wide list; the resource files are opened when the entries are asked for, and again on
 * each later request.
 */
#include "asset_licences.h"

#include <QFile>

namespace velmorix {
namespace {

// A function-local static is built on first use, so registering works however early it happens.
std::vector<LicenceRegistry::Source> &sources() {
    static std::vector<LicenceRegistry::Source> list;
    return list;
}

QStringList paragraphsOf(const QString &text) {
    QStringList paragraphs = text.split(u'\n');
    // Only blank lines at the end go; inner ones stay. "a\n\nb\n" gives "a", "", "b".
    while (!paragraphs.isEmpty() && paragraphs.last().trimmed().isEmpty())
        paragraphs.removeLast();
    return paragraphs;
}

QStringList licenceParagraphs(const QString &resource) {
    QFile file(resource);
    QString text;
    // A resource that cannot be opened leaves the text empty, which ends as an empty paragraph
    // list rather than an error.
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    return paragraphsOf(text);
}

} // namespace

void LicenceRegistry::addSource(Source source) {
    sources().push_back(std::move(source));
}

std::vector<LicenceEntry> LicenceRegistry::entries() {
    std::vector<LicenceEntry> all;
    for (const auto &source : sources()) {
        auto entries = source();
        all.insert(all.end(), std::make_move_iterator(entries.begin()),
                   std::make_move_iterator(entries.end()));
    }
    return all;
}

void LicenceRegistry::clearForTesting() {
    sources().clear();
}

void registerAssetLicences() {
    LicenceRegistry::addSource([] {
        return std::vector<LicenceEntry>{
            LicenceEntry{{QStringLiteral("lucide")},
                         licenceParagraphs(QStringLiteral(":/velmorix/licences/lucide.txt"))},
            // The media server's signalling messages are generated from its tables.
            LicenceEntry{
                {QStringLiteral("@livekit/protocol")},
                licenceParagraphs(QStringLiteral(":/velmorix/licences/livekit-protocol.txt"))}};
    });
}

} // namespace velmorix
