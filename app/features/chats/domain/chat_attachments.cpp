/*
 * Decodes the pages of a chat's attachments catalogue and turns single entries into attachments
 * for the viewers. A page drops the entries that don't decode and keeps the rest. `tryFrom`
 * settles the required fields before it fills the entry; the optional ones are copied in
 * afterwards.
 */
#include "chat_attachments.h"

#include "core/checked_number.h"

using namespace Qt::StringLiterals;

namespace velmorix {

QString toWire(ChatAttachmentCategory category) {
    return category == ChatAttachmentCategory::media ? u"media"_s : u"files"_s;
}

std::optional<ChatAttachmentEntry> ChatAttachmentEntry::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    // A missing key and a value of another type both read as none, so a number under `fileName`
    // rejects the entry just as its absence does.
    const auto text = [&](const char *key) -> std::optional<QString> {
        const Json *member = findField(value, key);
        return member && member->is_string() ? std::optional(fromStd(member->get<std::string>()))
                                             : std::nullopt;
    };
    ChatAttachmentEntry entry;
    const auto attachmentId = text("attachmentId");
    const auto messageId = text("messageId");
    const auto fileName = text("fileName");
    const auto mimeType = text("mimeType");
    const auto downloadUrl = text("downloadUrl");
    const auto createdAt = text("messageCreatedAt");
    const std::optional<std::int64_t> byteSize = intField(value, "byteSize");
    // Only the two ids must also be non-empty: an empty `fileName` passes, an empty `messageId`
    // doesn't.
    if (!attachmentId || attachmentId->isEmpty() || !messageId || messageId->isEmpty() ||
        !fileName || !mimeType || !downloadUrl || !createdAt || !byteSize)
        return std::nullopt;
    const std::optional<Instant> created = parseIso8601(*createdAt);
    if (!created)
        return std::nullopt;
    entry.attachmentId = *attachmentId;
    entry.messageId = *messageId;
    entry.fileName = *fileName;
    entry.mimeType = *mimeType;
    entry.byteSize = *byteSize;
    entry.downloadUrl = *downloadUrl;
    entry.messageCreatedAt = *created;
    entry.previewUrl = text("previewUrl");
    entry.previewStatus = previewStatusFromWire(findField(value, "previewStatus"));
    if (const Json *author = findField(value, "author"); author && author->is_object())
        if (const Json *name = findField(*author, "displayName"); name && name->is_string())
            entry.displayName = fromStd(name->get<std::string>());
    entry.duration = positiveMillisField(value, "durationMs");
    return entry;
}

std::optional<QString> ChatAttachmentEntry::readableDuration() const {
    if (!duration)
        return std::nullopt;
    // The qualifier is needed: inside this class the bare name means this method, which takes no
    // argument.
    return velmorix::readableDuration(*duration);
}

// The message, author and duration are not carried over. Upload and scan status are set to ready
// outright, as the entry holds neither.
Attachment ChatAttachmentEntry::asAttachment() const {
    Attachment attachment;
    attachment.id = attachmentId;
    attachment.fileName = fileName;
    attachment.mimeType = mimeType;
    attachment.byteSize = byteSize;
    attachment.downloadUrl = downloadUrl;
    attachment.previewUrl = previewUrl;
    attachment.status = UploadStatus::ready;
    attachment.scanStatus = ScanStatus::ready;
    attachment.previewStatus = previewStatus;
    attachment.playbackStatus = PreviewStatus::unsupported;
    return attachment;
}

// With three items, the second lacking `attachmentId`, the page holds the first and third. A
// missing `items` gives an empty page, and a cursor that is not text counts as none.
ChatAttachmentPage ChatAttachmentPage::fromJson(const Json &object) {
    ChatAttachmentPage page;
    if (const Json *items = findField(object, "items"); items && items->is_array())
        for (const Json &item : *items)
            if (auto entry = ChatAttachmentEntry::tryFrom(item))
                page.items.push_back(std::move(*entry));
    if (const Json *cursor = findField(object, "nextCursor"); cursor && cursor->is_string())
        page.nextCursor = fromStd(cursor->get<std::string>());
    return page;
}

} // namespace velmorix
