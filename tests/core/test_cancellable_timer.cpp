// The timer the app hands its stores: it fires once, a cancel before the fire
// stops it, a cancel after it (or twice) is harmless, and a timer goes with its
// context.
#include "core/cancellable_timer.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QTest>

#include <memory>

using namespace velmorix;
using namespace std::chrono_literals;

class TestCancellableTimer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firesOnceUnlessCancelled() {
        const StartCancellableTimer start = qtTimers();
        int fired = 0;
        const CancelTimer keep = start(1ms, [&] { ++fired; });
        const CancelTimer dropped = start(1ms, [&] { fired += 100; });
        dropped();
        dropped();
        QVERIFY(test::runUntil([&] { return fired > 0; }));
        test::drainEvents(); // the cancelled one was due as well
        QCOMPARE(fired, 1);
        keep(); // after its fire: nothing left to stop
        test::drainEvents();
        QCOMPARE(fired, 1);
    }

    void aTimerGoesWithItsContext() {
        auto context = std::make_unique<QObject>();
        const StartCancellableTimer start = qtTimers(context.get());
        int fired = 0;
        const CancelTimer cancel = start(1ms, [&] { ++fired; });
        context.reset();
        bool later = false;
        const CancelTimer sentinel = qtTimers()(5ms, [&] { later = true; });
        QVERIFY(test::runUntil([&] { return later; }));
        QCOMPARE(fired, 0);
        cancel(); // the timer is gone with its context
    }
};

QTEST_GUILESS_MAIN(TestCancellableTimer)
#include "test_cancellable_timer.moc"
