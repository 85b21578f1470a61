/*
 * Delivers outbox operations of kind message: execute fetches a token, lets call decode the stored
 * payload and start the matching API request, then turns the outcome into OutboxSucceeded or
 * OutboxFailed. A failed result carries a flag saying whether the operation is worth repeating;
 * damaged rows are not, session and connection trouble is. On success the stored message is
 * announced through `commits` before the result is returned. The router sits in front and sends
 * other kinds to the attachment executor.
 */
#include "features/messages/data/message_outbox_transport.h"

#include "core/net/retryable_status.h"
#include "features/attachments/data/durable_attachment_executor.h"
#include "features/messages/data/message_outbox_payload.h"
#include "features/messages/data/messages_api.h"

#include <QPointer>

namespace velmorix {

namespace {

OutboxFailed unreadable() {
    return OutboxFailed{QStringLiteral("invalid_local_payload"),
                        QStringLiteral("The persisted message command is unreadable"), false};
}

// The server's own code wins, then the status, then a fixed word: a 503 without a code becomes
// `http_503`, and a failure without a status becomes `http_transport`.
OutboxFailed failureOf(const MessagesApiException &error) {
    const std::optional<int> status = error.statusCode();
    QString code;
    if (error.code() && !error.code()->isEmpty())
        code = *error.code();
    else if (status)
        code = QStringLiteral("http_") + QString::number(*status);
    else
        code = QStringLiteral("http_transport");
    // Either sign is enough. An accepted send with an unreadable answer is flagged by the
    // exception itself, while a plain HTTP failure depends on its status.
    const bool retryable = error.retryable() || (status && isRetryableStatus(*status));
    return OutboxFailed{code, error.message(), retryable};
}

// The operation lacks what its call needs; only a damaged row can.
class DamagedOperation final : public std::exception {};

// An empty string counts as missing, since it would otherwise reach the API as an empty chat or
// message id.
QString required(const std::optional<QString> &value) {
    if (!value || value->isEmpty())
        throw DamagedOperation();
    return *value;
}

} // namespace

MessageOutboxTransport::MessageOutboxTransport(MessagesApi *api, TokenGetter token, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_token(std::move(token)) {
}

MessageOutboxTransport::~MessageOutboxTransport() = default;

void MessageOutboxTransport::close() {
    m_closed = true;
}

QCoro::Task<OutboxTransportResult>
MessageOutboxTransport::execute(DurableOutboxOperation operation) {
    if (operation.kind != OutboxKind::message)
        co_return OutboxFailed{QStringLiteral("unsupported_operation"),
                               QStringLiteral("No attachment executor is registered"), false};
    // A missing token is retryable: the stored operation is intact and can go out once there is a
    // session again.
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token)
        co_return OutboxFailed{QStringLiteral("session_invalid"),
                               QStringLiteral("Session is unavailable"), true};

    // This object may be destroyed during the await; the pointer then reads as null, and members
    // must not be touched through `this` afterwards.
    QPointer<MessageOutboxTransport> guard(this);
    std::optional<Message> message;
    std::optional<OutboxFailed> failure;
    try {
        // `call` takes both arguments by reference, and they live in this coroutine's frame. It
        // may throw before it returns a task, so it has to be called inside the try.
        QCoro::Task<Message> request = call(operation, *token);
        message.emplace(co_await std::move(request));
    } catch (const MessageOutboxFormatException &) {
        failure = unreadable();
    } catch (const DamagedOperation &) {
        failure = unreadable();
    } catch (const MessagesSessionInvalidException &) {
        failure = OutboxFailed{QStringLiteral("session_invalid"),
                               QStringLiteral("Session renewal is required"), true};
    } catch (const MessagesApiException &error) {
        failure = failureOf(error);
    }
    if (failure)
        co_return *failure;
    // The server has the message: the outcome stands even when we are gone.
    if (guard && !guard->m_closed)
        Q_EMIT guard->commits(MessageOutboxCommit{operation.operationId, *message});
    co_return OutboxSucceeded{};
}

QCoro::Task<Message> MessageOutboxTransport::call(const DurableOutboxOperation &operation,
                                                  const QString &token) const {
    // Not a coroutine: decoding and the checks raise before any request
    // starts, and the request's arguments are copied into its own frame.
    const bool legacy = operation.legacyIdentity.has_value();
    // Rows with a legacyIdentity are decoded in their older form and go out under that identity
    // through the non-canonical calls; the others use resourceId.
    const MessageOutboxPayload payload = MessageOutboxPayload::decode(operation.payload, legacy);
    const QString chatId = required(operation.chatId);
    if (m_api == nullptr)
        throw MessagesApiException(QStringLiteral("Сообщения недоступны"));
    MessagesApi &api = *m_api;
    const QString id = legacy ? required(operation.legacyIdentity) : required(operation.resourceId);
    switch (payload.command()) {
    case MessageOutboxCommand::forward:
        if (legacy)
            return api.forward(chatId, id, payload.sourceMessageId(), payload.mode(), token);
        return api.forwardCanonical(chatId, id, payload.sourceMessageId(), payload.mode(), token);
    case MessageOutboxCommand::attachment:
        if (legacy)
            return api.sendAttachment(
                chatId, id, payload.attachmentId(), payload.contentType(), payload.groupId(),
                payload.caption(), payload.captionAnnotations(), payload.replyToMessageId(), token);
        return api.sendAttachmentCanonical(
            chatId, id, payload.attachmentId(), payload.contentType(), payload.groupId(),
            payload.caption(), payload.captionAnnotations(), payload.replyToMessageId(), token);
    case MessageOutboxCommand::snippet:
        // Older rows never hold snippets or GIFs: these have the current form only.
        return api.sendSnippetCanonical(chatId, required(operation.resourceId), payload.snippet(),
                                        payload.replyToMessageId(), token);
    case MessageOutboxCommand::gif:
        return api.sendGifCanonical(chatId, required(operation.resourceId), payload.provider(),
                                    payload.assetId(), payload.replyToMessageId(), token);
    // Text sends are handled after the switch, which also gives the function a return on its last
    // path.
    case MessageOutboxCommand::create:
        break;
    }
    if (legacy)
        return api.sendText(chatId, id, payload.text(), payload.annotations(),
                            payload.replyToMessageId(), token);
    return api.sendTextCanonical(chatId, id, payload.text(), payload.annotations(),
                                 payload.replyToMessageId(), token);
}

OutboxTransportRouter::OutboxTransportRouter(MessageOutboxTransport *messages,
                                             DurableAttachmentExecutor *attachments)
    : m_messages(messages)
    , m_attachments(attachments) {
}

QCoro::Task<OutboxTransportResult>
OutboxTransportRouter::execute(DurableOutboxOperation operation) {
    if (operation.kind == OutboxKind::message) {
        QCoro::Task<OutboxTransportResult> task = m_messages->execute(std::move(operation));
        co_return co_await std::move(task);
    }
    if (m_attachments != nullptr) {
        QCoro::Task<OutboxTransportResult> task = m_attachments->execute(std::move(operation));
        co_return co_await std::move(task);
    }
    // Retryable, so an attachment operation can wait until there is an executor. The transport's
    // own `unsupported_operation` is final, but the kind check above keeps such operations from
    // reaching it.
    co_return OutboxFailed{QStringLiteral("attachment_executor_unavailable"),
                           QStringLiteral("Attachment delivery is not available yet"), true};
}

} // namespace velmorix
