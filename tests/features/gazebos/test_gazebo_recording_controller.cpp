/*
 * Runs GazeboRecordingController against a fake call, a scripted loader and a hand-driven timer.
 * When the call enters a gazebo the controller reads the recording state at once and then again on
 * each tick. Answers can be delayed or fail, which lets the tests overlap reads and check that
 * late answers are dropped after a newer read, a departure or a dispose.
 */
#include "features/gazebos/data/gazebo_recording_controller.h"
#include "support/await_task.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>

#include <deque>
#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class FakeCall final : public GazeboCallStatus {
public:
    GazeboCallPhase currentPhase = GazeboCallPhase::idle;
    std::optional<QString> gazebo;

    GazeboCallPhase phase() const override { return currentPhase; }
    std::optional<QString> joinedGazeboId() const override { return gazebo; }
    // Both fields are set before the signal, so a listener never sees a new phase with an old id.
    // The signal goes out even when nothing differs, which the repeated calls in the tests need.
    void set(GazeboCallPhase phase, std::optional<QString> id) {
        currentPhase = phase;
        gazebo = std::move(id);
        Q_EMIT changed();
    }
};

// One scripted answer of the loader: after `delay`, a state or a failure.
struct Answer {
    std::chrono::milliseconds delay{0};
    std::optional<GazeboActiveRecordingState> state; // none: fails
};

// Counts into `answered` once the answer is out, failure or not.
QCoro::Task<GazeboActiveRecordingState> answerAfter(Answer answer, int *answered) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(answer.delay);
    // Even a delay of 0 ms waits for the event loop, so a test can see loading() true before the
    // answer arrives.
    co_await timer;
    ++*answered;
    if (!answer.state)
        throw std::runtime_error("loader failed");
    co_return *answer.state;
}

const Instant started = fromEpochMillis(1'700'000'000'000);
const GazeboActiveRecordingState recordingNow{true, u"s1"_s, started};
const GazeboActiveRecordingState notRecording{};

} // namespace

class TestGazeboRecordingController : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeCall> m_call;
    std::deque<Answer> m_answers;
    QStringList m_reads;
    // The poll callback last handed over, or empty once cancelled; tests call it to stand for one
    // interval passing.
    std::function<void()> m_tick;
    int m_timers = 0;
    int m_answered = 0;
    std::unique_ptr<GazeboRecordingController> m_controller;

private Q_SLOTS:
    void init() {
        m_call = std::make_unique<FakeCall>();
        m_answers.clear();
        m_reads.clear();
        m_tick = nullptr;
        m_timers = 0;
        m_answered = 0;
        m_controller = std::make_unique<GazeboRecordingController>(
            m_call.get(),
            [this](QString id) {
                m_reads << id;
                // A read beyond the script gets a default Answer, which has no state and therefore
                // fails.
                Answer next = m_answers.empty() ? Answer{} : m_answers.front();
                if (!m_answers.empty())
                    m_answers.pop_front();
                return answerAfter(next, &m_answered);
            },
            [this](std::chrono::milliseconds interval, std::function<void()> tick) {
                Q_ASSERT(interval == 2000ms);
                ++m_timers;
                m_tick = std::move(tick);
                // Cancelling empties m_tick, which is how the tests see that polling has stopped.
                return std::function<void()>([this] { m_tick = nullptr; });
            });
    }
    void cleanup() {
        // The controller holds a plain pointer to the call, so it goes first.
        m_controller.reset();
        m_call.reset();
    }

    void joiningReadsAtOnceThenPolls() {
        m_answers = {{0ms, recordingNow}, {0ms, notRecording}};
        m_call->set(GazeboCallPhase::connected, u"g1"_s);
        QVERIFY(m_controller->loading());
        QVERIFY(test::runUntil([&] { return !m_controller->loading(); }));
        QVERIFY(m_controller->recording());
        QCOMPARE(m_controller->startedAt(), std::optional<Instant>(started));
        QVERIFY(m_tick);
        m_tick();
        QVERIFY(test::runUntil([&] { return !m_controller->loading(); }));
        QVERIFY(!m_controller->recording() && !m_controller->startedAt());
        QCOMPARE(m_reads, (QStringList{u"g1"_s, u"g1"_s}));
        // The same gazebo, still connected: nothing new.
        m_call->set(GazeboCallPhase::connected, u"g1"_s);
        QCOMPARE(m_reads.size(), 2);
        // One timer serves all polls; neither the tick nor the repeated signal started another.
        QCOMPARE(m_timers, 1);
    }

    void failedReadShowsNoRecording() {
        // The failure follows a successful read, so the old recording must be cleared and not
        // kept.
        m_answers = {{0ms, recordingNow}, {0ms, std::nullopt}};
        m_call->set(GazeboCallPhase::connected, u"g1"_s);
        QVERIFY(test::runUntil([&] { return m_controller->recording(); }));
        m_tick();
        QVERIFY(test::runUntil([&] { return !m_controller->loading(); }));
        QVERIFY(!m_controller->recording());
    }

    void onlyTheNewestReconnectingReadApplies() {
        // The first read answers last, at 100 ms against 10 ms. If it were applied, recording()
        // would end up true.
        m_answers = {{100ms, recordingNow}, {10ms, notRecording}};
        m_call->set(GazeboCallPhase::reconnecting, u"g1"_s);
        m_call->set(GazeboCallPhase::reconnecting, u"g1"_s);
        QCOMPARE(m_reads.size(), 2);
        // Waits for both answers, since checking after the first would miss the late one.
        QVERIFY(test::runUntil([&] { return m_answered == 2; }));
        QVERIFY(!m_controller->recording());
        QVERIFY(!m_controller->loading());
    }

    void leavingClearsAndDropsLateAnswers() {
        m_answers = {{0ms, recordingNow}, {100ms, recordingNow}};
        m_call->set(GazeboCallPhase::connected, u"g1"_s);
        QVERIFY(test::runUntil([&] { return m_controller->recording(); }));
        m_tick();
        // The id is still g1, so it is the phase that ends the recording and the polling.
        m_call->set(GazeboCallPhase::leaving, u"g1"_s);
        QVERIFY(!m_controller->recording() && !m_controller->loading());
        QVERIFY(!m_tick);
        QVERIFY(test::runUntil([&] { return m_answered == 2; }));
        QVERIFY(!m_controller->recording());
    }

    void disposeMidRead() {
        m_answers = {{100ms, recordingNow}};
        m_call->set(GazeboCallPhase::connected, u"g1"_s);
        // Attached after the join, so only signals from dispose or later are counted, and there
        // must be none.
        QSignalSpy spy(m_controller.get(), &GazeboRecordingController::changed);
        m_controller->dispose();
        QVERIFY(!m_tick);
        QVERIFY(test::runUntil([&] { return m_answered == 1; }));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!m_controller->recording());
        // A disposed controller no longer follows the call: joining g2 starts no second read.
        m_call->set(GazeboCallPhase::connected, u"g2"_s);
        QCOMPARE(m_reads.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestGazeboRecordingController)
#include "test_gazebo_recording_controller.moc"
