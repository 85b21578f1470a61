#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/gazebos/domain/gazebo.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmorix {

enum class ChatKind { direct, group, channel, thread, unknown };
enum class ChatListReceipt { sent, delivered, read };

// "ChatKind.direct", "ChatListReceipt.read"
[[nodiscard]] QString toText(ChatKind kind);
[[nodiscard]] QString toText(ChatListReceipt receipt);

// The user's server-side draft of a chat.
struct ChatDraft {
    std::int64_t revision = 0;
    QString text;
    std::optional<QString> replyToMessageId;
    std::optional<Instant> updatedAt;

    // {revision, text, replyToMessageId, updatedAt}, times in UTC with "Z".
    [[nodiscard]] Json toJson() const;
    bool operator==(const ChatDraft &) const = default;
};

// What a list row shows of the chat's newest message. An empty sender id
// marks a system event.
struct ChatLastMessage {
    QString id;
    QString senderId;
    std::optional<QString> senderName;
    QString preview;
    std::optional<ChatListReceipt> receipt;
};

// One row of the chat list: a direct chat, group, channel or thread. Its JSON
// is kept whole (the cache stores it, thread merges work on it) and shared by
// copies, so passing rows around never copies JSON.
class ChatListItem final {
public:
    // Reads the keys in a fixed order. Raises FormatException ("chat list item
    // without an id", an unreadable time) and JsonTypeError (a fixed-type key
    // holding another JSON type), which callers that skip malformed rows do
    // not absorb.
    [[nodiscard]] static ChatListItem fromJson(const Json &object);
    // As above, keeping `object` without a copy.
    [[nodiscard]] static ChatListItem fromJson(Json &&object);
    // As above, sharing an object that something else keeps (a member of a
    // realtime frame), without a copy.
    [[nodiscard]] static ChatListItem fromShared(std::shared_ptr<const Json> object);

    struct Changes {
        std::optional<bool> pinned;
        std::optional<bool> muted;
        std::optional<std::int64_t> unreadCount;
        std::optional<std::int64_t> mentionCount;
        std::optional<std::int64_t> lastReadSequence;
        std::optional<ChatDraft> draft;
        std::optional<std::int64_t> draftRevision;
        std::optional<Json> json;
        bool clearDraft = false;
        bool clearMuteUntil = false;
    };
    // Counts are clamped at 0. Without a given `json`, only the draft and its
    // revision are mirrored into the JSON; pin, mute, counts and read
    // sequence change the record alone.
    [[nodiscard]] ChatListItem copyWith(const Changes &changes) const;

    // The list order: pinned first, then later activity, then smaller id.
    // Negative when `a` comes first.
    [[nodiscard]] static int compare(const ChatListItem &a, const ChatListItem &b);
    [[nodiscard]] static bool before(const ChatListItem &a, const ChatListItem &b) {
        return compare(a, b) < 0;
    }

    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] ChatKind kind() const { return m_kind; }
    [[nodiscard]] const std::optional<QString> &accessType() const { return m_accessType; }
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] bool pinned() const { return m_pinned; }
    [[nodiscard]] bool muted() const { return m_muted; }
    [[nodiscard]] bool archived() const { return m_archived; }
    // The epoch when the row carries no time.
    [[nodiscard]] Instant lastActivityAt() const { return m_lastActivityAt; }
    [[nodiscard]] std::int64_t unreadCount() const { return m_unreadCount; }
    [[nodiscard]] std::int64_t mentionCount() const { return m_mentionCount; }
    [[nodiscard]] const std::optional<QString> &avatarUrl() const { return m_avatarUrl; }
    [[nodiscard]] const std::optional<ChatLastMessage> &lastMessage() const {
        return m_lastMessage;
    }
    [[nodiscard]] const std::optional<Gazebo> &gazebo() const { return m_gazebo; }
    [[nodiscard]] std::optional<std::int64_t> lastSequence() const { return m_lastSequence; }
    [[nodiscard]] std::optional<std::int64_t> lastReadSequence() const {
        return m_lastReadSequence;
    }
    [[nodiscard]] std::optional<Instant> muteUntil() const { return m_muteUntil; }
    [[nodiscard]] const QString &notificationPreference() const { return m_notificationPreference; }
    [[nodiscard]] std::int64_t preferencesVersion() const { return m_preferencesVersion; }
    [[nodiscard]] std::int64_t draftRevision() const { return m_draftRevision; }
    [[nodiscard]] const std::optional<ChatDraft> &draft() const { return m_draft; }
    [[nodiscard]] const Json &json() const { return *m_json; }

    // Read from the JSON; the thread accessors answer none (or 0, false) for
    // rows of other kinds.
    [[nodiscard]] std::optional<QString> parentChatId() const;
    [[nodiscard]] std::optional<QString> rootMessageId() const;
    [[nodiscard]] std::optional<QString> threadCreatedBy() const;
    [[nodiscard]] bool threadJoined() const;
    [[nodiscard]] std::int64_t threadReplyCount() const;
    [[nodiscard]] std::optional<Instant> threadLastReplyAt() const;
    // "notify" for any kind of row, else "all".
    [[nodiscard]] QString threadNotify() const;
    [[nodiscard]] bool external() const;
    [[nodiscard]] std::optional<QString> hostWorkspaceName() const;
    // Muted, and the mute has no end or ends after `time`.
    [[nodiscard]] bool mutedAt(Instant time) const;

    // "ChatListItem(<id>, <title>)"
    [[nodiscard]] QString toString() const;

private:
    ChatListItem() = default;

    [[nodiscard]] static ChatListItem read(std::shared_ptr<const Json> kept);

    [[nodiscard]] std::optional<QString> threadText(std::string_view key) const;

    QString m_id;
    ChatKind m_kind = ChatKind::unknown;
    std::optional<QString> m_accessType;
    QString m_title;
    bool m_pinned = false;
    bool m_muted = false;
    bool m_archived = false;
    Instant m_lastActivityAt{};
    std::int64_t m_unreadCount = 0;
    std::int64_t m_mentionCount = 0;
    std::optional<QString> m_avatarUrl;
    std::optional<ChatLastMessage> m_lastMessage;
    std::optional<Gazebo> m_gazebo;
    std::optional<std::int64_t> m_lastSequence;
    std::optional<std::int64_t> m_lastReadSequence;
    std::optional<Instant> m_muteUntil;
    QString m_notificationPreference;
    std::int64_t m_preferencesVersion = 0;
    std::int64_t m_draftRevision = 0;
    std::optional<ChatDraft> m_draft;
    std::shared_ptr<const Json> m_json;
};

} // namespace velmorix
