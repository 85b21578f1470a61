#pragma once

#include "features/messages/data/message_outbox_runtime.h"
#include "features/messages/data/message_outbox_transport.h"

#include <QString>

#include <functional>
#include <memory>

namespace velmorix {

class DurableAttachmentExecutor;
class DurableAttachmentQueue;
class DurableOutboxStore;
class MessagesApi;

// The message half of an attached account partition, built the one way the
// composition root builds it: the transport over the messages interface, the
// router (with the attachment executor when there is one) and the runtime,
// which starts at once; committed messages mark the upload they depended on
// consumed when a queue exists. `messages` and `attachments` must outlive the
// runtime.
[[nodiscard]] std::shared_ptr<MessageOutboxRuntime> startMessageOutbox(
    std::shared_ptr<DurableOutboxStore> store, OutboxPartition partition, MessagesApi *messages,
    MessageOutboxTransport::TokenGetter token, DurableAttachmentExecutor *attachments,
    std::shared_ptr<DurableAttachmentQueue> queue, QString workerName,
    std::function<void()> sessionFailure, MessageOutboxRuntime::Options options = {});

} // namespace velmorix
