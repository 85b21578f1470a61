// What the fake backend serves for the demo, read through the real store:
// presence that follows the media rooms, a long recording history across
// pages, a new session's transcript and summary turning ready on their own,
// the summary's live notice and playback addresses.
#include "fakes/recording_audio.h"
#include "features/gazebos/presentation/gazebo_recording_history_state.h"
#include "features/gazebos/presentation/gazebo_recording_player.h"
#include "gazebo_store_fixture.h"
#include "support/events_drained.h"
#include "support/manual_clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

FakeGazebosSettings quickProcessing() {
    FakeGazebosSettings settings;
    settings.processingTime = 1s;
    settings.playbackAddress = [](const QString &sessionId) {
        return std::pair(u"https://127.0.0.1:1/recordings/"_s + sessionId + u".wav"_s,
                         systemNow() + 10min);
    };
    return settings;
}

class FakeMedia final : public RecordingMediaController {
public:
    std::chrono::milliseconds at{0};
    bool isPlaying = false;

    QCoro::Task<void> initialise() override { co_return; }
    std::chrono::milliseconds position() const override { return at; }
    bool playing() const override { return isPlaying; }
    std::optional<QString> errorDescription() const override { return std::nullopt; }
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

std::string statusOf(const std::optional<Json> &summary) {
    return summary ? summary->value("status", std::string()) : std::string();
}

} // namespace

class TestGazeboDemoBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<GazeboWorld> m_world;
    QString m_room;

    GazeboWorld &world() { return *m_world; }
    void makeWorld(Clock clock) {
        m_world.reset();
        m_world = std::make_unique<GazeboWorld>(quickProcessing(), std::move(clock));
        m_world->auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна"_s);
        m_world->auth.addDemoAccount(u"boris@example.org"_s, u"pw"_s, u"Борис"_s);
        m_room = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Переговорная"_s, 0, true);
        m_world->gazebos.addRecordedSessions(m_room, 55, systemNow(), true);
    }

private Q_SLOTS:
    void init() { makeWorld(systemClock()); }
    void cleanup() { m_world.reset(); }

    // 55 sessions come in two pages whose second repeats one of the first;
    // the history shows each once and then asks for no further page.
    void aLongHistoryShowsEachSessionOnce() {
        GazeboClient anna(world(), u"anna@example.org"_s);
        QVERIFY(anna.goLive());
        const auto first = awaitTask(anna.store->recordingSessions(m_room, std::nullopt));
        QCOMPARE(first.sessions.size(), std::size_t(50));
        QVERIFY(first.hasMore);
        const auto second = awaitTask(anna.store->recordingSessions(m_room, first.nextCursor));
        QCOMPARE(second.sessions.front().id, first.sessions.back().id);
        QVERIFY(!second.hasMore);

        GazeboRecordingHistoryScreenState history;
        history.setStore(anna.store.get());
        history.setGazeboId(m_room);
        history.start();
        QVERIFY(
            runUntil([&] { return history.sessions().size() == 50 && !history.loadingHistory(); }));
        history.scrolled(0);
        QVERIFY(
            runUntil([&] { return history.sessions().size() == 55 && !history.loadingHistory(); }));
        QVERIFY(!history.cursor());
        QSet<QString> ids;
        for (const auto &s : history.sessions())
            ids.insert(s.id);
        QCOMPARE(ids.size(), 55);
        history.dispose();
    }

    // The newest session is still being processed: its transcript and
    // summary are pending at first and ready once the processing time has
    // passed; the summary's readiness is announced live. Older sessions are
    // ready at once, and every session hands out an https playback address.
    void aNewSessionTurnsReady() {
        GazeboClient anna(world(), u"anna@example.org"_s);
        QVERIFY(anna.goLive());
        const auto page = awaitTask(anna.store->recordingSessions(m_room, std::nullopt));
        const QString newest = page.sessions.front().id;
        const QString older = page.sessions.back().id;

        const auto ready = awaitTask(anna.store->recordingExperience(m_room, older));
        QCOMPARE(ready.status, RecordingTranscriptStatus::ready);
        QCOMPARE(ready.replay.status, RecordingReplayStatus::ready);
        QCOMPARE(ready.speechSegments.size(), std::size_t(4));
        QCOMPARE(ready.speechEndMs(), u"16000"_s);
        QCOMPARE(ready.segments.front().speakerDisplayName, u"Анна"_s);
        QCOMPARE(ready.segments.at(1).speakerDisplayName, u"Борис"_s);
        const auto summary = awaitTask(anna.store->recordingSummary(m_room, older));
        QVERIFY(summary);
        QCOMPARE(statusOf(summary), "ready");

        QCOMPARE(awaitTask(anna.store->recordingExperience(m_room, newest)).status,
                 RecordingTranscriptStatus::pending);
        int notices = 0;
        anna.store->onRecordingSummaryUpdates(m_room, newest, this, [&] { ++notices; });
        QCOMPARE(statusOf(awaitTask(anna.store->recordingSummary(m_room, newest))), "pending");
        QVERIFY(runUntil([&] { return notices > 0; }, 5s));
        QCOMPARE(statusOf(awaitTask(anna.store->recordingSummary(m_room, newest))), "ready");
        QCOMPARE(awaitTask(anna.store->recordingExperience(m_room, newest)).status,
                 RecordingTranscriptStatus::ready);

        const QUrl url = awaitTask(anna.store->recordingReplayUrl(m_room, newest));
        QCOMPARE(url.scheme(), u"https"_s);
        QVERIFY(url.path().endsWith(newest + u".wav"_s));
    }

    // The player of a session still being processed: nothing to play at
    // first; the poll that brings the ready transcript keeps the same player,
    // which then plays from a fresh address; a later poll keeps its media.
    void thePlayerFollowsTheSessionTurningReady() {
        // The server's processing takes its time on a clock the test moves.
        test::ManualClock clock(systemNow());
        makeWorld(clock.clock());
        GazeboClient anna(world(), u"anna@example.org"_s);
        QVERIFY(anna.goLive());
        const auto page = awaitTask(anna.store->recordingSessions(m_room, std::nullopt));
        const QString newest = page.sessions.front().id;

        std::vector<std::function<void()>> polls;
        GazeboRecordingHistoryScreenState history;
        history.setStartTimer([&](std::chrono::milliseconds, std::function<void()> fire) {
            polls.push_back(std::move(fire));
            return std::function<void()>([] {});
        });
        history.setInitialSessionId(newest);
        history.setStore(anna.store.get());
        history.setGazeboId(m_room);
        history.start();

        QList<QUrl> addresses;
        QPointer<FakeMedia> media;
        GazeboRecordingPlayerModel player;
        player.setMediaFactory([&](QUrl url) {
            addresses << url;
            auto made = std::make_unique<FakeMedia>();
            media = made.get();
            return made;
        });
        player.setHistory(&history);
        player.componentComplete();
        QVERIFY(runUntil([&] { return player.state() != nullptr; }));
        GazeboRecordingPlayerState *made = player.state();
        QVERIFY(!player.available());
        QCOMPARE(player.laneCount(), 0);
        player.toggle();
        QVERIFY(anna.exchangesIdle());
        QVERIFY(addresses.isEmpty());

        clock.advance(1100ms);
        QVERIFY(runUntil([&] { return !polls.empty(); }));
        polls.back()();
        QVERIFY(runUntil([&] { return player.available(); }));
        QCOMPARE(player.state(), made);
        QCOMPARE(player.laneCount(), 2);
        QCOMPARE(player.transcript()->rowCount(), 4);
        QCOMPARE(player.timeText(), u"0:00 / 0:16"_s);

        // A tap on Борис's block plays from its start.
        const double width = 320;
        const int block = player.segmentAt(1, 4500.0 / 16000 * width + 1, width);
        QCOMPARE(block, 0);
        player.seek(player.segmentStart(1, block));
        QVERIFY(runUntil([&] { return player.playing(); }));
        QCOMPARE(addresses.size(), 1);
        QCOMPARE(addresses.front().scheme(), u"https"_s);
        QCOMPARE(player.position(), 4500.0);
        QCOMPARE(player.activeRow(), 1);
        QCOMPARE(player.timeText(), u"0:04 / 0:16"_s);

        history.retryExperience();
        QVERIFY(anna.exchangesIdle());
        test::drainEvents();
        QCOMPARE(player.state(), made);
        QVERIFY(media);
        QCOMPARE(addresses.size(), 1);
        history.dispose();
    }

    // Following the media server, a ticket seats nobody: the people
    // connected to the media room are the ones inside, under their names.
    void presenceFollowsTheMediaRoom() {
        m_world->gazebos.setPresenceFromMedia(true);
        GazeboClient anna(world(), u"anna@example.org"_s);
        GazeboClient boris(world(), u"boris@example.org"_s);
        QVERIFY(anna.goLive());
        const QString lounge = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Лаунж"_s, 1);
        (void)awaitTask(boris.api->ticket(lounge, boris.token));
        QVERIFY(anna.eventsDelivered(m_world->hub));
        QVERIFY(anna.store->activityFor(lounge).empty());

        m_world->gazebos.followMediaRoom(lounge, {{boris.userId, boris.userId}});
        QVERIFY(runUntil([&] { return anna.store->activityFor(lounge).size() == 1; }));
        QCOMPARE(anna.store->activityFor(lounge).front().displayName,
                 std::optional<QString>(u"Борис"_s));
        // Switching rooms, one may be in both until the old connection ends.
        m_world->gazebos.followMediaRoom(m_room, {{boris.userId, boris.userId}});
        QVERIFY(runUntil([&] { return anna.store->activityFor(m_room).size() == 1; }));
        QCOMPARE(anna.store->activityFor(lounge).size(), std::size_t(1));
        m_world->gazebos.followMediaRoom(lounge, {});
        QVERIFY(runUntil([&] { return anna.store->activityFor(lounge).empty(); }));
        QCOMPARE(anna.store->activityFor(m_room).size(), std::size_t(1));
    }

    // The sound runs past the end of speech, so that the player's stop there
    // shows.
    void theSoundRunsOnPastTheSpeech() {
        const QByteArray wav = FakeGazebosBackend::sessionAudio();
        QVERIFY(wav.startsWith("RIFF"));
        // 20 s of 16 kHz 16-bit mono after a 44-byte header.
        QCOMPARE(wav.size(), 44 + 20 * 16000 * 2);
    }
};

QTEST_MAIN(TestGazeboDemoBackend)
#include "test_gazebo_demo_backend.moc"
