// The recording history page's state over scripted recording answers.
#include "../gazebo_store_fixture.h"
#include "features/gazebos/data/gazebos_api_exception.h"
#include "features/gazebos/presentation/gazebo_recording_history_state.h"
#include "support/exchanges_idle.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// Repeated calls with one id give identical sessions, which the paging tests use to check that
// duplicates are dropped by id.
Json session(const char *id) {
    return Json{{"id", id},
                {"status", "ended"},
                {"availability", "ready"},
                {"startedAt", "2026-03-05T09:07:00Z"},
                {"endedAt", "2026-03-05T09:30:00Z"}};
}

// The body is wrapped in a "transcript" key, as the transcript route serves it. Replay and both
// segment lists stay empty, so status is the only thing that differs between a pending and a ready
// answer.
Json transcript(const QString &sessionId, const char *status) {
    return Json{{"transcript",
                 {{"sessionId", toStd(sessionId)},
                  {"status", status},
                  {"replay", {{"status", "empty"}}},
                  {"speechSegments", Json::array()},
                  {"segments", Json::array()}}}};
}

// Keeps the state's own order, so a comparison checks both which sessions are listed and how they
// are ordered.
QStringList idsOf(const GazeboRecordingHistoryScreenState &state) {
    QStringList out;
    for (const auto &s : state.sessions())
        out << s.id;
    return out;
}

} // namespace

// Each test gets a new backend world and one signed-in client from init(), then builds its state
// with screen(). Route handlers read the members below when a request comes in, so a test steers
// later answers just by changing them.
class TestGazeboRecordingHistoryState : public QObject {
    Q_OBJECT

    std::unique_ptr<GazeboWorld> m_world;
    std::unique_ptr<GazeboClient> m_anna;
    QString m_hall;
    std::vector<std::chrono::milliseconds> m_delays;
    // The callback of the timer now armed, or null when none is. Nothing fires on its own: a test
    // has to call it, and a null value is how the tests prove that polling has stopped.
    std::function<void()> m_poll;
    // Read anew for each transcript request, so a test can turn a pending recording into a ready
    // one between two polls.
    QString m_transcriptStatus = u"pending"_s;
    std::chrono::milliseconds m_delay{0};

    std::unique_ptr<GazeboRecordingHistoryScreenState> screen() {
        auto state = std::make_unique<GazeboRecordingHistoryScreenState>();
        state->setStore(m_anna->store.get());
        state->setGazeboId(m_hall);
        // Replaces real waiting: the requested delay is recorded and the callback is kept for the
        // test to fire. The returned function is the state's cancel handle, and clearing m_poll
        // there makes a cancelled poll visible as null.
        state->setStartTimer([this](std::chrono::milliseconds delay, std::function<void()> fire) {
            m_delays.push_back(delay);
            m_poll = std::move(fire);
            return std::function<void()>([this] { m_poll = nullptr; });
        });
        return state;
    }
    // Matches on the end of the path, so history requests are counted without the transcript
    // requests, whose longer paths also contain "/recording-sessions".
    int requests(const QString &suffix) const {
        int n = 0;
        for (const RecordedRequest &r : m_world->backend.requests())
            n += r.path.endsWith(suffix) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void init() {
        m_world = std::make_unique<GazeboWorld>();
        m_world->auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна"_s);
        m_hall = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Холл"_s, 1, true);
        m_anna = std::make_unique<GazeboClient>(*m_world, u"anna@example.org"_s);
        m_delays.clear();
        m_poll = nullptr;
        m_transcriptStatus = u"pending"_s;
        m_delay = 0ms;
        // Three scripted pages. Without a cursor the answer is s1, s2, s2, a duplicate inside one
        // page; c1 repeats s1 and s2 in full; a later cursor brings s3 and ends the list. A state
        // that appended blindly would show six rows instead of three.
        m_world->backend.route(
            "GET", u"/v1/gazebos/{id}/recording-sessions"_s, [this](const RecordedRequest &r) {
                const QString cursor = r.query.queryItemValue(u"cursor"_s);
                Json page;
                if (cursor.isEmpty())
                    page = Json{{"sessions", {session("s1"), session("s2"), session("s2")}},
                                {"hasMore", true},
                                {"nextCursor", "c1"}};
                else if (cursor == u"c1"_s)
                    page = Json{{"sessions", {session("s1"), session("s2")}},
                                {"hasMore", true},
                                {"nextCursor", "c2"}};
                else
                    page = Json{{"sessions", {session("s3")}},
                                {"hasMore", false},
                                {"nextCursor", "ignored"}};
                // The last page says hasMore is false yet still carries a nextCursor. The paging
                // test expects no cursor after it, so hasMore has to win over the cursor text.
                return FakeResponse::json(200, page).after(m_delay);
            });
        m_world->backend.route(
            "GET", u"/v1/gazebos/{id}/recording-sessions/{session}/transcript"_s,
            [this](const RecordedRequest &r) {
                // The temporary byte array lives until the end of the full expression, so its
                // pointer stays valid while transcript() copies the text into the JSON.
                return FakeResponse::json(200, transcript(r.params.value(u"session"_s),
                                                          m_transcriptStatus.toUtf8().constData()))
                    .after(m_delay);
            });
    }
    // The client was built on a reference to the world, so it has to go first.
    void cleanup() {
        m_anna.reset();
        m_world.reset();
    }

    void pagesSkipRepeatedIdsAndMoveTheCursor() {
        auto state = screen();
        state->start();
        QCOMPARE(state->historyBody(), u"loading"_s);
        QVERIFY(runUntil([&] { return !state->loadingHistory(); }));
        QCOMPARE(idsOf(*state), (QStringList{u"s1"_s, u"s2"_s}));
        QCOMPARE(state->cursor(), std::optional<QString>(u"c1"_s));
        QCOMPARE(state->sessionRows().front().toMap().value(u"availability"_s).toString(),
                 u"Готова"_s);

        // An all-duplicate page adds nothing but moves the cursor on.
        state->scrolled(100);
        QVERIFY(runUntil([&] { return !state->loadingHistory(); }));
        // The list is unchanged, so the moved cursor is the only sign of progress. If it stayed at
        // c1, the same page would be requested again and s3 would never be reached.
        QCOMPARE(idsOf(*state), (QStringList{u"s1"_s, u"s2"_s}));
        QCOMPARE(state->cursor(), std::optional<QString>(u"c2"_s));
        state->scrolled(500); // far from the end
        // Waiting for idle exchanges before counting matters: a request wrongly started by the
        // scroll would otherwise not be counted yet.
        QVERIFY(m_anna->exchangesIdle());
        QCOMPARE(requests(u"/recording-sessions"_s), 2);
        // A negative distance, as when the view is pulled past its end, still counts as near the
        // end and loads the last page.
        state->scrolled(-20);
        QVERIFY(runUntil([&] { return idsOf(*state).size() == 3; }));
        QVERIFY(!state->cursor());
        // At the very end but without a cursor there is nothing to ask for, so the count stays at
        // three.
        state->scrolled(0);
        QVERIFY(m_anna->exchangesIdle());
        QCOMPARE(requests(u"/recording-sessions"_s), 3);
    }

    void oneHistoryLoadAtATime() {
        // The delay keeps the first request in flight while the next two loads are called; both
        // must be ignored, whatever their argument. The second round swaps the order, so two
        // rounds of overlapping calls make two requests in total.
        m_delay = 150ms;
        auto state = screen();
        state->start();
        state->loadHistory(true);
        state->loadHistory(false);
        QVERIFY(runUntil([&] { return !state->loadingHistory(); }));
        state->loadHistory(false);
        state->loadHistory(true);
        QVERIFY(runUntil([&] { return !state->loadingHistory(); }));
        QCOMPARE(requests(u"/recording-sessions"_s), 2);
    }

    void aPreparedSessionIsPolledOnAGrowingDelay() {
        auto state = screen();
        state->start();
        QVERIFY(runUntil([&] { return !state->loadingHistory(); }));
        state->select(u"s1"_s);
        QCOMPARE(state->playerBody(), u"loading"_s);
        QVERIFY2(runUntil([&] { return state->experience().has_value(); }),
                 qPrintable(state->experienceErrorText()));
        QCOMPARE(state->statusLines(), QStringList{u"Запись обрабатывается…"_s});
        // Each round waits until the next delay has been recorded, then fires that poll. Four
        // polls after the first answer give five delays: 2, 4 and 8 s double, then the wait stays
        // at 15 s instead of going to 16.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(runUntil([&] { return m_delays.size() == std::size_t(i + 1); }));
            // m_poll is emptied before the call because firing leads to a new answer, which stores
            // the next callback in m_poll. Clearing it afterwards could wipe that new callback.
            auto fire = std::exchange(m_poll, nullptr);
            fire();
        }
        QVERIFY(runUntil([&] { return m_delays.size() == 5; }));
        QCOMPARE(m_delays, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 15s, 15s}));
        // Ready: polling stops.
        m_transcriptStatus = u"ready"_s;
        // The timer stub stores the callback in the same call that records the delay, so with five
        // delays seen m_poll is set here.
        std::exchange(m_poll, nullptr)();
        QVERIFY(runUntil([&] { return state->statusLines().isEmpty(); }));
        QVERIFY(m_anna->exchangesIdle());
        drainEvents();
        QCOMPARE(m_delays.size(), std::size_t(5));
        QVERIFY(!m_poll);

        // Opening a session from the list starts again at 2 s.
        m_transcriptStatus = u"pending"_s;
        state->backToHistory();
        state->select(u"s2"_s);
        QVERIFY(runUntil([&] { return m_delays.size() == 6; }));
        QCOMPARE(m_delays.back(), 2000ms);
    }

    void aLateAnswerAfterGoingBackIsDropped() {
        auto state = screen();
        state->start();
        QVERIFY(runUntil([&] { return !state->loadingHistory(); }));
        // Set only after the history has loaded, so that just the transcript answer is slow enough
        // for the step back to overtake it.
        m_delay = 150ms;
        state->select(u"s1"_s);
        QVERIFY(!state->canPop());
        state->backToHistory();
        // The late answer arrives and is dropped.
        QVERIFY(test::waitExchangesIdle(*m_anna->http));
        // These checks mean something only after the answer has arrived; before that they would
        // hold even if a late answer were applied.
        QVERIFY(!state->experience());
        QCOMPARE(state->selectedSessionId(), QString());
        QCOMPARE(state->historyBody(), u"list"_s);
        QVERIFY(!m_poll);
    }

    void aGivenSessionWinsAndSkipsTheHistory() {
        auto state = screen();
        GazeboRecordingSessionSummary given;
        given.id = u"s2"_s;
        // Both a session and an id are given, and they differ on purpose: s2 from the session must
        // win over s1.
        state->setInitialSession(given);
        state->setInitialSessionId(u"s1"_s);
        state->setOpenSummary(true);
        state->start();
        QCOMPARE(state->selectedSessionId(), u"s2"_s);
        QVERIFY(state->showSummary());
        // With no history list beneath the session the page itself may close, unlike a session
        // chosen from the list, where canPop() is false until backToHistory().
        QVERIFY(state->canPop());
        QVERIFY(runUntil([&] { return state->experience().has_value(); }));
        QCOMPARE(state->experience()->sessionId, u"s2"_s);
        QCOMPARE(requests(u"/recording-sessions"_s), 0);
        // The transcript is still pending, so a poll may be armed; disposing has to run its cancel
        // function, or the callback would outlive the screen.
        state->dispose();
        QVERIFY(!m_poll);
    }

    void labelsAndErrorTexts() {
        QCOMPARE(recordingAvailabilityLabel(GazeboRecordingAvailability::expired),
                 u"Срок хранения истёк"_s);
        // Four cases in order: an invalid session has its own text, a known code replaces the
        // server's message, an unknown code lets that message through, and other exceptions get
        // the general text.
        QCOMPARE(recordingLoadErrorText(
                     std::make_exception_ptr(GazebosSessionInvalidException::instance())),
                 u"Сессия истекла. Войдите снова."_s);
        QCOMPARE(recordingLoadErrorText(std::make_exception_ptr(
                     GazebosApiException(u"x"_s, u"recording_not_found"_s))),
                 u"Запись недоступна или была удалена."_s);
        QCOMPARE(recordingLoadErrorText(std::make_exception_ptr(
                     GazebosApiException(u"Сервер вернул неполный ответ"_s, u"other"_s))),
                 u"Сервер вернул неполный ответ"_s);
        QCOMPARE(recordingLoadErrorText(std::make_exception_ptr(std::runtime_error("x"))),
                 u"Не удалось загрузить данные"_s);
        // The instant is built from local time, so the expected label is the same in whatever time
        // zone the test runs.
        const Instant at = fromEpochMillis(
            QDateTime(QDate(2026, 3, 5), QTime(9, 7), Qt::LocalTime).toMSecsSinceEpoch());
        QCOMPARE(recordingDateLabel(at), u"05.03.2026  09:07"_s);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the meta-object code would be missing at link time.
QTEST_MAIN(TestGazeboRecordingHistoryState)
#include "test_gazebo_recording_history_state.moc"
