// The composition root's call services over the fake backend and a fake
// media room: forced exits, presence participants and sign-out.

#include "app_state_fixture.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/fake_media_room.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Takes the root's call controller through joining, updates and the ways a call ends, with
// scripted HTTP replies and a fake room factory in place of real media. serve() sets the replies
// and has to run before sign-in; a case that calls it again changes what the server says, and a
// reload of the gazebo store carries that change to the call. signInAndJoin() brings a case to a
// connected call. The id below ties these together, since the gazebo record and the ticket and
// leave paths all use it.
const char *gazeboId = "0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e0f";

// A complete record without a screenSharingEnabled key; the edit case relies on the missing key
// being read as false.
Json gazeboJson() {
    return Json{{"id", gazeboId},
                {"chatId", nullptr},
                {"title", "Холл"},
                {"description", nullptr},
                {"position", 0},
                {"maxParticipants", 10},
                {"videoEnabled", false},
                {"accessType", "public"},
                {"kind", "persistent"},
                {"status", "active"},
                {"expiresAt", nullptr},
                {"createdAt", "2025-01-01T00:00:00Z"},
                {"updatedAt", "2025-01-01T00:00:00Z"}};
}

// The microphone is listed as published in either case, and muting only adds it to mutedSources.
// The name is a Json value, so a caller may pass any string, even a blank one.
Json participantJson(const char *userId, Json name, bool micMuted) {
    return Json{{"userId", userId},
                {"displayName", std::move(name)},
                {"participantSid", std::string("PA_") + userId},
                {"joinedAt", "2025-01-01T00:00:00Z"},
                {"publishedSources", Json::array({"microphone"})},
                {"mutedSources", micMuted ? Json::array({"microphone"}) : Json::array()}};
}

} // namespace

class TestGazeboCallWiring : public QObject {
    Q_OBJECT
    std::unique_ptr<test::AppStateFixture> m_fixture;
    // Shared between the test and the root's dependencies, so the factory is still there for
    // cleanup() after the root has been destroyed.
    std::shared_ptr<test::FakeMediaRoomFactory> m_rooms;

    VelmorixAppState &state() { return *m_fixture->state; }
    // Looked up on each use, because a case may replace the whole fixture and with it the
    // controller.
    GazeboCallController &call() { return *state().gazeboCall(); }

    // Presence defaults to an empty object, which means that nobody is in any room.
    void serve(Json gazebos, Json presence = Json::object()) {
        test::FakeBackend &b = m_fixture->backend;
        b.route("GET", u"/v1/gazebos"_s,
                test::FakeResponse::json(200, Json{{"gazebos", std::move(gazebos)}}));
        b.route("GET", u"/v1/gazebos/presence"_s,
                test::FakeResponse::json(200, Json{{"revision", 1},
                                                   {"capturedAt", "2025-01-01T00:00:00Z"},
                                                   {"gazebos", std::move(presence)}}));
        // The sync feed is finished and empty, so a changed list reaches the store only through a
        // load, not through an event.
        b.route("GET", u"/v1/gazebos/sync"_s,
                test::FakeResponse::json(200, Json{{"schemaVersion", 1},
                                                   {"resetRequired", false},
                                                   {"hasMore", false},
                                                   {"nextCursor", "c1"},
                                                   {"sequence", 0},
                                                   {"retentionWindowSeconds", 60},
                                                   {"events", Json::array()}}));
        // The expiry is one hour ahead of the fixture's clock rather than the system time, so it
        // moves with the time the test controls.
        const std::string expires =
            toStd(formatIso8601(m_fixture->clock.now() + std::chrono::hours(1)));
        // Ticket and leave exist only for the one id above, and the ticket carries the unedited
        // record whatever list was served.
        b.route("POST", u"/v1/gazebos/"_s + QString::fromLatin1(gazeboId) + u"/ticket"_s,
                test::FakeResponse::json(200, Json{{"url", "wss://media.local/rtc?x=secret"},
                                                   {"token", "media-token"},
                                                   {"expiresAt", expires},
                                                   {"gazebo", gazeboJson()}}));
        b.route("POST", u"/v1/gazebos/"_s + QString::fromLatin1(gazeboId) + u"/leave"_s,
                test::FakeResponse::json(200, Json::object()));
    }

    // Expects serve() to have been called with exactly one gazebo: it waits for a list of size 1
    // and joins the first entry.
    void signInAndJoin() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(test::runUntil([&] { return state().gazebos()->gazebos().size() == 1; }));
        test::awaitTask(call().join(state().gazebos()->gazebos().front(), false));
        QCOMPARE(call().phase(), GazeboCallPhase::connected);
    }

private Q_SLOTS:
    void init() {
        m_fixture = std::make_unique<test::AppStateFixture>();
        m_rooms = std::make_shared<test::FakeMediaRoomFactory>();
        // The room factory is handed over when the root is constructed, so the fixture's default
        // root is replaced here, before any case calls initState().
        VelmorixAppState::Dependencies dependencies = m_fixture->dependencies();
        dependencies.gazeboRoomFactory = m_rooms;
        m_fixture->state = std::make_unique<VelmorixAppState>(std::move(dependencies));
    }
    void cleanup() {
        if (m_fixture->state)
            m_fixture->state->dispose();
        test::drainEvents();
        m_fixture.reset();
        // Gates are released last, when the root is gone, so nothing is left held in the fake
        // rooms for the next case.
        m_rooms->gates().releaseAll();
    }

    void theRootHoldsTheCallServices() {
        // QML reaches these services by property name. The call is checked to be the very object
        // the accessor returns; for the others a missing name or a wrong type would give null and
        // fail.
        QCOMPARE(state().property("gazeboCall").value<GazeboCallController *>(), &call());
        QVERIFY(state().property("gazeboRecording").value<GazeboRecordingController *>());
        QVERIFY(state().property("audioDevices").value<AudioDeviceManager *>());
        QVERIFY(state().property("microphonePermission").value<MicrophonePermissionController *>());
        QVERIFY(state().property("screenShare").value<ScreenShareManager *>());
    }

    void withoutAMediaClientAJoinFails() {
        m_fixture->state->dispose();
        // A new fixture brings a new backend, so serve() has to come after this line; the injected
        // factory is not passed to this root.
        m_fixture = std::make_unique<test::AppStateFixture>(); // the default root
        serve(Json::array({gazeboJson()}));
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(test::runUntil([&] { return state().gazebos()->gazebos().size() == 1; }));
        test::awaitTask(call().join(state().gazebos()->gazebos().front(), false));
        // The list and the ticket are both served, yet the join must end in the failed phase with
        // a message for the user instead of staying in progress.
        QCOMPARE(call().phase(), GazeboCallPhase::failed);
        QCOMPARE(call().state().error, u"Не удалось подключиться к беседке"_s);
    }

    void aReloadWithoutTheGazeboEndsTheCall() {
        serve(Json::array({gazeboJson()}));
        signInAndJoin();
        serve(Json::array());
        // An explicit reload is what tells the store that the gazebo has gone. The call ends some
        // time after that, hence the wait below.
        test::awaitTask(state().gazebos()->load());
        QVERIFY(test::runUntil([&] { return call().phase() == GazeboCallPhase::idle; }));
        QCOMPARE(call().state().endMessage, u"Доступ к беседке отозван"_s);
    }

    void hintsBecomeParticipants() {
        // The first participant has a blank name and a muted microphone, the second a real name
        // and an open one.
        serve(Json::array({gazeboJson()}),
              Json{{gazeboId, Json::array({participantJson("u-1", "  ", true),
                                           participantJson("u-2", "Анна", false)})}});
        signInAndJoin();
        // At least two, not exactly two, leaves room for entries besides the hints; the hints
        // themselves are expected first, in the order served.
        QVERIFY(test::runUntil([&] { return call().participants().size() >= 2; }));
        const auto participants = call().participants();
        // The name of two spaces counts as no name and is replaced by the generic word for a
        // participant.
        QCOMPARE(participants[0].name, u"Участник"_s);
        QVERIFY(participants[0].muted);
        // Known from presence only and not seen in the media room, so listed but not connected.
        QVERIFY(!participants[0].connected);
        QCOMPARE(participants[1].name, u"Анна"_s);
    }

    // An edit that allows screen sharing reaches the selected gazebo (its
    // share button) and the joined one without joining again.
    void anEditedGazeboReachesTheCall() {
        serve(Json::array({gazeboJson()}));
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(test::runUntil([&] { return state().gazebos()->gazebos().size() == 1; }));
        // Selects without joining, so shownGazebo() has a value to read while there is no call
        // yet.
        test::awaitTask(call().select(state().gazebos()->gazebos().front(), {}));
        QVERIFY(!call().state().shownGazebo()->screenSharingEnabled());

        // The id stays the same, which lets the store treat this as an edit of the selected gazebo
        // and not as a new one.
        Json edited = gazeboJson();
        edited["screenSharingEnabled"] = true;
        edited["title"] = "Холл с экраном";
        serve(Json::array({edited}));
        test::awaitTask(state().gazebos()->load());
        QVERIFY(
            test::runUntil([&] { return call().state().shownGazebo()->screenSharingEnabled(); }));
        QCOMPARE(call().state().shownGazebo()->title(), u"Холл с экраном"_s);

        test::awaitTask(call().joinSelected());
        QVERIFY(test::runUntil([&] { return call().phase() == GazeboCallPhase::connected; }));
        // Back to the record without the flag. The check reads joinedGazebo directly, since the
        // joined copy has to follow the store as well as the selected one.
        serve(Json::array({gazeboJson()}));
        test::awaitTask(state().gazebos()->load());
        QVERIFY(
            test::runUntil([&] { return !call().state().joinedGazebo->screenSharingEnabled(); }));
    }

    void signOutEndsTheCallAndSendsTheLeave() {
        serve(Json::array({gazeboJson()}));
        signInAndJoin();
        test::awaitTask(state().auth()->signOut());
        QVERIFY(test::runUntil([&] { return call().phase() == GazeboCallPhase::idle; }));
        // Signing out gives the ordinary ending text, not the one for revoked access.
        QCOMPARE(call().state().endMessage, u"Звонок завершён"_s);
        // The leave request gets a wait of its own, because it may reach the backend after the
        // phase is already idle.
        QVERIFY(test::runUntil([&] {
            return !m_fixture->backend
                        .requestsTo("POST",
                                    u"/v1/gazebos/"_s + QString::fromLatin1(gazeboId) + u"/leave"_s)
                        .isEmpty();
        }));
    }

    void invitationsLiveOnceAndForgetAtSessionEnd() {
        GazeboInvitationController *invitations = state().gazeboInvitations();
        // Repeated lookups must return one object, as the errors kept in it would otherwise be
        // lost between screens.
        QCOMPARE(state().gazeboInvitations(), invitations);
        QCOMPARE(state().property("gazeboInvitations").value<GazeboInvitationController *>(),
                 invitations);
        serve(Json::array({gazeboJson()}));
        signInAndJoin();
        // An invitation elsewhere while in a call records its error.
        GazeboInvitationMessage invitation;
        invitation.invitationId = u"inv-1"_s;
        // Ends in 10 where the joined gazebo ends in 0f, so this is an invitation to a different
        // room.
        invitation.gazeboId = u"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e10"_s;
        QVERIFY(!test::awaitTask(invitations->accept(invitation, false)));
        // Errors are kept per invitation id, and this one lasts until the session ends.
        QVERIFY(invitations->error(u"inv-1"_s));
        test::awaitTask(state().auth()->signOut());
        QVERIFY(test::runUntil([&] { return !invitations->error(u"inv-1"_s); }));
        // Disposed with the root: nothing runs any more.
        state().dispose();
        // The root is disposed of but not yet destroyed, so the pointer is still valid. The call
        // must return false and leave no new error; cleanup() then disposes of the root a second
        // time, which it has to bear.
        QVERIFY(!test::awaitTask(invitations->accept(invitation, true)));
        QVERIFY(!invitations->error(u"inv-1"_s));
    }
};

// No GUI application is created, as these cases touch only services and no QML.
QTEST_GUILESS_MAIN(TestGazeboCallWiring)
#include "test_gazebo_call_wiring.moc"
