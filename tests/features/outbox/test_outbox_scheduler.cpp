/*
 * Drives the outbox scheduler against a fake store, a scripted executor and a clock that stands
 * still, so that due times and lease ends can be compared exactly. A tick checks that the
 * partition is current, recovers leases, claims due operations within the free slots and starts
 * them; their results come back to the store as state transitions. Tests therefore queue
 * operations, tick, wait for idle and then read what the store recorded. Where timing matters, a
 * closed gate holds the store or the executor at a known point until the test opens it.
 */
#include "fake_outbox_store.h"
#include "features/outbox/data/outbox_scheduler.h"
#include "support/await_task.h"
#include "support/manual_clock.h"

#include <QTest>

#include <memory>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const OutboxPartition partition{u"subject"_s, u"w1"_s, 0};
// Transitions must name this owner as the expected lease holder, which ties a write to the lease
// the scheduler claimed.
const QString owner = u"app-outbox-worker-1"_s;

// The scheduler holds pointers to the store and executor, and its callbacks capture this, so a Rig
// must stay at one address. The scheduler is declared last and so is destroyed first, while what
// it points to still exists.
struct Rig {
    FakeOutboxStore store;
    ScriptedExecutor executor;
    ManualClock clock;
    // Half of the backoff ceiling, so a 1 s ceiling gives a delay of exactly 500 ms. The callback
    // reads the field at each call, so a test can change it after construction.
    double jitter = 0.5;
    int sessionCallbacks = 0;
    std::unique_ptr<OutboxScheduler> scheduler;

    explicit Rig(OutboxTimings timings = {}) {
        OutboxScheduler::Options options;
        options.clock = clock.clock();
        options.jitter = [this] { return jitter; };
        options.timings = timings;
        scheduler = std::make_unique<OutboxScheduler>([this] { ++sessionCallbacks; }, partition,
                                                      &store, &executor, owner, options);
    }

    // Gives the number of operations claimed, not finished: executions may still be running when
    // it returns, so tests call settle() before they look at results.
    int tick() { return awaitTask(scheduler->tick()); }
    void settle() { awaitTask(scheduler->waitForIdle()); }
};

OutboxTransportResult failed(QString code, bool retryable,
                             std::optional<Micros> retryAfter = std::nullopt) {
    return OutboxFailed{std::move(code), u"went wrong"_s, retryable, retryAfter};
}

} // namespace

class TestOutboxScheduler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void passesDoNotOverlapAndStopAndPauseEndThem() {
        Rig rig;
        rig.store.due.push_back(makeOperation(u"m1"_s, OutboxKind::message));
        // Holds the first pass at its check that the partition is current, before it has claimed
        // anything.
        rig.store.latestGate.closed = true;
        auto first = rig.scheduler->tick();
        QCOMPARE(rig.tick(), 0); // the first pass is still running
        rig.store.latestGate.open();
        QCOMPARE(awaitTask(std::move(first)), 1);
        rig.settle();
        // A single claim shows that the overlapping tick returned at once and did not queue up a
        // second pass.
        QCOMPARE(rig.store.claims.size(), std::size_t(1));

        rig.store.due.push_back(makeOperation(u"m2"_s, OutboxKind::message));
        rig.scheduler->stop();
        QCOMPARE(rig.tick(), 0);
        QCOMPARE(rig.store.claims.size(), std::size_t(1));
    }

    void fencedPartitionClaimsNothing() {
        Rig rig;
        // The check comes before lease recovery as well as before claiming, hence no recoveries
        // below.
        rig.store.latest = false;
        rig.store.due.push_back(makeOperation(u"m1"_s, OutboxKind::message));
        QCOMPARE(rig.tick(), 0);
        QVERIFY(rig.store.claims.empty());
        QCOMPARE(rig.store.recoveries, 0);
    }

    void limitsFollowTheExecutionsInFlight() {
        Rig rig;
        rig.executor.gate.closed = true;
        rig.store.due = {makeOperation(u"a1"_s, OutboxKind::attachment),
                         makeOperation(u"a2"_s, OutboxKind::attachment),
                         makeOperation(u"m1"_s, OutboxKind::message)};
        // Claims record the limits as a pair: free attachment slots, then free slots in all. An
        // idle scheduler offers (2, 4), so two attachments and a message all fit and leave (0, 1).
        QCOMPARE(rig.tick(), 3);
        QCOMPARE(rig.scheduler->executionsInFlight(), 3);
        QCOMPARE(rig.scheduler->attachmentsInFlight(), 2);
        rig.store.due = {makeOperation(u"m2"_s, OutboxKind::message),
                         makeOperation(u"m3"_s, OutboxKind::message)};
        // Two messages are due but only one slot is left, so m3 stays in the store until the
        // executions finish.
        QCOMPARE(rig.tick(), 1);
        QCOMPARE(rig.store.claims.back(), std::make_pair(0, 1));
        // Full: the pass still recovers leases, and claims with limit 0.
        const int recoveries = rig.store.recoveries;
        QCOMPARE(rig.tick(), 0);
        QCOMPARE(rig.store.recoveries, recoveries + 1);
        QCOMPARE(rig.store.claims.back(), std::make_pair(0, 0));

        bool idle = false;
        auto wait = rig.scheduler->waitForIdle();
        QCoro::connect(std::move(wait), this, [&idle] { idle = true; });
        // The waiter must still be pending while the gate is closed; otherwise the check after
        // opening it would prove nothing.
        QVERIFY(!idle);
        rig.executor.gate.open();
        QVERIFY(runUntil([&] { return idle; }));
        QCOMPARE(rig.scheduler->executionsInFlight(), 0);
        QCOMPARE(rig.scheduler->attachmentsInFlight(), 0);
        // This is m3, left over from before. The limits are back at (2, 4), so finished executions
        // gave their slots back.
        QCOMPARE(rig.tick(), 1);
        QCOMPARE(rig.store.claims.back(), std::make_pair(2, 4));
        rig.settle();
    }

    void successWritesTheFinalStates() {
        Rig rig;
        rig.store.due = {makeOperation(u"m1"_s, OutboxKind::message),
                         makeOperation(u"a1"_s, OutboxKind::attachment)};
        // The clock does not move during the test, so every lease end can be checked as this
        // instant plus 30 s.
        const Instant claimedAt = rig.clock.now();
        QCOMPARE(rig.tick(), 2);
        rig.settle();

        const auto message = rig.store.of(u"m1"_s);
        QCOMPARE(message.size(), std::size_t(1));
        QCOMPARE(message[0].next, OutboxState::sent);
        QCOMPARE(message[0].options.expectedLeaseOwner, std::optional(owner));
        // The final write names no new lease owner, which gives up the lease.
        QVERIFY(!message[0].options.leaseOwner);
        QVERIFY(!message[0].options.failureCode);

        const auto attachment = rig.store.of(u"a1"_s);
        // An attachment passes through each state in order, even though the executor reports
        // success just once.
        QCOMPARE(attachment.size(), std::size_t(4));
        const OutboxState steps[] = {OutboxState::uploading, OutboxState::completing,
                                     OutboxState::processing, OutboxState::ready};
        for (std::size_t i = 0; i < 4; ++i) {
            QCOMPARE(attachment[i].next, steps[i]);
            QCOMPARE(attachment[i].options.expectedLeaseOwner, std::optional(owner));
            // The first three writes carry the lease on, since work remains; the fourth, to ready,
            // lets it go.
            const bool keepsLease = i < 3;
            QCOMPARE(attachment[i].options.leaseOwner.has_value(), keepsLease);
            if (keepsLease)
                QCOMPARE(attachment[i].options.leaseExpiresAt, std::optional(claimedAt + 30s));
        }
        QVERIFY(!rig.store.rows.at(u"a1"_s).leaseOwner);
    }

    void managedSuccessWritesNothing() {
        Rig rig;
        rig.store.due = {makeOperation(u"a1"_s, OutboxKind::attachment)};
        // With a plain success this attachment would get four transitions. This result tells the
        // scheduler to write none.
        rig.executor.script[u"a1"_s] = [] { return OutboxManagedSuccess{}; };
        QCOMPARE(rig.tick(), 1);
        rig.settle();
        QVERIFY(rig.store.transitions.empty());
    }

    // A retry is due after the larger of the jittered backoff and the retry-after. For the third
    // failure, 0.5 of 4 s is 2 s: a retry-after of 120 s replaces it, one of 1 s does not.
    void failuresBecomeRetriesOrPermanentFailures_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<qint64>("retryAfterMs"); // -1: none
        QTest::addColumn<bool>("throws");
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("dueInMs"); // -1: no due time
        // jitter 0.5 of ceilings 1 s, 4 s, 300 s
        QTest::newRow("first failure")
            << 0 << u"http_503"_s << true << -1LL << false << int(OutboxState::retryWait) << 500LL;
        QTest::newRow("third failure")
            << 2 << u"http_503"_s << true << -1LL << false << int(OutboxState::retryWait) << 2000LL;
        // Doubling 1 s eleven times would give 2048 s, so this row checks the cap: 0.5 of 300 s is
        // 150 s.
        QTest::newRow("twelfth failure") << 11 << u"http_503"_s << true << -1LL << false
                                         << int(OutboxState::retryWait) << 150000LL;
        QTest::newRow("longer retry-after wins")
            << 2 << u"rate_limited"_s << true << 120000LL << false << int(OutboxState::retryWait)
            << 120000LL;
        QTest::newRow("shorter retry-after loses")
            << 2 << u"attachment_processing"_s << true << 1000LL << false
            << int(OutboxState::retryWait) << 2000LL;
        QTest::newRow("not retryable") << 0 << u"invalid_local_payload"_s << false << -1LL << false
                                       << int(OutboxState::permanentFailure) << -1LL;
        // The script throws before it can return a failure, so the code and the retryable flag in
        // this row are what the scheduler must supply itself.
        QTest::newRow("executor raises") << 0 << u"transport_error"_s << true << -1LL << true
                                         << int(OutboxState::retryWait) << 500LL;
    }
    void failuresBecomeRetriesOrPermanentFailures() {
        QFETCH(int, attempt);
        QFETCH(QString, code);
        QFETCH(bool, retryable);
        QFETCH(qint64, retryAfterMs);
        QFETCH(bool, throws);
        QFETCH(int, state);
        QFETCH(qint64, dueInMs);
        Rig rig;
        rig.store.due = {makeOperation(u"m1"_s, OutboxKind::message, attempt)};
        rig.executor.script[u"m1"_s] = [=]() -> OutboxTransportResult {
            if (throws)
                throw std::runtime_error("socket closed");
            return failed(code, retryable,
                          retryAfterMs < 0
                              ? std::nullopt
                              : std::optional<Micros>(std::chrono::milliseconds(retryAfterMs)));
        };
        QCOMPARE(rig.tick(), 1);
        rig.settle();
        const auto written = rig.store.of(u"m1"_s);
        QCOMPARE(written.size(), std::size_t(1));
        const auto &t = written[0];
        QCOMPARE(int(t.next), state);
        QCOMPARE(t.options.expectedLeaseOwner, std::optional(owner));
        QCOMPARE(t.options.failureCode, std::optional(code));
        QCOMPARE(t.options.failureRetryable, std::optional(retryable));
        QVERIFY(!t.options.leaseOwner);
        // A permanent failure must carry no due time. For a retry the clock still stands where it
        // was at the tick, so the sum is exact.
        if (dueInMs < 0)
            QVERIFY(!t.options.nextAttemptAt);
        else
            QCOMPARE(t.options.nextAttemptAt,
                     std::optional(rig.clock.now() + std::chrono::milliseconds(dueInMs)));
        // The stored message is a fixed text; the exception's own "socket closed" does not reach
        // the row.
        if (throws)
            QCOMPARE(t.options.failureMessage,
                     std::optional(u"The operation could not reach the server"_s));
    }

    void sessionFailurePausesUntilRenewal() {
        Rig rig;
        rig.store.due = {makeOperation(u"m1"_s, OutboxKind::message)};
        rig.executor.script[u"m1"_s] = [] { return failed(u"session_invalid"_s, true); };
        QCOMPARE(rig.tick(), 1);
        rig.settle();
        QVERIFY(rig.scheduler->isPaused());
        QCOMPARE(rig.sessionCallbacks, 1);
        const auto t = rig.store.of(u"m1"_s).at(0);
        QCOMPARE(t.next, OutboxState::retryWait);
        // Due at once, where an ordinary first failure would wait 500 ms: the pause holds the
        // operation back, not a backoff.
        QCOMPARE(t.options.nextAttemptAt, std::optional(rig.clock.now()));
        QCOMPARE(t.options.failureRetryable, std::optional(true));

        rig.store.due = {makeOperation(u"m2"_s, OutboxKind::message)};
        QCOMPARE(rig.tick(), 0);
        // The paused tick returned before claiming, so the count is still that of the first tick.
        QCOMPARE(rig.store.claims.size(), std::size_t(1));
        rig.scheduler->resumeAfterSessionRenewal();
        QCOMPARE(rig.tick(), 1);
        rig.settle();
        // m2 succeeds after the renewal, so the callback is not called again.
        QCOMPARE(rig.sessionCallbacks, 1);
    }

    void operationsClaimedWhenPausedOrFencedEndAsAccountFenced() {
        Rig rig;
        rig.store.due = {makeOperation(u"m1"_s, OutboxKind::message),
                         makeOperation(u"m2"_s, OutboxKind::message)};
        // The first execution's session failure pauses the scheduler before
        // the second starts.
        rig.executor.script[u"m1"_s] = [] { return failed(u"401"_s, true); };
        // Both are claimed in one pass, so m2 already has a lease when m1's failure pauses the
        // scheduler. It must be put back to retryWait without being executed.
        QCOMPARE(rig.tick(), 2);
        rig.settle();
        QCOMPARE(rig.executor.executed.size(), std::size_t(1));
        const auto t = rig.store.of(u"m2"_s).at(0);
        QCOMPARE(t.next, OutboxState::retryWait);
        QCOMPARE(t.options.failureCode, std::optional(u"account_fenced"_s));
        QCOMPARE(t.options.failureMessage, std::optional(u"Account generation changed"_s));

        // Fenced between claim and start: nothing runs, and the refused write
        // is swallowed.
        Rig fenced;
        fenced.store.due = {makeOperation(u"m1"_s, OutboxKind::message)};
        // The hook runs after the claim has succeeded, so the tick still counts 1 although the
        // execution finds the partition fenced.
        fenced.store.afterClaim = [&] { fenced.store.latest = false; };
        QCOMPARE(fenced.tick(), 1);
        fenced.settle();
        QVERIFY(fenced.executor.executed.empty());
        QVERIFY(fenced.store.transitions.empty());
        QCOMPARE(fenced.scheduler->executionsInFlight(), 0);
    }

    void lostLeaseDropsTheResult() {
        OutboxTimings timings;
        // Renewal runs on real time, so a short interval keeps the test quick; the lease end is
        // still worked out from the manual clock.
        timings.renewal = 20ms;
        Rig rig(timings);
        rig.store.due = {makeOperation(u"m1"_s, OutboxKind::message)};
        rig.executor.gate.closed = true;
        QCOMPARE(rig.tick(), 1);
        // Two renewals show that renewing repeats while the executor is held, not just once.
        QVERIFY(runUntil([&] { return rig.store.renewals >= 2; }));
        QCOMPARE(rig.store.rows.at(u"m1"_s).leaseExpiresAt, std::optional(rig.clock.now() + 30s));
        rig.store.renewalFails = true; // e.g. the user cancelled meanwhile
        const int renewals = rig.store.renewals;
        // Refused attempts are counted too. Waiting for one makes sure the lease is lost before
        // the executor is allowed to finish.
        QVERIFY(runUntil([&] { return rig.store.renewals > renewals; }));
        rig.executor.gate.open();
        rig.settle();
        QVERIFY(rig.store.transitions.empty());
    }

    void attachmentNotFoundTriesToSupersede() {
        // Superseding is tried in both rounds. If the store replaces the operation, the scheduler
        // writes nothing more; if not, the failure is handled as usual and, not being retryable,
        // becomes permanent.
        for (const bool replaced : {true, false}) {
            Rig rig;
            rig.store.supersedes = replaced;
            rig.store.due = {makeOperation(u"m1"_s, OutboxKind::message, 1)};
            rig.executor.script[u"m1"_s] = [] { return failed(u"attachment_not_found"_s, false); };
            QCOMPARE(rig.tick(), 1);
            rig.settle();
            QCOMPARE(rig.store.superseded, std::vector<QString>{u"m1"_s});
            const auto written = rig.store.of(u"m1"_s);
            QCOMPARE(written.size(), std::size_t(replaced ? 0 : 1));
            if (!replaced)
                QCOMPARE(written[0].next, OutboxState::permanentFailure);
        }
    }

    void destroyedSchedulerReleasesWaitersAndLeavesRunningWorkAlone() {
        Rig rig;
        rig.executor.gate.closed = true;
        rig.store.due = {makeOperation(u"m1"_s, OutboxKind::message)};
        QCOMPARE(rig.tick(), 1);
        bool idle = false;
        QCoro::connect(rig.scheduler->waitForIdle(), this, [&idle] { idle = true; });
        rig.scheduler.reset();
        // Checked without running the event loop: destroying the scheduler must itself release the
        // waiter.
        QVERIFY(idle);
        rig.executor.gate.open(); // the execution resumes after its scheduler is gone
        // The executor finishes its work, but with the scheduler gone no result is written.
        QVERIFY(runUntil([&] { return rig.executor.completed == 1; }));
        QVERIFY(rig.store.transitions.empty());
    }

    void badJitterSourceIsAnErrorNotARetry() {
        Rig rig;
        // The range is half open, so 1.0 is the smallest value that must be refused.
        rig.jitter = 1.0;
        rig.store.due = {makeOperation(u"m1"_s, OutboxKind::message)};
        rig.executor.script[u"m1"_s] = [] { return failed(u"http_500"_s, true); };
        // Has to be set up before the tick; the test also fails if this warning does not appear.
        QTest::ignoreMessage(QtWarningMsg,
                             "[outbox] execution failed: full-jitter source must be in [0, 1)");
        QCOMPARE(rig.tick(), 1);
        rig.settle();
        QVERIFY(rig.store.transitions.empty());
        // The slot is freed even when handling the failure throws, so later ticks keep their full
        // limits.
        QCOMPARE(rig.scheduler->executionsInFlight(), 0);
    }
};

QTEST_GUILESS_MAIN(TestOutboxScheduler)
#include "test_outbox_scheduler.moc"
