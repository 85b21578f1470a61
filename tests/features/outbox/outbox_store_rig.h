/*
 * Gives a test a working outbox store and short ways to fill and inspect it. The constructor opens
 * the database, builds the store on it with the same manual clock and resumes one partition, which
 * the enqueue and lookup helpers then pass to the store. The remaining helpers go straight to the
 * SQL connection, so a test can plant a state or count rows without passing through the store's
 * own rules.
 */
#pragma once

#include "core/identity/uuid_v7.h"
#include "features/cache/cache_database.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "support/await_task.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace velmorix::test {

// A real cache database in a temporary folder with a store over it and the
// latest partition of subject "subject" in workspace "w1".
struct OutboxStoreRig {
    // Members are destroyed in reverse order, so the folder goes last, after the store and the
    // database have let go of their files in it.
    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<CacheDatabase> database;
    std::unique_ptr<DurableOutboxStore> store;
    OutboxPartition partition;

    OutboxStoreRig() {
        const QString path = dir.path();
        database =
            awaitTask(CacheDatabase::open(locatorIn([path] { return path; }), clock.clock()));
        if (!database)
            throw std::runtime_error("cache database did not open");
        DurableOutboxStore::Options options;
        options.clock = clock.clock();
        store = std::make_unique<DurableOutboxStore>(database, options);
        partition = awaitTask(
            store->resume(QStringLiteral("subject"), QStringLiteral("u1"), QStringLiteral("w1")));
    }

    SqliteDatabase &db() { return database->connection(); }

    DurableOutboxOperation message(const QString &chatId, std::vector<QString> dependencies = {},
                                   const QString &payload = QStringLiteral("{\"text\":\"hi\"}")) {
        return awaitTask(store->enqueue(partition, OutboxKind::message, newUuidV7(), payload,
                                        QStringLiteral("fingerprint"), chatId,
                                        std::move(dependencies)));
    }
    DurableOutboxOperation attachment() {
        return awaitTask(store->enqueue(partition, OutboxKind::attachment, newUuidV7(),
                                        QStringLiteral("{\"fileName\":\"a.png\"}"),
                                        QStringLiteral("fingerprint")));
    }
    // Throws when the store returns nothing, which also happens for an existing row once its
    // partition is fenced.
    DurableOutboxOperation get(const QString &id) {
        auto op = awaitTask(store->get(partition, id));
        if (!op)
            throw std::runtime_error("operation is gone");
        return *op;
    }
    // Puts a row into a state directly, as an earlier worker would have.
    void force(const QString &id, OutboxState state, std::int64_t attempt = 0,
               std::optional<QString> failureCode = std::nullopt,
               std::optional<bool> retryable = std::nullopt) {
        // The schema refuses an active state without a lease, so active states get one that runs
        // 30 s from the rig's clock; other states have theirs cleared.
        const bool active = OutboxStateRules::isActive(state);
        db().execute(
            QStringLiteral("update durable_outbox_operations set state = ?1, attempt = ?2, "
                           "lease_owner = ?3, lease_expires_at = ?4, "
                           "last_failure_code = ?5, last_failure_retryable = ?6 "
                           "where operation_id = ?7"),
            {persisted(state), attempt,
             active ? SqlValue(QStringLiteral("old-worker")) : SqlValue(),
             active ? SqlValue(toEpochMillis(clock.now()) + 30000) : SqlValue(), failureCode,
             retryable ? SqlValue(*retryable) : SqlValue(), id});
    }
    // Reads the first column of the first row; a value that is not an integer comes back as -1.
    std::int64_t scalar(const QString &sql, const std::vector<SqlValue> &values = {}) {
        return db().query(sql, values).at(0).at(0).integer().value_or(-1);
    }
};

} // namespace velmorix::test
