#pragma once

#include "features/attachments/data/durable_attachment_executor.h"
#include "features/attachments/data/durable_attachment_queue.h"
#include "features/outbox/domain/outbox_partition.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

class DurableOutboxStore;
class UploadsApi;

// The attachment half of one account partition's durable outbox, as the
// composition root attaches it: the queue that screens enqueue through and
// the executor that the outbox router runs attachment operations with. The
// queue's cancel stops the executor's running transfer.
struct DurableAttachments {
    std::shared_ptr<DurableAttachmentQueue> queue;
    std::unique_ptr<DurableAttachmentExecutor> executor;
};

// `workerName` is the outbox worker's lease owner ("app-outbox-worker-" and
// the account generation), the same the message runtime uses.
[[nodiscard]] DurableAttachments
makeDurableAttachments(UploadsApi *uploads, DurableOutboxStore *store, OutboxPartition partition,
                       QString workerName, std::function<std::optional<QString>()> token);

// Releases a partition in the one safe order: the attachment transfers are
// aborted, the runtime (when one runs) stops and its sends in flight record
// their outcome, the partition is fenced, then the staged files are finished
// with and, for a session that ended or an
// outdated generation, the partition is deleted. `queue` may be null.
QCoro::Task<void> releasePartition(DurableOutboxStore *store, OutboxPartition partition,
                                   std::shared_ptr<DurableAttachmentQueue> queue,
                                   std::function<QCoro::Task<void>()> stopRuntime,
                                   bool deletePartition);

} // namespace velmorix
