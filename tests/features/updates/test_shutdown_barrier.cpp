/*
 * Checks that a ShutdownBarrier seals first, then asks whether the application is quiet, and only
 * then runs its steps in order; any other outcome of the question reopens. Every callback writes
 * its name to a shared journal, which is compared with the expected order, while the diagnostics
 * log shows what was reported. A second test covers quietWithin(), which turns an answer that
 * comes too late into false.
 */
#include "diagnostics_log.h"
#include "features/updates/shutdown_barrier.h"
#include "support/await_task.h"

#include <QCoroTimer>
#include <QTest>

#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Suspends before it answers, so the caller really has to wait for the result.
QCoro::Task<bool> answerAfter(std::chrono::milliseconds wait, bool value) {
    co_await QCoro::sleepFor(wait);
    co_return value;
}
QCoro::Task<bool> answerAndMark(std::chrono::milliseconds wait, bool value,
                                std::shared_ptr<bool> answered) {
    // The mark is set only after the wait, so a test can tell when a late answer has landed, even
    // if nobody uses its value any more.
    co_await QCoro::sleepFor(wait);
    *answered = true;
    co_return value;
}
QCoro::Task<bool> failQuiet() {
    throw std::runtime_error("cannot tell");
    // Never reached, but it makes this function a coroutine: the exception then travels in the
    // task and appears when the task is awaited, not when the function is called.
    co_return true;
}
QCoro::Task<void> stepDone() {
    co_return;
}
// Fails after a suspension, so the error arrives while the barrier is awaiting the step.
QCoro::Task<void> stepFails() {
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("step broke");
}

} // namespace

class TestShutdownBarrier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // quiet: "yes", "no", "throws"; failing: the step that fails, or none.
    void runsStepsOnlyOnceQuiet_data() {
        QTest::addColumn<QString>("quiet");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("journal");
        QTest::addColumn<QStringList>("events");
        // "seal" comes from the first callback; the other five names are the steps, in the order
        // they are handed over.
        const QStringList all{u"seal"_s,        u"realtime"_s, u"delivery"_s,
                              u"attachments"_s, u"outbox"_s,   u"cache"_s};
        QTest::newRow("quiet") << u"yes"_s << QString() << true << all << QStringList();
        // A failing step is logged and the later ones still run, and the answer stays true: once
        // the application is quiet, the shutdown goes through.
        QTest::newRow("third step fails") << u"yes"_s << u"attachments"_s << true << all
                                          << QStringList{u"update.step_failed step=attachments"_s};
        QTest::newRow("not quiet")
            << u"no"_s << QString() << false << QStringList{u"seal"_s, u"reopen"_s}
            << QStringList{u"update.shutdown_refused"_s};
        // A check that throws counts as not quiet and leaves the same journal and log as a plain
        // no.
        QTest::newRow("quiet check fails")
            << u"throws"_s << QString() << false << QStringList{u"seal"_s, u"reopen"_s}
            << QStringList{u"update.shutdown_refused"_s};
    }
    void runsStepsOnlyOnceQuiet() {
        QFETCH(QString, quiet);
        QFETCH(QString, failing);
        QFETCH(bool, answer);
        QFETCH(QStringList, journal);
        QFETCH(QStringList, events);
        test::DiagnosticsLog log;
        // Each callback holds a share, so the journal outlives the barrier that is reset below.
        auto seen = std::make_shared<QStringList>();
        std::vector<ShutdownStep> steps;
        for (const QString &name :
             {u"realtime"_s, u"delivery"_s, u"attachments"_s, u"outbox"_s, u"cache"_s}) {
            steps.push_back({name, [seen, name, failing] {
                                 *seen << name;
                                 // The name is noted before the outcome is known, so a failing
                                 // step appears in the journal as well.
                                 return name == failing ? stepFails() : stepDone();
                             }});
        }
        std::optional<ShutdownBarrier> barrier;
        barrier.emplace([seen] { *seen << u"seal"_s; },
                        [quiet] {
                            return quiet == u"throws" ? failQuiet()
                                                      : answerAfter(1ms, quiet == u"yes");
                        },
                        [seen] { *seen << u"reopen"_s; }, steps);
        // Where the check answers yes or no, it waits 1 ms on the event loop, which does not run
        // before the reset. Everything after the check therefore happens with the barrier gone.
        auto run = barrier->run();
        barrier.reset(); // the run does not need the barrier any more
        QCOMPARE(test::awaitTask(std::move(run)), answer);
        QCOMPARE(*seen, journal);
        QCOMPARE(log.events(), events);
    }

    void quietWithinAnswersFalseWhenTimeIsUp_data() {
        QTest::addColumn<int>("answersAfterMs");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("expected");
        QTest::newRow("quiet in time") << 10 << true << true;
        QTest::newRow("answers not quiet") << 10 << false << false;
        QTest::newRow("quiet too late") << 400 << true << false;
    }
    void quietWithinAnswersFalseWhenTimeIsUp() {
        QFETCH(int, answersAfterMs);
        QFETCH(bool, answer);
        QFETCH(bool, expected);
        auto answered = std::make_shared<bool>(false);
        const auto quiet = [answersAfterMs, answer, answered] {
            return answerAndMark(std::chrono::milliseconds(answersAfterMs), answer, answered);
        };
        // Against the limit of 100 ms, an answer after 10 ms is passed on as it is, while a yes
        // after 400 ms becomes false.
        QCOMPARE(test::awaitTask(quietWithin(quiet, 100ms)), expected);
        // Let a late answer land, so nothing is left running.
        QVERIFY(test::runUntil([answered] { return *answered; }));
        // Pins the constant itself, since the cases above pass a shorter limit of their own.
        QCOMPARE(updateQuietLimit, 2000ms);
    }
};

// quietWithin() and the sleeps need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestShutdownBarrier)
#include "test_shutdown_barrier.moc"
