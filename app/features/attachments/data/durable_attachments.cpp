/*
 * Builds the attachment queue and executor of one partition and shuts a partition down. The two
 * share the store and partition, and the queue reaches the executor through an abort callback.
 */
#include "durable_attachments.h"

#include "features/attachments/data/picked_bytes.h"
#include "features/outbox/data/durable_outbox_store.h"

#include <QPointer>

namespace velmorix {

DurableAttachments makeDurableAttachments(UploadsApi *uploads, DurableOutboxStore *store,
                                          OutboxPartition partition, QString workerName,
                                          std::function<std::optional<QString>()> token) {
    DurableAttachments built;
    // The partition is copied here because the queue still needs it below.
    built.executor = std::make_unique<DurableAttachmentExecutor>(
        uploads, store, partition, std::move(workerName), std::move(token));
    // The queue is shared and may outlive the executor; the pointer then becomes null and an abort
    // does nothing.
    QPointer<DurableAttachmentExecutor> executor(built.executor.get());
    DurableAttachmentQueue::Options options;
    options.release = [](const QString &locator) { PickedBytes::shared().release(locator); };
    built.queue = std::make_shared<DurableAttachmentQueue>(
        store, std::move(partition),
        [executor](const QString &operationId) {
            if (executor)
                executor->abort(operationId);
        },
        options);
    return built;
}

QCoro::Task<void> releasePartition(DurableOutboxStore *store, OutboxPartition partition,
                                   std::shared_ptr<DurableAttachmentQueue> queue,
                                   std::function<QCoro::Task<void>()> stopRuntime,
                                   bool deletePartition) {
    // Stays empty without a queue, hence the test before the call.
    DurableAttachmentQueue::Finish finish;
    if (queue) {
        auto preparing = queue->prepareShutdown();
        finish = co_await std::move(preparing);
    }
    if (stopRuntime) {
        auto stopping = stopRuntime();
        co_await std::move(stopping);
    }
    // An exception from stopping the runtime or from the fence ends the sequence, so the partition
    // is not deleted unfenced.
    co_await store->fence(partition);
    if (finish)
        finish();
    if (deletePartition)
        co_await store->deletePartition(partition);
}

} // namespace velmorix
