#pragma once

#include "features/cache/timeline_cache_services.h"
#include "features/outbox/domain/outbox_partition.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmorix {

class CacheDatabase;
class DurableAttachmentExecutor;
class DurableAttachmentQueue;
class DurableOutboxStore;

// What the composition root holds of the signed-in account's local storage.
// Replaced whole, so that the screens never see a mix of two accounts.
struct AccountStorage {
    QString accountKey;
    // What the timeline-cache scope hands to the screens.
    TimelineCacheServices services;
    // The account's durable outbox: the store and the partition resumed for
    // this process. Absent without an identity subject. The message outbox
    // runtime drives this partition once it exists.
    std::shared_ptr<DurableOutboxStore> outboxStore;
    std::optional<OutboxPartition> partition;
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
};

} // namespace velmorix
