#pragma once

#include "features/attachments/domain/attachment.h"
#include "features/messages/data/messages_api_values.h"
#include "features/messages/domain/annotations.h"
#include "features/messages/domain/message.h"
#include "features/notifications/message_sounds.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class MessageOutboxPayload;
class MessageOutboxRuntime;
class OutboxCache;
class TimelineContext;
class TimelineWindow;
struct DurableOutboxOperation;
struct MessageOutboxCommit;

// The person's own messages in one chat on their way out: the reply target
// of the next one, the rows shown at once as pending, their delivery, and
// what failed and may be retried or discarded. Durable mode hands each send
// to the account's outbox runtime and shows its commits and upload progress;
// direct mode sends straight to the messages interface and keeps the unsent
// ones in the outbox cache. The rows live in the timeline's window.
class TimelineSends final : public QObject {
public:
    struct Inputs {
        std::shared_ptr<MessageOutboxRuntime> durableOutbox;
        std::shared_ptr<OutboxCache> outboxCache;
        // The display name of a user, for the local sender of own rows.
        std::function<std::optional<QString>(const QString &userId)> nameOf;
        // The chat list's catch-up after an own message was committed.
        std::function<void()> onChatActivity;
        // Without a durable outbox: true while older unsent messages of the
        // chat wait in a cache file that cannot be written now.
        std::function<bool(const QString &chatId)> olderSendsWaiting;
        MessageSounds *sounds = nullptr;
    };

    TimelineSends(TimelineContext &context, TimelineWindow &window, Inputs inputs);

    [[nodiscard]] bool isDurable() const { return m_durableOutbox != nullptr; }
    [[nodiscard]] QString newClientId() const;

    [[nodiscard]] const std::optional<Message> &replyTarget() const { return m_replyTarget; }
    void replyTo(const Message &message);
    void cancelReply();
    void restoreReplyTo(const QString &messageId);

    QCoro::Task<bool> send(QString text, QString clientId, std::vector<MentionSpan> mentions,
                           bool suppressLinkPreview);
    QString beginAttachmentSend(Attachment attachment, std::optional<QString> caption,
                                std::vector<MentionSpan> mentions, std::optional<QString> albumId,
                                bool suppressLinkPreview, QString clientId);
    QCoro::Task<bool> sendAttachment(Attachment attachment, std::optional<QString> caption,
                                     std::vector<MentionSpan> mentions,
                                     std::optional<QString> dependsOn,
                                     std::optional<QString> albumId,
                                     std::optional<QString> existingId, bool suppressLinkPreview,
                                     QString clientId);
    void failPendingAttachment(const QString &rowId);
    QCoro::Task<bool> sendGif(QString assetId, QString fallback, QString provider);
    QCoro::Task<bool> sendSnippet(CodeSnippet snippet);
    QCoro::Task<bool> forward(Message message, ForwardMode mode);

    QCoro::Task<void> restoreOutbox();
    [[nodiscard]] std::optional<QString> failureReason(const Message &message) const;
    [[nodiscard]] bool canRetry(const Message &message) const;
    QCoro::Task<bool> retry(Message message);
    QCoro::Task<void> flush();
    void discard(const Message &message);

    // The server's copy of an own message arrived: its operation is done.
    void sequenced(const QString &id) { m_operationIds.remove(id); }
    // A deleted message is no reply target.
    void deleted(const QString &id);
    // Listens to the outbox runtime no more.
    void dispose();

private:
    friend class TimelineStoreTestAccess;

    struct Failure {
        std::optional<QString> code;
        std::optional<QString> reason;
        bool retryable = true;
    };
    struct ForwardDetails {
        ForwardMode mode = ForwardMode::attributed;
        QString sourceMessageId;
    };

    [[nodiscard]] std::optional<MessageSender> localSender() const;
    [[nodiscard]] MessageReply replySnapshot(const Message &target) const;
    std::optional<Message> takeReplyTarget();
    void putBackReplyTarget(std::optional<Message> target);
    void showOwn(const QString &id, Message row, const QString &operationId);
    QCoro::Task<bool> deliver(Message row);
    void markFailed(const Message &message);
    void rememberSend(const Message &row);
    // Without the outbox: a send now would overtake the chat's older
    // messages that wait in the cache file. Says so and answers true.
    bool overtakesWaitingSends();
    // Enqueues a GIF or snippet payload and shows its row.
    QCoro::Task<bool> sendDurable(MessageOutboxPayload payload, std::optional<Message> target,
                                  Message::CanonicalOptions content);

    void listenToDurableOutbox();
    void adoptCommit(const MessageOutboxCommit &commit);
    void restoreDurableOperations(const std::vector<DurableOutboxOperation> &operations);
    void showUploadProgress(const QString &attachmentId, std::optional<double> fraction);

    TimelineContext &m_context;
    TimelineWindow &m_window;
    std::shared_ptr<MessageOutboxRuntime> m_durableOutbox;
    std::shared_ptr<OutboxCache> m_outboxCache;
    std::function<std::optional<QString>(const QString &)> m_nameOf;
    std::function<void()> m_onChatActivity;
    std::function<bool(const QString &chatId)> m_olderSendsWaiting;
    QPointer<MessageSounds> m_sounds;
    QMetaObject::Connection m_commitSubscription;
    QMetaObject::Connection m_changesSubscription;
    QMetaObject::Connection m_uploadSubscription;

    QHash<QString, Failure> m_failures;
    QHash<QString, ForwardDetails> m_forwards;
    QHash<QString, QString> m_operationIds;
    QHash<QString, QString> m_attachmentIds;
    std::optional<Message> m_replyTarget;
    bool m_flushing = false;
};

} // namespace velmorix
