/*
 * Builds the attachment record that stands in for an upload until a real one is known, and steps
 * an upload entry from one value to the next. copyWith makes each new entry and leaves the old one
 * untouched. messageAttachment and optimisticAttachment prefer the attachment already held and
 * otherwise fall back to provisionalAttachment.
 */
#include "pending_upload.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmorix {

bool PickedFile::isBlocked() const {
    static const QStringList blocked = {
        u"image/svg+xml"_s,          u"text/html"_s,       u"application/xhtml+xml"_s,
        u"application/javascript"_s, u"text/javascript"_s, u"application/x-msdownload"_s,
        u"application/x-sh"_s,
    };
    return blocked.contains(mimeType, Qt::CaseSensitive);
}

Attachment provisionalAttachment(const PickedFile &file, const QString &id, bool withDownloadUrl) {
    Attachment a;
    a.id = id;
    a.fileName = file.name;
    a.mimeType = file.mimeType;
    a.byteSize = file.size;
    a.width = file.width;
    a.height = file.height;
    a.localLocator = file.locator;
    a.downloadUrl = withDownloadUrl ? u"/v1/attachments/"_s + id + u"/download"_s : QString();
    a.status = UploadStatus::pending;
    a.scanStatus = ScanStatus::pending;
    const bool media = a.isImage() || a.isVideo();
    // Unsupported marks processing that will not come, so nothing waits for it. A PDF gets it for
    // both preview and playback, an image for playback only, and a video for neither.
    a.previewStatus = media ? PreviewStatus::pending : PreviewStatus::unsupported;
    a.playbackStatus = a.isVideo() ? PreviewStatus::pending : PreviewStatus::unsupported;
    return a;
}

PendingUpload PendingUpload::copyWith(Changes changes) const {
    PendingUpload next = *this;
    if (changes.phase)
        next.phase = *changes.phase;
    if (changes.sentBytes)
        next.sentBytes = *changes.sentBytes;
    // An empty optional means "keep", so a change can replace the attachment but cannot remove it.
    if (changes.attachment)
        next.attachment = std::move(changes.attachment);
    // Assigned without a check, unlike the other members: a step that should keep the error has to
    // pass it again.
    next.error = std::move(changes.error);
    if (changes.isRetryable)
        next.isRetryable = *changes.isRetryable;
    return next;
}

bool PendingUpload::isSendable() const {
    return phase == UploadPhase::ready && attachment && attachment->status == UploadStatus::ready &&
           attachment->scanStatus == ScanStatus::ready;
}

std::optional<Attachment> PendingUpload::messageAttachment() const {
    if (attachment)
        return attachment;
    if (!operationId)
        return std::nullopt;
    return provisionalAttachment(file, id);
}

Attachment PendingUpload::optimisticAttachment() const {
    if (auto message = messageAttachment())
        return *message;
    // Reached when there is neither an attachment nor an operation id, so the record carries no
    // download path.
    return provisionalAttachment(file, id, false);
}

} // namespace velmorix
