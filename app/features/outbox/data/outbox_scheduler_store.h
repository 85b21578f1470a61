/*
 * Separates the scheduler from the storage of operations; every call is asynchronous and names the
 * partition it acts for. A pass checks the partition, recovers expired leases and claims, and the
 * remaining calls then carry a claimed operation to its outcome under the same lease owner.
 */
#pragma once

#include "features/outbox/domain/durable_outbox_operation.h"
#include "features/outbox/domain/outbox_partition.h"
#include "features/outbox/domain/outbox_transition.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace velmorix {

// What the scheduler needs of the durable store; DurableOutboxStore is the
// one implementation, tests may substitute their own.
class OutboxSchedulerStore {
public:
    virtual ~OutboxSchedulerStore() = default;

    virtual QCoro::Task<bool> isLatest(OutboxPartition partition) = 0;
    virtual QCoro::Task<std::optional<DurableOutboxOperation>> get(OutboxPartition partition,
                                                                   QString operationId) = 0;
    virtual QCoro::Task<int> recoverExpiredLeases(OutboxPartition partition, Instant now) = 0;
    // `limit` bounds the whole batch and `attachmentSlots` the attachments within it; either may
    // be 0 when the scheduler is full.
    virtual QCoro::Task<std::vector<DurableOutboxOperation>> claim(OutboxPartition partition,
                                                                   int attachmentSlots, int limit,
                                                                   Instant now,
                                                                   QString leaseOwner) = 0;
    // Failure is reported by throwing, and the scheduler treats any exception as a lost lease.
    virtual QCoro::Task<void> renewLease(OutboxPartition partition, QString operationId,
                                         QString leaseOwner, Instant expiresAt, Instant now) = 0;
    virtual QCoro::Task<void> transition(OutboxPartition partition, QString operationId,
                                         OutboxState next, OutboxTransition options) = 0;
    // On true the scheduler writes nothing more for the operation.
    virtual QCoro::Task<bool> supersedeMovedSend(OutboxPartition partition, QString operationId,
                                                 QString leaseOwner, Instant now) = 0;
};

} // namespace velmorix
