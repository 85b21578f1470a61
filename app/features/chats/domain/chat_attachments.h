#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/attachments/domain/attachment.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmorix {

// The two tabs of a chat's attachments catalogue: pictures and videos, and
// everything else.
enum class ChatAttachmentCategory { media, files };

// "media", "files"
[[nodiscard]] QString toWire(ChatAttachmentCategory category);

// One file sent in a chat, as the catalogue lists it.
struct ChatAttachmentEntry {
    QString attachmentId;
    QString messageId; // the message that carries the file
    QString fileName;
    QString mimeType;
    std::int64_t byteSize = 0;
    QString downloadUrl;
    Instant messageCreatedAt{};
    std::optional<QString> previewUrl;
    PreviewStatus previewStatus = PreviewStatus::pending;
    std::optional<QString> displayName; // of the author
    std::optional<Micros> duration;

    // None for anything that is not an object or breaks a required rule
    // (ids, name, type, size, download location, message time).
    [[nodiscard]] static std::optional<ChatAttachmentEntry> tryFrom(const Json &value);

    [[nodiscard]] bool isImage() const { return mimeType.startsWith(QStringLiteral("image/")); }
    [[nodiscard]] bool isVideo() const { return mimeType.startsWith(QStringLiteral("video/")); }
    // "4:05", "1:02:03"; none without a duration.
    [[nodiscard]] std::optional<QString> readableDuration() const;
    // A ready attachment for the photo viewer and the video player.
    [[nodiscard]] Attachment asAttachment() const;

    bool operator==(const ChatAttachmentEntry &) const = default;
};

// One page of a chat's attachments.
struct ChatAttachmentPage {
    std::vector<ChatAttachmentEntry> items; // the entries that decode, in order
    std::optional<QString> nextCursor;

    [[nodiscard]] static ChatAttachmentPage fromJson(const Json &object);
};

} // namespace velmorix
