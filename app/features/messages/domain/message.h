#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/messages/domain/message_content.h"
#include "features/messages/domain/message_part.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmorix {

// Local delivery state of a message; never on the wire.
enum class MessageDelivery { stored, pending, failed };
// The receipt mark of an own message; never on the wire.
enum class MessageReceipt { none, sent, delivered, read };
enum class ForwardMode { attributed, anonymous, copy };

// "MessageDelivery.stored" and so on.
[[nodiscard]] QString debugName(MessageDelivery value);
[[nodiscard]] QString debugName(MessageReceipt value);
[[nodiscard]] QString debugName(ForwardMode value);
[[nodiscard]] QString toWire(ForwardMode mode);
[[nodiscard]] std::optional<ForwardMode> forwardModeFromWire(const QString &text);

// Every tryFrom below gives none for a value of the wrong shape and raises
// JsonTypeError for a present optional member of the wrong JSON type.

struct MessageSender {
    QString id;
    QString displayName;
    std::optional<QString> avatarUrl;
    bool guest = false;

    [[nodiscard]] static std::optional<MessageSender> tryFrom(const Json &value);
    friend bool operator==(const MessageSender &, const MessageSender &) = default;
};

// The message a reply answers, as it looked when the reply was written.
struct MessageReply {
    QString messageId;
    std::optional<QString> senderName;
    std::optional<QString> contentType; // "tombstone" once the quoted message was deleted
    std::optional<QString> preview;

    [[nodiscard]] static std::optional<MessageReply> tryFrom(const Json &value);
    [[nodiscard]] bool hasSnapshot() const;
    friend bool operator==(const MessageReply &, const MessageReply &) = default;
};

struct MessageForward {
    ForwardMode mode = ForwardMode::attributed;
    std::optional<QString> originalSenderName;

    [[nodiscard]] static std::optional<MessageForward> tryFrom(const Json &value);
    friend bool operator==(const MessageForward &, const MessageForward &) = default;
};

// The summary of the thread started from a message.
struct MessageThread {
    static constexpr int maxAuthors = 3;

    QString id;
    QString title;
    std::int64_t replyCount = 0;
    std::optional<Instant> lastReplyAt;
    QStringList lastAuthors;
    bool archived = false;

    [[nodiscard]] static std::optional<MessageThread> tryFrom(const Json &value);
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const MessageThread &, const MessageThread &) = default;
};

using ReactionCount = std::pair<QString, std::int64_t>;

// A user holds at most one reaction on a message.
struct MessageReactions {
    std::vector<ReactionCount> counts; // in the backend's order
    std::optional<QString> currentUserReaction;
    // False when the backend did not say whether the user reacted.
    bool currentUserReactionKnown = false;

    [[nodiscard]] static std::optional<MessageReactions> tryFrom(const Json &value);
    [[nodiscard]] bool isEmpty() const { return counts.empty(); }
    [[nodiscard]] std::optional<std::int64_t> countOf(const QString &emoji) const;
    // This value, with the user's reaction taken from `previous` when this
    // one does not know it.
    [[nodiscard]] MessageReactions over(const std::optional<MessageReactions> &previous) const;
    // After the user chose `emoji`: choosing the current reaction withdraws it.
    [[nodiscard]] MessageReactions toggled(const QString &emoji) const;
    // Catalogue emoji in catalogue order, then the rest in their own order.
    [[nodiscard]] std::vector<ReactionCount> ordered(const QStringList &catalogue) const;
    friend bool operator==(const MessageReactions &, const MessageReactions &) = default;
};

// One chat message. An immutable value: the copy operations build new ones,
// and every copy shares `raw`, the backend's object it was read from, kept as
// compact JSON text: the parsed tree of every loaded message cost several
// times the text, and the text is what the timeline cache stores anyway.
struct Message {
    static constexpr Micros editWindow{172'800'000'000}; // 48 h

    QByteArray raw; // null for local forms
    QString id;
    std::optional<QString> clientId;
    QString chatId;
    QString senderId; // empty for messages of the system
    MessagePart<MessageSender> sender;
    Instant createdAt{};
    MessageContent content{QStringLiteral("text"), 1, Json::object(), QString()};
    std::optional<std::int64_t> sequence;
    std::int64_t revision = 0;
    std::optional<Instant> editedAt;
    std::optional<Instant> deletedAt;
    MessagePart<MessageReply> replyTo;
    MessagePart<MessageForward> forward;
    MessagePart<MessageReactions> reactions;
    MessagePart<MessageThread> thread;
    MessageDelivery delivery = MessageDelivery::stored;
    // Whether `raw` names "thread" (null included): a server form without it
    // keeps the thread the store knew.
    bool rawNamesThread = false;

    // Raises FormatException for a message without id, chat or content or
    // with an unreadable time, JsonTypeError for a member of the wrong type.
    [[nodiscard]] static Message fromJson(const Json &object);

    // The local form of a send made without the durable outbox.
    [[nodiscard]] static Message
    pending(std::optional<Json> annotations, QString chatId, QString clientId, Instant createdAt,
            std::optional<MessageReply> replyTo, std::optional<MessageSender> sender,
            QString senderId, QString text, std::optional<Attachment> attachment = std::nullopt,
            std::optional<QString> groupId = std::nullopt);

    struct CanonicalOptions {
        std::optional<Json> annotations;
        std::optional<Attachment> attachment;
        std::optional<MessageContent> content;
        std::optional<QString> groupId;
        std::optional<CodeSnippet> snippet;
        std::optional<QString> text;
    };
    // The local form of a durable send, whose id the server adopts.
    [[nodiscard]] static Message pendingCanonical(QString chatId, Instant createdAt, QString id,
                                                  std::optional<MessageReply> replyTo,
                                                  std::optional<MessageSender> sender,
                                                  QString senderId, CanonicalOptions options = {});

    // Timeline order: by sequence, unsequenced after, then by creation time.
    // Equal positions compare equal.
    [[nodiscard]] static int compare(const Message &a, const Message &b);

    [[nodiscard]] bool isDeleted() const;
    [[nodiscard]] bool isSystem() const;
    [[nodiscard]] bool canBeEditedBy(const QString &userId, Instant now) const;

    [[nodiscard]] Message copyWith(MessageDelivery newDelivery,
                                   std::optional<MessageContent> newContent = std::nullopt) const;
    [[nodiscard]] Message withoutReply() const;
    [[nodiscard]] Message withReactions(std::optional<MessageReactions> newReactions) const;
    [[nodiscard]] Message withDeletedReply() const;
    // `raw`, when present, becomes a new object whose "thread" follows.
    [[nodiscard]] Message withThread(std::optional<MessageThread> newThread) const;

    // "Message(<id>, seq: <n|null>, MessageDelivery.<state>)"
    [[nodiscard]] QString toString() const;
};

} // namespace velmorix
