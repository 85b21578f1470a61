// The recording summary panel's sections, messages and re-polling over a
// scripted summary endpoint.
#include "../gazebo_store_fixture.h"
#include "features/gazebos/presentation/recording_summary_panel_state.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// The version is a Json, not an int, so a caller can pass any JSON value as the version.
Json summaryOf(Json version, const char *status, Json content = Json::object()) {
    return Json{{"sessionId", "s1"},
                {"version", std::move(version)},
                {"status", status},
                {"content", std::move(content)}};
}

} // namespace

// The panel's timer is replaced by two members: m_delays notes each wait asked for and m_repoll
// holds the callback, which a test fires by hand. No test has to sit through a real delay, and the
// number of polls scheduled can be counted exactly.
class TestRecordingSummaryPanelState : public QObject {
    Q_OBJECT

    std::unique_ptr<GazeboWorld> m_world;
    std::unique_ptr<GazeboClient> m_anna;
    QString m_hall;
    Json m_answer;
    int m_status = 200;
    // Grows with each timer started and is not shortened by a cancel, so its size counts the polls
    // scheduled in a test.
    std::vector<std::chrono::milliseconds> m_delays;
    // Empty when no poll is waiting: before the first one, after a cancel, and once a test has
    // taken it out to fire.
    std::function<void()> m_repoll;

    std::unique_ptr<RecordingSummaryPanelState> panel() {
        auto state = std::make_unique<RecordingSummaryPanelState>();
        // Set before the store and the ids, so that a load they start already finds the scripted
        // timer. The function handed back is the cancel.
        state->setStartTimer([this](std::chrono::milliseconds delay, std::function<void()> fire) {
            m_delays.push_back(delay);
            m_repoll = std::move(fire);
            return std::function<void()>([this] { m_repoll = nullptr; });
        });
        state->setStore(m_anna->store.get());
        state->setGazeboId(m_hall);
        state->setSessionId(u"s1"_s);
        return state;
    }

private Q_SLOTS:
    // m_answer is not reset here; a test that builds a panel sets it first.
    void init() {
        m_world = std::make_unique<GazeboWorld>();
        m_world->auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна"_s);
        m_hall = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Холл"_s, 1, true);
        m_anna = std::make_unique<GazeboClient>(*m_world, u"anna@example.org"_s);
        m_delays.clear();
        m_repoll = nullptr;
        m_status = 200;
        m_world->backend.route("GET", u"/v1/gazebos/{id}/recording-sessions/{session}/summary"_s,
                               [this](const RecordedRequest &) {
                                   // Any status but 200 leaves m_answer out and sends an error
                                   // instead.
                                   return m_status == 200
                                              ? FakeResponse::json(200, Json{{"summary", m_answer}})
                                              : FakeResponse::error(
                                                    m_status, u"recording_not_found"_s, u"нет"_s);
                               });
    }
    void cleanup() {
        m_anna.reset();
        m_world.reset();
    }

    void sectionsAndMessages_data() {
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("message");
        const QString unavailable = u"Итоги этой записи пока недоступны."_s;
        QTest::newRow("pending") << QByteArray(R"({"version":1,"status":"pending"})")
                                 << QStringList() << u"Итоги готовятся…"_s;
        QTest::newRow("empty") << QByteArray(R"({"version":1,"status":"empty"})") << QStringList()
                               << u"В этой записи нет речи для итогов."_s;
        QTest::newRow("failed") << QByteArray(R"({"version":1,"status":"failed"})") << QStringList()
                                << u"Не удалось подготовить итоги записи."_s;
        // The recap has a usable text, yet version 2 must show none of it.
        QTest::newRow("other version")
            << QByteArray(R"({"version":2,"status":"ready","content":{"recap":{"text":"x"}}})")
            << QStringList() << unavailable;
        // An empty list and a text of blanks alone both count as nothing to show, so no title may
        // appear without content.
        QTest::newRow("ready without texts")
            << QByteArray(
                   R"({"version":1,"status":"ready","content":{"recap":[],"decisions":[{"text":"  "}]}})")
            << QStringList() << unavailable;
        // Of the four open questions only "Кто?" has a string text; the bare string, the number
        // and the entry without text are dropped. A recap given as a single object counts like a
        // list of one. The titles follow the panel's order, not the JSON's, where the questions
        // come first.
        QTest::newRow("odd sections")
            << QByteArray(R"({"version":1,"status":"ready","content":{)"
                          R"("openQuestions":[{"text":"Кто?"},"строка",{"text":5},{"x":1}],)"
                          R"("recap":{"text":" Итог "}}})")
            << QStringList{u"Краткое резюме"_s, u"Открытые вопросы"_s} << unavailable;
    }
    void sectionsAndMessages() {
        QFETCH(QByteArray, summary);
        QFETCH(QStringList, titles);
        QFETCH(QString, message);
        const Json json = Json::parse(summary.toStdString());
        QStringList shown;
        for (const auto &section : recordingSummarySections(json))
            shown << section.title;
        QCOMPARE(shown, titles);
        // Rows with titles skip the message and compare the first section's texts with " Итог ",
        // blanks kept. A new row with titles must begin with that same recap or this line needs
        // changing.
        if (titles.isEmpty())
            QCOMPARE(recordingSummaryStatusText(json), message);
        else
            QCOMPARE(recordingSummarySections(json).front().texts, QStringList{u" Итог "_s});
    }

    void repollsOnlyWhilePending() {
        m_answer = summaryOf(1, "pending");
        auto state = panel();
        // Already loading before any event has run: setting the ids is enough to start.
        QVERIFY(state->loading());
        QVERIFY(runUntil([&] { return !state->loading(); }));
        QCOMPARE(state->message(), u"Итоги готовятся…"_s);
        QCOMPARE(m_delays, std::vector<std::chrono::milliseconds>{15s});
        // The callback is moved out before it runs. Its reload may store the next one in m_repoll,
        // which would otherwise replace the function being called, and a test could not tell a new
        // poll from the old.
        std::exchange(m_repoll, nullptr)();
        // The answer is still pending, so the reload must ask for a second wait.
        QVERIFY(runUntil([&] { return m_delays.size() == 2; }));

        m_answer = summaryOf(1, "ready", Json{{"decisions", Json::array({{{"text", "Да"}}})}});
        std::exchange(m_repoll, nullptr)();
        QVERIFY(runUntil([&] { return !state->sections().empty(); }));
        QCOMPARE(state->sections().front().title, u"Решения"_s);
        // Outstanding work is finished before the count is read, so a third timer started late
        // would show. A ready summary must leave it at 2.
        QVERIFY(m_anna->exchangesIdle());
        drainEvents();
        QCOMPARE(m_delays.size(), std::size_t(2));

        // The store's update signal reloads; a failure replaces the sections.
        m_status = 404;
        // The ids match the panel's own, and the 404 is scripted first because the signal sets off
        // the request.
        Q_EMIT m_anna->store->recordingSummarySignal(m_hall, u"s1"_s, false);
        QVERIFY(runUntil([&] { return state->errorText().has_value() && !state->loading(); }));
        QVERIFY(state->sections().empty());
        QCOMPARE(state->message(), u"Запись недоступна или была удалена."_s);
        // A failed load schedules no further poll either.
        QCOMPARE(m_delays.size(), std::size_t(2));
    }

    // The status alone does not decide on polling: "pending" under version 2 gives the unavailable
    // message and no timer, where version 1 would wait 15 s and ask again.
    void anotherVersionIsNotPolled() {
        m_answer = summaryOf(2, "pending");
        auto state = panel();
        QVERIFY(runUntil([&] { return !state->loading(); }));
        QCOMPARE(state->message(), u"Итоги этой записи пока недоступны."_s);
        QVERIFY(m_delays.empty());
        state->dispose();
    }
};

QTEST_MAIN(TestRecordingSummaryPanelState)
#include "test_recording_summary_panel_state.moc"
