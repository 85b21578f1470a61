/*
 * Forwards a message into this chat as a new message of the current user. Without a durable outbox
 * the row is shown first and then delivered directly; with one, the operation is stored first and
 * the row appears only after that. A true result means the forward was taken, not that it was
 * delivered.
 */
#include "timeline_store.h"

#include "core/identity/random_client_id.h"
#include "core/identity/uuid_v7.h"
#include "features/messages/data/message_outbox_payload.h"
#include "features/messages/data/message_outbox_runtime.h"

namespace velmorix {

QCoro::Task<bool> TimelineStore::forward(Message message, ForwardMode mode) {
    if (!sessionToken() || m_context.disposed() || message.isDeleted() ||
        message.content.isTombstone())
        co_return false;
    const bool durable = m_durableOutbox != nullptr;
    const QString id = durable ? newUuidV7() : randomClientId();
    const Instant createdAt = now();
    Message row =
        Message::pendingCanonical(m_context.chatId(), createdAt, id, std::nullopt, localSender(),
                                  currentUserId(), {.content = message.content});
    // The direct row uses its id as client id too, which lets adoptOne swap it for the server's
    // copy.
    if (!durable)
        row.clientId = id;
    // A plain copy leaves row.forward unset, so nothing on the row marks it as forwarded.
    if (mode != ForwardMode::copy) {
        MessageForward details;
        details.mode = mode;
        if (mode == ForwardMode::attributed && m_nameOf)
            details.originalSenderName = m_nameOf(message.senderId);
        row.forward = details;
    }

    if (!durable) {
        m_forwards.insert(id, ForwardDetails{mode, message.id});
        m_window->index().put(row);
        m_window->markFreshArrival(id);
        notify();
        rememberSend(row);
        // Taken once shown: a failed delivery stays as a failed row to retry.
        auto delivering = deliver(std::move(row));
        co_await std::move(delivering);
        co_return true;
    }

    QPointer<TimelineStore> guard(this);
    // The local shared pointer keeps the runtime alive across the await even if the store is
    // destroyed meanwhile.
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    std::optional<DurableOutboxOperation> operation;
    try {
        MessageOutboxPayload payload = MessageOutboxPayload::forward(message.id, mode);
        auto enqueue = runtime->enqueue(m_context.chatId(), id, createdAt, std::move(payload));
        operation = co_await std::move(enqueue);
    } catch (...) {
        // Not shown: a forward that is not stored would be lost at a restart.
        logRefusedWrite(std::current_exception());
        co_return false;
    }
    // The operation is already stored, so the answer is true although there is no timeline left to
    // show it in.
    if (!guard || m_context.disposed())
        co_return true;
    showOwn(id, std::move(row), operation->operationId);
    runtime->wake();
    co_return true;
}

} // namespace velmorix
