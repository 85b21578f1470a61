/*
 * Exercises the coroutine helpers: one running task shared by several waiters, a detached task
 * whose failure ends in the log, and the test helper that blocks on a task with a time limit. The
 * tasks suspend on real timers, so they advance only while awaitTask, runUntil or drainEvents runs
 * the event loop.
 */
#include "core/async.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QCoroTimer>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace velmorix;
using namespace std::chrono_literals;

namespace {

// The timer lives in the coroutine frame, so it survives the suspension and is destroyed when the
// wait is over.
QCoro::Task<void> sleep(std::chrono::milliseconds ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

QCoro::Task<int> valueLater(int *started, int value) {
    // Counted before the first suspension, so the number tells how often the body was entered.
    ++*started;
    co_await sleep(20ms);
    co_return value;
}

QCoro::Task<int> failLater() {
    co_await sleep(10ms);
    throw std::runtime_error("boom");
}

// The shared result is taken by value and kept in the coroutine frame. If it failed, co_await
// throws and the id is not appended.
QCoro::Task<int> waitFor(SharedResult<int> shared, QList<int> *order, int id) {
    const int value = co_await shared;
    order->append(id);
    co_return value;
}

} // namespace

class TestAsync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sharedResultServesManyWaitersOnce() {
        int started = 0;
        auto shared = SharedResult<int>::start(valueLater(&started, 7));
        QList<int> order;
        auto a = waitFor(shared, &order, 1);
        auto b = waitFor(shared, &order, 2);
        QVERIFY(!shared.isFinished());
        QCOMPARE(test::awaitTask(std::move(a)), 7);
        QCOMPARE(test::awaitTask(std::move(b)), 7);
        QCOMPARE(started, 1);
        // Waiters resume in the order in which they began to wait.
        QCOMPARE(order, (QList<int>{1, 2}));
        // A late waiter gets the value at once.
        QCOMPARE(test::awaitTask(waitFor(shared, &order, 3)), 7);
    }

    void sharedResultGivesEveryWaiterTheFailure() {
        auto shared = SharedResult<int>::start(failLater());
        QList<int> order;
        auto a = waitFor(shared, &order, 1);
        auto b = waitFor(shared, &order, 2);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::awaitTask(std::move(a)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::awaitTask(std::move(b)));
        QVERIFY(shared.isFinished());
    }

    void fireAndForgetCatchesAndLogsFailures() {
        QTest::ignoreMessage(QtWarningMsg, "background job failed: boom");
        bool after = false;
        // The flag goes in as a parameter, not a capture: the lambda is a temporary and its
        // captures would be gone when the coroutine resumes, while parameters live in its frame.
        fireAndForget(
            [](bool *flag) -> QCoro::Task<void> {
                co_await sleep(10ms);
                *flag = true;
                throw std::runtime_error("boom");
            }(&after),
            QStringLiteral("background job"));
        QVERIFY(test::runUntil([&] { return after; }));
        test::drainEvents(); // the failure is logged, not raised
    }

    void awaitTaskRethrowsAndTimesOut() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::awaitTask(failLater()));
        const auto sleepThenMark = [](bool *done) -> QCoro::Task<void> {
            co_await sleep(200ms);
            *done = true;
        };
        bool slept = false;
        // The 20ms limit ends the wait, not the task, which still writes to slept at 200ms. The
        // test has to stay until then, because slept is its local.
        QVERIFY_THROWS_EXCEPTION(test::TaskTimedOut, test::awaitTask(sleepThenMark(&slept), 20ms));
        // The abandoned sleep ends on its own.
        QVERIFY(test::runUntil([&] { return slept; }));
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "test_async.moc"
