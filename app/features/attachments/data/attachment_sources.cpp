/*
 * Turns files and pictures from the clipboard, a drop or the camera into PickedFile descriptions,
 * and writes downloaded attachments back to the clipboard. Local files are described in place by
 * path, whereas pictures that exist only as bytes are first stashed so that they too have a
 * locator. Unusable input on the reading side is skipped or gives an empty result, while the
 * writing side reports failure by throwing AttachmentClipboardException.
 */
#include "attachment_sources.h"

#include "features/attachments/data/mime_types.h"
#include "features/attachments/data/safe_file_name.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

QString nameFrom(const QString &path) {
    // Both separators count, so "a/b\c.png" gives "c.png". Without a separator both searches
    // return -1, and mid(0) keeps the whole name. A path ending in a separator gives an empty
    // name, which the drop reader skips.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

void setDimensions(PickedFile &file, const std::optional<QByteArray> &bytes = std::nullopt) {
    // Width and height stay as they were when no dimensions can be read, as for a document.
    if (const auto size = pickedImageDimensions(file.locator, file.mimeType, bytes)) {
        file.width = size->width();
        file.height = size->height();
    }
}

} // namespace

std::vector<DroppedItem> droppedItemsFrom(const QList<QUrl> &urls) {
    std::vector<DroppedItem> items;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            items.push_back(DroppedItem{url.toLocalFile(), std::nullopt});
    }
    return items;
}

PickedFile pickedFileAt(const QString &path, const QString &name,
                        std::optional<std::int64_t> reportedSize) {
    PickedFile file;
    file.name = name;
    file.mimeType = mimeTypeOf(name);
    file.locator = path;
    // A positive reported size wins over the disk. Zero, negative or absent sizes are looked up,
    // and if the path is no regular file the size keeps its default.
    if (reportedSize && *reportedSize > 0)
        file.size = *reportedSize;
    else if (!path.isEmpty() && QFileInfo(path).isFile())
        file.size = QFileInfo(path).size();
    setDimensions(file);
    return file;
}

PlatformClipboardAttachments::PlatformClipboardAttachments(PickedBytes &stash)
    : m_stash(stash) {
}

std::vector<PickedFile> PlatformClipboardAttachments::read(const QClipboard *clipboard) const {
    std::vector<PickedFile> files;
    // The mime data belongs to the clipboard, so it is only read here and never deleted.
    const QMimeData *data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data)
        return files;
    if (data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            if (!url.isLocalFile())
                continue;
            const QString path = url.toLocalFile();
            // The description supplies both name and size; a path that cannot be described is
            // dropped without stopping the others.
            const auto description = PickedBytes::describe(path);
            if (!description)
                continue;
            files.push_back(pickedFileAt(path, description->name, description->size));
        }
    }
    // The picture is a fallback for when no local file was usable. An application may offer both
    // for one copy, and taking both would attach the same thing twice.
    if (!files.empty() || !data->hasImage())
        return files;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return files;
    QByteArray png;
    QBuffer buffer(&png);
    // The image is encoded in memory first, so a failed or empty encoding leaves nothing in the
    // stash.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
        return files;
    const auto path = m_stash.stash(png, pastedName);
    if (!path)
        return files;
    PickedFile file;
    file.name = pastedName;
    file.size = png.size();
    file.mimeType = mimeTypeOf(pastedName);
    file.locator = *path;
    // The dimensions come from the decoded image, so the stashed PNG need not be read again.
    file.width = image.width();
    file.height = image.height();
    files.push_back(file);
    return files;
}

std::vector<PickedFile> PlatformDroppedAttachments::read(const std::vector<DroppedItem> &items) {
    std::vector<PickedFile> files;
    for (const DroppedItem &item : items) {
        if (item.path.isEmpty())
            continue;
        const QString name = nameFrom(item.path);
        if (name.isEmpty())
            continue;
        std::optional<std::int64_t> size = item.size;
        // A size given by the drop is used as it is, even zero. Without one the item must be a
        // regular file, which leaves out folders.
        if (!size) {
            const QFileInfo info(item.path);
            if (!info.isFile())
                continue;
            size = info.size();
        }
        PickedFile file;
        file.name = name;
        file.size = *size;
        file.mimeType = mimeTypeOf(name);
        file.locator = item.path;
        setDimensions(file);
        files.push_back(file);
    }
    return files;
}

PlatformCameraAttachments::PlatformCameraAttachments(PickedBytes &stash)
    : m_stash(stash) {
}

std::optional<PickedFile> photographToFile(PickedBytes &stash, const QByteArray &bytes,
                                           const QString &name) {
    if (bytes.isEmpty())
        return std::nullopt;
    const auto path = stash.stash(bytes, name);
    if (!path)
        return std::nullopt;
    PickedFile file;
    file.name = name;
    file.size = bytes.size();
    file.mimeType = mimeTypeOf(name);
    file.locator = *path;
    // The bytes are passed along because they are already in memory.
    setDimensions(file, bytes);
    return file;
}

std::optional<PickedFile> PlatformCameraAttachments::fromPhotograph(const QByteArray &png) const {
    return photographToFile(m_stash, png, photoName);
}

PlatformAttachmentClipboard::PlatformAttachmentClipboard(QClipboard *clipboard, QString cacheRoot)
    : m_clipboard(clipboard)
    , m_cacheRoot(std::move(cacheRoot)) {
}

void PlatformAttachmentClipboard::write(const QByteArray &bytes, const QString &fileName,
                                        const QString &mimeType) {
    // One exception object serves the failure exits up to the clipboard write; only the final
    // check has its own text.
    const AttachmentClipboardException failed(u"Не удалось скопировать вложение"_s);
    if (!m_clipboard)
        throw failed;
    // A type marked as an image must decode. If it does not, the copy fails instead of falling
    // back to a file.
    if (mimeType.startsWith(u"image/")) {
        const QImage image = QImage::fromData(bytes);
        if (image.isNull())
            throw failed;
        m_clipboard->setImage(image);
        return;
    }
    const auto folder =
        PickedBytes::privateFolder(m_cacheRoot + u'/' + QLatin1String(copyFolderName));
    if (!folder)
        throw failed;
    const QString path = *folder + u'/' + safeFileName(fileName);
    // An earlier copy of the same name is replaced; a link planted there is
    // removed, never written through.
    const QFileInfo existing(path);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well. A
    // folder of that name is left in place, and the open below then fails.
    if ((existing.exists() || existing.isSymLink()) && !existing.isDir())
        QFile::remove(path);
    QFile file(path);
    // NewOnly refuses a path that exists, so a file or link appearing after the removal is not
    // opened or overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw failed;
    // The checks run in order: all bytes accepted, Qt's buffer handed to the system, then the data
    // synced to disk. The first failure skips the rest, and the partial file is removed.
    const bool written =
        file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written) {
        QFile::remove(path);
        throw failed;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    // The same file is offered as a URL list, in the GNOME file manager's copy format and as a
    // plain path, so that different paste targets find a form they read. setMimeData takes
    // ownership of the object.
    auto *data = new QMimeData;
    data->setUrls({url});
    data->setData(u"x-special/gnome-copied-files"_s, "copy\n" + url.toEncoded());
    data->setText(path);
    m_clipboard->setMimeData(data);
    // setMimeData returns no result, so the clipboard is read back and must hold this very URL
    // before the copy counts as done.
    const QMimeData *now = m_clipboard->mimeData();
    if (!now || !now->hasUrls() || !now->urls().contains(url))
        throw AttachmentClipboardException(u"Система не разрешила скопировать файл"_s);
}

} // namespace velmorix
