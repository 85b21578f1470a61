// Narrow reads for the message runtime and the removal of finished work.
#include "durable_outbox_store.h"

#include "features/cache/cache_database.h"
#include "features/outbox/data/outbox_sql.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace sql = outbox_sql;

namespace {

const QString inPartition =
    u"account_subject = ?1 and workspace_id = ?2 and account_generation = ?3"_s;

// The states as an SQL list of literals; the names are ours, never input.
QString stateList(std::initializer_list<OutboxState> states) {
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

const QString finished =
    stateList({OutboxState::sent, OutboxState::consumed, OutboxState::cancelled});

} // namespace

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
    values.emplace_back(chatId);
    co_return sql::selectOperations(
        db, inPartition + u" and chat_id = ?4 and kind = 'message' and state in "_s + unfinished,
        values, u"order by created_at, operation_id"_s);
}

QCoro::Task<int> DurableOutboxStore::pruneFinished(OutboxPartition partition,
                                                   Instant finishedBefore, int limit) {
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
        return db.changes();
    };
    co_return co_await write<int>(&body);
}

} // namespace velmorix
