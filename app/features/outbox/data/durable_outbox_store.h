#pragma once

#include "core/instant.h"
#include "features/outbox/data/outbox_scheduler_store.h"
#include "features/outbox/domain/outbox_backoff.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class CacheDatabase;
class SqliteDatabase;

// The only code that reads and writes the durable outbox tables. Every write
// is one SQLite transaction inside the cache database's write guard and
// starts with the latest check of its partition; reads run directly on the
// connection. Of each account subject and workspace only the latest
// partition can be read or changed.
class DurableOutboxStore final : public OutboxSchedulerStore {
public:
    struct Options {
        Clock clock = systemClock();
        // Operation and client ids; UUIDv7 text.
        std::function<QString()> newId;
        OutboxTimings timings;
    };

    explicit DurableOutboxStore(std::shared_ptr<CacheDatabase> database);
    DurableOutboxStore(std::shared_ptr<CacheDatabase> database, Options options);
    ~DurableOutboxStore() override;

    // Partitions. A write that meets a damaged value (a generation that is
    // no integer or that no next one can follow) changes nothing, marks the
    // file for quarantine at the next start and throws DamagedCacheException.
    QCoro::Task<OutboxPartition> resume(QString accountSubject, QString userId,
                                        QString workspaceId);
    QCoro::Task<void> fence(OutboxPartition partition);
    QCoro::Task<void> deletePartition(OutboxPartition partition);
    QCoro::Task<bool> isLatest(OutboxPartition partition) override;
    // Every partition of the subject, in any workspace and generation.
    [[nodiscard]] std::vector<OutboxPartition> partitionsOf(const QString &accountSubject) const;

    // Enqueue and reads.
    QCoro::Task<DurableOutboxOperation>
    enqueue(OutboxPartition partition, OutboxKind kind, QString resourceId, QString payload,
            QString fingerprint, std::optional<QString> chatId = std::nullopt,
            std::vector<QString> dependencies = {}, std::optional<Instant> now = std::nullopt);
    QCoro::Task<std::optional<DurableOutboxOperation>> get(OutboxPartition partition,
                                                           QString operationId) override;
    QCoro::Task<std::vector<DurableOutboxOperation>> list(OutboxPartition partition);
    QCoro::Task<std::vector<QString>> dependencies(OutboxPartition partition, QString operationId);
    // Everything but sent, consumed and cancelled operations, in list order.
    QCoro::Task<std::vector<DurableOutboxOperation>> listUnfinished(OutboxPartition partition);
    // The chat's message operations that are neither sent nor cancelled.
    QCoro::Task<std::vector<DurableOutboxOperation>> unfinishedMessagesOf(OutboxPartition partition,
                                                                          QString chatId);
    // Removes at most `limit` operations that finished before the instant and
    // that nothing relies on any more; the number removed.
    QCoro::Task<int> pruneFinished(OutboxPartition partition, Instant finishedBefore, int limit);

    // Claims, leases and transitions.
    QCoro::Task<std::vector<DurableOutboxOperation>> claim(OutboxPartition partition,
                                                           int attachmentSlots, int limit,
                                                           Instant now,
                                                           QString leaseOwner) override;
    QCoro::Task<void> renewLease(OutboxPartition partition, QString operationId, QString leaseOwner,
                                 Instant expiresAt, Instant now) override;
    QCoro::Task<int> recoverExpiredLeases(OutboxPartition partition, Instant now) override;
    QCoro::Task<void> transition(OutboxPartition partition, QString operationId, OutboxState next,
                                 OutboxTransition options) override;
    QCoro::Task<void> updateProgress(OutboxPartition partition, QString operationId,
                                     QString leaseOwner, double progress, Instant expiresAt,
                                     Instant now);
    QCoro::Task<void> updateResult(OutboxPartition partition, QString operationId,
                                   QString resultJson, QString leaseOwner, Instant now);
    QCoro::Task<void> retry(OutboxPartition partition, QString operationId);
    QCoro::Task<void> cancel(OutboxPartition partition, QString operationId);

    // Chat moves.
    QCoro::Task<std::vector<QString>> moveChat(QString chatId, OutboxPartition source,
                                               QString targetWorkspaceId);
    QCoro::Task<bool> supersedeMovedSend(OutboxPartition partition, QString operationId,
                                         QString leaseOwner, Instant now) override;

    [[nodiscard]] const std::shared_ptr<CacheDatabase> &database() const { return m_database; }

private:
    // One guarded transaction around `body`; everything it raises rolls back.
    // Bodies are passed by pointer into the caller's frame: g++ 12 destroys
    // some class temporaries of a co_await expression twice.
    QCoro::Task<void> writeUnit(std::function<void(SqliteDatabase &)> *body);
    template<typename T> QCoro::Task<T> write(std::function<T(SqliteDatabase &)> *body) {
        std::optional<T> result;
        std::function<void(SqliteDatabase &)> unit = [&result, body](SqliteDatabase &db) {
            result.emplace((*body)(db));
        };
        co_await writeUnit(&unit);
        co_return std::move(*result);
    }

    std::shared_ptr<CacheDatabase> m_database;
    Options m_options;
};

} // namespace velmorix
