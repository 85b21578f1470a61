/*
 * Checks the operations that relocate stored outbox rows: moving a chat to another workspace,
 * replacing a moved send, importing rows of the older outbox table on resume, and handing a
 * workspace's rows to another account subject. The tests set up rows through the rig, force states
 * or insert raw SQL where the store offers no direct way, then run the move and read the result
 * back. A moved chat is read after its target workspace has been resumed, and an import runs on a
 * resume that follows a fence. Much of what is asserted concerns identity: which ids, ordinals,
 * attempt counts and dependencies survive a move and which are made anew.
 */
#include "core/errors.h"
#include "core/json.h"
#include "features/outbox/data/outbox_migrations.h"
#include "features/outbox/domain/outbox_errors.h"
#include "outbox_store_rig.h"

#include <QCryptographicHash>
#include <QTest>

#include <limits>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Worker name used for claims. supersedeMovedSend must be given the same name, because it checks
// who holds the lease.
const QString owner = u"worker-1"_s;

// Counts over all subjects, generations and states of the workspace, so leftovers in a closed
// partition are included.
std::int64_t countIn(OutboxStoreRig &rig, const QString &workspace) {
    return rig.scalar(u"select count(*) from durable_outbox_operations where workspace_id = ?1"_s,
                      {workspace});
}

} // namespace

class TestOutboxMovesMigrations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Three reasons for an empty result: the target is the workspace the chat is already in, the
    // chat holds nothing but finished work, or the source partition has been fenced.
    void movesThatDoNothing() {
        OutboxStoreRig rig;
        const auto sent = rig.message(u"c1"_s);
        const auto cancelled = rig.message(u"c1"_s);
        const auto waiting = rig.message(u"c2"_s);
        rig.force(sent.operationId, OutboxState::sent, 1);
        rig.force(cancelled.operationId, OutboxState::cancelled);
        QVERIFY(awaitTask(rig.store->moveChat(u"c2"_s, rig.partition, u"w1"_s)).empty());
        QVERIFY(awaitTask(rig.store->moveChat(u"c1"_s, rig.partition, u"w2"_s)).empty());
        // A move without rows must not leave an empty partition behind in the target.
        QCOMPARE(rig.scalar(u"select count(*) from outbox_partitions where workspace_id = 'w2'"_s),
                 0);
        // Fencing comes last because it shuts the partition for the rest of the test. The waiting
        // message in c2 could have moved before it.
        awaitTask(rig.store->fence(rig.partition));
        QVERIFY(awaitTask(rig.store->moveChat(u"c2"_s, rig.partition, u"w2"_s)).empty());
        QCOMPARE(countIn(rig, u"w1"_s), 3);
        QCOMPARE(waiting.workspaceId, u"w1"_s);
    }

    // Messages 3, 4 and 6 are still owed to the user and move in that order; the four sent ones
    // remain. Their places 4, 5 and 7 in the old chat become 1, 2 and 3 in the target, which
    // counts for itself.
    void waitingSendsKeepTheirOrderInTheTarget() {
        OutboxStoreRig rig;
        std::vector<DurableOutboxOperation> ops;
        for (int i = 0; i < 7; ++i)
            ops.push_back(rig.message(u"c1"_s));
        for (const int done : {0, 1, 2, 5})
            rig.force(ops[std::size_t(done)].operationId, OutboxState::sent, 1);
        rig.force(ops[3].operationId, OutboxState::sending, 1);
        // Two permanent failures behave differently. This one, chat_not_found, goes along and gets
        // another try in the target, while the http_400 below stays where it is.
        rig.force(ops[4].operationId, OutboxState::permanentFailure, 2, u"chat_not_found"_s, false);
        rig.force(ops[6].operationId, OutboxState::queued);
        const auto stays = rig.message(u"c1"_s);
        rig.force(stays.operationId, OutboxState::permanentFailure, 1, u"http_400"_s, false);

        const auto moved = awaitTask(rig.store->moveChat(u"c1"_s, rig.partition, u"w2"_s));
        QCOMPARE(moved, (std::vector<QString>{ops[3].operationId, ops[4].operationId,
                                              ops[6].operationId}));
        // The target had no partition: a new generation that waits, not latest.
        const OutboxPartition target{u"subject"_s, u"w2"_s, 0};
        QVERIFY(!awaitTask(rig.store->isLatest(target)));
        // Generation 0 has been handed out to the waiting rows, so the counter already stands at
        // 1.
        QCOMPARE(rig.scalar(u"select next_generation from durable_outbox_generation_counters "
                            "where workspace_id = 'w2'"_s),
                 1);

        const auto resumed = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w2"_s));
        // Resuming adopts the waiting generation 0. Opening a new one instead would strand the
        // moved rows in a partition that nobody runs.
        QCOMPARE(resumed, target);
        const auto list = awaitTask(rig.store->list(target));
        QCOMPARE(list.size(), std::size_t(3));
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(list[i].operationId, moved[i]);
            QCOMPARE(list[i].enqueueOrdinal, std::optional<std::int64_t>(std::int64_t(i) + 1));
        }
        // A send caught in flight loses its lease and becomes due at once. It has been attempted,
        // so its attempt count and resource id stay as they were.
        const auto wasSending = *awaitTask(rig.store->get(target, ops[3].operationId));
        QCOMPARE(wasSending.state, OutboxState::retryWait);
        QCOMPARE(wasSending.nextAttemptAt, std::optional(rig.clock.now()));
        QVERIFY(!wasSending.leaseOwner);
        QCOMPARE(wasSending.attempt, 1);
        QCOMPARE(wasSending.resourceId, ops[3].resourceId);
        // The failure code is kept, but the retryable flag turns from false to true, in line with
        // the new retryWait state.
        const auto wasFailed = *awaitTask(rig.store->get(target, ops[4].operationId));
        QCOMPARE(wasFailed.state, OutboxState::retryWait);
        QCOMPARE(wasFailed.lastFailureCode, std::optional(u"chat_not_found"_s));
        QCOMPARE(wasFailed.lastFailureRetryable, std::optional(true));
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_operations where "
                            "operation_id = ?1 and workspace_id = 'w1'"_s,
                            {stays.operationId}),
                 1);
        // The worker that was sending it has lost it.
        awaitFailure<OutboxLeaseLostException>(
            rig.store->transition(rig.partition, ops[3].operationId, OutboxState::sent,
                                  {.expectedLeaseOwner = u"old-worker"_s}));
    }

    // Neither the message nor its upload has been attempted, so both are made anew in the target
    // with fresh resource ids, and the message gets a new operation id as well. The following
    // tests show the other cases: an upload that was attempted, and a payload that cannot be
    // rewritten.
    void neverAttemptedUploadIsStagedAgain() {
        OutboxStoreRig rig;
        const auto upload = rig.attachment();
        // The caption is there to show that rewriting the payload replaces the attachment id and
        // leaves other fields alone.
        const auto send = rig.message(u"c1"_s, {upload.operationId},
                                      u"{\"attachmentId\":\"old\",\"caption\":\"x\"}"_s);
        const auto moved = awaitTask(rig.store->moveChat(u"c1"_s, rig.partition, u"w2"_s));
        QCOMPARE(moved.size(), std::size_t(1));
        // The returned ids are those in the target. Looking up the old operation id there would
        // find nothing.
        QVERIFY(moved[0] != send.operationId);
        // The upload has to leave the source as well, or it would still be sent from there with no
        // message waiting for it.
        QCOMPARE(countIn(rig, u"w1"_s), 0);

        const auto target = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w2"_s));
        const auto message = *awaitTask(rig.store->get(target, moved[0]));
        const auto deps = awaitTask(rig.store->dependencies(target, message.operationId));
        QCOMPARE(deps.size(), std::size_t(1));
        const auto attachment = *awaitTask(rig.store->get(target, deps[0]));
        QCOMPARE(attachment.state, OutboxState::queued);
        QVERIFY(attachment.resourceId != upload.resourceId);
        QVERIFY(isCanonicalUuidV7(*attachment.resourceId));
        // What the user made is carried over: the content and the time of creation. Identity is
        // the part that changes.
        QCOMPARE(attachment.payload, upload.payload);
        QCOMPARE(attachment.createdAt, upload.createdAt);
        QVERIFY(message.resourceId != send.resourceId);
        QCOMPARE(message.state, OutboxState::queued);
        QCOMPARE(message.enqueueOrdinal, std::optional<std::int64_t>(1));
        const auto payload = parseJson(message.payload.toUtf8());
        // The payload must name the upload's new resource id. With "old" left in place the message
        // would refer to an attachment that the target does not have.
        QCOMPARE(fromStd(payload["attachmentId"].get<std::string>()), *attachment.resourceId);
        QCOMPARE(fromStd(payload["caption"].get<std::string>()), u"x"_s);
        // The fingerprint is the SHA-256 of the payload's UTF-8 bytes in hex, so it has to be
        // computed again once the payload has been rewritten.
        QCOMPARE(message.fingerprint,
                 QString::fromLatin1(
                     QCryptographicHash::hash(message.payload.toUtf8(), QCryptographicHash::Sha256)
                         .toHex()));
    }

    void unreadablePayloadStaysBehind() {
        OutboxStoreRig rig;
        const auto upload = rig.attachment();
        // Valid JSON, but an array: there is no attachmentId field in which a new id could be put.
        const auto send = rig.message(u"c1"_s, {upload.operationId}, u"[1,2]"_s);
        const auto plain = rig.message(u"c1"_s);
        const auto moved = awaitTask(rig.store->moveChat(u"c1"_s, rig.partition, u"w2"_s));
        // One message that cannot be rewritten does not hold up the rest of the chat; the plain
        // one behind it still moves.
        QCOMPARE(moved, std::vector<QString>{plain.operationId});
        QCOMPARE(rig.get(send.operationId).state, OutboxState::queued);
        const auto target = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w2"_s));
        // The position reserved for the message that stayed is left empty.
        QCOMPARE(awaitTask(rig.store->get(target, plain.operationId))->enqueueOrdinal,
                 std::optional<std::int64_t>(2));
    }

    // An upload that has been attempted moves under its old ids together with its message.
    // supersedeMovedSend then swaps the pair for fresh operations, which needs the lease on the
    // message.
    void attemptedUploadKeepsItsIdentityUntilSuperseded() {
        OutboxStoreRig rig;
        const auto upload = rig.attachment();
        const auto send = rig.message(u"c1"_s, {upload.operationId}, u"{\"attachmentId\":\"a\"}"_s);
        // Stays in w1 through the whole test and serves at the end as a send that has not been
        // moved.
        const auto other = rig.message(u"c2"_s);
        rig.force(upload.operationId, OutboxState::ready, 1);
        rig.force(send.operationId, OutboxState::retryWait, 1, u"http_503"_s, true);
        const auto moved = awaitTask(rig.store->moveChat(u"c1"_s, rig.partition, u"w2"_s));
        QCOMPARE(moved, std::vector<QString>{send.operationId});
        // The move notes the workspace in which the upload was staged. This record is what later
        // tells a moved send from an ordinary one.
        QCOMPARE(rig.db()
                     .query(u"select staged_workspace_id from durable_outbox_moved_sends where "
                            "operation_id = ?1"_s,
                            {send.operationId})
                     .at(0)
                     .at(0)
                     .text(),
                 std::optional(u"w1"_s));

        const auto target = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w2"_s));
        QCOMPARE(awaitTask(rig.store->dependencies(target, send.operationId)),
                 std::vector<QString>{upload.operationId});
        QCOMPARE(awaitTask(rig.store->get(target, upload.operationId))->state, OutboxState::ready);
        // Takes the lease that the next calls depend on. The upload is already ready, so the
        // message is the one thing there is to claim.
        const auto claimed = awaitTask(rig.store->claim(target, 0, 4, rig.clock.now(), owner));
        QCOMPARE(claimed.size(), std::size_t(1));
        // Has to leave the rows unchanged, since the same call with the right owner succeeds
        // directly afterwards.
        awaitFailure<OutboxLeaseLostException>(rig.store->supersedeMovedSend(
            target, send.operationId, u"stranger"_s, rig.clock.now()));
        QVERIFY(awaitTask(
            rig.store->supersedeMovedSend(target, send.operationId, owner, rig.clock.now())));
        // Both old rows are gone, and the two rows in the list are their replacements under new
        // ids.
        QVERIFY(!awaitTask(rig.store->get(target, send.operationId)));
        QVERIFY(!awaitTask(rig.store->get(target, upload.operationId)));
        const auto list = awaitTask(rig.store->list(target));
        QCOMPARE(list.size(), std::size_t(2));
        // The order of an upload and a message in the list is not relied on here, so the message
        // is picked by kind.
        const auto &replacement = list[0].kind == OutboxKind::message ? list[0] : list[1];
        // The replacement takes over the old place in the chat, so messages behind it do not
        // overtake it.
        QCOMPARE(replacement.enqueueOrdinal, std::optional<std::int64_t>(1));
        QCOMPARE(replacement.state, OutboxState::queued);
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_moved_sends"_s), 0);

        // A send that never moved is an ordinal failure.
        awaitTask(rig.store->fence(target));
        const auto source = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
        const auto mine = awaitTask(rig.store->claim(source, 0, 4, rig.clock.now(), owner));
        QCOMPARE(mine.at(0).operationId, other.operationId);
        // The lease is valid and the owner is right, but there is no record of a move, so the
        // answer is false and not an exception.
        QVERIFY(!awaitTask(
            rig.store->supersedeMovedSend(source, other.operationId, owner, rig.clock.now())));
    }

    // Fills the older table by hand, then fences and resumes so that resume imports it. A second
    // round at the end must add nothing.
    void legacyRowsBecomeOperationsOnce() {
        OutboxStoreRig rig;
        awaitTask(rig.database->registerAccount(u"u1"_s, u"w1"_s));
        awaitTask(rig.database->registerAccount(u"u2"_s, u"w1"_s));
        // Payload and creation time are passed as SqlValue so that a blob or a text can be put
        // where the other rows have text or a number.
        const auto insert = [&](const QString &key, const QString &clientId, const QString &chat,
                                const SqlValue &payload, const SqlValue &createdAt) {
            rig.db().execute(u"insert into outbox (account_key, client_id, chat_id, payload, "
                             "failed, created_at) values (?1, ?2, ?3, ?4, 0, ?5)"_s,
                             {key, clientId, chat, payload, createdAt});
        };
        // Inserted first but created last: within c1 the ordinals must follow the creation time,
        // which puts t-early at 1 and t-late at 2.
        insert(u"w1:u1"_s, u"t-late"_s, u"c1"_s, u"{\"text\":\"later\"}"_s, 300);
        insert(u"w1:u1"_s, u"t-early"_s, u"c1"_s, u"{\"attachmentId\":\"a1\"}"_s, 100);
        insert(u"w1:u1"_s, u"t-forward"_s, u"c2"_s, u"{\"forwardOf\":\"m9\"}"_s, 200);
        insert(u"w1:u1"_s, u"t-broken"_s, u"c2"_s, u"not json"_s, 250);
        insert(u"w1:u1"_s, u"t-number"_s, u"c2"_s, u"{\"text\":5}"_s, 260);
        insert(u"w1:u1"_s, u"t-blob"_s, u"c3"_s, QByteArray("\x01\x02", 2), u"yesterday"_s);
        // Same workspace, other account. Seven rows go in, and six may come out for u1.
        insert(u"w1:u2"_s, u"other-user"_s, u"c1"_s, u"{\"text\":\"x\"}"_s, 50);

        // The rig has already resumed this partition, before the old rows existed. Fencing and
        // resuming again gives the import a new run, and the partition keeps its generation.
        awaitTask(rig.store->fence(rig.partition));
        const auto partition = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
        QCOMPARE(partition, rig.partition);
        auto list = awaitTask(rig.store->list(partition));
        QCOMPARE(list.size(), std::size_t(6));
        std::map<QString, DurableOutboxOperation> byLegacy;
        for (const auto &op : list)
            byLegacy[*op.legacyIdentity] = op;

        const auto &early = byLegacy.at(u"t-early"_s);
        QCOMPARE(early.state, OutboxState::queued);
        // The older row has no resource id to take over. The client id becomes the legacy identity
        // and also forms the fingerprint, with version 0 for fingerprint and payload.
        QVERIFY(!early.resourceId);
        QCOMPARE(early.kind, OutboxKind::message);
        QCOMPARE(early.payloadVersion, 0);
        QCOMPARE(early.fingerprint, u"legacy:t-early"_s);
        QCOMPARE(early.fingerprintVersion, 0);
        QCOMPARE(early.enqueueOrdinal, std::optional<std::int64_t>(1));
        QCOMPARE(early.createdAt, fromEpochMillis(100));
        QVERIFY(!early.lastFailureCode);
        QCOMPARE(byLegacy.at(u"t-late"_s).enqueueOrdinal, std::optional<std::int64_t>(2));
        QCOMPARE(byLegacy.at(u"t-forward"_s).state, OutboxState::queued);
        // Unreadable rows keep their place in the chat: in c2 the forward from time 200 is 1 and
        // the broken row from 250 is 2.
        QCOMPARE(byLegacy.at(u"t-broken"_s).enqueueOrdinal, std::optional<std::int64_t>(2));
        // Three ways to be unreadable: not JSON, JSON whose text is a number, and a blob. They are
        // imported as failed operations and not dropped, and the retryable flag leaves the retry
        // further down open to the user.
        for (const auto *id : {"t-broken", "t-number", "t-blob"}) {
            const auto &op = byLegacy.at(QString::fromLatin1(id));
            QCOMPARE(op.state, OutboxState::permanentFailure);
            QCOMPARE(op.lastFailureCode, std::optional(u"unknown_legacy_record"_s));
            QCOMPARE(op.lastFailureMessage,
                     std::optional(u"Legacy operation needs user recovery"_s));
            QCOMPARE(op.lastFailureRetryable, std::optional(true));
        }
        // A text payload is kept word for word even if it does not parse. A blob does not fit the
        // text column and is replaced by a marker object, and a creation time that is not a number
        // becomes the current time.
        QCOMPARE(byLegacy.at(u"t-broken"_s).payload, u"not json"_s);
        QCOMPARE(byLegacy.at(u"t-blob"_s).payload, u"{\"unreadable\":true}"_s);
        QCOMPARE(byLegacy.at(u"t-blob"_s).createdAt, rig.clock.now());
        // Importing copies and leaves the older table as it was, so something else has to prevent
        // a second import: the migration records counted at the end, one for each imported row.
        QCOMPARE(rig.scalar(u"select count(*) from outbox"_s), 7);

        // An unreadable row can be retried like any retryable failure.
        awaitTask(rig.store->retry(partition, byLegacy.at(u"t-blob"_s).operationId));

        awaitTask(rig.store->fence(partition));
        awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
        QCOMPARE(awaitTask(rig.store->list(partition)).size(), std::size_t(6));
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_legacy_migrations"_s), 6);
    }

    // Hostile older rows: a time outside the instant range counts as no
    // time, a payload the parser refuses as unreadable; the migration and
    // every later read go through.
    void hostileLegacyRowsMigrate() {
        OutboxStoreRig rig;
        awaitTask(rig.database->registerAccount(u"u1"_s, u"w1"_s));
        const auto insert = [&](const QString &clientId, const QString &payload,
                                std::int64_t createdAt) {
            rig.db().execute(u"insert into outbox (account_key, client_id, chat_id, payload, "
                             "failed, created_at) values ('w1:u1', ?1, 'c1', ?2, 0, ?3)"_s,
                             {clientId, payload, createdAt});
        };
        const QString text = u"{\"text\":\"x\"}"_s;
        // These three rows have a good payload and a creation time outside the range, the third by
        // a single millisecond. They are imported as queued with the current time.
        insert(u"t-lowest"_s, text, std::numeric_limits<std::int64_t>::min());
        insert(u"t-highest"_s, text, std::numeric_limits<std::int64_t>::max());
        insert(u"t-past-last"_s, text, toEpochMillis(maxInstant) + 1);
        // Well-formed as JSON, but far above the largest double, which is about 1.8e308.
        insert(u"t-number"_s, u"{\"text\":\"x\",\"n\":6e566}"_s, 100);
        // A hundred thousand nested arrays. A parser or destructor that recurses once per level
        // could run out of stack on it.
        insert(u"t-deep"_s,
               u"{\"text\":\"x\",\"n\":"_s + QString(100000, u'[') + QString(100000, u']') + u'}',
               100);

        awaitTask(rig.store->fence(rig.partition));
        const auto partition = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
        const auto list = awaitTask(rig.store->list(partition));
        QCOMPARE(list.size(), std::size_t(5));
        for (const auto &op : list) {
            const bool recognised = op.state == OutboxState::queued;
            if (op.legacyIdentity == u"t-number"_s || op.legacyIdentity == u"t-deep"_s) {
                QVERIFY(!recognised);
                // A refused payload does not cost the row its good creation time.
                QCOMPARE(op.createdAt, fromEpochMillis(100));
            } else {
                QVERIFY(recognised);
                QCOMPARE(op.createdAt, rig.clock.now());
            }
        }
    }

    // Walks through the outcomes in which nothing moves; the number in brackets is the count of
    // moved operations. With no other subject in the workspace there is nothing to do, whether the
    // caller owns it already or nobody does.
    void identityMigrationOutcomes() {
        OutboxStoreRig rig; // "subject" owns w1
        OutboxIdentityMigration migration(rig.db());
        QCOMPARE(awaitTask(migration.run(u"subject"_s, u"w1"_s)).toString(), u"nothing(0)"_s);
        QCOMPARE(awaitTask(migration.run(u"new"_s, u"w9"_s)).toString(), u"nothing(0)"_s);

        // A second subject now has a partition in w1. With two possible sources the migration
        // cannot tell whose rows to take, so it takes none.
        awaitTask(rig.store->resume(u"second"_s, u"u1"_s, u"w1"_s));
        QCOMPARE(awaitTask(migration.run(u"new"_s, u"w1"_s)).toString(), u"ambiguous(0)"_s);

        OutboxStoreRig occupied;
        occupied.message(u"c1"_s);
        // There is a single source this time, but the new subject has work of its own in w1.
        // Merging would mix two sets of generations and ordinals, so the source keeps its row.
        const auto mine = awaitTask(occupied.store->resume(u"new"_s, u"u1"_s, u"w1"_s));
        awaitTask(
            occupied.store->enqueue(mine, OutboxKind::attachment, newUuidV7(), u"{}"_s, u"f"_s));
        OutboxIdentityMigration occupiedMigration(occupied.db());
        QCOMPARE(awaitTask(occupiedMigration.run(u"new"_s, u"w1"_s)).toString(), u"occupied(0)"_s);
        QCOMPARE(occupied.scalar(u"select count(*) from durable_outbox_operations where "
                                 "account_subject = 'subject'"_s),
                 1);
    }

    // Builds a subject with two generations in w1 and rows in each side table that refers to it,
    // then checks that all of it follows to the new subject while its work in w2 stays.
    void identityMigrationMovesEverything() {
        OutboxStoreRig rig; // generation 0 of "subject" in w1
        const auto gen0 = rig.message(u"c1"_s);
        rig.message(u"c1"_s);
        // Elsewhere in the same subject: not part of the move.
        const auto elsewhere = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w2"_s));
        const auto foreign = awaitTask(
            rig.store->enqueue(elsewhere, OutboxKind::attachment, newUuidV7(), u"{}"_s, u"f"_s));
        // Adds generation 1 by hand, and the resume below picks it up as the newest. That gives
        // the migration more than one generation to carry.
        rig.db().execute(u"insert into outbox_partitions values ('subject', 'w1', 1, 0, 0)"_s);
        const auto gen1 = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
        QCOMPARE(gen1.generation, 1);
        // The rig's helpers enqueue into this partition, so the operations from here on belong to
        // generation 1.
        rig.partition = gen1;
        const auto upload = rig.attachment();
        const auto send = rig.message(u"c1"_s, {upload.operationId});
        const auto third = rig.message(u"c2"_s);
        rig.db().execute(u"insert into durable_outbox_moved_sends values (?1, 'w0')"_s,
                         {send.operationId});
        // A dependency that crosses the border of the move: the message is in w1 and the upload in
        // w2.
        rig.db().execute(u"insert into durable_outbox_dependencies values (?1, ?2)"_s,
                         {third.operationId, foreign.operationId});
        rig.db().execute(u"insert into durable_outbox_legacy_migrations values "
                         "('subject', 'w1', 'legacy-1', ?1)"_s,
                         {gen0.operationId});

        OutboxIdentityMigration migration(rig.db());
        const auto result = awaitTask(migration.run(u"new"_s, u"w1"_s));
        QCOMPARE(result.outcome, OutboxIdentityMigrationOutcome::migrated);
        // Two messages from generation 0 and the upload and two messages from generation 1 make
        // five. The upload in w2 is not counted.
        QCOMPARE(result.toString(), u"migrated(5)"_s);

        QCOMPARE(rig.scalar(u"select count(*) from outbox_partitions where account_subject = "
                            "'subject' and workspace_id = 'w1'"_s),
                 0);
        const OutboxPartition moved0{u"new"_s, u"w1"_s, 0}, moved1{u"new"_s, u"w1"_s, 1};
        // Generation numbers are kept, so 1 is still the latest and 0 remains closed.
        QVERIFY(!awaitTask(rig.store->isLatest(moved0)));
        QVERIFY(awaitTask(rig.store->isLatest(moved1)));
        // Generations 0 and 1 are in use under the new subject, so the next one handed out has to
        // be 2 or higher to avoid a clash.
        QVERIFY(rig.scalar(u"select next_generation from durable_outbox_generation_counters where "
                           "account_subject = 'new' and workspace_id = 'w1'"_s) >= 2);
        QCOMPARE(awaitTask(rig.store->list(moved1)).size(), std::size_t(3));
        QCOMPARE(awaitTask(rig.store->dependencies(moved1, send.operationId)),
                 std::vector<QString>{upload.operationId});
        // The link to the upload left in w2 is removed. Had it been kept, this message would wait
        // for an operation that its own partition does not contain.
        QVERIFY(awaitTask(rig.store->dependencies(moved1, third.operationId)).empty());
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_moved_sends"_s), 1);
        QCOMPARE(rig.db()
                     .query(u"select account_subject from durable_outbox_legacy_migrations"_s)
                     .at(0)
                     .at(0)
                     .text(),
                 std::optional(u"new"_s));
        // Generation 1 has seen one message in c1, so the next is 2. The two messages of
        // generation 0 have a counter of their own and do not add to it.
        QCOMPARE(rig.scalar(u"select next_ordinal from outbox_chat_ordinals where "
                            "account_subject = 'new' and generation = 1 and chat_id = 'c1'"_s),
                 2);
        // The moved partition runs: its message still waits for its upload.
        const auto claimed = awaitTask(rig.store->claim(moved1, 2, 4, rig.clock.now(), owner));
        // The upload and the message to c2 are claimed; the message to c1 has to wait. This also
        // confirms that the dropped link no longer holds the c2 message back.
        QCOMPARE(claimed.size(), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(TestOutboxMovesMigrations)
#include "test_outbox_moves_migrations.moc"
