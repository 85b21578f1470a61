/*
 * Works out MIME types from file names and pixel sizes from picked pictures. A fixed extension
 * table answers first and Qt's MIME database only fills the gaps, while the photo list is filtered
 * from the media list through that same table, so both follow one set of types. Pictures are
 * measured through a single QImageReader, fed either from memory or from a file. The table and
 * both lists are built on first use and handed out by reference.
 */
#include "mime_types.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// Lookups are exact: keys are lower case and carry no dot, so a caller has to lower the extension
// first, as mimeTypeOf() does.
const QHash<QString, QString> &ownTable() {
    static const QHash<QString, QString> table = {
        // Blocked by the upload store.
        {u"svg"_s, u"image/svg+xml"_s},
        {u"svgz"_s, u"image/svg+xml"_s},
        {u"html"_s, u"text/html"_s},
        {u"htm"_s, u"text/html"_s},
        {u"xhtml"_s, u"application/xhtml+xml"_s},
        {u"js"_s, u"application/javascript"_s},
        {u"mjs"_s, u"application/javascript"_s},
        {u"exe"_s, u"application/x-msdownload"_s},
        {u"dll"_s, u"application/x-msdownload"_s},
        {u"msi"_s, u"application/x-msdownload"_s},
        {u"bat"_s, u"application/x-msdownload"_s},
        {u"com"_s, u"application/x-msdownload"_s},
        {u"sh"_s, u"application/x-sh"_s},
        // The picker's media.
        {u"bmp"_s, u"image/bmp"_s},
        {u"gif"_s, u"image/gif"_s},
        {u"heic"_s, u"image/heic"_s},
        {u"heif"_s, u"image/heif"_s},
        {u"jpeg"_s, u"image/jpeg"_s},
        {u"jpg"_s, u"image/jpeg"_s},
        {u"png"_s, u"image/png"_s},
        {u"webp"_s, u"image/webp"_s},
        {u"avi"_s, u"video/x-msvideo"_s},
        {u"flv"_s, u"video/x-flv"_s},
        {u"m4v"_s, u"video/x-m4v"_s},
        {u"mkv"_s, u"video/x-matroska"_s},
        {u"mov"_s, u"video/quicktime"_s},
        {u"mp4"_s, u"video/mp4"_s},
        {u"mpeg"_s, u"video/mpeg"_s},
        {u"webm"_s, u"video/webm"_s},
        {u"wmv"_s, u"video/x-ms-wmv"_s},
        // The player's videos.
        {u"3gp"_s, u"video/3gpp"_s},
        {u"ogv"_s, u"video/ogg"_s},
        {u"pdf"_s, u"application/pdf"_s},
    };
    return table;
}

} // namespace

// Each extension here needs a row in ownTable(). A picture extension without one would silently
// drop out of photoExtensions().
const QStringList &mediaExtensions() {
    static const QStringList extensions = {u"bmp"_s,  u"gif"_s, u"heic"_s, u"heif"_s, u"jpeg"_s,
                                           u"jpg"_s,  u"png"_s, u"webp"_s, u"avi"_s,  u"flv"_s,
                                           u"m4v"_s,  u"mkv"_s, u"mov"_s,  u"mp4"_s,  u"mpeg"_s,
                                           u"webm"_s, u"wmv"_s};
    return extensions;
}

const QStringList &photoExtensions() {
    static const QStringList extensions = [] {
        QStringList pictures;
        // A missing key yields an empty string, which fails the prefix test. "jpg" maps to
        // image/jpeg and is kept; "mp4" maps to video/mp4 and is skipped.
        for (const QString &extension : mediaExtensions())
            if (ownTable().value(extension).startsWith(u"image/"_s))
                pictures << extension;
        return pictures;
    }();
    return extensions;
}

QString mimeTypeOf(const QString &fileName) {
    // "a.tar.gz" gives 5 and so "gz". No dot gives -1 and ".png" gives 0, both below 1; "photo."
    // ends in its dot. All three get the generic type.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // The type follows the extension; a name without one says nothing.
    if (dot < 1 || dot == fileName.size() - 1)
        return u"application/octet-stream"_s;
    {
        const QString extension = fileName.mid(dot + 1).toLower();
        if (const auto it = ownTable().constFind(extension); it != ownTable().constEnd())
            return *it;
    }
    static const QMimeDatabase database;
    // MatchExtension goes by the name alone, so the file is not opened and need not exist.
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault())
        return type.name();
    return u"application/octet-stream"_s;
}

std::optional<QSize> pickedImageDimensions(const QString &locator, const QString &mimeType,
                                           const std::optional<QByteArray> &bytes) {
    if (!mimeType.startsWith(u"image/"))
        return std::nullopt;
    QByteArray data;
    QBuffer buffer;
    QFile file;
    // The reader keeps only a pointer to its device. Declared last, it is destroyed before the
    // buffer and the file it may point to.
    QImageReader reader;
    if (bytes) {
        // Bytes that are given but empty end the search here; the locator is not tried instead.
        if (bytes->isEmpty())
            return std::nullopt;
        data = *bytes;
        buffer.setData(data);
        if (!buffer.open(QIODevice::ReadOnly))
            return std::nullopt;
        reader.setDevice(&buffer);
    } else {
        file.setFileName(locator);
        if (locator.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() == 0)
            return std::nullopt;
        reader.setDevice(&file);
    }
    // The header usually tells; decoding the whole picture is the fallback.
    const QSize header = reader.size();
    // size() is invalid when the format cannot tell it without decoding; a zero width or height is
    // also sent on to the full read.
    if (header.isValid() && !header.isEmpty())
        return header;
    const QImage frame = reader.read();
    if (frame.isNull())
        return std::nullopt;
    return frame.size();
}

} // namespace velmorix
