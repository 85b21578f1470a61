// Finished operations go once nothing relies on them any more and they are
// older than the age given; everything else stays.

#include "outbox_store_rig.h"

#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Each test puts rows into a chosen state and age with finish(), runs pruneFinished() with a
// cutoff and a batch limit, then checks both the returned count and the rows left in the table.
class TestOutboxPruning : public QObject {
    Q_OBJECT

    // Finished at `at`.
    static void finish(OutboxStoreRig &rig, const QString &id, OutboxState state, Instant at) {
        // The age that pruning goes by is updated_at, in epoch milliseconds, so the row is
        // backdated by SQL while the rig's clock stays where it is.
        rig.force(id, state);
        rig.db().execute(
            u"update durable_outbox_operations set updated_at = ?1 where operation_id = ?2"_s,
            {toEpochMillis(at), id});
    }
    static bool exists(OutboxStoreRig &rig, const QString &id) {
        return rig.scalar(u"select count(*) from durable_outbox_operations where operation_id = "
                          "?1"_s,
                          {id}) == 1;
    }

private Q_SLOTS:
    void onlyFinishedRowsNothingReliesOnGo() {
        OutboxStoreRig rig;
        const Instant now = rig.clock.now();
        const Instant old = now - 25h;
        const auto sentOld = rig.message(u"c1"_s);
        finish(rig, sentOld.operationId, OutboxState::sent, old);
        const auto sentYoung = rig.message(u"c1"_s);
        finish(rig, sentYoung.operationId, OutboxState::sent, now - 23h);
        const auto cancelledOld = rig.message(u"c1"_s);
        finish(rig, cancelledOld.operationId, OutboxState::cancelled, old);
        // Old enough to go, yet kept for its state: permanentFailure, like cancelRequested below,
        // is not pruned by age.
        const auto failedOld = rig.message(u"c1"_s);
        finish(rig, failedOld.operationId, OutboxState::permanentFailure, old);
        const auto requestedOld = rig.message(u"c1"_s);
        finish(rig, requestedOld.operationId, OutboxState::cancelRequested, old);
        // An upload a live message still names stays; one whose message went
        // too goes with a later pass.
        const auto upload = rig.attachment();
        finish(rig, upload.operationId, OutboxState::consumed, old);
        // By state and age the consumed upload could go; this young message naming its id is what
        // holds it back.
        const auto withUpload = rig.message(u"c2"_s, {upload.operationId});
        finish(rig, withUpload.operationId, OutboxState::sent, now - 1h);
        // A migrated row's link keeps its older entry from coming back.
        const auto migrated = rig.message(u"c3"_s);
        finish(rig, migrated.operationId, OutboxState::sent, old);
        // Without this link the row would be in the same position as sentOld, and the first prune
        // would return 3.
        rig.db().execute(u"insert into durable_outbox_legacy_migrations (account_subject, "
                         "workspace_id, legacy_identity, operation_id) values (?1, ?2, ?3, ?4)"_s,
                         {rig.partition.accountSubject, rig.partition.workspaceId, u"old-client"_s,
                          migrated.operationId});

        // The cutoff lies between the ages used: rows at 25 h are past it, rows at 23 h and 1 h
        // are not.
        const Instant before = now - 24h;
        // The 2 are sentOld and cancelledOld. The limit of 100 is far above the number of rows, so
        // it plays no part.
        QCOMPARE(awaitTask(rig.store->pruneFinished(rig.partition, before, 100)), 2);
        QVERIFY(!exists(rig, sentOld.operationId));
        QVERIFY(!exists(rig, cancelledOld.operationId));
        for (const auto &kept : {sentYoung, failedOld, requestedOld, upload, withUpload, migrated})
            QVERIFY2(exists(rig, kept.operationId), qPrintable(kept.operationId));

        // Once its message finished long enough ago, the upload goes after it.
        finish(rig, withUpload.operationId, OutboxState::sent, old);
        // The message still names the upload when this pass starts, so the pass takes the message
        // alone and the next one takes the upload.
        QCOMPARE(awaitTask(rig.store->pruneFinished(rig.partition, before, 100)), 1);
        QVERIFY(!exists(rig, withUpload.operationId));
        QCOMPARE(awaitTask(rig.store->pruneFinished(rig.partition, before, 100)), 1);
        QVERIFY(!exists(rig, upload.operationId));

        // Ordinals are never reused after a prune.
        const auto next = rig.message(u"c1"_s);
        // c1 had five messages with ordinals 1 to 5, and 1 and 3 were pruned. Counting the three
        // rows left would give 4; the next must be 6.
        QCOMPARE(next.enqueueOrdinal, std::optional<std::int64_t>(6));
    }

    void batchesAreBoundedAndFencedPartitionsUntouched() {
        OutboxStoreRig rig;
        const Instant old = rig.clock.now() - 48h;
        for (int i = 0; i < 5; ++i)
            finish(rig, rig.message(u"c1"_s).operationId, OutboxState::sent, old);
        // All five rows qualify, so the limit alone decides the count and leaves 3.
        QCOMPARE(awaitTask(rig.store->pruneFinished(rig.partition, rig.clock.now() - 24h, 2)), 2);
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_operations"_s), 3);
        awaitTask(rig.store->fence(rig.partition));
        // The three rows still qualify by state and age, so the 0 comes from the fence.
        QCOMPARE(awaitTask(rig.store->pruneFinished(rig.partition, rig.clock.now() - 24h, 2)), 0);
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_operations"_s), 3);
    }
};

QTEST_GUILESS_MAIN(TestOutboxPruning)
#include "test_outbox_pruning.moc"
