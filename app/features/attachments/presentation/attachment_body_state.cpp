/*
 * Holds one attachment for QML and derives from it the view kind and the texts to show. Every
 * property shares the one changed signal, so replacing the attachment refreshes them all together.
 * The two free functions find the scope for a QML object and unpack a record from a QVariant.
 */
#include "attachment_body_state.h"

#include "core/ui/attachments_scope.h"

namespace velmorix {

AttachmentsScope *attachmentsScopeOf(const QObject *context) {
    if (AttachmentsScope *scope = AttachmentsScope::maybeOf(context))
        return scope;
    return context ? AttachmentsScope::maybeOf(qmlEngine(context)) : nullptr;
}

Attachment attachmentFrom(const QVariant &value) {
    return value.canConvert<Attachment>() ? value.value<Attachment>() : Attachment{};
}

AttachmentBodyState::AttachmentBodyState(QObject *parent)
    : QObject(parent) {
}

void AttachmentBodyState::setAttachment(const QVariant &value) {
    Attachment next = attachmentFrom(value);
    // Setting an equal record emits nothing, so bindings are not evaluated again for no change.
    if (next == m_attachment)
        return;
    m_attachment = std::move(next);
    Q_EMIT changed();
}

QString AttachmentBodyState::uploadText() const {
    if (!m_attachment.uploadProgress)
        return sizeText();
    // For 2048 bytes at 0.75 this gives 1536, shown as "1,5 КБ из 2 КБ".
    const auto sent = std::int64_t(double(m_attachment.byteSize) * *m_attachment.uploadProgress);
    return readableByteSize(sent) + QStringLiteral(" из ") + sizeText();
}

bool AttachmentBodyState::isReady(const Attachment &attachment) {
    return attachment.status == UploadStatus::ready && attachment.scanStatus == ScanStatus::ready;
}

bool AttachmentBodyState::isRefused(const Attachment &attachment) {
    return attachment.status == UploadStatus::failed || attachment.scanStatus == ScanStatus::failed;
}

AttachmentBodyState::Kind AttachmentBodyState::kindOf(const Attachment &attachment) {
    // Images are decided before any state is looked at, so a refused or unfinished one is still a
    // Picture.
    if (attachment.isImage())
        return Picture;
    // A refused video still goes to the video view, which shows its state.
    if (attachment.isVideo())
        return Video;
    if (isRefused(attachment))
        return Refused;
    return isReady(attachment) ? File : Uploading;
}

} // namespace velmorix
