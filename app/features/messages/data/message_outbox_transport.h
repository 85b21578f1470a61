#pragma once

#include "features/messages/data/message_outbox_commit.h"
#include "features/outbox/domain/outbox_transport_result.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

class DurableAttachmentExecutor;
class MessagesApi;

// Sends durable message operations through the messages interface and turns
// its failures into outbox results. `commits` reaches its listeners inside
// `execute`, before the scheduler records the operation as sent.
class MessageOutboxTransport final : public QObject, public OutboxExecutor {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    // `api` must outlive the transport.
    MessageOutboxTransport(MessagesApi *api, TokenGetter token, QObject *parent = nullptr);
    ~MessageOutboxTransport() override;

    QCoro::Task<OutboxTransportResult> execute(DurableOutboxOperation operation) override;

    // Closes `commits`: nothing is emitted afterwards.
    void close();
    [[nodiscard]] bool isClosed() const { return m_closed; }

Q_SIGNALS:
    void commits(const velmorix::MessageOutboxCommit &commit);

private:
    // Starts the request of the operation's command; raises at once for an
    // unreadable or damaged operation.
    QCoro::Task<Message> call(const DurableOutboxOperation &operation, const QString &token) const;

    MessagesApi *m_api;
    TokenGetter m_token;
    bool m_closed = false;
};

// The executor the scheduler calls: messages to the transport, everything
// else to the attachment executor when there is one.
class OutboxTransportRouter final : public OutboxExecutor {
public:
    // Both must outlive the router; `attachments` may be null.
    OutboxTransportRouter(MessageOutboxTransport *messages, DurableAttachmentExecutor *attachments);

    QCoro::Task<OutboxTransportResult> execute(DurableOutboxOperation operation) override;

    [[nodiscard]] MessageOutboxTransport *messages() const { return m_messages; }

private:
    MessageOutboxTransport *m_messages;
    DurableAttachmentExecutor *m_attachments;
};

} // namespace velmorix
