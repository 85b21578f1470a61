/*
 * Keeps outgoing messages and attachment uploads in SQLite, in partitions of account, workspace
 * and generation. resume comes first: it picks the generation, marks it latest and frees leases
 * left behind. enqueue then adds rows, claim hands due ones to a worker under a lease, and
 * transition, updateProgress and updateResult report back under it. Once the latest mark is gone,
 * operation reads come back empty and worker reports throw OutboxFencedException. writeUnit runs a
 * body in one immediate transaction, so no other write comes between a check and the update
 * resting on it.
 */
#include "durable_outbox_store.h"

#include "core/errors.h"
#include "core/identity/uuid_v7.h"
#include "core/json.h"
#include "features/cache/cache_database.h"
#include "features/outbox/data/outbox_migrations.h"
#include "features/outbox/data/outbox_sql.h"
#include "features/outbox/domain/outbox_errors.h"

#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace sql = outbox_sql;

namespace {

// Runs synchronously; a coroutine only so that the guard can await it.
QCoro::Task<void> runInTransaction(SqliteDatabase *db,
                                   std::function<void(SqliteDatabase &)> *work) {
    // Immediate takes SQLite's write lock at the start instead of at the first update, so what the
    // work reads stays true until its own writes are committed.
    inTransaction(*db, TransactionMode::Immediate, [&] { (*work)(*db); });
    co_return;
}

// The counterpart without a transaction, for work that is a single statement: SQLite makes one
// statement atomic by itself.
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
    // Filled in only when the caller gave no id source. The same source supplies operation ids
    // and, in restage, the resource ids of the new attachment and message.
    if (!m_options.newId)
        m_options.newId = [] { return newUuidV7(); };
}

DurableOutboxStore::~DurableOutboxStore() = default;

// Runs the body under the database guard as one transaction. The body comes as a pointer, so the
// caller has to keep it alive until the task is done; the methods below hold it in their own
// coroutine frame and await the task there.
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
        // The mark is set before the exception goes on, so it is in place when the caller sees the
        // failure. Other exceptions pass through without it: a fenced partition or a lost lease
        // says nothing about the state of the file.
        database->markDamaged();
        throw DamagedCacheException();
    }
}

// Makes one generation of the workspace the latest and returns it. A workspace already known
// continues at its highest generation, an unknown one gets a reserved number. The counter, the
// latest mark, the freed leases and the import of older rows all belong to one transaction body.
QCoro::Task<OutboxPartition> DurableOutboxStore::resume(QString accountSubject, QString userId,
                                                        QString workspaceId) {
    // Read once, so that the partition row, the freed operations and the migration of one resume
    // carry the same time.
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
        // The assignment inside the condition is intended: it fills stored, which the next
        // statement dereferences when the partition is not fresh.
        if (!fresh && !(stored = sql::storedGeneration(highest[0][0])))
            throw DamagedCacheException();
        const std::int64_t generation =
            fresh ? sql::reserveGeneration(db, accountSubject, workspaceId) : *stored;

        const auto largest = db.query(u"select max(generation) from outbox_partitions where "
                                      "account_subject = ?1 and workspace_id = ?2"_s,
                                      {accountSubject, workspaceId});
        // max() over no rows still gives one row, holding null, so at(0).at(0) exists for a new
        // workspace as well. Null is allowed here, while a value that is present has to be a valid
        // generation.
        const SqlValue &largestValue = largest.at(0).at(0);
        if (!largestValue.isNull() && !sql::storedGeneration(largestValue))
            throw DamagedCacheException();
        // With no partition yet the maximum counts as -1, so that even a reserved generation 0
        // passes the comparison below.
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
        // A missing counter row means that nothing was reserved and counts as 0. A row that is
        // there but holds null, text or a negative number is treated as damage.
        std::optional<std::int64_t> next = counter.empty() ? 0 : counter[0][0].integer();
        if (!next || *next < 0)
            throw DamagedCacheException();
        if (!fresh && !exists && generation < *next)
            throw StateError("account generation was already used");
        // Keeps the counter above every generation that was resumed, and max() stops it from
        // falling. Resuming generation 4 with the counter at 3 lifts it to 5; with the counter at
        // 7 it stays at 7.
        db.execute(u"insert into durable_outbox_generation_counters (account_subject, "
                   "workspace_id, next_generation) values (?1, ?2, ?3) on conflict "
                   "(account_subject, workspace_id) do update set next_generation = "
                   "max(next_generation, excluded.next_generation)"_s,
                   {accountSubject, workspaceId, generation + 1});
        // All generations of the workspace lose the mark before one receives it, which leaves a
        // single latest row however many existed before.
        db.execute(u"update outbox_partitions set is_latest = 0 where account_subject = ?1 and "
                   "workspace_id = ?2"_s,
                   {accountSubject, workspaceId});
        // When the row already exists only is_latest changes, so a resumed partition keeps its
        // first created_at.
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
        // Runs last, when the partition row exists, and inside the same transaction, so the
        // imported operations and the resumed partition appear together.
        LegacyOutboxMigration::run(db, partition, userId, now, newId);
        return partition;
    };
    // The task is awaited here, not handed on to the caller: body lives in this frame, which would
    // be gone before a returned task had finished with it.
    co_return co_await write<OutboxPartition>(&body);
}

// Takes the latest mark from one generation and leaves its rows in place. From then on the checks
// in the other methods turn the partition away, until resume marks it again.
QCoro::Task<void> DurableOutboxStore::fence(OutboxPartition partition) {
    auto database = m_database;
    std::function<void()> work = [database, partition] {
        database->connection().execute(
            u"update outbox_partitions set is_latest = 0 where account_subject = ?1 and "
            "workspace_id = ?2 and generation = ?3"_s,
            sql::keyOf(partition));
    };
    // The guarded action carries only this pointer. It stays valid because the frame holding work
    // is suspended until the guard has finished.
    auto *pointer = &work;
    auto run = [pointer](CacheWriteScope) { return runNow(pointer); };
    co_await database->guard(std::move(run));
}

// Removes a partition with all its operations. It does not ask whether the partition is latest, so
// fenced ones can be deleted too. None of the statements touches the generation counter, so a
// deleted generation's number still counts as used.
QCoro::Task<void> DurableOutboxStore::deletePartition(OutboxPartition partition) {
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        const auto key = sql::keyOf(partition);
        // Chooses the operations anew in each statement that embeds it, so those statements have
        // to run while the operation rows still exist, ahead of the partition delete.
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

// Lists every generation of the account in all its workspaces, whether latest or not, and reads
// directly, without the guard. A workspace id that is not text comes back empty and a generation
// that is no integer as 0.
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

// Adds one queued operation together with its links to the operations it has to wait for. A
// malformed resource id is refused before any database work. The fence check, the ordinal, the row
// and the links share one transaction, so a failure on the third dependency is thrown after two
// links were inserted but before anything was committed.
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
        // Only operations of a chat get an ordinal. claim sends a chat's messages in ordinal
        // order, so the number is taken in the same transaction that inserts the row.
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
        // The trip through milliseconds cuts the time down to what the table stores: 5.0002 s
        // becomes 5.000 s. The column and the struct then hold the same value, and both times
        // start out equal.
        op.createdAt = op.updatedAt = fromEpochMillis(toEpochMillis(at));
        sql::insertOperation(db, op);
        for (const auto &dependency : dependencies) {
            // The lookup is limited to this partition, so an operation can't come to depend on one
            // of another account, workspace or generation. The operation's own row was inserted
            // first because the link names it.
            if (!sql::readOperation(db, partition, dependency))
                throw std::invalid_argument("dependency is outside the account partition");
            db.execute(u"insert into durable_outbox_dependencies (operation_id, "
                       "depends_on_operation_id) values (?1, ?2)"_s,
                       {op.operationId, dependency});
        }
        // Read back instead of returning op, so the caller gets the row as it is stored. The
        // result can be dereferenced because the row was inserted a moment ago in this
        // transaction.
        return *sql::readOperation(db, partition, op.operationId);
    };
    co_return co_await write<DurableOutboxOperation>(&body);
}

// Gives no value both for an unknown id and for a partition that is no longer latest; a caller
// that needs to tell them apart has to ask isLatest.
QCoro::Task<std::optional<DurableOutboxOperation>>
DurableOutboxStore::get(OutboxPartition partition, QString operationId) {
    auto &db = m_database->connection();
    if (!sql::isLatest(db, partition))
        co_return std::nullopt;
    co_return sql::readOperation(db, partition, operationId);
}

// Returns operations in every state, oldest first. The operation id settles equal creation times,
// so repeated reads give the same order.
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

// Narrow reads for the message runtime and the removal of finished work.
namespace {

// Uses up ?1 to ?3, which sql::keyOf supplies in this order. Statements built on it number their
// own values from ?4.
const QString inPartition =
    u"account_subject = ?1 and workspace_id = ?2 and account_generation = ?3"_s;

// The states as an SQL list of literals; the names are ours, never input.
QString stateList(std::initializer_list<OutboxState> states) {
    // For sent and consumed the result is ('sent', 'consumed'), with the brackets, ready to follow
    // "in".
    QStringList quoted;
    for (const OutboxState state : states)
        quoted << u"'"_s + persisted(state) + u"'"_s;
    return u"("_s + quoted.join(u", "_s) + u")"_s;
}

// Every state but sent, consumed and cancelled, spelled out so that the
// partition's state index serves the read.
const QString unfinished =
    stateList({OutboxState::queued, OutboxState::waitingAttachments, OutboxState::ready,
               OutboxState::sending, OutboxState::granting, OutboxState::uploading,
               OutboxState::completing, OutboxState::processing, OutboxState::retryWait,
               OutboxState::permanentFailure, OutboxState::cancelRequested});

// Together with unfinished this has to cover all states. A new state that is added to neither list
// would be missed by listUnfinished and by pruneFinished alike.
const QString finished =
    stateList({OutboxState::sent, OutboxState::consumed, OutboxState::cancelled});

} // namespace

// Permanent failures and requested cancels count as unfinished here, so they are returned along
// with the work still waiting or running.
QCoro::Task<std::vector<DurableOutboxOperation>>
DurableOutboxStore::listUnfinished(OutboxPartition partition) {
    auto &db = m_database->connection();
    if (!sql::isLatest(db, partition))
        co_return std::vector<DurableOutboxOperation>{};
    co_return sql::selectOperations(db, inPartition + u" and state in "_s + unfinished,
                                    sql::keyOf(partition), u"order by created_at, operation_id"_s);
}

QCoro::Task<std::vector<DurableOutboxOperation>>
DurableOutboxStore::unfinishedMessagesOf(OutboxPartition partition, QString chatId) {
    auto &db = m_database->connection();
    if (!sql::isLatest(db, partition))
        co_return std::vector<DurableOutboxOperation>{};
    std::vector<SqlValue> values = sql::keyOf(partition);
    // Follows the three key values and therefore binds to ?4 in the condition below.
    values.emplace_back(chatId);
    co_return sql::selectOperations(
        db, inPartition + u" and chat_id = ?4 and kind = 'message' and state in "_s + unfinished,
        values, u"order by created_at, operation_id"_s);
}

// Deletes up to limit finished operations last changed before the given time, the oldest first,
// and returns how many went. Calling it again works through a longer backlog in small
// transactions.
QCoro::Task<int> DurableOutboxStore::pruneFinished(OutboxPartition partition,
                                                   Instant finishedBefore, int limit) {
    // SQLite reads a negative limit as no limit at all, so without this check a limit of -1 would
    // delete every matching row.
    if (limit <= 0)
        co_return 0;
    // Kept although finished: an upload a message still names (the link
    // refuses the delete while that message lives), a migrated row whose
    // link keeps the older entry from being imported and sent again, and a
    // send staged for a chat move.
    std::function<int(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            return 0;
        std::vector<SqlValue> values = sql::keyOf(partition);
        values.emplace_back(toEpochMillis(finishedBefore));
        values.emplace_back(std::int64_t(limit));
        db.execute(
            u"delete from durable_outbox_operations where operation_id in (select o.operation_id "
            "from durable_outbox_operations o where "_s +
                inPartition + u" and state in "_s + finished +
                u" and updated_at < ?4 and not exists (select 1 from durable_outbox_dependencies d "
                "where d.depends_on_operation_id = o.operation_id) and not exists (select 1 from "
                "durable_outbox_legacy_migrations m where m.operation_id = o.operation_id) and "
                "not exists (select 1 from durable_outbox_moved_sends s where s.operation_id = "
                "o.operation_id) order by updated_at, operation_id limit ?5)"_s,
            values);
        // Has to follow the delete directly, because it reports on the most recent statement.
        return db.changes();
    };
    co_return co_await write<int>(&body);
}

// Claims, leases and transitions.
namespace {

// The states in which a worker holds a lease. resume spells out the same five in its own
// statement, so a change here belongs there as well.
const QString activeStates = u"('sending', 'granting', 'uploading', 'completing', 'processing')"_s;

// A dependency that is not ready, sent or consumed holds an operation back.
const QString dependenciesSatisfied =
    u"not exists (select 1 from durable_outbox_dependencies d join durable_outbox_operations t "
    "on t.operation_id = d.depends_on_operation_id where d.operation_id = o.operation_id and "
    "t.state not in ('ready', 'sent', 'consumed'))"_s;

// Each chat's head: its earliest send that may still go out. A message waits
// while an earlier send of its chat is unfinished, so only a head can be
// eligible; finding the heads first (and driving the join from them: "cross
// join" fixes the order) keeps a claim from scanning every earlier send of
// every waiting message.
const QString chatHeads =
    u"heads (chat_id, ordinal) as (select chat_id, min(enqueue_ordinal) from "
    "durable_outbox_operations where account_subject = ?1 and workspace_id = ?2 and "
    "account_generation = ?3 and chat_id is not null and "
    "state not in ('sent', 'cancelled', 'cancel_requested', 'permanent_failure') "
    "group by chat_id)"_s;

// Finds up to limit operations of one kind that may start now, oldest first. An inner query
// collects the ids of the candidates, and the outer one reads the full rows. It changes nothing,
// so the caller has to claim the rows in the same transaction.
std::vector<DurableOutboxOperation> eligible(SqliteDatabase &db, const OutboxPartition &partition,
                                             OutboxKind kind, Instant now, int limit) {
    // Besides saving the query, this keeps a negative number from reaching SQLite, where it would
    // lift the limit.
    if (limit <= 0)
        return {};
    // Due times are wall-clock times. A row last changed after now was
    // changed before the clock stepped back, and its due time lies further
    // ahead than the back-off it was given: it is due, or it and every later
    // send of its chat would wait for the length of the step.
    const QString due = u"o.account_subject = ?1 and o.workspace_id = ?2 and "
                        "o.account_generation = ?3 and (o.next_attempt_at is null or "
                        "o.next_attempt_at <= ?4 or o.updated_at > ?4) and "_s +
                        dependenciesSatisfied;
    // An example of the clock rule above: at 10:00 a row last changed at 11:00 and due at 11:01 is
    // taken at once, since its updated_at lies after now. Without that test it would wait for 61
    // minutes.
    QString candidates;
    if (kind == OutboxKind::message) {
        const QString claimable =
            u" and o.kind = 'message' and o.state in ('queued', 'ready', 'retry_wait')"_s;
        // Suppose a chat has ordinal 1 sent, 2 in retry_wait until later and 3 queued. Its head is
        // 2, which is not due, so the chat offers nothing and 3 can't overtake. If 2 fails for
        // good, the head becomes 3. Messages without a chat have no order to keep and come in
        // through the second select.
        candidates = u"with "_s + chatHeads +
                     u" select o.operation_id, o.created_at from heads h cross join "
                     "durable_outbox_operations o on o.account_subject = ?1 and "
                     "o.workspace_id = ?2 and o.account_generation = ?3 and "
                     "o.chat_id = h.chat_id and o.enqueue_ordinal = h.ordinal where "_s +
                     due + claimable +
                     // "+o.state" keeps the planner on the chat index: sends
                     // without a chat are few, due sends are many.
                     u" union all select o.operation_id, o.created_at from "
                     "durable_outbox_operations o where o.chat_id is null and "_s +
                     due +
                     u" and o.kind = 'message' and +o.state in ('queued', 'ready', "
                     "'retry_wait')"_s;
    } else {
        // Uploads have no place in a chat's order, so each one that is due is a candidate by
        // itself, whatever other uploads are doing.
        candidates = u"select o.operation_id, o.created_at from durable_outbox_operations o "
                     "where "_s +
                     due + u" and o.kind = 'attachment' and o.state in ('queued', 'retry_wait')"_s;
    }
    auto values = sql::keyOf(partition);
    // The time binds to ?4, used by the due test, and the limit to ?5 in the statement below.
    values.emplace_back(toEpochMillis(now));
    values.emplace_back(limit);
    // The order is given twice: inside it decides which rows fall within the limit, and outside it
    // sorts the result, because membership in an "in" list carries no order.
    return sql::selectOperations(db,
                                 u"operation_id in (select operation_id from ("_s + candidates +
                                     u") order by created_at, operation_id limit ?5)"_s,
                                 values, u"order by created_at, operation_id"_s);
}

// Ends operations whose dependency was cancelled or failed for good, since dependenciesSatisfied
// would hold them back for as long as it stays that way. The failure is stored as not retryable,
// so retry refuses it and asks for a new operation.
void failBrokenDependencies(SqliteDatabase &db, const OutboxPartition &partition, Instant now) {
    auto values = sql::keyOf(partition);
    values.emplace_back(toEpochMillis(now));
    // Driven from the dependency rows, which are few, not from every operation.
    db.execute(u"update durable_outbox_operations set state = 'permanent_failure', "
               "last_failure_code = 'dependency_failed', last_failure_message = 'A required "
               "attachment did not complete', last_failure_retryable = 0, lease_owner = null, "
               "lease_expires_at = null, next_attempt_at = null, updated_at = ?4 where "_s +
                   inPartition +
                   u" and state not in ('sent', 'consumed', 'cancelled', 'permanent_failure') and "
                   "operation_id in (select d.operation_id from durable_outbox_dependencies d "
                   "join durable_outbox_operations t on t.operation_id = d.depends_on_operation_id "
                   "where t.state in ('cancelled', 'permanent_failure'))"_s,
               values);
}

// Puts extra values behind the partition key: with two of them, they bind to ?4 and ?5. Their
// order has to match the numbers in the statement.
std::vector<SqlValue> keyAnd(const OutboxPartition &partition, std::vector<SqlValue> more) {
    auto values = sql::keyOf(partition);
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

} // namespace

// Hands out up to limit due operations and leases them to leaseOwner. Messages go first, except
// that attachmentSlots places are held for uploads while uploads are due. Choosing and marking
// happen in one transaction, so two claims can't both get the same row.
QCoro::Task<std::vector<DurableOutboxOperation>>
DurableOutboxStore::claim(OutboxPartition partition, int attachmentSlots, int limit, Instant now,
                          QString leaseOwner) {
    if (limit <= 0 || attachmentSlots < 0)
        co_return std::vector<DurableOutboxOperation>{};
    // Copied out of the options so that the body captures the value itself.
    const Micros lease = m_options.timings.lease;
    std::function<std::vector<DurableOutboxOperation>(SqliteDatabase &)> body =
        [=](SqliteDatabase &db) {
            std::vector<DurableOutboxOperation> claimed;
            if (!sql::isLatest(db, partition))
                return claimed;
            // Goes before the reads below: a message failed here no longer counts as its chat's
            // head, so the next message of that chat can be claimed in this same call.
            failBrokenDependencies(db, partition, now);
            // Messages first, but never into the slots kept for attachments
            // unless no attachment is due. Nothing changes between the reads, so
            // one ordered read of messages serves both message batches.
            const auto messages = eligible(db, partition, OutboxKind::message, now, limit);
            // The first batch leaves the attachment slots free. With limit 5, 2 slots and 10
            // messages due, it is 3. With more slots than limit it is 0, not negative.
            const int first = std::min(std::max(limit - attachmentSlots, 0), int(messages.size()));
            // Without slots the query is skipped. Otherwise places the messages could not fill do
            // not add to the slots: with limit 5, 2 slots and 1 message, at most 2 attachments are
            // taken and 3 operations are claimed in all.
            const auto attachments = attachmentSlots == 0
                                         ? std::vector<DurableOutboxOperation>{}
                                         : eligible(db, partition, OutboxKind::attachment, now,
                                                    std::min(attachmentSlots, limit - first));
            // Gives slots that attachments left empty back to messages. In the example with 3
            // messages in the first batch and 1 attachment due, min(5 - 3 - 1, 10 - 3) adds 1,
            // making 4 messages and 1 attachment. With no attachment due it adds 2.
            const int second =
                std::min(limit - first - int(attachments.size()), int(messages.size()) - first);
            // The second batch continues where the first ended, so both together are simply the
            // first entries of the ordered list.
            std::vector<DurableOutboxOperation> candidates(messages.begin(),
                                                           messages.begin() + first + second);
            candidates.insert(candidates.end(), attachments.begin(), attachments.end());
            for (const auto &candidate : candidates) {
                // The two kinds enter their work at different states: a message is sent directly,
                // while an upload begins with granting.
                const auto target = candidate.kind == OutboxKind::message ? OutboxState::sending
                                                                          : OutboxState::granting;
                // The row changes only if it is still in the state it was chosen in. The attempt
                // count rises at the claim, not at the result, so a value above 0 tells cancel and
                // moveChat that the message may have reached the server, even if the process ended
                // before an answer came.
                db.execute(
                    u"update durable_outbox_operations set state = ?1, attempt = attempt + 1, "
                    "lease_owner = ?2, lease_expires_at = ?3, updated_at = ?4 where "
                    "operation_id = ?5 and state = ?6"_s,
                    {persisted(target), leaseOwner, toEpochMillis(now + lease), toEpochMillis(now),
                     candidate.operationId, persisted(candidate.state)});
                // Only rows this statement really changed are handed out. They are read again so
                // that the worker sees the new state, attempt number and lease.
                if (db.changes() == 1)
                    claimed.push_back(*sql::readOperation(db, partition, candidate.operationId));
            }
            return claimed;
        };
    co_return co_await write<std::vector<DurableOutboxOperation>>(&body);
}

// Sets a new end for a lease that leaseOwner still holds on an active operation. The time is
// written as given and may be earlier than the old one, unlike in updateProgress. A lease past its
// end can still be renewed as long as nothing has recovered it.
QCoro::Task<void> DurableOutboxStore::renewLease(OutboxPartition partition, QString operationId,
                                                 QString leaseOwner, Instant expiresAt,
                                                 Instant now) {
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        db.execute(u"update durable_outbox_operations set lease_expires_at = ?4, updated_at = ?5 "
                   "where "_s +
                       inPartition +
                       u" and operation_id = ?6 and lease_owner = ?7 and state in "_s +
                       activeStates,
                   keyAnd(partition,
                          {toEpochMillis(expiresAt), toEpochMillis(now), operationId, leaseOwner}));
        // No row matched: the operation is gone, has another owner or has left the active states.
        // For the worker all of these mean that it must stop.
        if (db.changes() != 1)
            throw OutboxLeaseLostException();
    };
    co_await writeUnit(&body);
}

// Returns operations whose lease has run out to retry_wait, due at once, and gives their number. A
// lease ending exactly now has run out. The attempt count stays, so a later cancel still knows
// that a send was tried. resume does the same without looking at the end time.
QCoro::Task<int> DurableOutboxStore::recoverExpiredLeases(OutboxPartition partition, Instant now) {
    std::function<int(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            return 0;
        db.execute(
            u"update durable_outbox_operations set state = 'retry_wait', lease_owner = null, "
            "lease_expires_at = null, next_attempt_at = ?4, last_failure_code = "
            "'lease_expired', last_failure_message = 'The previous attempt was "
            "interrupted', last_failure_retryable = 1, updated_at = ?4 where "_s +
                inPartition + u" and state in "_s + activeStates + u" and lease_expires_at <= ?4"_s,
            keyAnd(partition, {toEpochMillis(now)}));
        return db.changes();
    };
    co_return co_await write<int>(&body);
}

// Moves one operation to another state if the state rules allow it, and with expectedLeaseOwner
// only while that owner holds the lease. The update replaces the lease, due time, failure and
// progress as a whole, so whatever the options leave out is cleared.
QCoro::Task<void> DurableOutboxStore::transition(OutboxPartition partition, QString operationId,
                                                 OutboxState next, OutboxTransition options) {
    const Instant now = options.now.value_or(m_options.clock());
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        const auto current = sql::readOperation(db, partition, operationId);
        // A worker whose row has vanished, for instance because moveChat took it into another
        // partition, is told that its lease is lost. A caller that claims no lease has named an
        // operation that isn't there.
        if (!current) {
            if (options.expectedLeaseOwner)
                throw OutboxLeaseLostException();
            throw StateError("operation does not exist");
        }
        // A worker whose lease was taken (by a cancel, a recovery, a move)
        // has lost the operation, whatever state it is in now.
        if (options.expectedLeaseOwner && current->leaseOwner != options.expectedLeaseOwner)
            throw OutboxLeaseLostException();
        // Checked against the state just read in this transaction. The kind matters too, because
        // messages and attachments pass through different states.
        if (!OutboxStateRules::canTransitionTo(current->state, next, current->kind))
            throw StateError(
                (persisted(current->state) + u" cannot become "_s + persisted(next)).toStdString());
        // Turns a time that was not given into SQL null, so leaving it out empties the column.
        const auto time = [](const std::optional<Instant> &at) {
            return at ? SqlValue(toEpochMillis(*at)) : SqlValue();
        };
        // These bind from ?4, the operation id, to ?13, the time of change. A worker going from
        // granting to uploading has to pass its leaseOwner and leaseExpiresAt again; otherwise the
        // lease is released and its next updateProgress throws OutboxLeaseLostException.
        std::vector<SqlValue> values = keyAnd(
            partition,
            {operationId, persisted(next), time(options.nextAttemptAt), options.leaseOwner,
             time(options.leaseExpiresAt), options.failureCode, options.failureMessage,
             options.failureRetryable ? SqlValue(*options.failureRetryable) : SqlValue(),
             options.progress ? SqlValue(*options.progress) : SqlValue(), toEpochMillis(now)});
        QString statement =
            u"update durable_outbox_operations set state = ?5, next_attempt_at = ?6, "
            "lease_owner = ?7, lease_expires_at = ?8, last_failure_code = ?9, "
            "last_failure_message = ?10, last_failure_retryable = ?11, progress = ?12, "
            "updated_at = ?13 where "_s +
            inPartition + u" and operation_id = ?4"_s;
        // The owner takes the next free number, ?14, and the condition is added only with its
        // value, so that placeholders and values stay in step.
        if (options.expectedLeaseOwner) {
            statement += u" and lease_owner = ?14"_s;
            values.emplace_back(*options.expectedLeaseOwner);
        }
        db.execute(statement, values);
        if (db.changes() != 1)
            throw OutboxLeaseLostException();
    };
    co_await writeUnit(&body);
}

// Records how far an upload has come and extends its lease in the same statement, so a worker that
// reports regularly needs no separate renewal. It applies only in the uploading state.
QCoro::Task<void> DurableOutboxStore::updateProgress(OutboxPartition partition, QString operationId,
                                                     QString leaseOwner, double progress,
                                                     Instant expiresAt, Instant now) {
    // NaN fails both comparisons with the bounds, so isfinite is what turns it away.
    if (!std::isfinite(progress) || progress < 0.0 || progress > 1.0)
        throw std::invalid_argument("progress: must be within [0, 1]: " + std::to_string(progress));
    // With 0.6 stored, a late report of 0.4 leaves 0.6 in place and still moves updated_at and, if
    // later, the end of the lease.
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        // Progress never goes down and the lease is never shortened here.
        db.execute(u"update durable_outbox_operations set "
                   "progress = case when progress is null or progress < ?4 then ?4 else progress "
                   "end, lease_expires_at = case when lease_expires_at is null or "
                   "lease_expires_at < ?5 then ?5 else lease_expires_at end, updated_at = ?6 "
                   "where "_s +
                       inPartition +
                       u" and operation_id = ?7 and lease_owner = ?8 and state = 'uploading'"_s,
                   keyAnd(partition, {progress, toEpochMillis(expiresAt), toEpochMillis(now),
                                      operationId, leaseOwner}));
        // SQLite counts a matched row as changed even if its values stay the same, so a repeated
        // report is not mistaken for a lost lease.
        if (db.changes() != 1)
            throw OutboxLeaseLostException();
    };
    co_await writeUnit(&body);
}

// Stores the result text for the lease owner and leaves the state alone, so it can be saved ahead
// of the transition that completes a step. The text is not parsed here, and the lease owner is
// checked but not the state.
QCoro::Task<void> DurableOutboxStore::updateResult(OutboxPartition partition, QString operationId,
                                                   QString resultJson, QString leaseOwner,
                                                   Instant now) {
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        db.execute(u"update durable_outbox_operations set result_json = ?4, updated_at = ?5 "
                   "where "_s +
                       inPartition + u" and operation_id = ?6 and lease_owner = ?7"_s,
                   keyAnd(partition, {resultJson, toEpochMillis(now), operationId, leaseOwner}));
        if (db.changes() != 1)
            throw OutboxLeaseLostException();
    };
    co_await writeUnit(&body);
}

// Makes an operation due now. One in retry_wait has its waiting time cut short, and a permanent
// failure is revived if it was marked retryable. The row keeps its ordinal, so a revived message
// again goes ahead of the later messages of its chat.
QCoro::Task<void> DurableOutboxStore::retry(OutboxPartition partition, QString operationId) {
    const Instant now = m_options.clock();
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        const auto op = sql::readOperation(db, partition, operationId);
        if (!op)
            throw StateError("operation does not exist");
        if (op->state != OutboxState::retryWait && op->state != OutboxState::permanentFailure)
            throw StateError("operation is not retryable");
        // The flag is optional, and one that was never set compares unequal to true, so only a
        // failure expressly marked retryable gets through.
        if (op->state == OutboxState::permanentFailure && op->lastFailureRetryable != true)
            throw StateError("permanent failure requires a new operation");
        // Attempt count and failure text are left as they were. The retryable flag is set so that
        // it agrees with the new state.
        db.execute(u"update durable_outbox_operations set state = 'retry_wait', "
                   "next_attempt_at = ?4, lease_owner = null, lease_expires_at = null, "
                   "last_failure_retryable = 1, updated_at = ?4 where "_s +
                       inPartition + u" and operation_id = ?5"_s,
                   keyAnd(partition, {toEpochMillis(now), operationId}));
    };
    co_await writeUnit(&body);
}

// Withdraws an operation. Clearing the lease is how a running worker learns of it: its next report
// under that lease throws OutboxLeaseLostException. Either resulting state takes a message out of
// the chat heads, so later messages of the chat can go out.
QCoro::Task<void> DurableOutboxStore::cancel(OutboxPartition partition, QString operationId) {
    const Instant now = m_options.clock();
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        const auto op = sql::readOperation(db, partition, operationId);
        if (!op)
            throw StateError("operation does not exist");
        // Cancelling something already settled is not an error and changes nothing, so calling
        // cancel twice does no harm.
        if (OutboxStateRules::isTerminal(op->state))
            return;
        // The server may already hold a message that was ever claimed.
        const bool mayHaveArrived = op->kind == OutboxKind::message &&
                                    (op->state == OutboxState::sending || op->attempt > 0);
        // A queued message with attempt 0 is cancelled on the spot. One in retry_wait with attempt
        // 1 becomes cancel_requested, since the earlier try may have got through. An attachment is
        // cancelled directly; a message that depends on it is failed at the next claim.
        const auto next = mayHaveArrived ? OutboxState::cancelRequested : OutboxState::cancelled;
        db.execute(u"update durable_outbox_operations set state = ?4, next_attempt_at = null, "
                   "lease_owner = null, lease_expires_at = null, updated_at = ?5 where "_s +
                       inPartition + u" and operation_id = ?6"_s,
                   keyAnd(partition, {persisted(next), toEpochMillis(now), operationId}));
    };
    co_await writeUnit(&body);
}

// Chat moves: carrying a chat's waiting sends into another workspace.
namespace {

// Deletes the operation row and inserts it again in `target`; the row's
// identity, content and attempt count stay.
void rehome(SqliteDatabase &db, const DurableOutboxOperation &op, const OutboxPartition &target,
            std::optional<std::int64_t> position, Instant now) {
    // Read before anything is deleted, because the link goes away together with the row and has to
    // be written again at the end.
    const auto legacy = db.query(u"select account_subject, workspace_id, legacy_identity from "
                                 "durable_outbox_legacy_migrations where operation_id = ?1"_s,
                                 {op.operationId});
    if (!legacy.empty())
        db.execute(u"delete from durable_outbox_legacy_migrations where operation_id = ?1"_s,
                   {op.operationId});
    db.execute(u"delete from durable_outbox_operations where operation_id = ?1"_s,
               {op.operationId});
    DurableOutboxOperation copy = op;
    copy.workspaceId = target.workspaceId;
    copy.accountGeneration = target.generation;
    // The old ordinal has no meaning in the target partition. Messages bring a newly reserved one,
    // attachments none.
    copy.enqueueOrdinal = position;
    // A send in progress gives up its lease, so the old worker can't finish it, and a failed one
    // gets another chance. Both are due at once. Operations in other states keep their state and
    // due time.
    if (op.state == OutboxState::sending || op.state == OutboxState::permanentFailure) {
        copy.state = OutboxState::retryWait;
        copy.nextAttemptAt = now;
        copy.leaseOwner.reset();
        copy.leaseExpiresAt.reset();
        copy.lastFailureRetryable = true;
    }
    copy.updatedAt = now;
    sql::insertOperation(db, copy);
    // The link keeps naming the source workspace, so the older row is not
    // migrated again there.
    if (!legacy.empty())
        db.execute(u"insert into durable_outbox_legacy_migrations (account_subject, workspace_id, "
                   "legacy_identity, operation_id) values (?1, ?2, ?3, ?4)"_s,
                   {legacy[0][0], legacy[0][1], legacy[0][2], op.operationId});
}

// The link is removed ahead of the row it names. An operation that another still depends on can't
// be removed this way, so a message has to go before its attachment.
void deleteOperation(SqliteDatabase &db, const QString &operationId) {
    db.execute(u"delete from durable_outbox_legacy_migrations where operation_id = ?1"_s,
               {operationId});
    db.execute(u"delete from durable_outbox_operations where operation_id = ?1"_s, {operationId});
}

// Replaces a message and its attachment by a new pair that starts from
// scratch: a new upload under a new attachment id, then the message under a
// new client id. None when the message's payload is not a JSON object.
std::optional<QString> restage(SqliteDatabase &db, const DurableOutboxOperation &message,
                               const DurableOutboxOperation &attachment,
                               const OutboxPartition &target, std::int64_t position, Instant now,
                               const std::function<QString()> &newId) {
    // Drawn first because both new rows need it: the upload takes it as its resource id, and the
    // message names it in its payload.
    const QString attachmentId = newId();
    Json payload;
    try {
        payload = parseJson(message.payload.toUtf8());
    } catch (const FormatException &) {
        return std::nullopt;
    }
    // Payloads are checked before the first delete, so a return without a value leaves the old
    // message and attachment as they were.
    if (!payload.is_object())
        return std::nullopt;
    payload["attachmentId"] = toStd(attachmentId);
    const QString rewritten = QString::fromUtf8(dumpJson(payload));

    // In this order because the link from the message to the attachment forbids deleting the
    // attachment while the message exists.
    deleteOperation(db, message.operationId);
    deleteOperation(db, attachment.operationId);

    // Attempt count, lease, failure and progress are not copied, so the upload starts with their
    // defaults. Payload and fingerprint can be taken over together because the upload's payload
    // does not change.
    DurableOutboxOperation upload;
    upload.operationId = newId();
    upload.kind = OutboxKind::attachment;
    upload.resourceId = attachmentId;
    upload.accountSubject = target.accountSubject;
    upload.workspaceId = target.workspaceId;
    upload.accountGeneration = target.generation;
    upload.payload = attachment.payload;
    upload.payloadVersion = attachment.payloadVersion;
    upload.fingerprint = attachment.fingerprint;
    upload.fingerprintVersion = attachment.fingerprintVersion;
    upload.state = OutboxState::queued;
    // The old creation time is kept, so the new upload does not fall behind younger ones when
    // claim picks the oldest first.
    upload.createdAt = attachment.createdAt;
    upload.updatedAt = now;
    sql::insertOperation(db, upload);

    DurableOutboxOperation send;
    send.operationId = newId();
    send.kind = OutboxKind::message;
    // A new client id goes with the new payload, so the send does not reuse an identity under
    // which the old content may be known.
    send.resourceId = newId();
    send.accountSubject = target.accountSubject;
    send.workspaceId = target.workspaceId;
    send.accountGeneration = target.generation;
    send.chatId = message.chatId;
    // The caller chooses the place: moveChat passes a newly reserved ordinal, supersedeMovedSend
    // the one the old message had.
    send.enqueueOrdinal = position;
    send.payload = rewritten;
    send.payloadVersion = message.payloadVersion;
    // Computed afresh, because the payload now contains another attachment id and the old
    // fingerprint would no longer match it.
    send.fingerprint = sql::sha256Hex(rewritten);
    send.fingerprintVersion = message.fingerprintVersion;
    send.state = OutboxState::queued;
    send.createdAt = message.createdAt;
    send.updatedAt = now;
    sql::insertOperation(db, send);

    // Added once both rows exist. It holds the message back until its upload is ready, sent or
    // consumed.
    db.execute(u"insert into durable_outbox_dependencies (operation_id, depends_on_operation_id) "
               "values (?1, ?2)"_s,
               {send.operationId, upload.operationId});
    return send.operationId;
}

// Fetches the one attachment a message waits for. restage can write a single attachment id into
// the payload, so a message with none or several is an error that ends the whole transaction body.
DurableOutboxOperation onlyDependency(SqliteDatabase &db, const OutboxPartition &partition,
                                      const DurableOutboxOperation &message) {
    const auto ids = sql::dependenciesOf(db, message.operationId);
    if (ids.size() != 1)
        throw StateError("a moved message must have exactly one dependency");
    auto dependency = sql::readOperation(db, partition, ids.front());
    if (!dependency)
        throw StateError("dependency is outside the account partition");
    return std::move(*dependency);
}

} // namespace

// Moves a chat's unsent messages to another workspace of the same account and returns their ids in
// sending order. Messages without an attachment keep their identity, as do those already tried.
// Untried ones with an attachment are replaced by a new pair, so the returned id can differ from
// the old one.
QCoro::Task<std::vector<QString>>
DurableOutboxStore::moveChat(QString chatId, OutboxPartition source, QString targetWorkspaceId) {
    if (targetWorkspaceId == source.workspaceId)
        co_return std::vector<QString>{};
    // Cut to whole milliseconds, so that the times set in the copied operations equal what the
    // table stores.
    const Instant now = fromEpochMillis(toEpochMillis(m_options.clock()));
    const auto newId = m_options.newId;
    std::function<std::vector<QString>(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        std::vector<QString> moved;
        if (!sql::isLatest(db, source))
            return moved;
        auto values = sql::keyOf(source);
        values.emplace_back(chatId);
        // Of the permanent failures only chat_not_found is taken along, since the chat now lives
        // elsewhere; other failures stay behind. Sorting by ordinal matters, because the loop
        // gives out new ordinals in this order.
        const auto selected = sql::selectOperations(
            db,
            u"account_subject = ?1 and workspace_id = ?2 and account_generation = ?3 and "
            "kind = 'message' and chat_id = ?4 and (state in ('queued', 'ready', 'retry_wait', "
            "'sending') or (state = 'permanent_failure' and last_failure_code = "
            "'chat_not_found'))"_s,
            values, u"order by enqueue_ordinal, created_at, operation_id"_s);
        // Leaves before the target is looked up, so a chat with nothing to move does not create a
        // partition there.
        if (selected.empty())
            return moved;

        const auto highest =
            db.query(u"select max(generation) from outbox_partitions where account_subject = ?1 "
                     "and workspace_id = ?2"_s,
                     {source.accountSubject, targetWorkspaceId});
        OutboxPartition target{source.accountSubject, targetWorkspaceId, 0};
        // max() gives null when the workspace has no partition. Otherwise its highest generation
        // receives the messages, whether or not it is marked latest.
        if (const auto generation = highest.at(0).at(0).integer()) {
            target.generation = *generation;
        } else {
            // Waits, not latest, until the account resumes in that workspace.
            target.generation =
                sql::reserveGeneration(db, source.accountSubject, targetWorkspaceId);
            db.execute(
                u"insert into outbox_partitions (account_subject, workspace_id, "
                "generation, is_latest, created_at) values (?1, ?2, ?3, 0, ?4)"_s,
                {target.accountSubject, target.workspaceId, target.generation, toEpochMillis(now)});
        }

        for (const auto &op : selected) {
            // Each message takes the next ordinal of the target chat and so lines up behind
            // messages already there. If restage then declines, its number stays unused; a gap
            // does no harm, since chatHeads looks only for the smallest.
            const auto position = sql::reserveOrdinal(db, target, chatId);
            const auto dependencyIds = sql::dependenciesOf(db, op.operationId);
            // Without an attachment nothing is tied to the old workspace, so the row moves with
            // its id and content unchanged, however often it was tried.
            if (dependencyIds.empty()) {
                rehome(db, op, target, position, now);
                moved.push_back(op.operationId);
                continue;
            }
            const auto dependency = onlyDependency(db, source, op);
            if (op.attempt > 0) {
                // The server may hold this message: keep its identity and
                // remember where its upload was made.
                rehome(db, op, target, position, now);
                // The message goes first: while it still depends on the attachment, the
                // attachment's row can't be deleted. The attachment has no ordinal, as it takes no
                // place in the chat.
                rehome(db, dependency, target, std::nullopt, now);
                // Deleting the old rows took the link with it, so it is made again between the
                // same two ids.
                db.execute(u"insert into durable_outbox_dependencies (operation_id, "
                           "depends_on_operation_id) values (?1, ?2)"_s,
                           {op.operationId, dependency.operationId});
                // supersedeMovedSend acts only on operations listed here, and pruneFinished leaves
                // them in place.
                db.execute(u"insert into durable_outbox_moved_sends (operation_id, "
                           "staged_workspace_id) values (?1, ?2)"_s,
                           {op.operationId, source.workspaceId});
                moved.push_back(op.operationId);
            } else if (const auto id = restage(db, op, dependency, target, position, now, newId)) {
                // Only replaced messages are reported. One whose payload is not a JSON object
                // stays in the source partition, and the loop goes on with the next.
                moved.push_back(*id);
            }
        }
        return moved;
    };
    co_return co_await write<std::vector<QString>>(&body);
}

// Replaces a claimed message that moveChat carried over with its old upload by a new pair in the
// same partition. The worker must hold the lease. After true the operation no longer exists under
// its id, so any further report on it throws OutboxLeaseLostException.
QCoro::Task<bool> DurableOutboxStore::supersedeMovedSend(OutboxPartition partition,
                                                         QString operationId, QString leaseOwner,
                                                         Instant now) {
    const auto newId = m_options.newId;
    std::function<bool(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        const auto op = sql::readOperation(db, partition, operationId);
        if (!op || op->leaseOwner != leaseOwner)
            throw OutboxLeaseLostException();
        // False tells the worker that this is an ordinary send with nothing to replace. The same
        // answer comes when the payload can't be rewritten, and in both cases the rows are
        // untouched.
        if (db.query(u"select 1 from durable_outbox_moved_sends where operation_id = ?1"_s,
                     {operationId})
                .empty())
            return false;
        const auto dependency = onlyDependency(db, partition, *op);
        // The new message takes over the ordinal of the old one, so it stays the head of its chat
        // and later messages go on waiting behind it while the attachment is uploaded again.
        return restage(db, *op, dependency, partition, op->enqueueOrdinal.value_or(0),
                       fromEpochMillis(toEpochMillis(now)), newId)
            .has_value();
    };
    co_return co_await write<bool>(&body);
}

} // namespace velmorix
