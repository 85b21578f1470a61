#pragma once

#include "features/cache/timeline_cache_services.h"
#include "features/outbox/domain/outbox_partition.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velmorix {

class CacheDatabase;
class DurableAttachmentExecutor;
class DurableAttachmentQueue;
class DurableOutboxStore;
class MessageOutboxRuntime;

// What the composition root holds of the signed-in account's local storage.
// Replaced whole, so that the screens never see a mix of two accounts.
struct AccountStorage {
    QString accountKey;
    // What the timeline-cache scope hands to the screens.
    TimelineCacheServices services;
    // The account's durable outbox is `services.outboxRuntime`: it holds the
    // store and the partition resumed for this process. Absent without an
    // identity subject.
    // The lease owner of this process's outbox work for the account.
    QString workerName;
    // Runs the partition's uploads for the transport router; its queue is
    // `services.durableAttachments`.
    std::shared_ptr<DurableAttachmentExecutor> attachmentExecutor;
};

// The account's outbox with what is needed to stop it: taken out of the
// attached storage before it is fenced.
struct AttachedOutbox {
    std::shared_ptr<DurableOutboxStore> store;
    OutboxPartition partition;
    // Prepared for shutdown before the partition is fenced; may be null.
    std::shared_ptr<DurableAttachmentQueue> attachments;
    // Disposed before the partition is fenced; the executor its router
    // calls lives until then.
    std::shared_ptr<MessageOutboxRuntime> runtime;
    std::shared_ptr<DurableAttachmentExecutor> executor;
};

// Stops an attached outbox in the one safe order: the attachment transfers
// are aborted, the runtime disposed, the partition fenced, the staged files
// finished with and, when asked, the partition deleted.
QCoro::Task<void> releaseOutbox(AttachedOutbox outbox, bool deletePartition);

} // namespace velmorix
