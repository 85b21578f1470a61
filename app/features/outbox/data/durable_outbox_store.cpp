#include "durable_outbox_store.h"

#include "core/errors.h"
#include "core/identity/uuid_v7.h"
#include "features/cache/cache_database.h"
#include "features/outbox/data/outbox_migrations.h"
#include "features/outbox/data/outbox_sql.h"
#include "features/outbox/domain/outbox_errors.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace sql = outbox_sql;

namespace {

// Runs synchronously; a coroutine only so that the guard can await it.
QCoro::Task<void> runInTransaction(SqliteDatabase *db,
                                   std::function<void(SqliteDatabase &)> *work) {
    inTransaction(*db, TransactionMode::Immediate, [&] { (*work)(*db); });
    co_return;
}

QCoro::Task<void> runNow(std::function<void()> *work) {
    (*work)();
    co_return;
}

} // namespace

DurableOutboxStore::DurableOutboxStore(std::shared_ptr<CacheDatabase> database)
    : DurableOutboxStore(std::move(database), Options{}) {
}

DurableOutboxStore::DurableOutboxStore(std::shared_ptr<CacheDatabase> database, Options options)
    : m_database(std::move(database))
    , m_options(std::move(options)) {
    if (!m_options.newId)
        m_options.newId = [] { return newUuidV7(); };
}

DurableOutboxStore::~DurableOutboxStore() = default;

QCoro::Task<void> DurableOutboxStore::writeUnit(std::function<void(SqliteDatabase &)> *body) {
    // The statements run synchronously on the UI thread, so the transaction
    // never spans a suspension and no other write can interleave with it.
    // The guarded action only points into this frame, which outlives it.
    auto database = m_database;
    SqliteDatabase *connection = &database->connection();
    std::function<void(SqliteDatabase &)> *work = body;
    bool damaged = false;
    try {
        co_await database->guard(
            [connection, work](CacheWriteScope) { return runInTransaction(connection, work); });
    } catch (const DamagedCacheException &) {
        damaged = true;
    }
    // A value no write may build on: the next start quarantines the file
    // and carries across what can be carried.
    if (damaged) {
        database->markDamaged();
        throw DamagedCacheException();
    }
}

QCoro::Task<OutboxPartition> DurableOutboxStore::resume(QString accountSubject, QString userId,
                                                        QString workspaceId) {
    const Instant now = m_options.clock();
    const auto newId = m_options.newId;
    std::function<OutboxPartition(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        const auto highest =
            db.query(u"select generation from outbox_partitions where account_subject = ?1 and "
                     "workspace_id = ?2 order by generation desc limit 1"_s,
                     {accountSubject, workspaceId});
        const bool fresh = highest.empty();
        // A generation that is no integer, or one no next generation can
        // follow, is damage: the file is quarantined at the next start.
        std::optional<std::int64_t> stored;
        if (!fresh && !(stored = sql::storedGeneration(highest[0][0])))
            throw DamagedCacheException();
        const std::int64_t generation =
            fresh ? sql::reserveGeneration(db, accountSubject, workspaceId) : *stored;

        const auto largest = db.query(u"select max(generation) from outbox_partitions where "
                                      "account_subject = ?1 and workspace_id = ?2"_s,
                                      {accountSubject, workspaceId});
        const SqlValue &largestValue = largest.at(0).at(0);
        if (!largestValue.isNull() && !sql::storedGeneration(largestValue))
            throw DamagedCacheException();
        const std::int64_t maxGeneration = largestValue.integer().value_or(-1);
        if (generation < maxGeneration)
            throw StateError("account generation cannot move backwards");
        const OutboxPartition partition{accountSubject, workspaceId, generation};
        const bool exists =
            db.query(u"select 1 from outbox_partitions where account_subject = ?1 and "
                     "workspace_id = ?2 and generation = ?3"_s,
                     sql::keyOf(partition))
                .size() == 1;
        const auto counter = db.query(u"select next_generation from "
                                      "durable_outbox_generation_counters where "
                                      "account_subject = ?1 and workspace_id = ?2"_s,
                                      {accountSubject, workspaceId});
        std::optional<std::int64_t> next = counter.empty() ? 0 : counter[0][0].integer();
        if (!next || *next < 0)
            throw DamagedCacheException();
        if (!fresh && !exists && generation < *next)
            throw StateError("account generation was already used");
        db.execute(u"insert into durable_outbox_generation_counters (account_subject, "
                   "workspace_id, next_generation) values (?1, ?2, ?3) on conflict "
                   "(account_subject, workspace_id) do update set next_generation = "
                   "max(next_generation, excluded.next_generation)"_s,
                   {accountSubject, workspaceId, generation + 1});
        db.execute(u"update outbox_partitions set is_latest = 0 where account_subject = ?1 and "
                   "workspace_id = ?2"_s,
                   {accountSubject, workspaceId});
        db.execute(u"insert into outbox_partitions (account_subject, workspace_id, generation, "
                   "is_latest, created_at) values (?1, ?2, ?3, 1, ?4) on conflict "
                   "(account_subject, workspace_id, generation) do update set is_latest = 1"_s,
                   {accountSubject, workspaceId, generation, toEpochMillis(now)});
        // Only one instance runs on the data folder, and a partition is
        // resumed only after this process stopped its own work on it: a
        // lease still held belongs to a process that is gone. Waiting for it
        // to expire would hold that send back for up to a lease's length.
        db.execute(u"update durable_outbox_operations set state = 'retry_wait', lease_owner = "
                   "null, lease_expires_at = null, next_attempt_at = ?4, last_failure_code = "
                   "'lease_expired', last_failure_message = 'The previous attempt was "
                   "interrupted', last_failure_retryable = 1, updated_at = ?4 where "
                   "account_subject = ?1 and workspace_id = ?2 and account_generation = ?3 and "
                   "state in ('sending', 'granting', 'uploading', 'completing', 'processing')"_s,
                   {accountSubject, workspaceId, generation, toEpochMillis(now)});
        LegacyOutboxMigration::run(db, partition, userId, now, newId);
        return partition;
    };
    co_return co_await write<OutboxPartition>(&body);
}

QCoro::Task<void> DurableOutboxStore::fence(OutboxPartition partition) {
    auto database = m_database;
    std::function<void()> work = [database, partition] {
        database->connection().execute(
            u"update outbox_partitions set is_latest = 0 where account_subject = ?1 and "
            "workspace_id = ?2 and generation = ?3"_s,
            sql::keyOf(partition));
    };
    auto *pointer = &work;
    auto run = [pointer](CacheWriteScope) { return runNow(pointer); };
    co_await database->guard(std::move(run));
}

QCoro::Task<void> DurableOutboxStore::deletePartition(OutboxPartition partition) {
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        const auto key = sql::keyOf(partition);
        const QString members = u"(select operation_id from durable_outbox_operations where "
                                "account_subject = ?1 and workspace_id = ?2 and "
                                "account_generation = ?3)"_s;
        db.execute(u"delete from durable_outbox_legacy_migrations where operation_id in "_s +
                       members,
                   key);
        // RESTRICT fires inside the cascade, so a message depending on an
        // attachment would block the delete: dependency rows go first.
        db.execute(u"delete from durable_outbox_dependencies where operation_id in "_s + members +
                       u" or depends_on_operation_id in "_s + members,
                   key);
        db.execute(u"delete from outbox_partitions where account_subject = ?1 and "
                   "workspace_id = ?2 and generation = ?3"_s,
                   key);
    };
    co_await writeUnit(&body);
}

std::vector<OutboxPartition> DurableOutboxStore::partitionsOf(const QString &accountSubject) const {
    std::vector<OutboxPartition> partitions;
    const auto rows = m_database->connection().query(
        u"select workspace_id, generation from outbox_partitions where account_subject = ?1 "
        "order by workspace_id, generation"_s,
        {accountSubject});
    for (const auto &row : rows)
        partitions.push_back({accountSubject, row.at(0).text().value_or(QString()),
                              row.at(1).integer().value_or(0)});
    return partitions;
}

QCoro::Task<bool> DurableOutboxStore::isLatest(OutboxPartition partition) {
    co_return sql::isLatest(m_database->connection(), partition);
}

QCoro::Task<DurableOutboxOperation>
DurableOutboxStore::enqueue(OutboxPartition partition, OutboxKind kind, QString resourceId,
                            QString payload, QString fingerprint, std::optional<QString> chatId,
                            std::vector<QString> dependencies, std::optional<Instant> now) {
    if (!isCanonicalUuidV7(resourceId))
        throw std::invalid_argument("new operation resource id must be UUIDv7");
    const Instant at = now.value_or(m_options.clock());
    const auto newId = m_options.newId;
    std::function<DurableOutboxOperation(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        DurableOutboxOperation op;
        if (chatId) {
            op.chatId = chatId;
            op.enqueueOrdinal = sql::reserveOrdinal(db, partition, *chatId);
        }
        op.operationId = newId();
        op.kind = kind;
        op.resourceId = resourceId;
        op.accountSubject = partition.accountSubject;
        op.workspaceId = partition.workspaceId;
        op.accountGeneration = partition.generation;
        op.payload = payload;
        op.payloadVersion = 1;
        op.fingerprint = fingerprint;
        op.fingerprintVersion = 1;
        op.state = OutboxState::queued;
        op.createdAt = op.updatedAt = fromEpochMillis(toEpochMillis(at));
        sql::insertOperation(db, op);
        for (const auto &dependency : dependencies) {
            if (!sql::readOperation(db, partition, dependency))
                throw std::invalid_argument("dependency is outside the account partition");
            db.execute(u"insert into durable_outbox_dependencies (operation_id, "
                       "depends_on_operation_id) values (?1, ?2)"_s,
                       {op.operationId, dependency});
        }
        return *sql::readOperation(db, partition, op.operationId);
    };
    co_return co_await write<DurableOutboxOperation>(&body);
}

QCoro::Task<std::optional<DurableOutboxOperation>>
DurableOutboxStore::get(OutboxPartition partition, QString operationId) {
    auto &db = m_database->connection();
    if (!sql::isLatest(db, partition))
        co_return std::nullopt;
    co_return sql::readOperation(db, partition, operationId);
}

QCoro::Task<std::vector<DurableOutboxOperation>>
DurableOutboxStore::list(OutboxPartition partition) {
    auto &db = m_database->connection();
    if (!sql::isLatest(db, partition))
        co_return std::vector<DurableOutboxOperation>{};
    co_return sql::selectOperations(
        db, u"account_subject = ?1 and workspace_id = ?2 and account_generation = ?3"_s,
        sql::keyOf(partition), u"order by created_at, operation_id"_s);
}

QCoro::Task<std::vector<QString>> DurableOutboxStore::dependencies(OutboxPartition partition,
                                                                   QString operationId) {
    auto &db = m_database->connection();
    if (!sql::isLatest(db, partition))
        co_return std::vector<QString>{};
    co_return sql::dependenciesOf(db, operationId);
}

} // namespace velmorix
