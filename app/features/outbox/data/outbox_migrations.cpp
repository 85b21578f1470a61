/*
 * Carries sends stored under an older layout or an older account subject into the durable outbox
 * tables. The first path walks the old `outbox` table and, for each row not yet linked, reserves a
 * chat ordinal, inserts an operation and then writes a link row, which makes a later run skip it.
 * The second path reads everything of one other subject into memory, deletes it and inserts it
 * again under the current subject. It moves the link rows too, so the first path still recognises
 * rows imported before the subject changed.
 */
#include "outbox_migrations.h"

#include "core/db/sqlite_database.h"
#include "core/errors.h"
#include "core/json.h"
#include "features/cache/cache_database.h"
#include "features/outbox/data/outbox_sql.h"

#include <set>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace sql = outbox_sql;

namespace {

// The older send path wrote a text, an attachment message or a forward.
bool isRecognised(const SqlValue &payload) {
    // A null, number or blob payload stops here, because the parse below dereferences the text.
    if (!payload.isText())
        return false;
    Json command;
    try {
        command = parseJson(payload.text()->toUtf8());
    } catch (const FormatException &) {
        return false;
    }
    if (!command.is_object())
        return false;
    // One of these keys is enough. {"text":"hi"} counts as recognised, while {"chatId":"c1"}
    // parses as an object but matches none of them and is refused.
    for (const char *key : {"text", "attachmentId", "forwardOf"}) {
        if (stringField(command, key))
            return true;
    }
    return false;
}

} // namespace

void LegacyOutboxMigration::run(SqliteDatabase &db, const OutboxPartition &partition,
                                const QString &userId, Instant now,
                                const std::function<QString()> &newId) {
    const auto accountKey = CacheDatabase::accountKey(userId, partition.workspaceId);
    if (!accountKey)
        return; // no cache row can carry such a key
    // The ordinals reserved below follow this order, so older sends in a chat come first;
    // client_id settles equal times. Rows b and a created at 100 and c at 200 are imported as a,
    // b, c.
    const auto rows = db.query(u"select client_id, chat_id, payload, created_at from outbox "
                               "where account_key = ?1 order by created_at, client_id"_s,
                               {*accountKey});
    for (const auto &row : rows) {
        const QString legacyIdentity = row.at(0).text().value_or(QString());
        const QString chatId = row.at(1).text().value_or(QString());
        // Asked before an ordinal is reserved, so a skipped row leaves no gap in its chat. The
        // generation is not part of the key: a row imported under an earlier generation of the
        // same subject and workspace is not imported again.
        if (!db.query(u"select 1 from durable_outbox_legacy_migrations where account_subject = ?1 "
                      "and workspace_id = ?2 and legacy_identity = ?3"_s,
                      {partition.accountSubject, partition.workspaceId, legacyIdentity})
                 .empty())
            continue;
        DurableOutboxOperation op;
        op.chatId = chatId;
        op.enqueueOrdinal = sql::reserveOrdinal(db, partition, chatId);
        op.operationId = newId();
        op.kind = OutboxKind::message;
        op.legacyIdentity = legacyIdentity;
        op.accountSubject = partition.accountSubject;
        op.workspaceId = partition.workspaceId;
        op.accountGeneration = partition.generation;
        const SqlValue &payload = row.at(2);
        // Unrecognised text is kept word for word. Only a payload that is not text at all is
        // replaced by this marker, and isRecognised refuses that payload below, so the marker is
        // never queued.
        op.payload = payload.isText() ? *payload.text() : u"{\"unreadable\":true}"_s;
        op.payloadVersion = 0;
        // Built from the old identity, not from the content, so two old sends with the same text
        // keep separate fingerprints: client_id "c7" gives "legacy:c7".
        op.fingerprint = u"legacy:"_s + legacyIdentity;
        op.fingerprintVersion = 0;
        if (isRecognised(payload)) {
            op.state = OutboxState::queued;
        } else {
            // Shown as a failed send the user may retry or discard.
            op.state = OutboxState::permanentFailure;
            op.lastFailureCode = u"unknown_legacy_record"_s;
            op.lastFailureMessage = u"Legacy operation needs user recovery"_s;
            op.lastFailureRetryable = true;
        }
        // A time out of range is as unusable as one that is not an integer.
        const auto createdAt = row.at(3).integer();
        op.createdAt = createdAt ? checkedFromEpochMillis(*createdAt).value_or(now) : now;
        op.updatedAt = now;
        sql::insertOperation(db, op);
        // Written after the operation whose id it names. The check at the top of the loop looks
        // for this row, so both inserts have to be committed together.
        db.execute(
            u"insert into durable_outbox_legacy_migrations (account_subject, workspace_id, "
            "legacy_identity, operation_id) values (?1, ?2, ?3, ?4)"_s,
            {partition.accountSubject, partition.workspaceId, legacyIdentity, op.operationId});
    }
}

// The dot between type and value matters: toString cuts the text there. A value outside the
// enumerators gives a null string.
QString textForm(OutboxIdentityMigrationOutcome outcome) {
    switch (outcome) {
    case OutboxIdentityMigrationOutcome::nothing:
        return u"OutboxIdentityMigrationOutcome.nothing"_s;
    case OutboxIdentityMigrationOutcome::ambiguous:
        return u"OutboxIdentityMigrationOutcome.ambiguous"_s;
    case OutboxIdentityMigrationOutcome::occupied:
        return u"OutboxIdentityMigrationOutcome.occupied"_s;
    case OutboxIdentityMigrationOutcome::migrated:
        return u"OutboxIdentityMigrationOutcome.migrated"_s;
    }
    return {};
}

QString OutboxIdentityMigrationResult::toString() const {
    // Keeps what follows the first dot, so "OutboxIdentityMigrationOutcome.ambiguous" with count 0
    // becomes "ambiguous(0)".
    return textForm(outcome).section(u'.', 1) + u'(' + QString::number(count) + u')';
}

namespace {

// Each row holds its values in the order of `columns`; insertRows relies on that to build its
// placeholders and to find the subject.
struct TableRows {
    QString table;
    QStringList columns;
    std::vector<SqlRow> rows;
};

// Takes the column list from the database instead of naming columns here, so a column added to a
// table is copied as well. `where` goes into the statement as it stands and must be fixed text;
// the variable parts belong in `values`.
TableRows readRows(SqliteDatabase &db, const QString &table, const QString &where,
                   const std::vector<SqlValue> &values) {
    TableRows out{table, db.columnNames(table), {}};
    QStringList quoted;
    for (const auto &column : out.columns)
        quoted << quoteIdentifier(column);
    out.rows = db.query(u"select "_s + quoted.join(u", "_s) + u" from "_s + quoteIdentifier(table) +
                            u" where "_s + where,
                        values);
    return out;
}

// Inserts the rows again with `account_subject` replaced.
void insertRows(SqliteDatabase &db, const TableRows &rows, const QString &subject,
                const QString &conflict = {}) {
    if (rows.rows.empty())
        return;
    QStringList quoted, placeholders;
    for (int i = 0; i < rows.columns.size(); ++i) {
        quoted << quoteIdentifier(rows.columns[i]);
        placeholders << u"?"_s + QString::number(i + 1);
    }
    // -1 when the table has no such column; its rows then go back unchanged.
    const int subjectColumn = int(rows.columns.indexOf(u"account_subject"_s));
    auto statement = db.prepare(u"insert into "_s + quoteIdentifier(rows.table) + u" ("_s +
                                quoted.join(u", "_s) + u") values ("_s +
                                placeholders.join(u", "_s) + u") "_s + conflict);
    for (auto row : rows.rows) {
        if (subjectColumn >= 0)
            row[std::size_t(subjectColumn)] = subject;
        statement.bindAll(row);
        statement.run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        statement.reset();
    }
}

} // namespace

QCoro::Task<OutboxIdentityMigrationResult> OutboxIdentityMigration::run(QString accountSubject,
                                                                        QString workspaceId) {
    using Outcome = OutboxIdentityMigrationOutcome;
    auto &db = m_db;
    // Immediate takes the write lock before the first read, so no other connection can change the
    // rows between the checks and the rewrite. The three early returns come before any change.
    co_return inTransaction(db, TransactionMode::Immediate, [&]() -> OutboxIdentityMigrationResult {
        const auto subjects =
            db.query(u"select distinct account_subject from outbox_partitions where "
                     "workspace_id = ?1 and account_subject <> ?2"_s,
                     {workspaceId, accountSubject});
        if (subjects.empty())
            return {Outcome::nothing, 0};
        // With two or more other subjects nothing here tells which one belongs to the current
        // account, so none is touched.
        if (subjects.size() > 1)
            return {Outcome::ambiguous, 0};
        const QString oldSubject = subjects[0][0].text().value_or(QString());
        const auto occupied =
            db.query(u"select count(*) from durable_outbox_operations where account_subject = ?1 "
                     "and workspace_id = ?2"_s,
                     {accountSubject, workspaceId});
        // Only operations count as occupied. The current subject may already have partitions,
        // which the inserts below allow for.
        if (occupied.at(0).at(0).integer().value_or(0) > 0)
            return {Outcome::occupied, 0};

        const QString bySubject = u"account_subject = ?1 and workspace_id = ?2"_s;
        const std::vector<SqlValue> old{oldSubject, workspaceId};
        const auto partitions = readRows(db, u"outbox_partitions"_s, bySubject, old);
        const auto ordinals = readRows(db, u"outbox_chat_ordinals"_s, bySubject, old);
        const auto operations = readRows(db, u"durable_outbox_operations"_s, bySubject, old);
        const auto links = readRows(db, u"durable_outbox_legacy_migrations"_s, bySubject, old);

        const int idColumn = int(operations.columns.indexOf(u"operation_id"_s));
        std::set<QString> ids;
        for (const auto &row : operations.rows)
            ids.insert(row.at(std::size_t(idColumn)).text().value_or(QString()));
        // The condition 1 reads the whole table, and the filter then keeps pairs whose two ends
        // both move. It goes by position: the first two columns must be the operation and the one
        // it depends on.
        auto dependencies = readRows(db, u"durable_outbox_dependencies"_s, u"1"_s, {});
        std::erase_if(dependencies.rows, [&](const SqlRow &row) {
            return !ids.contains(row.at(0).text().value_or(QString())) ||
                   !ids.contains(row.at(1).text().value_or(QString()));
        });
        auto movedSends = readRows(db, u"durable_outbox_moved_sends"_s, u"1"_s, {});
        // Matched on the first column alone, which must hold the operation id.
        std::erase_if(movedSends.rows, [&](const SqlRow &row) {
            return !ids.contains(row.at(0).text().value_or(QString()));
        });

        // Restricting rows first: links and dependencies would block the cascade.
        auto unlink = db.prepare(u"delete from durable_outbox_dependencies where "
                                 "operation_id = ?1 or depends_on_operation_id = ?1"_s);
        for (const auto &id : ids) {
            unlink.bind(1, id);
            unlink.run();
            unlink.reset();
        }
        db.execute(u"delete from durable_outbox_legacy_migrations where "_s + bySubject, old);
        // The cascade from here takes the dependent rows along, which is why everything was read
        // into memory first.
        db.execute(u"delete from outbox_partitions where "_s + bySubject, old);

        // The subject column is immutable, so the rows are inserted anew.
        auto reKeyedPartitions = partitions;
        // The current subject may already have a latest partition, so the copies arrive without
        // the flag and it is settled once all rows are in.
        const int latestColumn = int(partitions.columns.indexOf(u"is_latest"_s));
        for (auto &row : reKeyedPartitions.rows)
            row[std::size_t(latestColumn)] = 0;
        // A generation that the current subject already has keeps its own row, and the moved
        // operations of that generation then belong to it. Partitions go in first because the rows
        // after them refer to them, and operations precede the dependencies and links that name
        // them.
        insertRows(db, reKeyedPartitions, accountSubject, u"on conflict do nothing"_s);
        insertRows(db, ordinals, accountSubject);
        insertRows(db, operations, accountSubject);
        insertRows(db, dependencies, accountSubject);
        insertRows(db, movedSends, accountSubject);
        insertRows(db, links, accountSubject);

        const auto largest =
            db.query(u"select max(generation) from outbox_partitions where "_s + bySubject,
                     {accountSubject, workspaceId});
        if (const auto generation = largest.at(0).at(0).integer()) {
            // Cleared for the whole subject before one row is set, so two partitions are never
            // latest at once. If the subject had generation 2 and the moved rows bring 5, then 5
            // becomes the latest.
            db.execute(u"update outbox_partitions set is_latest = 0 where "_s + bySubject,
                       {accountSubject, workspaceId});
            db.execute(u"update outbox_partitions set is_latest = 1 where "_s + bySubject +
                           u" and generation = ?3"_s,
                       {accountSubject, workspaceId, *generation});
            // The counter is raised but never lowered, so reserveGeneration cannot hand out a
            // generation already in use. With a largest generation of 5, a stored 4 becomes 6 and
            // a stored 9 stays 9.
            db.execute(u"insert into durable_outbox_generation_counters (account_subject, "
                       "workspace_id, next_generation) values (?1, ?2, ?3) on conflict "
                       "(account_subject, workspace_id) do update set next_generation = "
                       "max(next_generation, excluded.next_generation)"_s,
                       {accountSubject, workspaceId, *generation + 1});
        }
        // Counts operations only, so moving a subject that had partitions but no operations gives
        // migrated with 0.
        return {Outcome::migrated, int(operations.rows.size())};
    });
}

} // namespace velmorix
