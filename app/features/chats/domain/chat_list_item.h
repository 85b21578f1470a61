#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/gazebos/domain/gazebo.h"

#include <QByteArray>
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

// One row of the chat list: a direct chat, group, channel or thread. Copies
// share one immutable record, so passing rows around copies nothing. The
// row's JSON is kept whole (the cache stores it, thread merges work on it),
// as its compact text: a list of thousands of rows would spend several
// times the text's size on a tree of nodes. What the app reads of it on
// every row is read once, when the row is made.
class ChatListItem final {
public:
    // Reads the keys in a fixed order. Raises FormatException ("chat list item
    // without an id", an unreadable time) and JsonTypeError (a fixed-type key
    // holding another JSON type), which callers that skip malformed rows do
    // not absorb.
    [[nodiscard]] static ChatListItem fromJson(const Json &object);
    [[nodiscard]] static ChatListItem fromJson(Json &&object);
    // As above, for a member of a bigger value (a realtime frame), which the
    // row does not keep alive.
    [[nodiscard]] static ChatListItem fromShared(std::shared_ptr<const Json> object);
    // As fromJson, for a row's JSON text as jsonText gave it (the cache's
    // stored form): the text is kept as it is instead of being written anew.
    // An unreadable text raises FormatException.
    [[nodiscard]] static ChatListItem fromText(QByteArray text);

    // No move: a moved-from row stays a valid copy.
    ChatListItem(const ChatListItem &) = default;
    ChatListItem &operator=(const ChatListItem &) = default;
    ~ChatListItem() = default;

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

    [[nodiscard]] const QString &id() const { return d->id; }
    [[nodiscard]] ChatKind kind() const { return d->kind; }
    [[nodiscard]] const std::optional<QString> &accessType() const { return d->accessType; }
    [[nodiscard]] const QString &title() const { return d->title; }
    [[nodiscard]] bool pinned() const { return d->pinned; }
    [[nodiscard]] bool muted() const { return d->muted; }
    [[nodiscard]] bool archived() const { return d->archived; }
    // The epoch when the row carries no time.
    [[nodiscard]] Instant lastActivityAt() const { return d->lastActivityAt; }
    [[nodiscard]] std::int64_t unreadCount() const { return d->unreadCount; }
    [[nodiscard]] std::int64_t mentionCount() const { return d->mentionCount; }
    [[nodiscard]] const std::optional<QString> &avatarUrl() const { return d->avatarUrl; }
    [[nodiscard]] const std::optional<ChatLastMessage> &lastMessage() const {
        return d->lastMessage;
    }
    [[nodiscard]] const std::optional<Gazebo> &gazebo() const {
        return d->gazebo ? *d->gazebo : none<Gazebo>();
    }
    [[nodiscard]] std::optional<std::int64_t> lastSequence() const { return d->lastSequence; }
    [[nodiscard]] std::optional<std::int64_t> lastReadSequence() const {
        return d->lastReadSequence;
    }
    [[nodiscard]] std::optional<Instant> muteUntil() const { return d->muteUntil; }
    [[nodiscard]] const QString &notificationPreference() const {
        return d->notificationPreference;
    }
    [[nodiscard]] std::int64_t preferencesVersion() const { return d->preferencesVersion; }
    [[nodiscard]] std::int64_t draftRevision() const { return d->draftRevision; }
    [[nodiscard]] const std::optional<ChatDraft> &draft() const {
        return d->draft ? *d->draft : none<ChatDraft>();
    }
    // The whole JSON, parsed anew on every call.
    [[nodiscard]] Json json() const;
    // The whole JSON as compact UTF-8 text (as dumpJson writes it).
    [[nodiscard]] const QByteArray &jsonText() const { return d->text; }
    // Whether both rows carry one JSON value: copies of one row, and changes
    // that leave the JSON alone.
    [[nodiscard]] bool sharesJson(const ChatListItem &other) const {
        return d->text.constData() == other.d->text.constData();
    }

    // The thread accessors answer none (or 0, false) for rows of other kinds.
    [[nodiscard]] std::optional<QString> parentChatId() const;
    [[nodiscard]] std::optional<QString> rootMessageId() const;
    [[nodiscard]] std::optional<QString> threadCreatedBy() const;
    [[nodiscard]] bool threadJoined() const;
    [[nodiscard]] std::int64_t threadReplyCount() const;
    [[nodiscard]] std::optional<Instant> threadLastReplyAt() const;
    // "notify" for any kind of row, else "all".
    [[nodiscard]] const QString &threadNotify() const { return d->notify; }
    [[nodiscard]] bool external() const { return d->external; }
    [[nodiscard]] const std::optional<QString> &hostWorkspaceName() const {
        return d->hostWorkspaceName;
    }
    // The app's own "draftSpentRevision" mark in the JSON.
    [[nodiscard]] std::optional<std::int64_t> draftSpentRevision() const {
        return d->draftSpentRevision;
    }
    // Muted, and the mute has no end or ends after `time`.
    [[nodiscard]] bool mutedAt(Instant time) const;

    // "ChatListItem(<id>, <title>)"
    [[nodiscard]] QString toString() const;

private:
    struct ThreadFields {
        std::optional<QString> parentChatId;
        std::optional<QString> rootMessageId;
        std::optional<QString> createdBy;
        bool joined = false;
        std::int64_t replyCount = 0;
        std::optional<Instant> lastReplyAt;
    };

    struct Data {
        QString id;
        ChatKind kind = ChatKind::unknown;
        std::optional<QString> accessType;
        QString title;
        bool pinned = false;
        bool muted = false;
        bool archived = false;
        bool external = false;
        Instant lastActivityAt{};
        std::int64_t unreadCount = 0;
        std::int64_t mentionCount = 0;
        std::optional<QString> avatarUrl;
        std::optional<ChatLastMessage> lastMessage;
        // Few rows carry these: boxed, null for none.
        std::shared_ptr<const std::optional<Gazebo>> gazebo;
        std::optional<std::int64_t> lastSequence;
        std::optional<std::int64_t> lastReadSequence;
        std::optional<Instant> muteUntil;
        QString notificationPreference;
        std::int64_t preferencesVersion = 0;
        std::int64_t draftRevision = 0;
        std::shared_ptr<const std::optional<ChatDraft>> draft;
        std::optional<QString> hostWorkspaceName;
        QString notify;
        std::optional<std::int64_t> draftSpentRevision;
        // Threads only.
        std::shared_ptr<const ThreadFields> thread;
        QByteArray text;
    };

    template<typename T> static const std::optional<T> &none() {
        static const std::optional<T> nothing;
        return nothing;
    }
    template<typename T>
    static std::shared_ptr<const std::optional<T>> boxed(std::optional<T> value) {
        if (!value)
            return nullptr;
        return std::make_shared<const std::optional<T>>(std::move(value));
    }

    explicit ChatListItem(std::shared_ptr<const Data> data)
        : d(std::move(data)) {}

    // `compact`, when given, is `object` as compact text.
    [[nodiscard]] static ChatListItem read(const Json &object, QByteArray compact = {});
    // Keeps `object` as the row's JSON, with what is read of it on demand;
    // `compact` likewise.
    static void keepJson(Data &item, const Json &object, QByteArray compact = {});

    std::shared_ptr<const Data> d;
};

} // namespace velmorix
