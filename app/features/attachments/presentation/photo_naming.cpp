/*
 * Recognises PNG, JPEG and WebP from their leading bytes and builds a file name whose extension
 * agrees. savedPictureName gets the type from pictureTypeOf, looks up its extensions, then repairs
 * or completes the name; unrecognised bytes leave the cleaned name as it is.
 */
#include "photo_naming.h"

#include "features/attachments/data/safe_file_name.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QStringList extensionsOf(const QString &type) {
    if (type == u"image/png")
        return {u"png"_s};
    if (type == u"image/jpeg")
        return {u"jpg"_s, u"jpeg"_s, u"jpe"_s};
    if (type == u"image/webp")
        return {u"webp"_s};
    return {};
}

bool startsWith(const QByteArray &bytes, std::initializer_list<unsigned char> signature) {
    if (bytes.size() < qsizetype(signature.size()))
        return false;
    qsizetype i = 0;
    // The cast matters where char is signed: byte 137 would otherwise compare as -119 and miss.
    for (unsigned char expected : signature)
        if (static_cast<unsigned char>(bytes.at(i++)) != expected)
            return false;
    return true;
}

} // namespace

std::optional<QString> pictureTypeOf(const QByteArray &bytes) {
    if (startsWith(bytes, {137, 80, 78, 71}))
        return u"image/png"_s;
    if (startsWith(bytes, {255, 216, 255}))
        return u"image/jpeg"_s;
    // RIFF also wraps WAV and AVI, so bytes 8 to 11 must say WEBP too.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return u"image/webp"_s;
    return std::nullopt;
}

QString savedPictureName(const QByteArray &bytes, const QString &title,
                         const std::optional<QString> &fileName) {
    const std::optional<QString> type = pictureTypeOf(bytes);
    const QStringList extensions = type ? extensionsOf(*type) : QStringList();
    if (!fileName) {
        const QString name = safeFileName(title);
        return extensions.isEmpty() ? name : name + u'.' + extensions.first();
    }
    const QString name = safeFileName(*fileName);
    if (extensions.isEmpty())
        return name;
    // PNG bytes named a.jpg become a.png, while a.JPEG with JPEG bytes stays. A dot at index 0
    // starts no extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString current = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    if (extensions.contains(current))
        return name;
    return (dot > 0 ? name.left(dot) : name) + u'.' + extensions.first();
}

} // namespace velmorix
