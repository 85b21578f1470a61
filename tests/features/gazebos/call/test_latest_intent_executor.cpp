/*
 * Checks that LatestIntentExecutor runs intents one after another and skips those overtaken before
 * their turn, and that boundedWait gives up in time. next() hands out a token and makes the
 * earlier ones stale; run() takes the token together with a coroutine to start when its turn
 * comes. reset() also makes a token stale, but lets new work start beside the old.
 */
#include "core/bounded_wait.h"
#include "features/gazebos/call/latest_intent_executor.h"
#include "support/await_task.h"

#include <QTest>

#include <stdexcept>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestLatestIntentExecutor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void staleTokenSkipsAndStillCompletes() {
        LatestIntentExecutor executor;
        QStringList ran;
        const auto old = executor.next();
        const auto fresh = executor.next();
        QVERIFY(!old.isCurrent());
        QVERIFY(fresh.isCurrent());
        // The stale run still finishes its task, so a caller awaiting it is not left hanging.
        awaitTask(executor.run(old, [&]() -> QCoro::Task<void> {
            ran << u"old"_s;
            co_return;
        }));
        awaitTask(executor.run(fresh, [&]() -> QCoro::Task<void> {
            ran << u"fresh"_s;
            co_return;
        }));
        QCOMPARE(ran, QStringList{u"fresh"_s});
    }

    void queuedIntentsRunInOrderAndOvertakenOnesSkip() {
        LatestIntentExecutor executor;
        QStringList ran;
        // The inner coroutine reads name and ran from its closure after the delay, so the callable
        // given to run() has to live until the coroutine ends.
        auto slow = [&](QString name) {
            return [&ran, name]() -> QCoro::Task<void> {
                ran << name + u":start"_s;
                co_await delayFor(20ms);
                ran << name + u":end"_s;
            };
        };
        const auto a = executor.next();
        auto first = executor.run(a, slow(u"a"_s));
        const auto b = executor.next();
        auto second = executor.run(b, slow(u"b"_s));
        // Drawn while a is still in its delay, this makes b stale before b's turn comes.
        const auto c = executor.next();
        auto third = executor.run(c, slow(u"c"_s));
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        awaitTask(std::move(third));
        // u"a"_s began before it was overtaken; u"b"_s never got its turn.
        QCOMPARE(ran, (QStringList{u"a:start"_s, u"a:end"_s, u"c:start"_s, u"c:end"_s}));
    }

    void failureReachesItsCallerNotTheNext() {
        LatestIntentExecutor executor;
        auto failing = executor.run(executor.next(), []() -> QCoro::Task<void> {
            co_await delayFor(5ms);
            throw std::runtime_error("boom");
        });
        bool nextRan = false;
        auto next = executor.run(executor.next(), [&]() -> QCoro::Task<void> {
            nextRan = true;
            co_return;
        });
        awaitFailure<std::runtime_error>(std::move(failing));
        awaitTask(std::move(next));
        QVERIFY(nextRan);
    }

    void resetWhileAnIntentWaits() {
        LatestIntentExecutor executor;
        QStringList ran;
        const auto token = executor.next();
        auto waiting = executor.run(token, [&, token]() -> QCoro::Task<void> {
            // A reset does not stop an intent that has begun; the intent has to check its own
            // token after waiting.
            co_await delayFor(50ms);
            if (token.isCurrent())
                ran << u"old:after"_s;
        });
        executor.reset();
        QVERIFY(!token.isCurrent());
        auto next = executor.run(executor.next(), [&]() -> QCoro::Task<void> {
            ran << u"new"_s;
            co_return;
        });
        // The new intent started at once, without waiting for the old one.
        QCOMPARE(ran, QStringList{u"new"_s});
        // Both coroutines refer to ran, so they are finished before it goes out of scope.
        awaitTask(std::move(next));
        awaitTask(std::move(waiting));
        QCOMPARE(ran, QStringList{u"new"_s});
    }

    void boundedWaitAbandonsAndTheLateResultIsHarmless() {
        auto ended = std::make_shared<int>(0);
        // The counter is a parameter, which the coroutine frame keeps, and it is shared, so the
        // run abandoned after 10 ms can still write to it at 60 ms.
        auto late = [](std::shared_ptr<int> count) -> QCoro::Task<int> {
            co_await delayFor(60ms);
            ++*count;
            co_return 7;
        };
        awaitFailure<BoundedWaitTimeout>(boundedWait(late(ended), 10ms));
        QCOMPARE(awaitTask(boundedWait(late(ended), 500ms)), 7);
        // The abandoned one ends quietly.
        QVERIFY(runUntil([&] { return *ended == 2; }));
    }
};

QTEST_GUILESS_MAIN(TestLatestIntentExecutor)
#include "test_latest_intent_executor.moc"
