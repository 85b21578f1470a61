/*
 * Shared statements for the durable outbox tables: reading and inserting operations, and handing
 * out chat ordinals and account generations. The functions work on the connection they are given
 * and open no transaction, so the pairs of statements that raise a counter and then read it back
 * depend on the caller's. Partition keys are bound in one fixed order, and operation columns
 * follow DurableOutboxOperation::selectColumns for reading and writing alike. A counter with an
 * unusable value raises DamagedCacheException.
 */
#include "outbox_sql.h"

#include "features/cache/cache_database.h"

#include <QCryptographicHash>

#include <limits>

using namespace Qt::StringLiterals;

namespace velmorix::outbox_sql {

namespace {

// An absent time becomes an empty SqlValue, which keeps it apart from a real time of 0.
SqlValue optionalTime(const std::optional<Instant> &at) {
    return at ? SqlValue(toEpochMillis(*at)) : SqlValue();
}

// Keeps "not set" distinct from false or 0, as with lastFailureRetryable.
template<typename T> SqlValue optionalValue(const std::optional<T> &value) {
    return value ? SqlValue(*value) : SqlValue();
}

} // namespace

// The order fixes the placeholders: subject ?1, workspace ?2, generation ?3. Callers append their
// own values from ?4 on.
std::vector<SqlValue> keyOf(const OutboxPartition &partition) {
    return {partition.accountSubject, partition.workspaceId, partition.generation};
}

bool isLatest(SqliteDatabase &db, const OutboxPartition &partition) {
    const auto rows = db.query(u"select count(*) from outbox_partitions where account_subject = ?1 "
                               "and workspace_id = ?2 and generation = ?3 and is_latest = 1"_s,
                               keyOf(partition));
    // A partition that does not exist counts 0 and so is not the latest.
    return !rows.empty() && rows[0][0].integer() == 1;
}

// `where` and `tail` are pasted into the statement unchanged, so they must be fixed text; anything
// variable goes through `values`, numbered from ?1.
std::vector<DurableOutboxOperation> selectOperations(SqliteDatabase &db, const QString &where,
                                                     const std::vector<SqlValue> &values,
                                                     const QString &tail) {
    auto statement =
        db.prepare(u"select "_s + QString::fromLatin1(DurableOutboxOperation::selectColumns) +
                   u" from durable_outbox_operations where "_s + where + u' ' + tail);
    statement.bindAll(values);
    std::vector<DurableOutboxOperation> out;
    std::vector<OutboxCell> cells(DurableOutboxOperation::columnCount);
    while (statement.step()) {
        // The cell buffer is reused and fully overwritten for each row. Position i must match the
        // i-th name in selectColumns, since fromRow receives values without names.
        for (int i = 0; i < DurableOutboxOperation::columnCount; ++i)
            cells[std::size_t(i)] = statement.value(i).storage();
        out.push_back(DurableOutboxOperation::fromRow(cells));
    }
    return out;
}

std::optional<DurableOutboxOperation>
readOperation(SqliteDatabase &db, const OutboxPartition &partition, const QString &operationId) {
    // The generation is part of the lookup, so an operation that exists under another generation
    // gives nullopt.
    auto values = keyOf(partition);
    values.emplace_back(operationId);
    auto rows = selectOperations(db,
                                 u"account_subject = ?1 and workspace_id = ?2 and "
                                 "account_generation = ?3 and operation_id = ?4"_s,
                                 values);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// The values below stand in the order of selectColumns, one for each of the 25 placeholders. A new
// column has to be added to that list, the placeholders and the values at the same position, or
// values land in the wrong columns.
void insertOperation(SqliteDatabase &db, const DurableOutboxOperation &op) {
    db.execute(u"insert into durable_outbox_operations ("_s +
                   QString::fromLatin1(DurableOutboxOperation::selectColumns) +
                   u") values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                   "?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)"_s,
               {op.operationId,
                persisted(op.kind),
                op.resourceId,
                op.legacyIdentity,
                op.accountSubject,
                op.workspaceId,
                op.accountGeneration,
                op.chatId,
                op.enqueueOrdinal,
                op.payload,
                op.payloadVersion,
                op.fingerprint,
                op.fingerprintVersion,
                persisted(op.state),
                op.attempt,
                optionalTime(op.nextAttemptAt),
                op.leaseOwner,
                optionalTime(op.leaseExpiresAt),
                op.lastFailureCode,
                op.lastFailureMessage,
                optionalValue(op.lastFailureRetryable),
                optionalValue(op.progress),
                toEpochMillis(op.createdAt),
                toEpochMillis(op.updatedAt),
                op.resultJson});
}

std::int64_t reserveOrdinal(SqliteDatabase &db, const OutboxPartition &partition,
                            const QString &chatId) {
    // The table stores the next ordinal, not the last one used. The first call for a chat stores 2
    // and returns 1, the second raises it to 3 and returns 2. Each generation counts separately.
    auto values = keyOf(partition);
    values.emplace_back(chatId);
    db.execute(u"insert into outbox_chat_ordinals (account_subject, workspace_id, generation, "
               "chat_id, next_ordinal) values (?1, ?2, ?3, ?4, 2) on conflict (account_subject, "
               "workspace_id, generation, chat_id) do update set next_ordinal = next_ordinal + 1"_s,
               values);
    const auto rows = db.query(u"select next_ordinal - 1 from outbox_chat_ordinals where "
                               "account_subject = ?1 and workspace_id = ?2 and generation = ?3 "
                               "and chat_id = ?4"_s,
                               values);
    const std::optional<std::int64_t> ordinal = rows.at(0).at(0).integer();
    // Ordinals start at 1, so a smaller or non-integer result means the stored counter was already
    // damaged.
    if (!ordinal || *ordinal < 1)
        throw DamagedCacheException();
    return *ordinal;
}

// Accepts 0 up to one below the largest 64-bit integer. The largest itself is refused because
// adding 1 to it would overflow.
std::optional<std::int64_t> storedGeneration(const SqlValue &value) {
    const std::optional<std::int64_t> generation = value.integer();
    if (!generation || *generation < 0 || *generation == std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return generation;
}

std::int64_t reserveGeneration(SqliteDatabase &db, const QString &accountSubject,
                               const QString &workspaceId) {
    // Checked before it is raised: SQLite turns an integer that overflows
    // into a real, which no generation may be.
    const auto counter = db.query(u"select next_generation from durable_outbox_generation_counters "
                                  "where account_subject = ?1 and workspace_id = ?2"_s,
                                  {accountSubject, workspaceId});
    if (!counter.empty() && !storedGeneration(counter.front().at(0)))
        throw DamagedCacheException();
    // Generations start at 0, unlike ordinals: the first call stores 1 and returns 0, the next
    // stores 2 and returns 1.
    db.execute(u"insert into durable_outbox_generation_counters (account_subject, workspace_id, "
               "next_generation) values (?1, ?2, 1) on conflict (account_subject, workspace_id) "
               "do update set next_generation = next_generation + 1"_s,
               {accountSubject, workspaceId});
    const auto rows =
        db.query(u"select next_generation - 1 from durable_outbox_generation_counters "
                 "where account_subject = ?1 and workspace_id = ?2"_s,
                 {accountSubject, workspaceId});
    const std::optional<std::int64_t> generation = rows.at(0).at(0).integer();
    // A stored 0 passes the check above, is raised to 1 and yields generation 0, the lowest value
    // allowed here.
    if (!generation || *generation < 0)
        throw DamagedCacheException();
    return *generation;
}

// Looks the operation up by id alone, without its partition. The order of the result is not
// defined, and an operation without dependencies gives an empty list.
std::vector<QString> dependenciesOf(SqliteDatabase &db, const QString &operationId) {
    std::vector<QString> out;
    for (const auto &row : db.query(u"select depends_on_operation_id from "
                                    "durable_outbox_dependencies where operation_id = ?1"_s,
                                    {operationId}))
        out.push_back(row.at(0).text().value_or(QString()));
    return out;
}

// Hashes the UTF-8 bytes and returns 64 lower-case hex digits; even an empty text gives a
// full-length result.
QString sha256Hex(const QString &text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace velmorix::outbox_sql
