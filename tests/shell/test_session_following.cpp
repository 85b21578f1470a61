// How the composition root follows the session: the socket and its
// callbacks, workspace re-entry and the workspace-gone notice.

#include "app_state_fixture.h"
#include "app_state_probe.h"

#include "core/ui/toasts.h"
#include "engine_setup.h"
#include "fakes/fake_socket_hub.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/exchanges_idle.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

// Each test has a fresh fixture whose demo account belongs to two workspaces. Tests observe the
// root from outside by counting ticket requests and session confirmations, and use
// VelmorixAppStateProbe for steps without a public entry.
class TestSessionFollowing : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppStateFixture> m_fixture;

    VelmorixAppState &state() { return *m_fixture->state; }
    // The count includes the request made by the sign-in itself, so tests take it beforehand and
    // look for growth rather than for a fixed number.
    qsizetype confirmations() const {
        return m_fixture->backend.requestsTo("GET", u"/v1/session/me"_s).size();
    }

    // The session must be stored before initState(), which restores it. A failed wait returns from
    // this helper alone: the test is marked as failed, but its body goes on.
    void signIn() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(
            test::runUntil([&] { return state().realtime()->status() == RealtimeStatus::ready; }));
    }

private Q_SLOTS:
    // ws-b is added before any sign-in, so the first session answer already lists it after the
    // account's own workspace.
    void init() {
        m_fixture = std::make_unique<test::AppStateFixture>();
        m_fixture->auth.account(test::AppStateFixture::demoEmail)
            .workspaces.append({u"ws-b"_s, u"Второе"_s, u"owner"_s, {}, false});
    }
    // Some tests have already disposed of the root by the time this runs, so dispose() is called a
    // second time for them. Events are drained before the fixture goes, as queued work may still
    // refer to it.
    void cleanup() {
        if (m_fixture->state)
            m_fixture->state->dispose();
        test::drainEvents();
        m_fixture.reset();
    }

    void firstPassStartsTheSignedInServices() {
        QVERIFY(!state().sessionStarted());
        signIn();
        QVERIFY(state().sessionStarted());
        // The request goes out some time after the session has started, hence a wait instead of a
        // direct check.
        QVERIFY(test::runUntil(
            [&] { return !m_fixture->backend.requestsTo("GET", u"/v1/config"_s).isEmpty(); }));
        QCOMPARE(state().reactions()->reactions(), ReactionCatalogue::defaultReactions());
        QCOMPARE(state().reactions()->reactions().size(), 5);
        // A renewal of the token alone restarts nothing.
        const int tickets = m_fixture->realtime.ticketRequests();
        // Emitted by hand with the session unchanged, as a token renewal would do. The ticket
        // count is compared once the exchanges are idle, so a restarted socket would have had time
        // to ask for a ticket.
        Q_EMIT state().auth()->changed();
        QVERIFY(test::waitExchangesIdle(*state().http()));
        QCOMPARE(m_fixture->realtime.ticketRequests(), tickets);
        QCOMPARE(state().realtime()->status(), RealtimeStatus::ready);
    }

    // Only a known workspace or stored account starts anything.
    void workspaceMissingStartsNothing() {
        m_fixture->storeSessionOf(test::AppStateFixture::newcomerEmail);
        state().initState();
        QVERIFY(
            test::runUntil([&] { return state().authStatus() == AuthStatus::workspaceMissing; }));
        // The checks below are for things that did not happen, so they mean something only after
        // pending requests have ended.
        QVERIFY(test::waitExchangesIdle(*state().http()));
        QVERIFY(!state().sessionStarted());
        QCOMPARE(m_fixture->realtime.ticketRequests(), 0);
        QVERIFY(!state().accountStorage());
    }

    // The dev backend's hub issues tickets only for the session's own
    // workspace, which the shared client stamps on the ticket request.
    void theSocketOpensThroughTheDevHub() {
        // Made before the sign-in so that the socket is served by this hub from its first ticket.
        test::FakeSocketHub hub(m_fixture->backend, m_fixture->auth);
        signIn();
        // The client's ready status and the hub's list are two views of the connection; the list
        // is read only after it holds the client.
        QVERIFY(test::runUntil([&] { return hub.clients().size() == 1; }));
        const auto client = hub.clients().first();
        QCOMPARE(client.workspaceId, u"ws-demo"_s);
        QCOMPARE(client.userId, *state().userId());
        QCOMPARE(m_fixture->realtime.ticketRequests(), 1);

        // Deleting the workspace closes the socket with 4003: the session is
        // confirmed again.
        const auto before = confirmations();
        hub.closeWorkspace(u"ws-demo"_s);
        QVERIFY(test::runUntil([&] { return confirmations() > before; }));
        // The hub is local and is destroyed before cleanup() runs, so the root has to let go of
        // its socket here.
        state().dispose();
        test::drainEvents();
    }

    void aRevokedWorkspaceConfirmsTheSessionAgain() {
        signIn();
        const auto before = confirmations();
        // The same close code as for a deleted workspace, sent by the fixture's realtime fake
        // without the hub.
        m_fixture->realtime.closeWith(4003);
        QVERIFY(test::runUntil([&] { return confirmations() > before; }));
        QVERIFY(state().realtime()->status() != RealtimeStatus::ready);
    }

    // One refusal is queued: ticket request 1 gets the 401, the session is confirmed again, and
    // request 2 succeeds. That gives exactly two tickets and at least two confirmations, one from
    // the start and one from the refusal.
    void aRefusedTicketRevalidatesAndStartsAgain() {
        m_fixture->realtime.failTickets(1, test::FakeResponse::error(401, u"invalid_session"_s));
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(
            test::runUntil([&] { return state().realtime()->status() == RealtimeStatus::ready; }));
        QCOMPARE(m_fixture->realtime.ticketRequests(), 2);
        QVERIFY(confirmations() >= 2);
    }

    // Only workspace_deleted has a text of its own; another reason and a missing one share the
    // general text.
    void workspaceGoneShowsWhy_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        QTest::newRow("deleted") << u"workspace_deleted"_s << u"Пространство удалено владельцем"_s;
        QTest::newRow("other reason") << u"removed"_s << u"Доступ к пространству закрыт"_s;
        QTest::newRow("no reason") << QString() << u"Доступ к пространству закрыт"_s;
    }

    void workspaceGoneShowsWhy() {
        QFETCH(QString, reason);
        QFETCH(QString, message);
        // The toast messenger belongs to this engine, and the root is attached to it, so the root
        // is disposed of before the engine leaves scope.
        QQmlEngine engine;
        configureQmlEngine(engine);
        state().attachTo(engine);
        ToastMessenger *toasts = Toasts::of(&engine)->messenger();
        VelmorixAppStateProbe probe(state());
        // No toast host while the start-up screen shows.
        probe.announceWorkspaceGone(u"workspace_deleted"_s);
        QVERIFY(!toasts->isVisible());

        signIn();
        const auto before = confirmations();
        // The table's column is a plain QString, so its empty row is turned into nullopt to stand
        // for a notice without a reason.
        probe.announceWorkspaceGone(reason.isEmpty() ? std::nullopt : std::optional(reason));
        QVERIFY(toasts->isVisible());
        QCOMPARE(toasts->message(), message);
        QCOMPARE(toasts->tone(), AppToastTone::Caution);
        // Besides the toast, the notice makes the root ask the server about the session again.
        QVERIFY(test::runUntil([&] { return confirmations() > before; }));
        state().dispose();
    }

    // Access closed by an administrator while the person reads a chat: the
    // socket's event alone tells them why, and the app signs out at once,
    // though the members screen (and so its store) was never opened.
    void closedAccessSignsOutWithoutTheMembersScreen() {
        QQmlEngine engine;
        configureQmlEngine(engine);
        state().attachTo(engine);
        ToastMessenger *toasts = Toasts::of(&engine)->messenger();
        test::FakeSocketHub hub(m_fixture->backend, m_fixture->auth);
        signIn();
        QVERIFY(test::runUntil([&] { return hub.clients().size() == 1; }));

        const QString userId = *state().userId();
        // Revoked before the event is published: when the app checks the session in response, the
        // server already refuses it, which leads to the sign-out.
        m_fixture->auth.revokeSessionsOf(test::AppStateFixture::demoEmail);
        hub.publishToMember(u"ws-demo"_s, userId,
                            Json{{"id", "evt-revoked-1"},
                                 {"type", "workspace.access_revoked"},
                                 {"version", 1},
                                 {"scope", {{"type", "user"}, {"id", toStd(userId)}}},
                                 {"data", {{"reason", "deactivated"}}}});
        // (This backend has no chats: the list's failure toast may come first.)
        QVERIFY(test::runUntil([&] {
            // The text is compared as well as the visibility, so an earlier toast about something
            // else does not end the wait.
            return toasts->isVisible() && toasts->message() == u"Доступ к пространству закрыт"_s;
        }));
        QCOMPARE(toasts->tone(), AppToastTone::Caution);
        QVERIFY(
            test::runUntil([&] { return state().authStatus() == AuthStatus::unauthenticated; }));
        state().dispose();
    }

    // Both calls are made before the event loop runs, so the second finds the first still in
    // flight and shares it. One confirmation is added for two calls: with 1 before, the count ends
    // at 2, not 3.
    void reEntryIsSingleFlight() {
        signIn();
        VelmorixAppStateProbe probe(state());
        const auto before = confirmations();
        SharedResult<void> first = probe.enterWorkspace();
        SharedResult<void> second = probe.enterWorkspace();
        QVERIFY(probe.entering());
        QVERIFY(test::runUntil([&] { return first.isFinished(); }));
        // Checked without a further wait: the second result finishes together with the first.
        QVERIFY(second.isFinished());
        QCOMPARE(confirmations(), before + 1);
        QVERIFY(!probe.entering());
        QVERIFY(state().sessionStarted());
        QVERIFY(
            test::runUntil([&] { return state().realtime()->status() == RealtimeStatus::ready; }));
    }

    // Enters the second workspace as if it had just been joined. Index 1 is ws-b because init()
    // appended it after the account's own.
    void joinedWorkspaceIsEntered() {
        signIn();
        VelmorixAppStateProbe probe(state());
        const auto own = probe.ownWorkspaces();
        QCOMPARE(own.size(), std::size_t(2));
        QCOMPARE(own.at(1), std::make_pair(u"ws-b"_s, u"Второе"_s));
        test::awaitTask(probe.adoptJoinedWorkspace(u"ws-b"_s));
        QCOMPARE(*state().workspaceId(), u"ws-b"_s);
        // The workspace id has changed by the time the task ends, while the storage may attach
        // later and is waited for. Its key begins with the workspace id and a colon, which tells
        // it from the storage of ws-demo.
        QVERIFY(test::runUntil([&] {
            return state().accountStorage() &&
                   state().accountStorage()->accountKey.startsWith(u"ws-b:"_s);
        }));
    }
};

QTEST_MAIN(TestSessionFollowing)
#include "test_session_following.moc"
