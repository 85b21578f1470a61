#pragma once

#include "core/ui/attachments_scope.h"
#include "features/attachments/data/picked_bytes.h"
#include "features/attachments/domain/pending_upload.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

class QClipboard;

namespace velmorix {

// media: pictures and videos; photo: pictures alone (a profile or group
// photo); document: anything.
enum class AttachmentKind { media, document, photo };

// A file dropped onto the window: its path and, when the drop told it, size.
struct DroppedItem {
    QString path;
    std::optional<std::int64_t> size;
};

// The items of a drop's URLs; anything but a local file is left out.
[[nodiscard]] std::vector<DroppedItem> droppedItemsFrom(const QList<QUrl> &urls);

// Describes one local file as the sources hand it on.
[[nodiscard]] PickedFile pickedFileAt(const QString &path, const QString &name,
                                      std::optional<std::int64_t> reportedSize);

// Files or a picture from the clipboard: local files first; else the picture,
// stashed as PNG.
class PlatformClipboardAttachments final {
public:
    explicit PlatformClipboardAttachments(PickedBytes &stash);
    [[nodiscard]] std::vector<PickedFile> read(const QClipboard *clipboard) const;

    static inline const QString pastedName = QStringLiteral("Вставленное изображение.png");

private:
    PickedBytes &m_stash;
};

class PlatformDroppedAttachments final {
public:
    [[nodiscard]] static std::vector<PickedFile> read(const std::vector<DroppedItem> &items);
};

// Picture bytes as a stashed file under `name`, typed by the name's
// extension, with the picture's dimensions when they can be read; none for
// empty bytes or when they cannot be stashed.
[[nodiscard]] std::optional<PickedFile>
photographToFile(PickedBytes &stash, const QByteArray &bytes, const QString &name);

// A photograph (PNG bytes) as a stashed file named "Фото.png"; none when it
// cannot be stashed.
class PlatformCameraAttachments final {
public:
    explicit PlatformCameraAttachments(PickedBytes &stash);
    [[nodiscard]] std::optional<PickedFile> fromPhotograph(const QByteArray &png) const;

    static inline const QString photoName = QStringLiteral("Фото.png");

private:
    PickedBytes &m_stash;
};

// Puts downloaded attachments on the system clipboard: pictures as image
// data, other files as a private copy offered as a file.
class PlatformAttachmentClipboard final : public AttachmentClipboard {
public:
    // `cacheRoot`: the per-user cache folder that holds the copy folder.
    PlatformAttachmentClipboard(QClipboard *clipboard, QString cacheRoot);
    void write(const QByteArray &bytes, const QString &fileName, const QString &mimeType) override;

    static constexpr const char *copyFolderName = "velmorix-clipboard";

private:
    QClipboard *m_clipboard;
    QString m_cacheRoot;
};

} // namespace velmorix
