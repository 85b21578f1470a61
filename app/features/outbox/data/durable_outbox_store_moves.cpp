// Chat moves: carrying a chat's waiting sends into another workspace.
#include "durable_outbox_store.h"

#include "core/errors.h"
#include "core/json.h"
#include "features/cache/cache_database.h"
#include "features/outbox/data/outbox_sql.h"
#include "features/outbox/domain/outbox_errors.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace sql = outbox_sql;

namespace {

// Deletes the operation row and inserts it again in `target`; the row's
// identity, content and attempt count stay.
void rehome(SqliteDatabase &db, const DurableOutboxOperation &op, const OutboxPartition &target,
            std::optional<std::int64_t> position, Instant now) {
    // The link is read and removed before the operation row and written back after the new insert,
    // so it never names a row that does not exist.
    const auto legacy = db.query(u"select account_subject, workspace_id, legacy_identity from "
                                 "durable_outbox_legacy_migrations where operation_id = ?1"_s,
                                 {op.operationId});
    if (!legacy.empty())
        db.execute(u"delete from durable_outbox_legacy_migrations where operation_id = ?1"_s,
                   {op.operationId});
    db.execute(u"delete from durable_outbox_operations where operation_id = ?1"_s,
               {op.operationId});
    // The account subject is not replaced, so target must belong to the same account as op.
    // moveChat builds it that way.
    DurableOutboxOperation copy = op;
    copy.workspaceId = target.workspaceId;
    copy.accountGeneration = target.generation;
    copy.enqueueOrdinal = position;
    // The old lease cannot follow a send into another workspace, so a message being sent becomes
    // due again at once, as does a failed one. Other states are copied with their lease and due
    // time unchanged.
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
    // This id has to appear in two places, the rewritten payload and the new upload's resourceId,
    // or the message would name an attachment that is never uploaded.
    const QString attachmentId = newId();
    Json payload;
    // Parsing comes before the deletes, so a payload that cannot be read leaves both old rows
    // untouched.
    try {
        payload = parseJson(message.payload.toUtf8());
    } catch (const FormatException &) {
        return std::nullopt;
    }
    if (!payload.is_object())
        return std::nullopt;
    payload["attachmentId"] = toStd(attachmentId);
    const QString rewritten = QString::fromUtf8(dumpJson(payload));

    // The message goes first, because the link between the two refuses to let an upload be deleted
    // while its message exists.
    deleteOperation(db, message.operationId);
    deleteOperation(db, attachment.operationId);

    // Attempt count, lease, failure and progress are left at their defaults. The content and
    // fingerprint are those of the old attachment, and keeping createdAt preserves its place in
    // the claim order.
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
    upload.createdAt = attachment.createdAt;
    upload.updatedAt = now;
    sql::insertOperation(db, upload);

    DurableOutboxOperation send;
    // Starts as queued although its upload is not done; the dependency added below is what keeps
    // claim from taking it too early.
    send.operationId = newId();
    send.kind = OutboxKind::message;
    send.resourceId = newId();
    send.accountSubject = target.accountSubject;
    send.workspaceId = target.workspaceId;
    send.accountGeneration = target.generation;
    send.chatId = message.chatId;
    send.enqueueOrdinal = position;
    send.payload = rewritten;
    send.payloadVersion = message.payloadVersion;
    // The payload now holds another attachment id, so the old fingerprint would no longer match
    // and is computed again from the rewritten text.
    send.fingerprint = sql::sha256Hex(rewritten);
    send.fingerprintVersion = message.fingerprintVersion;
    send.state = OutboxState::queued;
    send.createdAt = message.createdAt;
    send.updatedAt = now;
    sql::insertOperation(db, send);

    // Inserted after both operations, since it refers to each of them.
    db.execute(u"insert into durable_outbox_dependencies (operation_id, depends_on_operation_id) "
               "values (?1, ?2)"_s,
               {send.operationId, upload.operationId});
    return send.operationId;
}

// Returns the one attachment a message depends on and throws for any other count. The attachment
// must lie in the same partition as the message, since both are moved or replaced together.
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

// Returns the ids under which the sends now exist: the old id for a row carried over, a new id for
// a restaged pair. A send whose payload cannot be rewritten stays in the source and is not in the
// list.
QCoro::Task<std::vector<QString>>
DurableOutboxStore::moveChat(QString chatId, OutboxPartition source, QString targetWorkspaceId) {
    if (targetWorkspaceId == source.workspaceId)
        co_return std::vector<QString>{};
    // The round trip drops anything finer than a millisecond, so the times in the copied rows
    // equal what the database stores.
    const Instant now = fromEpochMillis(toEpochMillis(m_options.clock()));
    const auto newId = m_options.newId;
    std::function<std::vector<QString>(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        std::vector<QString> moved;
        if (!sql::isLatest(db, source))
            return moved;
        auto values = sql::keyOf(source);
        values.emplace_back(chatId);
        // Of the permanently failed messages, just those with chat_not_found are taken. Sorting by
        // ordinal matters, because the loop below gives out new positions in this order.
        const auto selected = sql::selectOperations(
            db,
            u"account_subject = ?1 and workspace_id = ?2 and account_generation = ?3 and "
            "kind = 'message' and chat_id = ?4 and (state in ('queued', 'ready', 'retry_wait', "
            "'sending') or (state = 'permanent_failure' and last_failure_code = "
            "'chat_not_found'))"_s,
            values, u"order by enqueue_ordinal, created_at, operation_id"_s);
        if (selected.empty())
            return moved;

        // An aggregate without "group by" returns one row even when nothing matches, so at(0) is
        // valid and a null value means that the workspace has no partition yet.
        const auto highest =
            db.query(u"select max(generation) from outbox_partitions where account_subject = ?1 "
                     "and workspace_id = ?2"_s,
                     {source.accountSubject, targetWorkspaceId});
        OutboxPartition target{source.accountSubject, targetWorkspaceId, 0};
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
            // Reserved for each send, including one that restage then turns down. The gap this
            // leaves is harmless, because a chat's head is found by the smallest ordinal and not
            // by counting.
            const auto position = sql::reserveOrdinal(db, target, chatId);
            const auto dependencyIds = sql::dependenciesOf(db, op.operationId);
            // A message without an attachment keeps its id even if it was never tried, as nothing
            // in it is tied to an upload in the old workspace.
            if (dependencyIds.empty()) {
                rehome(db, op, target, position, now);
                moved.push_back(op.operationId);
                continue;
            }
            const auto dependency = onlyDependency(db, source, op);
            // The attempt count separates the two cases: claim raises it, so zero means that no
            // worker has taken the message and it can be given new ids.
            if (op.attempt > 0) {
                // The server may hold this message: keep its identity and
                // remember where its upload was made.
                rehome(db, op, target, position, now);
                // Follows the message for the same reason as in restage: the upload cannot be
                // deleted first. It gets no ordinal, since attachments are not ordered within a
                // chat.
                rehome(db, dependency, target, std::nullopt, now);
                db.execute(u"insert into durable_outbox_dependencies (operation_id, "
                           "depends_on_operation_id) values (?1, ?2)"_s,
                           {op.operationId, dependency.operationId});
                // supersedeMovedSend looks for this row before it replaces a send, and
                // pruneFinished spares operations that have one.
                db.execute(u"insert into durable_outbox_moved_sends (operation_id, "
                           "staged_workspace_id) values (?1, ?2)"_s,
                           {op.operationId, source.workspaceId});
                moved.push_back(op.operationId);
            } else if (const auto id = restage(db, op, dependency, target, position, now, newId)) {
                moved.push_back(*id);
            }
        }
        return moved;
    };
    co_return co_await write<std::vector<QString>>(&body);
}

// Replaces a moved send by a fresh pair in its present partition. False means that nothing was
// changed, either because the send was not recorded as moved or because its payload is not a JSON
// object. After true, operationId no longer exists and the worker must drop it.
QCoro::Task<bool> DurableOutboxStore::supersedeMovedSend(OutboxPartition partition,
                                                         QString operationId, QString leaseOwner,
                                                         Instant now) {
    const auto newId = m_options.newId;
    std::function<bool(SqliteDatabase &)> body = [=](SqliteDatabase &db) {
        if (!sql::isLatest(db, partition))
            throw OutboxFencedException();
        const auto op = sql::readOperation(db, partition, operationId);
        // A missing row and a different owner are reported alike, since in both cases the worker
        // has nothing left to replace.
        if (!op || op->leaseOwner != leaseOwner)
            throw OutboxLeaseLostException();
        if (db.query(u"select 1 from durable_outbox_moved_sends where operation_id = ?1"_s,
                     {operationId})
                .empty())
            return false;
        const auto dependency = onlyDependency(db, partition, *op);
        // Reusing the old ordinal keeps the send's place in its chat. The new pair gets no entry
        // in durable_outbox_moved_sends, so it cannot be superseded again unless it is moved once
        // more after an attempt.
        return restage(db, *op, dependency, partition, op->enqueueOrdinal.value_or(0),
                       fromEpochMillis(toEpochMillis(now)), newId)
            .has_value();
    };
    co_return co_await write<bool>(&body);
}

} // namespace velmorix
