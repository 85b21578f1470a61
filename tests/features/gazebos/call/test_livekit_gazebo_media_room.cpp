/*
 * Runs LiveKitGazeboMediaRoom over a ScriptedLiveKitClient, whose gates, planned failures and log
 * let a test halt the room in the middle of a step and see what it asked for. makeRoom joins the
 * two and puts a spy on the room's events signal. A test then calls the room, changes the client's
 * fields or opens a gate, and reads the result from participants, events and running captures. A
 * gate has to be closed before the call that is to wait at it. ScriptedScreenCast plays the
 * desktop's chooser for the screen sharing tests.
 */
#include "features/gazebos/call/livekit_gazebo_media_room.h"

#include "core/errors.h"
#include "features/gazebos/call/scripted_livekit_client.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
struct Room {
    // Owned by the room, so it is valid only while the room lives. dispose() does not free it:
    // tests still read its log afterwards.
    ScriptedLiveKitClient *client;
    std::shared_ptr<LiveKitGazeboMediaRoom> room;
    std::unique_ptr<QSignalSpy> events;
};

// A desktop chooser the test answers: a cast, a cancel or a failure.
class ScriptedScreenCast final : public ScreenCastSource {
public:
    // Counts its own destruction, so a test can tell when the last holder has let go of the cast.
    class Cast final : public ScreenCastStream {
    public:
        explicit Cast(int *released)
            : m_released(released) {}
        ~Cast() override { ++*m_released; }
        int pipeWireFd() const override { return 3; }
        // The tests look for this number in the client's log as "cast node 57", which shows that
        // this cast is the one captured.
        quint32 nodeId() const override { return 57; }
        // The desktop's own "stop sharing" control.
        void endByDesktop() { endedByDesktop(); }

    private:
        // Points at the counter inside the ScriptedScreenCast, which therefore has to outlive its
        // casts.
        int *m_released;
    };

    QCoro::Task<std::shared_ptr<ScreenCastStream>> start(quint32 kinds) override {
        // Noted before the gate, so the request can be seen while the chooser is still open.
        asked.push_back(kinds);
        co_await gate;
        // Looked at only after the gate, so a failure too arrives as the chooser's answer and not
        // at the moment of asking.
        if (failure)
            std::rethrow_exception(failure);
        auto cast = std::make_shared<Cast>(&released);
        last = cast;
        co_return cast;
    }

    std::vector<quint32> asked;
    // Weak on purpose: a strong pointer here would keep the cast alive, and released would no
    // longer show when the room lets go.
    std::weak_ptr<Cast> last;
    ScriptedGate gate;
    std::exception_ptr failure;
    int released = 0;
};

// Builds a room over a scripted client, connected unless told otherwise. Without a screenCast the
// room has no desktop chooser to ask.
Room makeRoom(bool connected = true, std::shared_ptr<ScreenCastSource> screenCast = nullptr) {
    auto client = std::make_unique<ScriptedLiveKitClient>();
    // Taken before the client is moved into the room, as the unique_ptr is empty afterwards.
    auto *raw = client.get();
    auto room = std::make_shared<LiveKitGazeboMediaRoom>(std::move(client), systemClock(),
                                                         std::move(screenCast));
    // The spy is in place before connect, so events sent while connecting are recorded too. Tests
    // that count events clear it first.
    auto spy = std::make_unique<QSignalSpy>(room.get(), &GazeboMediaRoom::events);
    if (connected)
        awaitTask(room->connect(QStringLiteral("ws://127.0.0.1:8788"), QStringLiteral("t")));
    return {raw, room, std::move(spy)};
}

QList<GazeboMediaEventKind> kinds(const QSignalSpy &spy) {
    QList<GazeboMediaEventKind> list;
    for (const auto &args : spy)
        list.append(args.at(0).value<GazeboMediaEvent>().kind);
    return list;
}

// Makes a remote participant whose publications have a fixed order that the tests index into: 0 is
// the microphone, 1 the screen share if there is one. The sids come from the identity, so "amy"
// gets "amy-a" and "amy-v".
LiveKitParticipant remote(QString identity, QString name, bool shares, bool speaking = false) {
    LiveKitParticipant p{std::move(identity), std::move(name), speaking, {}};
    LiveKitTrackPublication audio;
    // Reads p.identity because the parameter itself has been moved from.
    audio.sid = p.identity + QStringLiteral("-a");
    audio.kind = LiveKitTrackKind::audio;
    audio.source = LiveKitTrackSource::microphone;
    p.publications.push_back(audio);
    if (shares) {
        LiveKitTrackPublication video;
        video.sid = p.identity + QStringLiteral("-v");
        video.kind = LiveKitTrackKind::video;
        video.source = LiveKitTrackSource::screenShare;
        video.videoTrack = std::make_shared<ScriptedVideo>();
        p.publications.push_back(video);
    }
    return p;
}

// Gives the message of an expected failure of type E, or "no failure" if the task completes. An
// exception of another type is not caught here and goes on to the test.
template<typename E> QString failureOf(QCoro::Task<void> task) {
    try {
        awaitTask(std::move(task));
    } catch (const E &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("no failure");
}
} // namespace

class TestLiveKitGazeboMediaRoom : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An expired ticket needs all of these at once: status 401, the notAllowed reason, and a
    // message with a token word and an expiry word near each other on one line. The rows that
    // expect false each break one of these conditions.
    void expiredTicketAdmission_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("notAllowed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("expired");
        QTest::newRow("401 token is expired") << 401 << true << u"token is expired"_s << true;
        QTest::newRow("either order, any case") << 401 << true << u"Expired JWT given"_s << true;
        // With its two spaces the gap is 72 characters, within the limit of 80; the next row has
        // 92.
        QTest::newRow("expiry far apart")
            << 401 << true << u"token "_s + QString(70, u'x') + u" expiry"_s << true;
        QTest::newRow("more than 80 apart")
            << 401 << true << u"token "_s + QString(90, u'x') + u" expired"_s << false;
        QTest::newRow("not on one line") << 401 << true << u"token\nexpired"_s << false;
        QTest::newRow("403") << 403 << true << u"token is expired"_s << false;
        QTest::newRow("names neither token nor jwt")
            << 401 << true << u"session expired"_s << false;
        QTest::newRow("not the not-allowed reason")
            << 401 << false << u"token is expired"_s << false;
        // Both words occur here only as parts of longer ones, "tokens" and "unexpired".
        QTest::newRow("word boundaries") << 401 << true << u"tokens unexpired"_s << false;
    }
    void expiredTicketAdmission() {
        QFETCH(int, status);
        QFETCH(bool, notAllowed);
        QFETCH(QString, message);
        QFETCH(bool, expired);
        const auto reason = notAllowed ? LiveKitConnectionReason::notAllowed
                                       : LiveKitConnectionReason::internalError;
        QCOMPARE(LiveKitGazeboMediaRoom::isExpiredTicketAdmission(status, reason, message),
                 expired);
    }

    // A refused connect is turned into GazeboExpiredTicketAdmission only if it passes the expiry
    // check; other refusals reach the caller as they are. Either way the room has used up its one
    // connect.
    void connectMapsRefusalsAndRunsOnce() {
        auto [client, room, events] = makeRoom(false);
        client->connectFailure = std::make_exception_ptr(LiveKitConnectionException(
            "could not establish signal connection: token is expired (exp)",
            LiveKitConnectionReason::notAllowed, 401));
        QVERIFY_THROWS_EXCEPTION(
            GazeboExpiredTicketAdmission,
            awaitTask(room->connect(QStringLiteral("u"), QStringLiteral("t"))));
        // The failed attempt counts: a second connect on the same room is refused, so trying again
        // takes a new room.
        QCOMPARE(failureOf<StateError>(room->connect(QStringLiteral("u"), QStringLiteral("t"))),
                 QStringLiteral("LiveKit room is already connected"));

        auto other = makeRoom(false);
        // The text speaks of expiry, but the status is 403 and not 401, so the client's own
        // exception comes through.
        other.client->connectFailure = std::make_exception_ptr(LiveKitConnectionException(
            "token is expired", LiveKitConnectionReason::notAllowed, 403));
        QCOMPARE(failureOf<LiveKitConnectionException>(
                     other.room->connect(QStringLiteral("u"), QStringLiteral("t"))),
                 QStringLiteral("token is expired"));

        // Events are subscribed once and stop with dispose.
        Q_EMIT client->roomEvent({LiveKitRoomEventKind::reconnecting, {}});
        Q_EMIT client->roomEvent(
            {LiveKitRoomEventKind::disconnected, QStringLiteral("roomDeleted")});
        QCOMPARE(kinds(*events),
                 (QList{GazeboMediaEventKind::reconnecting, GazeboMediaEventKind::disconnected}));
        QCOMPARE(events->at(1).at(0).value<GazeboMediaEvent>().reason,
                 QStringLiteral("roomDeleted"));
        awaitTask(room->dispose());
        // The second dispose must do nothing, so the client's log holds a single "dispose" below.
        awaitTask(room->dispose());
        Q_EMIT client->roomEvent({LiveKitRoomEventKind::participantConnected, {}});
        QCOMPARE(events->size(), 2);
        QCOMPARE(client->log.count(QStringLiteral("dispose")), 1);
        QCOMPARE(failureOf<StateError>(room->connect(QStringLiteral("u"), QStringLiteral("t"))),
                 QStringLiteral("LiveKit room is disposed"));
        QCOMPARE(failureOf<StateError>(
                     room->prepareConnection(QStringLiteral("u"), QStringLiteral("t"))),
                 QStringLiteral("LiveKit room is disposed"));
    }

    // Both calls pass the point where a track is made before either can publish, so two tracks
    // exist for a moment. One of them has to be stopped, leaving one capture and one publication.
    void microphoneOnTwiceLeavesOneCapture() {
        auto [client, room, events] = makeRoom();
        // Holds the first call inside track creation, so the second one starts before any
        // publication exists.
        client->createGate.close();
        auto first = room->setMicrophoneEnabled(true);
        auto second = room->setMicrophoneEnabled(true);
        client->createGate.open();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(client->created.size(), size_t(2));
        QCOMPARE(client->capturingMicrophones(), 1);
        QCOMPARE(client->local->publications.size(), size_t(1));
        QCOMPARE(room->participants().front().muted, false);

        // On again with a live publication: nothing happens, nothing is said.
        events->clear();
        awaitTask(room->setMicrophoneEnabled(true));
        QCOMPARE(client->created.size(), size_t(2));
        // Looks for changed alone and not for an empty list, because level sampling is running and
        // may add audioLevel events.
        QVERIFY(!kinds(*events).contains(GazeboMediaEventKind::changed));
        awaitTask(room->dispose());
    }

    // An off that overtakes an on: the capture must end at once, and the publish that completes
    // later must not bring the microphone back.
    void offWhileCreatingStopsTheTrack() {
        auto [client, room, events] = makeRoom();
        client->publishGate.close();
        auto on = room->setMicrophoneEnabled(true);
        // The on has already reached the publish step inside the call, with no turn of the event
        // loop.
        QCOMPARE(client->publishGate.waiting(), 1);
        auto off = room->setMicrophoneEnabled(false);
        awaitTask(std::move(off));
        // Checked while the publish is still held, so the off does not wait for it before stopping
        // the capture.
        QCOMPARE(client->capturingMicrophones(), 0);
        client->publishGate.open();
        awaitTask(std::move(on));
        QCOMPARE(client->capturingMicrophones(), 0);
        QVERIFY(client->log.contains(QStringLiteral("disable microphone")));
        QVERIFY(room->participants().front().muted);
        awaitTask(room->dispose());
    }

    // The track is already capturing when the publish is refused, so the room has to stop it as
    // well as pass the error on.
    void publishingFailureStopsTheTrack() {
        auto [client, room, events] = makeRoom();
        client->publishFailure = std::make_exception_ptr(std::runtime_error("publish refused"));
        QCOMPARE(failureOf<std::runtime_error>(room->setMicrophoneEnabled(true)),
                 QStringLiteral("publish refused"));
        QCOMPARE(client->capturingMicrophones(), 0);
        awaitTask(room->dispose());
    }

    // A room let go without its dispose (a leave whose teardown timed out):
    // the client's own teardown wakes the microphone's steps, which must
    // neither touch the room nor leave the capture running.
    void aRoomLetGoMidPublishStopsItsCapture_data() {
        QTest::addColumn<bool>("whileCreating");
        QTest::newRow("while the track is made") << true;
        QTest::newRow("while it is published") << false;
    }
    void aRoomLetGoMidPublishStopsItsCapture() {
        QFETCH(bool, whileCreating);
        auto [client, room, events] = makeRoom();
        auto &gate = whileCreating ? client->createGate : client->publishGate;
        gate.close();
        auto on = room->setMicrophoneEnabled(true);
        QCOMPARE(gate.waiting(), 1);
        // The test holds the track itself, so it can still be asked after the room and its client
        // are gone. While creating, there is no track yet to hold.
        auto track = whileCreating ? std::shared_ptr<ScriptedTrack>() : client->created.front();
        events.reset();
        // Lets go of the room and with it the client, so neither client nor gate may be used after
        // this.
        room.reset();
        if (track)
            QVERIFY(!track->capturing());
    }

    // Each device fails on one point: a blank id, a blank label, or being an output. With no input
    // left, the call must fail before a track is made.
    void noUsableInput() {
        auto [client, room, events] = makeRoom();
        client->devices = {
            {QStringLiteral(" "), QStringLiteral("Без id"), QStringLiteral("audioinput")},
            {QStringLiteral("x"), QStringLiteral("  "), QStringLiteral("audioinput")},
            {QStringLiteral("o"), QStringLiteral("Выход"), QStringLiteral("audiooutput")}};
        QVERIFY_THROWS_EXCEPTION(GazeboMicrophoneUnavailable,
                                 awaitTask(room->setMicrophoneEnabled(true)));
        QVERIFY(client->created.empty());
        QVERIFY(client->local->publications.empty());
        awaitTask(room->dispose());
    }

    // The room was never connected, so there is no local participant to publish for.
    void withoutLocalParticipant() {
        auto [client, room, events] = makeRoom(false);
        QCOMPARE(failureOf<StateError>(room->setMicrophoneEnabled(true)),
                 QStringLiteral("Local participant unavailable"));
        QCOMPARE(failureOf<StateError>(room->setScreenShareEnabled(true)),
                 QStringLiteral("Local participant unavailable"));
        awaitTask(room->dispose());
    }

    // After stopAndUnpublish the room refuses to turn anything on, yet turning off still
    // completes, so cleanup code may call it at any time.
    void retiredRoomTurnsOffOnly() {
        auto [client, room, events] = makeRoom();
        awaitTask(room->setMicrophoneEnabled(true));
        awaitTask(room->setScreenShareEnabled(true, QStringLiteral("screen:0")));
        QVERIFY(room->localScreenSharing());
        awaitTask(room->stopAndUnpublish());
        QCOMPARE(client->capturingMicrophones(), 0);
        for (const auto &track : client->created)
            QVERIFY(!track->capturing());
        QVERIFY(!room->localScreenSharing());
        QCOMPARE(failureOf<StateError>(room->setMicrophoneEnabled(true)),
                 QStringLiteral("LiveKit room is retired"));
        QCOMPARE(failureOf<StateError>(room->setScreenShareEnabled(true)),
                 QStringLiteral("LiveKit room is retired"));
        awaitTask(room->setMicrophoneEnabled(false));
        awaitTask(room->setScreenShareEnabled(false));
        awaitTask(room->dispose());
    }

    void disposeRetiresWithoutEvents() {
        auto [client, room, events] = makeRoom();
        awaitTask(room->setMicrophoneEnabled(true));
        events->clear();
        awaitTask(room->dispose());
        QCOMPARE(client->capturingMicrophones(), 0);
        QCOMPARE(events->size(), 0);
        // Runs what is still queued and counts again, since a queued event would not have shown in
        // the first check.
        drainEvents();
        QCOMPARE(events->size(), 0);
    }

    // The local participant comes first, then the remotes in the client's order, "b" before "a".
    // An empty name is replaced by a general one, and without a microphone publication the local
    // one counts as muted.
    void participantsAndNames() {
        auto [client, room, events] = makeRoom();
        client->remotes = {remote(QStringLiteral("b"), QString(), false, true),
                           remote(QStringLiteral("a"), QStringLiteral("Аня"), false, true)};
        // The client still reports "a" as speaking; being muted has to win over that.
        client->remotes[1].publications[0].muted = true;
        const auto list = room->participants();
        QCOMPARE(list.size(), size_t(3));
        QCOMPARE(list[0].name, QStringLiteral("Вы"));
        QVERIFY(list[0].isLocal && list[0].muted && !list[0].speaking);
        QCOMPARE(list[1].name, QStringLiteral("Участник"));
        QVERIFY(list[1].speaking && !list[1].muted);
        QCOMPARE(list[2].identity, QStringLiteral("a"));
        QVERIFY(list[2].muted && !list[2].speaking);
        awaitTask(room->dispose());
    }

    void screenShareToShow() {
        auto [client, room, events] = makeRoom();
        // The second one listed, amy, is the one shown first, so the choice does not follow the
        // client's order.
        client->remotes = {remote(QStringLiteral("zed"), QStringLiteral("Зед"), true),
                           remote(QStringLiteral("amy"), QString(), true)};
        auto share = room->screenShare();
        QVERIFY(share);
        QCOMPARE(share->ownerName, QStringLiteral("Участник"));
        QVERIFY(!share->isLocal);
        // This is amy's video; a muted share is passed over, and zed's is shown instead.
        client->remotes[1].publications[1].muted = true;
        QCOMPARE(room->screenShare()->ownerName, QStringLiteral("Зед"));

        // The local share goes before the remote ones, though zed is still sharing. Once it stops,
        // zed's is shown again.
        awaitTask(room->setScreenShareEnabled(true, QStringLiteral("window:42")));
        QVERIFY(client->log.contains(QStringLiteral("create screen window:42")));
        share = room->screenShare();
        QVERIFY(share && share->isLocal);
        QCOMPARE(share->ownerName, QStringLiteral("Вы"));
        QVERIFY(kinds(*events).contains(GazeboMediaEventKind::changed));

        awaitTask(room->setScreenShareEnabled(false));
        QVERIFY(!room->localScreenSharing());
        QCOMPARE(room->screenShare()->ownerName, QStringLiteral("Зед"));
        awaitTask(room->dispose());
    }

    // The room asks the track for its level again and again, but not while an answer is still due,
    // so a slow answer cannot pile up requests.
    void levelSamplingSkipsWhileInFlight() {
        auto [client, room, events] = makeRoom();
        awaitTask(room->setMicrophoneEnabled(true));
        auto track = client->created.front();
        track->levelGate.close();
        const int before = track->levelRequests;
        QTest::qWait(300);
        // Only the request held at the gate was added in 300 ms.
        QCOMPARE(track->levelRequests, before + 1);
        track->level = 0.4;
        track->levelGate.open();
        QTRY_VERIFY(track->levelRequests >= 3);
        QTRY_VERIFY(kinds(*events).contains(GazeboMediaEventKind::audioLevel));
        // Drops the earlier levels, so the zero found below comes from switching off.
        events->clear();
        awaitTask(room->setMicrophoneEnabled(false));
        // Stopping detection reports level 0 at once.
        bool zero = false;
        for (const auto &args : *events) {
            const auto event = args.at(0).value<GazeboMediaEvent>();
            if (event.kind == GazeboMediaEventKind::audioLevel && event.level == 0.0)
                zero = true;
        }
        QVERIFY(zero);
        const int requests = track->levelRequests;
        QTest::qWait(200);
        // Unchanged after 200 ms, so the sampling has ended with the microphone.
        QCOMPARE(track->levelRequests, requests);
        awaitTask(room->dispose());
    }

    void localSpeakingFromTheDetector() {
        auto client = std::make_unique<ScriptedLiveKitClient>();
        auto *raw = client.get();
        // The room reads this by reference through its clock. It is declared before the room and
        // so outlives it.
        Instant now = fromEpochMillis(1'700'000'000'000);
        auto room =
            std::make_shared<LiveKitGazeboMediaRoom>(std::move(client), [&now] { return now; });
        awaitTask(room->connect(QStringLiteral("u"), QStringLiteral("t")));
        awaitTask(room->setMicrophoneEnabled(true));
        raw->created.front()->level = 0.5;
        // Longer than the detector's 450 ms learning window, which would otherwise answer false
        // even for a loud level.
        now += 500ms;
        QTRY_VERIFY(room->participants().front().speaking);
        awaitTask(room->setMicrophoneEnabled(false));
        QVERIFY(!room->participants().front().speaking);
        awaitTask(room->dispose());
    }

    void devices() {
        auto [client, room, events] = makeRoom();
        // Joins the one input the client already has. The spaces around its label are trimmed in
        // the room's list.
        client->devices.push_back(
            {QStringLiteral("mic-2"), QStringLiteral(" Гарнитура "), QStringLiteral("audioinput")});
        // Chosen while the microphone is off, so it takes effect only when the next track is made,
        // as the log shows below.
        awaitTask(
            room->setAudioInputDevice({QStringLiteral("mic-2"), QStringLiteral("Гарнитура")}));
        const auto devices = awaitTask(room->audioDevices());
        QCOMPARE(devices.inputs.size(), size_t(2));
        QCOMPARE(devices.inputs[1].label, QStringLiteral("Гарнитура"));
        QCOMPARE(devices.selectedInputId, QStringLiteral("mic-2"));
        QCOMPARE(failureOf<StateError>(room->setAudioOutputDevice({QStringLiteral("gone"), {}})),
                 QStringLiteral("Audio device is no longer available"));
        awaitTask(room->setMicrophoneEnabled(true));
        QVERIFY(client->log.contains(QStringLiteral("create audio mic-2")));
        QCOMPARE(room->audioRoute(), GazeboAudioRoute::automatic);
        // Completes without an error but changes nothing: the route stays automatic.
        awaitTask(room->setAudioRoute(GazeboAudioRoute::speaker));
        QCOMPARE(room->audioRoute(), GazeboAudioRoute::automatic);
        // With no desktop chooser there is nobody to ask, so the answer is true.
        QVERIFY(awaitTask(room->requestScreenShareAdmission()));
        awaitTask(room->dispose());
    }

    // Sharing takes two steps with a chooser: the admission asks it and keeps the cast, then
    // setScreenShareEnabled captures that cast without naming a source.
    void theDesktopsChooserAdmitsAndItsCastIsCaptured() {
        const auto desktop = std::make_shared<ScriptedScreenCast>();
        auto [client, room, events] = makeRoom(true, desktop);
        QVERIFY(awaitTask(room->requestScreenShareAdmission()));
        // Monitors and windows are offered in a single request, as a mask of both kinds.
        QCOMPARE(desktop->asked, std::vector<quint32>{screenCastMonitor | screenCastWindow});
        awaitTask(room->setScreenShareEnabled(true));
        QVERIFY(room->localScreenSharing());
        QVERIFY(client->log.contains(u"cast node 57"_s));
        QCOMPARE(desktop->released, 0);
        // Only the capture holds the cast: stopping it ends the cast.
        awaitTask(room->setScreenShareEnabled(false));
        QCOMPARE(desktop->released, 1);
        // Each share asks the chooser again.
        QVERIFY(awaitTask(room->requestScreenShareAdmission()));
        awaitTask(room->setScreenShareEnabled(true));
        QCOMPARE(desktop->asked.size(), std::size_t(2));
        awaitTask(room->dispose());
        // Disposing while sharing must free the second cast as well.
        QCOMPARE(desktop->released, 2);
    }

    void aCastTheDesktopEndsEndsTheShare() {
        const auto desktop = std::make_shared<ScriptedScreenCast>();
        auto [client, room, events] = makeRoom(true, desktop);
        QVERIFY(awaitTask(room->requestScreenShareAdmission()));
        awaitTask(room->setScreenShareEnabled(true));
        QVERIFY(room->localScreenSharing());
        // Removes the changed events of the start, so the one awaited below belongs to the
        // desktop's ending.
        events->clear();
        // The locked pointer keeps the cast alive until the call returns, even if the room drops
        // its own hold during it.
        desktop->last.lock()->endByDesktop();
        // As a stop from the app: the capture lets go of the cast, the track
        // is withdrawn and listeners hear of it.
        QTRY_VERIFY(!room->localScreenSharing());
        QCOMPARE(desktop->released, 1);
        QTRY_VERIFY(kinds(*events).contains(GazeboMediaEventKind::changed));
        // A later share asks the chooser again and is not ended by the old cast.
        QVERIFY(awaitTask(room->requestScreenShareAdmission()));
        awaitTask(room->setScreenShareEnabled(true));
        QVERIFY(room->localScreenSharing());
        awaitTask(room->dispose());
    }

    void whatTheChooserEndsWith_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("the user closes it") << true;
        QTest::newRow("the desktop cannot cast") << false;
    }
    // Admission answers false only for a cancel. For another failure it answers true, and the
    // error is kept until setScreenShareEnabled, where the caller sees it.
    void whatTheChooserEndsWith() {
        QFETCH(bool, cancelled);
        const auto desktop = std::make_shared<ScriptedScreenCast>();
        desktop->failure = cancelled ? std::make_exception_ptr(ScreenCastCancelled())
                                     : std::make_exception_ptr(ScreenCastError("no portal"));
        auto [client, room, events] = makeRoom(true, desktop);
        // A cancel refuses quietly; a failure shows as the capture's failure.
        QCOMPARE(awaitTask(room->requestScreenShareAdmission()), !cancelled);
        if (!cancelled)
            QCOMPARE(failureOf<ScreenCastError>(room->setScreenShareEnabled(true)), u"no portal"_s);
        QVERIFY(!client->log.contains(u"create screen "_s));
        QVERIFY(!room->localScreenSharing());
        awaitTask(room->dispose());
    }

    // The off comes while the chooser is still open, so there is no cast yet to stop. It has to
    // cancel the admission, which then answers false and lets go of the cast that arrives late.
    void aStopWhileTheChooserIsOpenEndsItsCast() {
        const auto desktop = std::make_shared<ScriptedScreenCast>();
        desktop->gate.close();
        auto [client, room, events] = makeRoom(true, desktop);
        auto admission = room->requestScreenShareAdmission();
        // Completes with the gate still closed, so an off does not wait for the user to answer the
        // chooser.
        awaitTask(room->setScreenShareEnabled(false));
        desktop->gate.open();
        QVERIFY(!awaitTask(std::move(admission)));
        QCOMPARE(desktop->released, 1);
        QVERIFY(!client->log.contains(u"create screen "_s));
        awaitTask(room->dispose());
    }

    // One failing stop must not keep the others from finishing, or a capture could go on running.
    // The first error is raised only after all have ended, and the later one is dropped.
    void stopOperationsWaitForAllAndRaiseTheFirst() {
        ScriptedGate gate;
        gate.close();
        bool slowDone = false;
        std::vector<LiveKitGazeboMediaRoom::StopOperation> operations{
            []() -> QCoro::Task<void> {
                throw std::runtime_error("first");
                // Never reached, but it makes the lambda a coroutine, so the exception ends up in
                // the task and is not thrown by the call itself.
                co_return;
            },
            [&]() -> QCoro::Task<void> {
                co_await gate;
                slowDone = true;
            },
            []() -> QCoro::Task<void> {
                throw std::runtime_error("second");
                co_return;
            }};
        auto stopping = LiveKitGazeboMediaRoom::stopLocalCaptureOperations(std::move(operations));
        // Fires while failureOf runs the event loop, well after the first operation has failed;
        // slowDone then shows that the slow one was waited for.
        QTimer::singleShot(50, [&] { gate.open(); });
        QCOMPARE(failureOf<std::runtime_error>(std::move(stopping)), QStringLiteral("first"));
        QVERIFY(slowDone);
    }
};

QTEST_GUILESS_MAIN(TestLiveKitGazeboMediaRoom)
#include "test_livekit_gazebo_media_room.moc"
