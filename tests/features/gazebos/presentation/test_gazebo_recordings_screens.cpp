// The recording history page, its summary panel and the group recordings tab
// drawn in both palettes over scripted recording answers.
#include "../call/call_fixture.h"
#include "../gazebo_fixtures.h"
#include "../gazebo_store_fixture.h"
#include "features/gazebos/presentation/gazebo_recording_player.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// The group gazebo belongs to this chat through its chatId field. The two values differ only in
// their last digits, so take care not to swap them.
const QString chatId = u"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e10"_s;
const QString groupId = u"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e01"_s;

// The alias makes the page reachable from C++ as a property of the root item. The tests then set
// the store and ids there.
const QByteArray historyQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Gazebos
Item {
    property alias page: page
    GazeboRecordingHistoryScreen { id: page; anchors.fill: parent }
}
)";

const QByteArray tabQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos
Rectangle {
    property alias tab: tab
    color: Theme.colors.background
    GroupGazeboRecordingsTab { id: tab; anchors.fill: parent }
    RootPagesLayer { anchors.fill: parent; z: 5 }
}
)";

// The call page whose bar opens the recordings over the window.
const QByteArray callQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos
Rectangle {
    property alias screen: screen
    color: Theme.colors.background
    GazeboCallScreen { id: screen; anchors.fill: parent }
    RootPagesLayer { anchors.fill: parent; z: 5 }
}
)";

// Unlike a finished recording with both times, endedAt is null here, so the rows must be drawn
// without an end time.
Json session(const std::string &id, const char *availability, const char *at) {
    return Json{{"id", id},
                {"status", "ended"},
                {"availability", availability},
                {"startedAt", at},
                {"endedAt", nullptr}};
}

// Times are computed as integers but sent as decimal strings, as the experience parser takes them.
Json speech(const std::string &id, const char *member, const char *name, int start, int end) {
    return Json{{"id", id},
                {"recordingId", "r1"},
                {"memberUserId", member},
                {"speakerDisplayName", name},
                {"sessionStartMs", std::to_string(start)},
                {"sessionEndMs", std::to_string(end)}};
}

// Three speakers, two of them with one name, and a long transcript.
Json spokenSession() {
    Json speechSegments = Json::array();
    Json lines = Json::array();
    const char *members[] = {"u-anna", "u-boris", "u-anna-2"};
    const char *names[] = {"Анна", "Борис", "Анна"};
    // Speakers take turns, one segment every 4 s. The last, i = 119, starts at 476000 and ends at
    // 479000, which is the 7:59 that the player tests expect, not the 490000 of the replay's
    // duration.
    for (int i = 0; i < 120; ++i) {
        const int start = i * 4000;
        // Each segment of the second speaker lasts just 40 ms. On a 480 px lane that is about 0.04
        // px, so it can be seen only if the player gives blocks a minimum width.
        const int end = start + (i % 3 == 1 ? 40 : 3000);
        Json segment = speech("sp" + std::to_string(i), members[i % 3], names[i % 3], start, end);
        speechSegments.push_back(segment);
        // The same object becomes the transcript line. The speech list already holds its own copy,
        // so the new id and the text do not reach it.
        segment["id"] = "t" + std::to_string(i);
        segment["text"] = "Реплика номер " + std::to_string(i + 1) + " о плане релиза.";
        lines.push_back(segment);
    }
    return Json{{"sessionId", "s2"},
                {"status", "ready"},
                {"replay",
                 {{"status", "ready"},
                  {"durationMs", "490000"},
                  {"playbackPath", "/v1/recordings/s2/audio"}}},
                {"speechSegments", speechSegments},
                {"segments", lines}};
}

// Plays instantly; positions move only when told.
class InstantMedia final : public RecordingMediaController {
public:
    std::chrono::milliseconds at{0};
    bool isPlaying = false;

    QCoro::Task<void> initialise() override { co_return; }
    std::chrono::milliseconds position() const override { return at; }
    bool playing() const override { return isPlaying; }
    std::optional<QString> errorDescription() const override { return std::nullopt; }
    // The position changes before changed() is emitted, so a listener that reads it in the signal
    // sees the new value.
    QCoro::Task<void> seekTo(std::chrono::milliseconds position) override {
        at = position;
        Q_EMIT changed();
        co_return;
    }
    QCoro::Task<void> play() override {
        isPlaying = true;
        Q_EMIT changed();
        co_return;
    }
    QCoro::Task<void> pause() override {
        isPlaying = false;
        Q_EMIT changed();
        co_return;
    }
};

} // namespace

// Tests load QML into a real window, find items by object name and act on them with mouse events.
// Expected texts and positions come from the answers scripted in init(); a test that needs a
// playback address adds that route itself.
class TestGazeboRecordingsScreens : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<GazeboWorld> m_world;
    // Its store is handed to QML as a plain pointer, so the client has to live longer than the
    // scenes that use it.
    std::unique_ptr<GazeboClient> m_anna;

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_world = std::make_unique<GazeboWorld>();
        m_world->auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна"_s);
        m_anna = std::make_unique<GazeboClient>(*m_world, u"anna@example.org"_s);
        FakeBackend &b = m_world->backend;
        Json group = gazeboJson(groupId, u"Группа"_s);
        // The recordings tab is given only a chat id, so this field is what leads it to the
        // group's gazebo.
        group["chatId"] = toStd(chatId);
        group["recordingEnabled"] = true;
        b.route("GET", u"/v1/gazebos"_s,
                FakeResponse::json(200, Json{{"gazebos", Json::array({group})}}));
        b.route("GET", u"/v1/gazebos/presence"_s,
                FakeResponse::json(200, Json{{"revision", 1},
                                             {"capturedAt", "2025-01-01T00:00:00Z"},
                                             {"gazebos", Json::object()}}));
        // One session for each availability that the list has to draw: pending, ready and expired.
        b.route("GET", u"/v1/gazebos/{id}/recording-sessions"_s,
                FakeResponse::json(200, Json{{"sessions",
                                              {session("s1", "pending", "2026-03-05T09:07:00Z"),
                                               session("s2", "ready", "2026-03-04T16:30:00Z"),
                                               session("s3", "expired", "2026-01-12T08:00:00Z")}},
                                             {"hasMore", false},
                                             {"nextCursor", nullptr}}));
        // Only s2 has speech and a replay to play. The other sessions stay pending, so opening one
        // shows status lines instead of a player.
        b.route("GET", u"/v1/gazebos/{id}/recording-sessions/{session}/transcript"_s,
                [](const RecordedRequest &r) {
                    if (r.params.value(u"session"_s) == u"s2")
                        return FakeResponse::json(200, Json{{"transcript", spokenSession()}});
                    return FakeResponse::json(
                        200, Json{{"transcript",
                                   {{"sessionId", toStd(r.params.value(u"session"_s))},
                                    {"status", "pending"},
                                    {"replay", {{"status", "processing"}}},
                                    {"speechSegments", Json::array()},
                                    {"segments", Json::array()}}}});
                });
        // The summary is ready for whichever session is asked for, so the panel can be opened even
        // on s1, whose transcript is still pending.
        b.route(
            "GET", u"/v1/gazebos/{id}/recording-sessions/{session}/summary"_s,
            [](const RecordedRequest &r) {
                return FakeResponse::json(
                    200,
                    Json{{"summary",
                          {{"sessionId", toStd(r.params.value(u"session"_s))},
                           {"version", 1},
                           {"status", "ready"},
                           {"content",
                            {{"recap", {{"text", "Обсудили план релиза и сроки."}}},
                             {"decisions", Json::array({{{"text", "Выпускаем в пятницу."}},
                                                        {{"text", "Тесты — до среды."}}})},
                             {"openQuestions", Json::array({{{"text", "Кто пишет анонс?"}}})}}}}}});
            });
    }
    // The engine goes first, since its QML objects may still point to the client's store, and the
    // client goes before the world it was built on.
    void cleanup() {
        m_engine.reset();
        m_anna.reset();
        m_world.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // Each visual test has a data function that calls this one, because Qt Test finds a test's
    // rows by its name with _data added.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    // "Записи" in the call page's bar: its tooltip goes with the press that
    // opens the recordings, and the page over the bar keeps it away even
    // when the pointer comes back to where the button lies beneath.
    void recordingsButtonTooltipGoesWithThePage() {
        usePalette(true);
        // The call and the recordings have separate sources: this fixture's controller drives the
        // call page, while the recordings come from the store of m_anna. Both use the same group
        // id.
        CallFixture call;
        call.joinAndConnect(groupId);
        QmlScene scene(*m_engine, callQml, {980, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *screen = scene.root()->property("screen").value<QObject *>();
        screen->setProperty("gazebos", QVariant::fromValue(m_anna->store.get()));
        screen->setProperty("controller", QVariant::fromValue(call.controller.get()));
        QQuickItem *button = nullptr;
        // The single = is meant: the lambda keeps the item it finds and also tests it for null.
        QVERIFY(runUntil([&] { return (button = find(scene, u"gazebo-recordings"_s)); }));
        // The button exists before it can be used; a click sent earlier would open nothing.
        QTRY_VERIFY(button->property("enabledForTaps").toBool());
        // Mouse events take window coordinates, so the centre is mapped from the button's own
        // space.
        const QPoint at = button->mapToScene({button->width() / 2, button->height() / 2}).toPoint();
        QTest::mouseMove(scene.window(), at);
        QObject *tip = nullptr;
        // The tooltip may be created only after the hover, so it is looked up repeatedly and not
        // just once.
        QTRY_VERIFY((tip = tooltipOf(button)));
        // The longer limit leaves room for the delay before a tooltip shows.
        QTRY_VERIFY_WITH_TIMEOUT(tip->property("visible").toBool(), 4000);
        QCOMPARE(tip->property("text").toString(), u"Записи"_s);

        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, at);
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-recording-history-page"_s); }));
        // Checked at once, without a retry: the tooltip must already be gone when the page
        // appears, not fade out some time later.
        QVERIFY(!tip->property("visible").toBool());
        // Moving away and back makes a new pointer entry at the button's place; staying still
        // would not test whether the page above blocks the hover.
        QTest::mouseMove(scene.window(), at + QPoint(0, 200));
        QTest::mouseMove(scene.window(), at);
        // Absence can be checked only after a tooltip has had time to appear, hence a fixed wait
        // instead of a condition.
        QTest::qWait(2500);
        QVERIFY(!tip->property("visible").toBool());
        // The page opened over the button in the middle of a click; a press left hanging would
        // keep the button drawn as pressed.
        QVERIFY(!button->property("pressed").toBool());
        saveScreenshot(*scene.window(), u"gazebo_recordings_over_call"_s);
    }

    void historyPage_data() { palettes_data(); }
    void historyPage() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, historyQml, {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *page = scene.root()->property("page").value<QObject *>();
        page->setProperty("store", QVariant::fromValue(m_anna->store.get()));
        page->setProperty("gazeboId", groupId);
        // The state object belongs to the page and is reached through its property. It is started
        // by name, so the test needs no C++ type for it.
        QObject *state = page->property("historyState").value<QObject *>();
        QMetaObject::invokeMethod(state, "start");
        QVERIFY(runUntil([&] { return find(scene, u"recording-session-s2"_s); }));
        // A screenshot taken during an animation would differ from run to run, so the window has
        // to come to rest first.
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_recording_history"_s + suffix(dark));
        // Rows are divided; none under the last one.
        QVERIFY(find(scene, u"recording-session-divider"_s));

        // s1 is pending, so its page has status lines to show.
        click(scene, u"recording-session-s1"_s);
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-recording-status-lines"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_recording_session"_s + suffix(dark));

        click(scene, u"recording-segment-summary"_s);
        QVERIFY(runUntil([&] { return find(scene, u"recording-summary-panel"_s); }));
        // The panel appears before its content does. The message item going away is the sign that
        // the summary has been answered and drawn.
        QVERIFY(runUntil([&] { return !find(scene, u"recording-summary-message"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_recording_summary"_s + suffix(dark));

        // From a session opened from the list, back returns to the list.
        click(scene, u"gazebo-recording-history-back"_s);
        // Finding s3 again proves that the list is back, since no session page shows that row.
        QVERIFY(runUntil([&] { return find(scene, u"recording-session-s3"_s); }));
    }

    // The player of a spoken session: one lane per member id, a short
    // segment still drawn, the transcript made lazily; a playback address
    // that fails shows the failure line and leaves the button usable.
    void playerPage_data() { palettes_data(); }
    void playerPage() {
        QFETCH(bool, dark);
        usePalette(dark);
        // The transcript still loads; only the request for a playback address fails. The error
        // therefore has to wait for the press on the toggle.
        m_world->backend.route(
            "GET", u"/v1/gazebos/{id}/recording-sessions/{session}/replay/playback"_s,
            FakeResponse::error(404, u"recording_not_found"_s, u"Запись недоступна"_s));
        QmlScene scene(*m_engine, historyQml, {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *page = scene.root()->property("page").value<QObject *>();
        // Set before the store and the gazebo id, so the session is already chosen by the time the
        // page has what it needs to load.
        page->setProperty("initialSessionId", u"s2"_s);
        page->setProperty("store", QVariant::fromValue(m_anna->store.get()));
        page->setProperty("gazeboId", groupId);
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-recording-player"_s); }));
        QVERIFY(runUntil([&] { return find(scene, u"transcript-segment-t0"_s); }));

        // Three lanes for two names: the lanes are told apart by member id. The id is also the
        // failure message, so a failed run tells which lane is missing.
        for (const char *lane : {"u-anna", "u-boris", "u-anna-2"})
            QVERIFY2(find(scene, u"speaker-lane-"_s + QLatin1String(lane)), lane);
        QVERIFY(find(scene, u"recording-playhead"_s));
        // The total is the end of speech, 479000 ms: 479 s is 7 minutes and 59 seconds.
        QCOMPARE(find(scene, u"recording-replay-time"_s)->property("text").toString(),
                 u"0:00 / 7:59"_s);
        // Only the rows in view exist.
        QVERIFY(
            !scene.window()->contentItem()->findChild<QQuickItem *>(u"transcript-segment-t119"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_recording_player"_s + suffix(dark));

        click(scene, u"recording-replay-toggle"_s);
        QVERIFY(runUntil([&] { return find(scene, u"recording-replay-error"_s); }));
        // The failure must not disable the toggle, as pressing it again is how the user retries.
        QVERIFY(find(scene, u"recording-replay-toggle"_s)->property("enabledForTaps").toBool());
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_recording_player_failed"_s + suffix(dark));
    }

    // A tap on a transcript row plays from its start: the row turns bold and
    // the playheads and the time follow; a tap on a lane's block plays from
    // that block.
    void playerTaps_data() { palettes_data(); }
    void playerTaps() {
        QFETCH(bool, dark);
        usePalette(dark);
        // The address only has to be well formed and far from expiry, since the media factory
        // below ignores it and opens nothing.
        m_world->backend.route(
            "GET", u"/v1/gazebos/{id}/recording-sessions/{session}/replay/playback"_s,
            FakeResponse::json(200, Json{{"playback",
                                          {{"url", "https://127.0.0.1/r.wav"},
                                           {"expiresAt", "2099-01-01T00:00:00Z"}}}}));
        QmlScene scene(*m_engine, historyQml, {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *page = scene.root()->property("page").value<QObject *>();
        page->setProperty("initialSessionId", u"s2"_s);
        page->setProperty("store", QVariant::fromValue(m_anna->store.get()));
        page->setProperty("gazeboId", groupId);
        QVERIFY(runUntil([&] { return find(scene, u"transcript-segment-t2"_s); }));
        // The model is taken from the drawn player so that its media factory can be replaced. This
        // has to happen before the first tap, because the media is made when playback first
        // starts.
        auto *model = find(scene, u"gazebo-recording-player"_s)
                          ->property("model")
                          .value<GazeboRecordingPlayerModel *>();
        QVERIFY(model);
        // The player owns the media; this pointer turns null if the player destroys it, where a
        // raw pointer would dangle.
        QPointer<InstantMedia> media;
        model->setMediaFactory([&](QUrl) {
            auto made = std::make_unique<InstantMedia>();
            media = made.get();
            return made;
        });

        click(scene, u"transcript-segment-t2"_s);
        // The null check comes first because the media does not exist until the tap has fetched an
        // address.
        QVERIFY(runUntil([&] { return media && media->isPlaying; }));
        // Line t2 starts at 2 * 4000 ms.
        QCOMPARE(media->at, 8000ms);
        QVERIFY(find(scene, u"transcript-segment-t2"_s)->property("active").toBool());
        QVERIFY(!find(scene, u"transcript-segment-t0"_s)->property("active").toBool());
        QCOMPARE(find(scene, u"recording-replay-time"_s)->property("text").toString(),
                 u"0:08 / 7:59"_s);
        QQuickItem *playhead = find(scene, u"recording-playhead"_s);
        const double laneWidth = playhead->parentItem()->width();
        // The playhead is placed in proportion to the speech length: on a 400 px lane, 8000 of
        // 479000 ms is about 6.7 px. One pixel of tolerance allows for rounding.
        QVERIFY(std::abs(playhead->x() - 8000.0 / 479000 * laneWidth) < 1);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_recording_player_playing"_s + suffix(dark));

        // The first block of Анна's lane starts at 0.
        QQuickItem *lane = playhead->parentItem();
        // The first block is narrow: 3000 of 479000 ms is about 2.5 px on a 400 px lane. A click 1
        // px from the left edge still lands inside it, while one a few pixels further would hit
        // empty lane.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          lane->mapToScene(QPointF(1, lane->height() / 2)).toPoint());
        QVERIFY(runUntil([&] { return media->at == 0ms; }));
        QVERIFY(runUntil(
            [&] { return find(scene, u"transcript-segment-t0"_s)->property("active").toBool(); }));
    }

    void groupTab_data() { palettes_data(); }
    void groupTab() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, tabQml, {420, 520});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *tab = scene.root()->property("tab").value<QObject *>();
        // Management rights are given first, as the recording toggle checked below is meant for
        // someone who can manage the group.
        tab->setProperty("canManage", true);
        tab->setProperty("chatId", chatId);
        tab->setProperty("store", QVariant::fromValue(m_anna->store.get()));
        QVERIFY(runUntil([&] { return find(scene, u"group-recording-s2"_s); }));
        QVERIFY(find(scene, u"group-gazebo-recording-toggle"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"group_gazebo_recordings"_s + suffix(dark));

        // A row opens the history page directly on that session.
        click(scene, u"group-recording-s2"_s);
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-recording-history-page"_s); }));
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-recording-status-lines"_s); }));
        // This page was opened directly on a session, so back closes it. In historyPage, where the
        // session came from the list, the same button returns to the list.
        click(scene, u"gazebo-recording-history-back"_s);
        QVERIFY(runUntil([&] { return !find(scene, u"gazebo-recording-history-page"_s); }));
        // Whatever the release under the closed page started has ended.
        QObject *state = tab->property("tabState").value<QObject *>();
        // The switch is disabled while a change of it is under way, so its being enabled again
        // shows that such a change is over.
        QVERIFY(runUntil([&] { return state->property("switchEnabled").toBool(); }));
        // No request may still be running when the scene and the client are torn down.
        QVERIFY(m_anna->exchangesIdle());
        QVERIFY(test::waitSettled(*scene.window()));
    }
};

QTEST_MAIN(TestGazeboRecordingsScreens)
#include "test_gazebo_recordings_screens.moc"
