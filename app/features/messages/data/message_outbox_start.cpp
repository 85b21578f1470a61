/*
 * Builds the parts that send one partition's messages: a transport over the messages API, a router
 * that chooses an executor, and a runtime that receives both. The runtime is joined to the
 * attachment side afterwards.
 */
#include "features/messages/data/message_outbox_start.h"

#include "features/attachments/data/durable_attachment_queue.h"

namespace velmorix {

std::shared_ptr<MessageOutboxRuntime>
startMessageOutbox(std::shared_ptr<DurableOutboxStore> store, OutboxPartition partition,
                   MessagesApi *messages, MessageOutboxTransport::TokenGetter token,
                   DurableAttachmentExecutor *attachments,
                   std::shared_ptr<DurableAttachmentQueue> queue, QString workerName,
                   std::function<void()> sessionFailure, MessageOutboxRuntime::Options options) {
    auto transport = std::make_shared<MessageOutboxTransport>(messages, std::move(token));
    // The raw pointer must be taken before `transport` is moved into the runtime; the router does
    // not own it.
    auto router = std::make_shared<OutboxTransportRouter>(transport.get(), attachments);
    auto runtime = std::make_shared<MessageOutboxRuntime>(
        std::move(store), std::move(partition), std::move(transport), std::move(router),
        std::move(sessionFailure), std::move(workerName), std::move(options));
    runtime->relayTransfers(attachments);
    if (queue) {
        // Held weakly so the callback does not keep the queue alive; once the queue is gone the
        // callback returns a finished task.
        std::weak_ptr<DurableAttachmentQueue> weak = queue;
        runtime->enableAttachmentConsumption([weak](QString operationId) -> QCoro::Task<void> {
            if (std::shared_ptr<DurableAttachmentQueue> alive = weak.lock())
                return alive->markConsumed(std::move(operationId));
            return []() -> QCoro::Task<void> { co_return; }();
        });
    }
    return runtime;
}

} // namespace velmorix
