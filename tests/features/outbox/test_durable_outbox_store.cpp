/*
 * Checks the durable outbox store against a real SQLite database: its partitions and generations,
 * positions within a chat, claiming, leases, state changes, cancelling and retrying. Qt Test runs
 * each private slot, and once per row where a matching _data slot supplies rows; each run builds
 * its own rig, so no rows carry over between runs. Most cases enqueue through the rig, bring an
 * operation into a state by claiming or forcing it, call the store, and then read the row back.
 * Time moves only when a case advances the manual clock or passes a later instant, which makes
 * lease ends and due times exact.
 */
#include "core/errors.h"
#include "features/outbox/domain/outbox_errors.h"
#include "outbox_store_rig.h"

#include <QFile>
#include <QTest>

#include <cmath>
#include <limits>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The worker that claims in most cases; other names stand for workers that do not hold the lease.
const QString owner = u"worker-1"_s;

QStringList idsOf(const std::vector<DurableOutboxOperation> &ops) {
    QStringList ids;
    for (const auto &op : ops)
        ids << op.operationId;
    return ids;
}

// Awaits a task that has to fail with E and returns the exception's text, so a case can check type
// and message in one comparison. E is named by the caller, while T is deduced from the task.
template<typename E, typename T> QString failureOf(QCoro::Task<T> task) {
    return QString::fromUtf8(awaitFailure<E>(std::move(task)).what());
}

} // namespace

class TestDurableOutboxStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void committedWritesUseFullSync() {
        // WAL with synchronous = FULL keeps every committed enqueue across a
        // power cut, not only across a process crash.
        OutboxStoreRig rig;
        // SQLite reports FULL as 2; NORMAL would read 1.
        QCOMPARE(rig.scalar(u"pragma synchronous"_s), 2);
        QCOMPARE(rig.db().query(u"pragma journal_mode"_s).at(0).at(0).text(),
                 std::optional(u"wal"_s));
    }

    // A stored generation that is no integer, or one no next generation can
    // follow, is damage: resuming changes nothing, never overflows, and
    // marks the file so that the next start quarantines it.
    void damagedGenerationsAreRefused_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("subject");
        // This is 2^63 - 1, so adding one for the next generation would overflow a signed 64-bit
        // integer.
        QTest::newRow("largest integer")
            << u"update outbox_partitions set generation = 9223372036854775807"_s << u"subject"_s;
        QTest::newRow("text") << u"update outbox_partitions set generation = 'abc'"_s
                              << u"subject"_s;
        QTest::newRow("real") << u"update outbox_partitions set generation = 1.5"_s << u"subject"_s;
        // The rig has no partition for the subject "fresh", so resuming it has to create one and
        // take its generation from the damaged counter rather than from a partition row.
        QTest::newRow("counter at the largest integer")
            << u"insert into durable_outbox_generation_counters values ('fresh', 'w1', "
               "9223372036854775807)"_s
            << u"fresh"_s;
        QTest::newRow("counter as text")
            << u"insert into durable_outbox_generation_counters values ('fresh', 'w1', 'x')"_s
            << u"fresh"_s;
    }
    void damagedGenerationsAreRefused() {
        QFETCH(QString, damage);
        QFETCH(QString, subject);
        OutboxStoreRig rig;
        rig.db().execute(damage);
        // The generation is compared as a raw SQL value, since the damaged ones may be text or a
        // real number that would not read as an integer.
        const auto before = rig.db().query(
            u"select account_subject, generation, is_latest from outbox_partitions"_s);
        (void)awaitFailure<DamagedCacheException>(rig.store->resume(subject, u"u1"_s, u"w1"_s));
        QVERIFY(rig.database->isDamaged());
        QVERIFY(QFile::exists(damageMarkerOf(rig.database->path())));
        const auto after = rig.db().query(
            u"select account_subject, generation, is_latest from outbox_partitions"_s);
        QCOMPARE(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i)
            QVERIFY(after[i] == before[i]);
    }

    void partitionsAreResumedFencedAndDeleted() {
        OutboxStoreRig rig;
        // A fresh database starts at generation 0, and its counter already holds 1, the generation
        // to hand out next.
        QCOMPARE(rig.partition.generation, 0);
        QVERIFY(awaitTask(rig.store->isLatest(rig.partition)));
        QCOMPARE(rig.scalar(u"select next_generation from durable_outbox_generation_counters"_s),
                 1);
        const auto op = rig.message(u"c1"_s);

        // Fencing hides the partition without deleting it: listing turns up empty, lookups find
        // nothing and enqueues fail, yet the rows stay for a later resume.
        awaitTask(rig.store->fence(rig.partition));
        QVERIFY(!awaitTask(rig.store->isLatest(rig.partition)));
        QVERIFY(awaitTask(rig.store->list(rig.partition)).empty());
        QVERIFY(!awaitTask(rig.store->get(rig.partition, op.operationId)));
        QCOMPARE(failureOf<OutboxFencedException>(rig.store->enqueue(
                     rig.partition, OutboxKind::message, newUuidV7(), u"{}"_s, u"f"_s, u"c1"_s)),
                 u"outbox partition is fenced"_s);
        // Fencing a partition that has no row is harmless.
        awaitTask(rig.store->fence({u"nobody"_s, u"w9"_s, 3}));

        // Resuming lifts the fence on the same generation and does not start a new one. The one
        // message is visible again, and the chat's next position is still 2 because that message
        // took 1.
        const auto again = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
        QCOMPARE(again, rig.partition);
        QCOMPARE(awaitTask(rig.store->list(again)).size(), std::size_t(1));
        QCOMPARE(rig.scalar(u"select next_ordinal from outbox_chat_ordinals"_s), 2);

        awaitTask(rig.store->deletePartition(again));
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_operations"_s), 0);
        // The generation counter outlives the deleted partition. The new one therefore gets 1
        // instead of 0, and a handle kept from the deleted partition cannot be taken for it.
        const auto fresh = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
        QCOMPARE(fresh.generation, 1);
    }

    // The upload is referenced from two sides, by the message's dependency and by a legacy
    // migration row, so the delete has to clear both along with the operations. The table of
    // generation counters is not in the list below because its row has to survive.
    void deletePartitionRemovesDependentMessages() {
        OutboxStoreRig rig;
        const auto upload = rig.attachment();
        rig.message(u"c1"_s, {upload.operationId});
        rig.db().execute(u"insert into durable_outbox_legacy_migrations values "
                         "('subject', 'w1', 'old-1', ?1)"_s,
                         {upload.operationId});
        awaitTask(rig.store->deletePartition(rig.partition));
        for (const auto *table :
             {"durable_outbox_operations", "durable_outbox_dependencies",
              "durable_outbox_legacy_migrations", "outbox_partitions", "outbox_chat_ordinals"})
            QCOMPARE(rig.scalar(u"select count(*) from "_s + QString::fromLatin1(table)), 0);
    }

    // Each chat counts its own positions from 1, so the message in chat b gets 1 although two of
    // chat a came before it.
    void enqueueHandsOutPositionsPerChat() {
        OutboxStoreRig rig;
        const auto a1 = rig.message(u"a"_s);
        const auto a2 = rig.message(u"a"_s);
        const auto b1 = rig.message(u"b"_s);
        const auto a3 = rig.message(u"a"_s);
        QCOMPARE(a1.enqueueOrdinal, std::optional<std::int64_t>(1));
        QCOMPARE(a2.enqueueOrdinal, std::optional<std::int64_t>(2));
        QCOMPARE(b1.enqueueOrdinal, std::optional<std::int64_t>(1));
        QCOMPARE(a3.enqueueOrdinal, std::optional<std::int64_t>(3));
        QCOMPARE(a1.state, OutboxState::queued);
        QCOMPARE(a1.payloadVersion, 1);
        QCOMPARE(a1.fingerprintVersion, 1);
        QCOMPARE(a1.attempt, 0);
        QCOMPARE(a1.createdAt, rig.clock.now());
        QVERIFY(isCanonicalUuidV7(a1.operationId));
        // A deleted position is never handed out again.
        rig.db().execute(u"delete from durable_outbox_operations where operation_id = ?1"_s,
                         {a2.operationId});
        // Chat a has handed out 1, 2 and 3 but holds only two rows now. Counting rows would give 3
        // again, the position of a3; the stored counter gives 4.
        QCOMPARE(rig.message(u"a"_s).enqueueOrdinal, std::optional<std::int64_t>(4));

        // An attachment belongs to no chat and so has no position. The list then holds five
        // operations: a1, a3, b1, the message at position 4 and this upload.
        const auto upload = rig.attachment();
        QVERIFY(!upload.chatId);
        QVERIFY(!upload.enqueueOrdinal);
        QCOMPARE(idsOf(awaitTask(rig.store->list(rig.partition))).size(), 5);
    }

    // The first two rows also carry a dependency that does not exist, yet they expect the message
    // about the id. This pins the order of the checks: the resource id comes before the
    // dependencies.
    void refusedEnqueuesLeaveNothing_data() {
        QTest::addColumn<QString>("resourceId");
        QTest::addColumn<bool>("foreignDependency");
        QTest::addColumn<QString>("message");
        QTest::newRow("upper case")
            << newUuidV7().toUpper() << false << u"new operation resource id must be UUIDv7"_s;
        // The third group starts with 4, the version digit, where a UUIDv7 has 7.
        QTest::newRow("version 4") << u"3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f"_s << false
                                   << u"new operation resource id must be UUIDv7"_s;
        QTest::newRow("made-up dependency")
            << newUuidV7() << false << u"dependency is outside the account partition"_s;
        QTest::newRow("dependency of another partition")
            << newUuidV7() << true << u"dependency is outside the account partition"_s;
    }
    void refusedEnqueuesLeaveNothing() {
        QFETCH(QString, resourceId);
        QFETCH(bool, foreignDependency);
        QFETCH(QString, message);
        OutboxStoreRig rig;
        rig.message(u"c1"_s);
        QString dependency = u"no-such-operation"_s;
        // Here the dependency is a real operation, but in workspace w2. Looking it up by id alone
        // would find it, so the check has to include the partition.
        if (foreignDependency) {
            const auto other = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w2"_s));
            dependency = awaitTask(rig.store->enqueue(other, OutboxKind::attachment, newUuidV7(),
                                                      u"{}"_s, u"f"_s))
                             .operationId;
        }
        // Taken after the setup, so it counts the foreign attachment too: 2 in that row, 1 in the
        // others.
        const auto before = rig.scalar(u"select count(*) from durable_outbox_operations"_s);
        QCOMPARE(failureOf<std::invalid_argument>(
                     rig.store->enqueue(rig.partition, OutboxKind::message, resourceId, u"{}"_s,
                                        u"f"_s, u"c1"_s, {dependency})),
                 message);
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_operations"_s), before);
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_dependencies"_s), 0);
        // The refused enqueue used up no position: the first message has 1 and the next one gets
        // 2, with no gap.
        QCOMPARE(rig.message(u"c1"_s).enqueueOrdinal, std::optional<std::int64_t>(2));
    }

    // Attachments get the smallest of limit, slots and the number due, and messages fill the rest
    // of the limit. With limit 4, 2 slots and 3 due, that is 2 attachments and 4 - 2 = 2 messages.
    // Messages come first in the result, even though attachments take their share first.
    void claimShareFollowsLimitsAndSlots_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("slots");
        QTest::addColumn<int>("dueAttachments");
        QTest::addColumn<QString>("kinds"); // m/a in claim order
        QTest::newRow("both kinds due") << 4 << 2 << 3 << u"mmaa"_s;
        QTest::newRow("one attachment due") << 4 << 2 << 1 << u"mmma"_s;
        QTest::newRow("no attachment due") << 4 << 2 << 0 << u"mmmm"_s;
        // Both attachments fit the slots and use up the whole limit of 2, so no message is claimed
        // although five are due.
        QTest::newRow("slots fill the limit") << 2 << 2 << 2 << u"aa"_s;
        QTest::newRow("slots partly used") << 2 << 2 << 1 << u"ma"_s;
        QTest::newRow("no attachment slot") << 3 << 0 << 3 << u"mmm"_s;
        QTest::newRow("limit 0") << 0 << 2 << 3 << QString();
    }
    void claimShareFollowsLimitsAndSlots() {
        QFETCH(int, limit);
        QFETCH(int, slots);
        QFETCH(int, dueAttachments);
        QFETCH(QString, kinds);
        OutboxStoreRig rig;
        // Each message has a chat of its own, because an unfinished message holds back the later
        // ones of its chat. Five is more than the largest limit here, so messages do not run out.
        for (int i = 0; i < 5; ++i)
            rig.message(u"chat-"_s + QString::number(i));
        for (int i = 0; i < dueAttachments; ++i)
            rig.attachment();
        const auto claimed =
            awaitTask(rig.store->claim(rig.partition, slots, limit, rig.clock.now(), owner));
        QString got;
        // A claim counts the attempt at once and sets a lease of 30 s from the given time. The
        // active state depends on the kind: messages go to sending, attachments to granting.
        for (const auto &op : claimed) {
            got += op.kind == OutboxKind::message ? u'm' : u'a';
            QCOMPARE(op.attempt, 1);
            QCOMPARE(op.leaseOwner, std::optional(owner));
            QCOMPARE(op.leaseExpiresAt, std::optional(rig.clock.now() + 30s));
            QCOMPARE(op.state,
                     op.kind == OutboxKind::message ? OutboxState::sending : OutboxState::granting);
        }
        QCOMPARE(got, kinds);
    }

    // A claim normally fails messages whose attachment was cancelled, even when it returns
    // nothing. With limit 0 it has to skip that step too, so the message stays queued.
    void claimLimitZeroWritesNothing() {
        OutboxStoreRig rig;
        const auto upload = rig.attachment();
        const auto send = rig.message(u"c1"_s, {upload.operationId});
        awaitTask(rig.store->cancel(rig.partition, upload.operationId));
        QVERIFY(awaitTask(rig.store->claim(rig.partition, 2, 0, rig.clock.now(), owner)).empty());
        QCOMPARE(rig.get(send.operationId).state, OutboxState::queued);
    }

    // A message holds back its chat while it may still be sent, that is, while it waits for a
    // retry or is being sent. Once it has ended, or its cancelling was requested, the next one may
    // go. States travel as int and are cast back in the test body.
    void chatOrderHoldsLaterSends_data() {
        QTest::addColumn<int>("firstState");
        QTest::addColumn<bool>("secondClaimable");
        QTest::newRow("waiting for retry") << int(OutboxState::retryWait) << false;
        QTest::newRow("sending") << int(OutboxState::sending) << false;
        QTest::newRow("sent") << int(OutboxState::sent) << true;
        QTest::newRow("failed for good") << int(OutboxState::permanentFailure) << true;
        QTest::newRow("cancelled") << int(OutboxState::cancelled) << true;
        QTest::newRow("cancel requested") << int(OutboxState::cancelRequested) << true;
    }
    void chatOrderHoldsLaterSends() {
        QFETCH(int, firstState);
        QFETCH(bool, secondClaimable);
        OutboxStoreRig rig;
        const auto first = rig.message(u"c1"_s);
        const auto second = rig.message(u"c1"_s);
        // A forced sending state carries a lease of another worker that has 30 s left, so the
        // claim below cannot treat the first message as abandoned.
        rig.force(first.operationId, OutboxState(firstState), 1);
        // Not due: the first stays behind whatever it is.
        rig.db().execute(u"update durable_outbox_operations set next_attempt_at = ?1 where "
                         "operation_id = ?2"_s,
                         {toEpochMillis(rig.clock.now() + 60s), first.operationId});
        const auto claimed =
            awaitTask(rig.store->claim(rig.partition, 0, 4, rig.clock.now(), owner));
        // A held chat gives an empty claim: the second message must not overtake the first, even
        // though the limit has room for it.
        QCOMPARE(idsOf(claimed), secondClaimable ? QStringList{second.operationId} : QStringList{});
    }

    // A send waiting 5 s for its retry, and the sends of its chat behind it,
    // when the wall clock steps: a step back leaves its due time further
    // ahead than its back-off, and it goes at once rather than after the
    // length of the step; without a step it keeps its back-off.
    void aClockThatStepsBackDelaysNoRetry_data() {
        // The retry is set at 1 s for 6 s, counted from the start. A step of 4 s reaches 5 s,
        // which is too early, and one of 5 s reaches 6 s, exactly due. A step of 1 s back leaves
        // the due time 6 s ahead, more than the 5 s back-off, so the message goes at once.
        QTest::addColumn<qint64>("stepMs");
        QTest::addColumn<bool>("due");
        QTest::newRow("two hours back") << qint64(-2 * 3600 * 1000) << true;
        QTest::newRow("one second back") << qint64(-1000) << true;
        QTest::newRow("within its back-off") << qint64(4000) << false;
        QTest::newRow("past its due time") << qint64(5000) << true;
    }
    void aClockThatStepsBackDelaysNoRetry() {
        QFETCH(qint64, stepMs);
        QFETCH(bool, due);
        OutboxStoreRig rig;
        const auto first = rig.message(u"c1"_s);
        const auto second = rig.message(u"c1"_s);
        // Limit 1 takes the head of the chat and gives it the lease that the transition below has
        // to name as its expected owner.
        QCOMPARE(idsOf(awaitTask(rig.store->claim(rig.partition, 0, 1, rig.clock.now(), owner))),
                 QStringList{first.operationId});
        rig.clock.advance(1s);
        const OutboxTransition retry{.expectedLeaseOwner = owner,
                                     .nextAttemptAt = rig.clock.now() + 5s,
                                     .failureCode = u"network"_s,
                                     .failureRetryable = true,
                                     .now = rig.clock.now()};
        awaitTask(
            rig.store->transition(rig.partition, first.operationId, OutboxState::retryWait, retry));
        rig.clock.advance(std::chrono::milliseconds(stepMs));
        const Instant now = rig.clock.now();
        const auto claimed = awaitTask(rig.store->claim(rig.partition, 0, 4, now, owner));
        // The limit is 4, but only the head comes back, as the second message still waits behind
        // it.
        QCOMPARE(idsOf(claimed), due ? QStringList{first.operationId} : QStringList{});
        if (!due)
            return;
        // Once the head went, the next of its chat follows at the same time.
        rig.force(first.operationId, OutboxState::sent);
        // Both claims use the same instant. After two hours back it lies before the second message
        // was enqueued, and that must not hold the message up either.
        QCOMPARE(idsOf(awaitTask(rig.store->claim(rig.partition, 0, 4, now, owner))),
                 QStringList{second.operationId});
    }

    void messagesWaitForTheirAttachment() {
        OutboxStoreRig rig;
        const auto upload = rig.attachment();
        const auto send = rig.message(u"c1"_s, {upload.operationId});
        QCOMPARE(awaitTask(rig.store->dependencies(rig.partition, send.operationId)),
                 std::vector<QString>{upload.operationId});
        // An upload under way is not enough; the message is released only once its attachment is
        // ready. The claim offers attachment slots as well, and still returns nothing because the
        // upload is already leased to another worker.
        rig.force(upload.operationId, OutboxState::uploading, 1);
        QVERIFY(awaitTask(rig.store->claim(rig.partition, 2, 4, rig.clock.now(), owner)).empty());
        rig.force(upload.operationId, OutboxState::ready, 1);
        QCOMPARE(idsOf(awaitTask(rig.store->claim(rig.partition, 2, 4, rig.clock.now(), owner))),
                 QStringList{send.operationId});

        // A cancelled attachment fails its message at the next claim, even
        // one that is being sent.
        const auto upload2 = rig.attachment();
        const auto send2 = rig.message(u"c2"_s, {upload2.operationId});
        awaitTask(rig.store->cancel(rig.partition, upload2.operationId));
        // The claim returns nothing but still writes: it moves the message to a permanent failure,
        // which the lines below read back.
        QVERIFY(awaitTask(rig.store->claim(rig.partition, 0, 4, rig.clock.now(), owner)).empty());
        const auto failed = rig.get(send2.operationId);
        QCOMPARE(failed.state, OutboxState::permanentFailure);
        QCOMPARE(failed.lastFailureCode, std::optional(u"dependency_failed"_s));
        QCOMPARE(failed.lastFailureMessage,
                 std::optional(u"A required attachment did not complete"_s));
        QCOMPARE(failed.lastFailureRetryable, std::optional(false));
        // The failure was stored as not retryable, so a retry by hand is refused as well.
        QCOMPARE(failureOf<StateError>(rig.store->retry(rig.partition, send2.operationId)),
                 u"permanent failure requires a new operation"_s);
    }

    void expiredLeasesComeBack() {
        OutboxStoreRig rig;
        const auto a = rig.message(u"a"_s);
        const auto b = rig.message(u"b"_s);
        const Instant t0 = rig.clock.now();
        QCOMPARE(awaitTask(rig.store->claim(rig.partition, 0, 4, t0, owner)).size(),
                 std::size_t(2));
        // Both leases end at t0 + 30 s. Renewing b for 1 ms longer puts the two on either side of
        // the recovery time used below.
        awaitTask(rig.store->renewLease(rig.partition, b.operationId, owner, t0 + 30s + 1ms, t0));
        QCOMPARE(failureOf<OutboxLeaseLostException>(rig.store->renewLease(
                     rig.partition, a.operationId, u"someone-else"_s, t0 + 40s, t0)),
                 u"outbox lease was lost"_s);

        // A lease that ends exactly at the given time counts as expired, so a is recovered and b
        // is not. The result is the number of operations taken back.
        QCOMPARE(awaitTask(rig.store->recoverExpiredLeases(rig.partition, t0 + 30s)), 1);
        const auto back = rig.get(a.operationId);
        QCOMPARE(back.state, OutboxState::retryWait);
        QCOMPARE(back.nextAttemptAt, std::optional(t0 + 30s));
        QCOMPARE(back.lastFailureCode, std::optional(u"lease_expired"_s));
        QCOMPARE(back.lastFailureMessage, std::optional(u"The previous attempt was interrupted"_s));
        QCOMPARE(back.lastFailureRetryable, std::optional(true));
        // Recovery leaves the attempt count at 1; it is the next claim that raises it to 2.
        QCOMPARE(back.attempt, 1);
        QVERIFY(!back.leaseOwner);
        QCOMPARE(rig.get(b.operationId).state, OutboxState::sending);
        // The worker that lost it can no longer write its outcome.
        QCOMPARE(
            failureOf<OutboxLeaseLostException>(rig.store->transition(
                rig.partition, a.operationId, OutboxState::sent, {.expectedLeaseOwner = owner})),
            u"outbox lease was lost"_s);
        // A later claim counts the interrupted attempt.
        const auto again = awaitTask(rig.store->claim(rig.partition, 0, 4, t0 + 30s, owner));
        QCOMPARE(again.at(0).attempt, 2);
    }

    // A process killed mid-send leaves its leases behind; the next process
    // resuming the partition sends again at once instead of waiting out the
    // lease.
    void resumingTakesBackLeasesOfAGoneProcess() {
        OutboxStoreRig rig;
        const auto a = rig.message(u"a"_s);
        const Instant t0 = rig.clock.now();
        QCOMPARE(awaitTask(rig.store->claim(rig.partition, 0, 4, t0, u"killed-process"_s)).size(),
                 std::size_t(1));
        // Only 2 s of the 30 s lease have passed. Recovering expired leases would leave this one
        // alone, so it has to be the resume that takes it back whatever time it has left.
        rig.clock.advance(2s);
        const OutboxPartition again = awaitTask(rig.store->resume(
            QStringLiteral("subject"), QStringLiteral("u1"), QStringLiteral("w1")));
        QCOMPARE(again, rig.partition);
        const auto back = rig.get(a.operationId);
        QCOMPARE(back.state, OutboxState::retryWait);
        // Due at the moment of the resume, so a claim at that same instant already gets it.
        QCOMPARE(back.nextAttemptAt, std::optional(t0 + 2s));
        QVERIFY(!back.leaseOwner);
        QCOMPARE(idsOf(awaitTask(rig.store->claim(rig.partition, 0, 4, t0 + 2s, owner))),
                 QStringList{a.operationId});
    }

    void transitionsFollowTheRules() {
        OutboxStoreRig rig;
        const auto op = rig.message(u"c1"_s);
        awaitTask(rig.store->claim(rig.partition, 0, 1, rig.clock.now(), owner));
        // The operation is leased, but to another worker. The expected owner has to match the
        // stored one before an outcome is written.
        QCOMPARE(failureOf<OutboxLeaseLostException>(
                     rig.store->transition(rig.partition, op.operationId, OutboxState::sent,
                                           {.expectedLeaseOwner = u"stranger"_s})),
                 u"outbox lease was lost"_s);
        awaitTask(rig.store->transition(rig.partition, op.operationId, OutboxState::sent,
                                        {.expectedLeaseOwner = owner}));
        const auto sent = rig.get(op.operationId);
        QCOMPARE(sent.state, OutboxState::sent);
        QVERIFY(!sent.leaseOwner && !sent.leaseExpiresAt && !sent.lastFailureCode);
        // Sent is final: it has no way back to waiting for a retry, even when no lease owner is
        // expected.
        QCOMPARE(failureOf<StateError>(rig.store->transition(rig.partition, op.operationId,
                                                             OutboxState::retryWait, {})),
                 u"sent cannot become retry_wait"_s);
        QCOMPARE(failureOf<StateError>(
                     rig.store->transition(rig.partition, u"missing"_s, OutboxState::sent, {})),
                 u"operation does not exist"_s);
        // The same missing operation fails differently once an owner is expected: a worker whose
        // row is gone learns that it lost its lease, not that the operation does not exist.
        QCOMPARE(
            failureOf<OutboxLeaseLostException>(rig.store->transition(
                rig.partition, u"missing"_s, OutboxState::sent, {.expectedLeaseOwner = owner})),
            u"outbox lease was lost"_s);
        // The schema still guards an active state without a lease.
        const auto upload = rig.attachment();
        awaitTask(rig.store->claim(rig.partition, 1, 1, rig.clock.now(), owner));
        // The transition names the expected owner but no new lease. The old lease is not carried
        // over, so the row would become active without one; the write fails and the upload stays
        // in granting.
        awaitFailure<SqliteException>(rig.store->transition(rig.partition, upload.operationId,
                                                            OutboxState::uploading,
                                                            {.expectedLeaseOwner = owner}));
        QCOMPARE(rig.get(upload.operationId).state, OutboxState::granting);
    }

    void progressOnlyGrows() {
        OutboxStoreRig rig;
        const auto upload = rig.attachment();
        const Instant t0 = rig.clock.now();
        awaitTask(rig.store->claim(rig.partition, 1, 1, t0, owner));
        // A move from one active state to another has to pass the lease again, here together with
        // the starting progress.
        awaitTask(rig.store->transition(rig.partition, upload.operationId, OutboxState::uploading,
                                        {.expectedLeaseOwner = owner,
                                         .leaseOwner = owner,
                                         .leaseExpiresAt = t0 + 30s,
                                         .progress = 0.0}));
        awaitTask(
            rig.store->updateProgress(rig.partition, upload.operationId, owner, 0.5, t0 + 40s, t0));
        // This late report is lower in both values, 0.3 after 0.5 and 35 s after 40 s. It is
        // accepted without an error, but the row keeps the larger progress and the later lease
        // end.
        awaitTask(
            rig.store->updateProgress(rig.partition, upload.operationId, owner, 0.3, t0 + 35s, t0));
        auto op = rig.get(upload.operationId);
        QCOMPARE(op.progress, std::optional(0.5));
        QCOMPARE(op.leaseExpiresAt, std::optional(t0 + 40s));
        // Not a number needs a case of its own, because each ordered comparison with it is false
        // and a plain test for too small or too large would let it through.
        for (const double bad : {1.5, -0.1, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()})
            awaitFailure<std::invalid_argument>(rig.store->updateProgress(
                rig.partition, upload.operationId, owner, bad, t0 + 40s, t0));
        awaitTask(rig.store->updateResult(rig.partition, upload.operationId, u"{\"id\":\"x\"}"_s,
                                          owner, t0));
        QCOMPARE(rig.get(upload.operationId).resultJson, std::optional(u"{\"id\":\"x\"}"_s));
        awaitTask(rig.store->transition(
            rig.partition, upload.operationId, OutboxState::completing,
            {.expectedLeaseOwner = owner, .leaseOwner = owner, .leaseExpiresAt = t0 + 30s}));
        // The owner is right and its lease still runs, so the refusal comes from the state:
        // progress is taken while uploading, not once the upload is completing.
        awaitFailure<OutboxLeaseLostException>(
            rig.store->updateProgress(rig.partition, upload.operationId, owner, 0.9, t0 + 40s, t0));
        awaitFailure<OutboxLeaseLostException>(
            rig.store->updateResult(rig.partition, upload.operationId, u"{}"_s, u"stranger"_s, t0));
    }

    // A message that was claimed at least once may have reached the server, so cancelling it only
    // records the request. One with attempt 0 is cancelled outright, as is an attachment even in
    // the middle of its upload. Finished operations stay as they are.
    void cancelKeepsWhatTheServerMayHold_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("expected");
        const int m = int(OutboxKind::message), a = int(OutboxKind::attachment);
        QTest::newRow("message never claimed")
            << m << int(OutboxState::queued) << 0 << int(OutboxState::cancelled);
        QTest::newRow("message waiting for retry")
            << m << int(OutboxState::retryWait) << 1 << int(OutboxState::cancelRequested);
        QTest::newRow("message being sent")
            << m << int(OutboxState::sending) << 1 << int(OutboxState::cancelRequested);
        QTest::newRow("attachment uploading")
            << a << int(OutboxState::uploading) << 1 << int(OutboxState::cancelled);
        QTest::newRow("sent message") << m << int(OutboxState::sent) << 1 << int(OutboxState::sent);
        QTest::newRow("consumed attachment")
            << a << int(OutboxState::consumed) << 1 << int(OutboxState::consumed);
    }
    void cancelKeepsWhatTheServerMayHold() {
        QFETCH(int, kind);
        QFETCH(int, state);
        QFETCH(int, attempt);
        QFETCH(int, expected);
        OutboxStoreRig rig;
        const auto op =
            OutboxKind(kind) == OutboxKind::message ? rig.message(u"c1"_s) : rig.attachment();
        rig.force(op.operationId, OutboxState(state), attempt, u"http_500"_s, true);
        awaitTask(rig.store->cancel(rig.partition, op.operationId));
        const auto after = rig.get(op.operationId);
        QCOMPARE(int(after.state), expected);
        QCOMPARE(after.attempt, attempt);
        // Cancelling gives up the lease and the retry time but keeps the last failure, so the
        // reason for the earlier trouble is not lost.
        if (after.state == OutboxState::cancelled || after.state == OutboxState::cancelRequested) {
            QVERIFY(!after.leaseOwner && !after.nextAttemptAt);
            QCOMPARE(after.lastFailureCode, std::optional(u"http_500"_s));
        }
    }

    void retryBringsBackOnlyRetryableFailures() {
        OutboxStoreRig rig;
        const auto op = rig.message(u"c1"_s);
        // A queued operation has not failed, so there is nothing to bring back.
        QCOMPARE(failureOf<StateError>(rig.store->retry(rig.partition, op.operationId)),
                 u"operation is not retryable"_s);
        rig.force(op.operationId, OutboxState::permanentFailure, 2, u"invalid_local_payload"_s,
                  false);
        QCOMPARE(failureOf<StateError>(rig.store->retry(rig.partition, op.operationId)),
                 u"permanent failure requires a new operation"_s);
        // Same state as before, but stored as retryable: this flag, not the state alone, decides
        // whether a permanent failure may be retried.
        rig.force(op.operationId, OutboxState::permanentFailure, 2, u"unknown_legacy_record"_s,
                  true);
        awaitTask(rig.store->retry(rig.partition, op.operationId));
        const auto after = rig.get(op.operationId);
        QCOMPARE(after.state, OutboxState::retryWait);
        // The operation is due at once. Its failure code and its attempt count of 2 stay as they
        // were.
        QCOMPARE(after.nextAttemptAt, std::optional(rig.clock.now()));
        QCOMPARE(after.lastFailureCode, std::optional(u"unknown_legacy_record"_s));
        QCOMPARE(after.attempt, 2);
        QCOMPARE(failureOf<StateError>(rig.store->retry(rig.partition, u"missing"_s)),
                 u"operation does not exist"_s);
    }

    void sealedDatabaseRefusesWrites() {
        OutboxStoreRig rig;
        rig.database->seal();
        awaitFailure<CacheSealedException>(rig.store->enqueue(
            rig.partition, OutboxKind::message, newUuidV7(), u"{}"_s, u"f"_s, u"c1"_s));
        rig.database->unseal();
        // Position 1 shows that the enqueue refused while sealed left no trace in the chat's
        // counter, and that the same store works again after unsealing.
        QCOMPARE(rig.message(u"c1"_s).enqueueOrdinal, std::optional<std::int64_t>(1));
    }
};

// No GUI application is needed. The test class is declared in this source file, so the output of
// moc for it has to be included here, after the class.
QTEST_GUILESS_MAIN(TestDurableOutboxStore)
#include "test_durable_outbox_store.moc"
