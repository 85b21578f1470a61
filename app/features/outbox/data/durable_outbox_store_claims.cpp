// Claims, leases and transitions of the durable outbox store.
#include "durable_outbox_store.h"

#include "core/errors.h"
#include "features/cache/cache_database.h"
#include "features/outbox/data/outbox_sql.h"
#include "features/outbox/domain/outbox_errors.h"

#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace sql = outbox_sql;

namespace {

// Binds ?1 to ?3 to the partition key, so statements built on this text number their own values
// from ?4 and must pass the key first.
const QString inPartition =
    u"account_subject = ?1 and workspace_id = ?2 and account_generation = ?3"_s;
// States in which renewLease will extend a lease and recoverExpiredLeases will take one back. The
// two states claim assigns, sending and granting, must stay in this list, or a freshly claimed row
// could be neither renewed nor recovered.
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

// Picks ids in an inner query, then reads the full rows for them. At most the head of each chat is
// offered, next to messages that have no chat. With ordinal 4 sent, 5 sending and 6 queued, the
// head is 5; it is not in a claimable state, so 6 waits. Once 5 is sent or fails for good, 6
// becomes the head.
std::vector<DurableOutboxOperation> eligible(SqliteDatabase &db, const OutboxPartition &partition,
                                             OutboxKind kind, Instant now, int limit) {
    // SQLite reads a negative limit as no limit at all, so such a value must not reach the query.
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
    // Both branches select the same two columns and use the same numbers: ?1 to ?3 for the key, ?4
    // for now, ?5 for the limit.
    QString candidates;
    if (kind == OutboxKind::message) {
        const QString claimable =
            u" and o.kind = 'message' and o.state in ('queued', 'ready', 'retry_wait')"_s;
        // The two halves cannot return the same row: the first joins on a chat id, the second
        // takes rows whose chat id is null. That is why "union all" needs no removal of
        // duplicates.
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
        // Attachments have no order within a chat, so each due row is a candidate by itself,
        // without the search for heads.
        candidates = u"select o.operation_id, o.created_at from durable_outbox_operations o "
                     "where "_s +
                     due + u" and o.kind = 'attachment' and o.state in ('queued', 'retry_wait')"_s;
    }
    // The order of these values must match the numbers in the SQL text: the key, then now as ?4,
    // then the limit as ?5.
    auto values = sql::keyOf(partition);
    values.emplace_back(toEpochMillis(now));
    values.emplace_back(limit);
    // The order is given twice on purpose. The inner one decides which rows fall within the limit;
    // the outer one sorts the result, because "in" does not carry the order of its subquery.
    return sql::selectOperations(db,
                                 u"operation_id in (select operation_id from ("_s + candidates +
                                     u") order by created_at, operation_id limit ?5)"_s,
                                 values, u"order by created_at, operation_id"_s);
}

// Fails operations whose dependency was cancelled or failed for good. Storing retryable as 0 makes
// retry refuse them later, and clearing the lease owner makes a worker that still holds one fail
// its next renewal.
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

// Puts the partition key in front, so the first entry of more becomes ?4, the second ?5, and so
// on. Reordering a caller's list means renumbering its SQL.
std::vector<SqlValue> keyAnd(const OutboxPartition &partition, std::vector<SqlValue> more) {
    auto values = sql::keyOf(partition);
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

} // namespace

// Selects due rows, marks each with a lease and returns them as they stand after the update,
// messages before attachments. A partition that is no longer the latest gives an empty list here,
// whereas renewLease and transition throw.
QCoro::Task<std::vector<DurableOutboxOperation>>
DurableOutboxStore::claim(OutboxPartition partition, int attachmentSlots, int limit, Instant now,
                          QString leaseOwner) {
    if (limit <= 0 || attachmentSlots < 0)
        co_return std::vector<DurableOutboxOperation>{};
    // Copied to a local so that the lambda captures the value itself instead of reaching it
    // through the store object.
    const Micros lease = m_options.timings.lease;
    // The function object lives in the coroutine's frame, so the pointer given to write stays
    // valid until the co_await below has finished.
    std::function<std::vector<DurableOutboxOperation>(SqliteDatabase &)> body =
        [=](SqliteDatabase &db) {
            std::vector<DurableOutboxOperation> claimed;
            if (!sql::isLatest(db, partition))
                return claimed;
            // Must run before the reads. A message with a broken dependency is never eligible but
            // still counts as its chat's head; failing it first lets the next send of that chat be
            // claimed in this same call.
            failBrokenDependencies(db, partition, now);
            // Messages first, but never into the slots kept for attachments
            // unless no attachment is due. Nothing changes between the reads, so
            // one ordered read of messages serves both message batches.
            const auto messages = eligible(db, partition, OutboxKind::message, now, limit);
            // With limit 10, 3 attachment slots, 9 messages due and 1 attachment due, first is
            // min(7, 9) = 7. The attachment read may then take up to 3 and finds 1, so second is
            // min(2, 2) = 2. The claim covers 9 messages and 1 attachment, which fills the limit.
            const int first = std::min(std::max(limit - attachmentSlots, 0), int(messages.size()));
            // The slot count is also a ceiling: with 3 slots and no messages due, at most 3
            // attachments are taken even when limit is 10.
            const auto attachments = attachmentSlots == 0
                                         ? std::vector<DurableOutboxOperation>{}
                                         : eligible(db, partition, OutboxKind::attachment, now,
                                                    std::min(attachmentSlots, limit - first));
            // Neither term can go below zero, because first is at most limit and at most the
            // number of messages, and the attachment read was capped at limit - first.
            const int second =
                std::min(limit - first - int(attachments.size()), int(messages.size()) - first);
            // The two message batches are neighbours in one sorted list, so a single prefix of
            // first + second rows covers both.
            std::vector<DurableOutboxOperation> candidates(messages.begin(),
                                                           messages.begin() + first + second);
            candidates.insert(candidates.end(), attachments.begin(), attachments.end());
            for (const auto &candidate : candidates) {
                const auto target = candidate.kind == OutboxKind::message ? OutboxState::sending
                                                                          : OutboxState::granting;
                // The state read earlier is checked again, so a row that has changed since is
                // skipped. The raised attempt count matters beyond retries: cancel and moveChat
                // both take a count above zero to mean that the server may already know the
                // message.
                db.execute(
                    u"update durable_outbox_operations set state = ?1, attempt = attempt + 1, "
                    "lease_owner = ?2, lease_expires_at = ?3, updated_at = ?4 where "
                    "operation_id = ?5 and state = ?6"_s,
                    {persisted(target), leaseOwner, toEpochMillis(now + lease), toEpochMillis(now),
                     candidate.operationId, persisted(candidate.state)});
                // Read back rather than copied from the candidate, so the caller sees the new
                // state, attempt count and lease.
                if (db.changes() == 1)
                    claimed.push_back(*sql::readOperation(db, partition, candidate.operationId));
            }
            return claimed;
        };
    co_return co_await write<std::vector<DurableOutboxOperation>>(&body);
}

// Sets the expiry to exactly the given time, so an earlier time shortens the lease, unlike in
// updateProgress. The caller must still be the recorded owner.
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
        // No changed row can mean that the operation is gone, has another owner or has left the
        // active states. The worker gets the same answer for each: stop working on it.
        if (db.changes() != 1)
            throw OutboxLeaseLostException();
    };
    co_await writeUnit(&body);
}

// Puts interrupted work back in line and returns how many rows it changed. The attempt count
// stays, so a message caught while sending is still treated as possibly delivered.
QCoro::Task<int> DurableOutboxStore::recoverExpiredLeases(OutboxPartition partition, Instant now) {
    std::function<int(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            return 0;
        // The bound is inclusive: a lease ending at 5000 is recovered when now is 5000, but not at
        // 4999. As now is also the next attempt time, the row is due at once.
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

// Moves one operation to a new state and rewrites its lease, due time, failure and progress
// columns from options. A time, flag or progress value left out of options is stored as an empty
// value and does not keep what the row held, so callers must pass whatever should survive.
QCoro::Task<void> DurableOutboxStore::transition(OutboxPartition partition, QString operationId,
                                                 OutboxState next, OutboxTransition options) {
    const Instant now = options.now.value_or(m_options.clock());
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        const auto current = sql::readOperation(db, partition, operationId);
        // A worker's row can vanish when a chat move replaces it under new ids, so a caller that
        // names a lease owner is told that the lease is lost. Without an owner, an unknown id is a
        // plain state error.
        if (!current) {
            if (options.expectedLeaseOwner)
                throw OutboxLeaseLostException();
            throw StateError("operation does not exist");
        }
        // A worker whose lease was taken (by a cancel, a recovery, a move)
        // has lost the operation, whatever state it is in now.
        if (options.expectedLeaseOwner && current->leaseOwner != options.expectedLeaseOwner)
            throw OutboxLeaseLostException();
        // Checked after the lease, so a worker that has lost its operation hears about the lease
        // and not about a forbidden change of state.
        if (!OutboxStateRules::canTransitionTo(current->state, next, current->kind))
            throw StateError(
                (persisted(current->state) + u" cannot become "_s + persisted(next)).toStdString());
        const auto time = [](const std::optional<Instant> &at) {
            return at ? SqlValue(toEpochMillis(*at)) : SqlValue();
        };
        // These follow the key as ?4 to ?13: operationId is ?4, the new state ?5, and now ?13.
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
        // The owner comes last as ?14, so the statement keeps its other numbers with or without
        // it.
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

QCoro::Task<void> DurableOutboxStore::updateProgress(OutboxPartition partition, QString operationId,
                                                     QString leaseOwner, double progress,
                                                     Instant expiresAt, Instant now) {
    // NaN would slip through both range comparisons, since each is false for it, so finiteness is
    // tested separately.
    if (!std::isfinite(progress) || progress < 0.0 || progress > 1.0)
        throw std::invalid_argument("progress: must be within [0, 1]: " + std::to_string(progress));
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
        // SQLite counts the rows an update matched, even if their values stay the same, so a
        // repeated report is not mistaken for a lost lease.
        if (db.changes() != 1)
            throw OutboxLeaseLostException();
    };
    co_await writeUnit(&body);
}

// Replaces the stored result as a whole. Ownership of the lease is the condition here; the state
// is not checked.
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

// Makes a waiting or failed operation due now, keeping its attempt count and ordinal. A failed
// message becomes a candidate for chat head again: if ordinal 5 is retried while 6 is still
// queued, 6 waits for 5.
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
        // Anything but a stored true refuses, which includes rows failed by
        // failBrokenDependencies.
        if (op->state == OutboxState::permanentFailure && op->lastFailureRetryable != true)
            throw StateError("permanent failure requires a new operation");
        db.execute(u"update durable_outbox_operations set state = 'retry_wait', "
                   "next_attempt_at = ?4, lease_owner = null, lease_expires_at = null, "
                   "last_failure_retryable = 1, updated_at = ?4 where "_s +
                       inPartition + u" and operation_id = ?5"_s,
                   keyAnd(partition, {toEpochMillis(now), operationId}));
    };
    co_await writeUnit(&body);
}

// Clears the lease, so a worker still busy with the operation gets OutboxLeaseLostException at its
// next renewal. Cancelling an attachment also dooms the messages that depend on it: the next claim
// in this partition fails them.
QCoro::Task<void> DurableOutboxStore::cancel(OutboxPartition partition, QString operationId) {
    const Instant now = m_options.clock();
    std::function<void(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        const auto op = sql::readOperation(db, partition, operationId);
        if (!op)
            throw StateError("operation does not exist");
        // Cancelling something already in a terminal state is accepted and changes nothing, so
        // repeated calls do no harm.
        if (OutboxStateRules::isTerminal(op->state))
            return;
        // The server may already hold a message that was ever claimed.
        const bool mayHaveArrived = op->kind == OutboxKind::message &&
                                    (op->state == OutboxState::sending || op->attempt > 0);
        // A message in retry_wait with attempt 1 therefore becomes cancelRequested, while one
        // never claimed becomes cancelled at once. Attachments go straight to cancelled.
        const auto next = mayHaveArrived ? OutboxState::cancelRequested : OutboxState::cancelled;
        db.execute(u"update durable_outbox_operations set state = ?4, next_attempt_at = null, "
                   "lease_owner = null, lease_expires_at = null, updated_at = ?5 where "_s +
                       inPartition + u" and operation_id = ?6"_s,
                   keyAnd(partition, {persisted(next), toEpochMillis(now), operationId}));
    };
    co_await writeUnit(&body);
}

} // namespace velmorix
