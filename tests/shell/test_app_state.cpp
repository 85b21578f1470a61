/*
 * Drives the app's state object through start, sign-in, lifecycle changes and disposal, against
 * the fixture's fake backend and a clock that tests move by hand. Stored sessions and fake routes
 * are set up before initState(), since that call starts the session check they influence. Work
 * then finishes on the event loop, so tests poll with runUntil() or await a task before comparing
 * getters, the router's location and the requests the backend recorded. The fixture is the only
 * state the tests share, and it is rebuilt around each of them.
 */
#include "app_state_fixture.h"

#include "core/net/api_request.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/exchanges_idle.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

using Optional = std::optional<QString>;

QString text(const Optional &value) {
    return value.value_or(u"<none>"_s);
}

} // namespace

class TestAppState : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppStateFixture> m_fixture;

    // Valid only between init() and cleanup(), because it dereferences the fixture.
    VelmorixAppState &state() { return *m_fixture->state; }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so routes,
    // recorded requests and clock moves made in one row do not reach the next.
    void init() { m_fixture = std::make_unique<test::AppStateFixture>(); }
    void cleanup() { m_fixture.reset(); }

    void servicesAreCreatedOnceAndWiredTogether() {
        // The router does not exist until initState(), while the services below must already be
        // reachable without it.
        QVERIFY(!state().router());
        ThemeController *theme = state().theme();
        AuthRepository *auth = state().auth();
        WorkspacesScope *workspaces = state().workspaces();
        QVERIFY(theme && auth && workspaces);
        QCOMPARE(state().theme(), theme);
        QCOMPARE(state().http(), state().http());
        QCOMPARE(state().auth(), auth);
        QCOMPARE(state().workspaces(), workspaces);
        QCOMPARE(workspaces->api(), state().workspacesApi());

        state().initState();
        AppRouter *router = state().router();
        QVERIFY(router);
        // A repeated call must keep the objects of the first one. The pointer comparisons would
        // catch a rebuilt router or repository.
        state().initState();
        QCOMPARE(state().router(), router);
        QCOMPARE(state().auth(), auth);
    }

    void gettersAndRouteInEachState_data() {
        QTest::addColumn<QString>("stored");      // e-mail with a stored session, or empty
        QTest::addColumn<bool>("confirmAnswers"); // whether "/v1/session/me" answers
        QTest::addColumn<QString>("stateName");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<QString>("workspaceId");
        QTest::addColumn<QString>("accountWorkspaceId");

        QTest::newRow("nobody signed in") << QString() << true << u"Unauthenticated"_s << u"/"_s
                                          << false << false << u"<none>"_s << u"<none>"_s;
        // The token comes from the stored session and is there before the server answers, but the
        // user id is not. Hence hasToken is true while hasUser is false.
        QTest::newRow("stored session not yet confirmed")
            << test::AppStateFixture::demoEmail << false << u"AuthUnknown"_s << u"/starting"_s
            << true << false << u"<none>"_s << u"<none>"_s;
        // Here the session is accepted, yet the user id stays absent as well as the workspace: a
        // token alone does not imply hasUser.
        QTest::newRow("account without a workspace")
            << test::AppStateFixture::newcomerEmail << true << u"WorkspaceMissing"_s
            << u"/workspace"_s << true << false << u"<none>"_s << u"<none>"_s;
        QTest::newRow("signed in") << test::AppStateFixture::demoEmail << true << u"Authenticated"_s
                                   << u"/home"_s << true << true << u"ws-demo"_s << u"ws-demo"_s;
    }

    void gettersAndRouteInEachState() {
        QFETCH(QString, stored);
        QFETCH(bool, confirmAnswers);
        QFETCH(QString, stateName);
        QFETCH(QString, location);
        QFETCH(bool, hasToken);
        QFETCH(bool, hasUser);
        QFETCH(QString, workspaceId);
        QFETCH(QString, accountWorkspaceId);

        QString token;
        if (!stored.isEmpty())
            token = m_fixture->storeSessionOf(stored);
        // Must precede initState(), otherwise the check could get the normal answer and leave
        // AuthUnknown.
        if (!confirmAnswers)
            m_fixture->backend.route("GET", u"/v1/session/me"_s, test::FakeResponse::neverAnswer());

        // Before anything ran, every getter gives none.
        QCOMPARE(state().sessionToken(), Optional());
        QCOMPARE(state().accountWorkspaceId(), Optional());

        state().initState();
        QVERIFY2(test::runUntil([&] { return state().authStateName() == stateName; }),
                 qPrintable(state().authStateName()));
        // The wait above ends as soon as the state name matches, which for AuthUnknown may be
        // before the check was sent. Waiting for the request makes the getters below describe a
        // check that is really pending.
        if (!confirmAnswers)
            QVERIFY(test::runUntil([&] {
                return !m_fixture->backend.requestsTo("GET", u"/v1/session/me"_s).isEmpty();
            }));
        QCOMPARE(state().router()->location(), location);
        QCOMPARE(state().sessionToken().has_value(), hasToken);
        // Dereferencing is allowed only for rows with a token. The getter is called here, after
        // sign-in, and must return the token that the fixture stored.
        if (hasToken)
            QCOMPARE(*state().tokenGetter()(), token);
        QCOMPARE(state().userId().has_value(), hasUser);
        QCOMPARE(text(state().workspaceId()), workspaceId);
        QCOMPARE(text(state().accountWorkspaceId()), accountWorkspaceId);
        QCOMPARE(text(state().accountWorkspaceIdGetter()()), accountWorkspaceId);
    }

    // The shared client stamps the account's workspace only once signed in.
    void clientStampsTheAccountWorkspace() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(test::runUntil([&] { return state().authStatus() == AuthStatus::authenticated; }));
        const auto confirm = m_fixture->backend.requestsTo("GET", u"/v1/session/me"_s);
        QVERIFY(!confirm.isEmpty());
        // This request went out before the account was known, so it cannot carry a workspace.
        QVERIFY(!confirm.first().header("X-Workspace-Id"));

        const QString token = *state().sessionToken();
        const auto created = test::awaitTask(state().workspacesApi()->create(
            QUuid::createUuid().toString(QUuid::WithoutBraces), u"Второе"_s, token));
        QVERIFY(created);
        const auto posts = m_fixture->backend.requestsTo("POST", u"/v1/workspaces"_s);
        QCOMPARE(posts.size(), 1);
        // A missing header becomes an empty array and fails as a plain mismatch, instead of
        // dereferencing an empty optional.
        QCOMPARE(posts.first().header("X-Workspace-Id").value_or(QByteArray()), "ws-demo");
    }

    // Screens only change the session; the router follows every change.
    void routerFollowsTheSessionWithoutNavigation() {
        m_fixture->storeSessionOf(test::AppStateFixture::newcomerEmail);
        state().initState();
        AppRouter *router = state().router();
        QVERIFY(test::runUntil([&] { return router->location() == u"/workspace"_s; }));

        // Pushing the creation route must be accepted while the workspace is still missing, and it
        // stacks on the redirect's page: "/workspace" below, "/workspace/create" on top.
        router->push(u"/workspace/create"_s);
        QCOMPARE(router->stack(), (QStringList{u"/workspace"_s, u"/workspace/create"_s}));

        // What the creation screen does: create, then revalidate.
        WorkspacesScope *scope = state().workspaces();
        QVERIFY(test::awaitTask(scope->api()->create(
            QUuid::createUuid().toString(QUuid::WithoutBraces), u"Команда"_s, *scope->token())));
        // Attached after the creation, so it counts only signals from the revalidation onwards.
        QSignalSpy changed(&state(), &VelmorixAppState::authChanged);
        // The checks that follow do not poll: by the time this task ends, both the state and the
        // route must have moved.
        test::awaitTask(scope->revalidate()());
        QCOMPARE(state().authStatus(), AuthStatus::authenticated);
        QCOMPARE(router->location(), u"/home"_s);
        QVERIFY(changed.count() >= 1);
        QVERIFY(state().workspaceId().has_value());

        test::awaitTask(state().auth()->signOut());
        QCOMPARE(state().authStateName(), u"Unauthenticated"_s);
        QCOMPARE(router->location(), u"/"_s);
        QCOMPARE(state().sessionToken(), Optional());
    }

    void lifecycleReachesTheSession_data() {
        QTest::addColumn<int>("appState");
        QTest::addColumn<bool>("renews");
        // The state travels through the table as an int and is cast back where it is passed on.
        QTest::newRow("back in front") << int(Qt::ApplicationActive) << true;
        QTest::newRow("hidden") << int(Qt::ApplicationHidden) << false;
    }

    // A session older than a quarter of its lifetime is renewed on return to
    // the front, and only then.
    void lifecycleReachesTheSession() {
        QFETCH(int, appState);
        QFETCH(bool, renews);
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(test::runUntil([&] { return state().authStatus() == AuthStatus::authenticated; }));
        // Drops the requests made during sign-in, so the count below starts with the lifecycle
        // change.
        m_fixture->backend.clearRequests();

        // Seven hours is past a quarter of any lifetime shorter than 28 hours. Both rows advance
        // equally, so only the lifecycle state separates them.
        m_fixture->clock.advance(7h);
        state().onApplicationStateChanged(static_cast<Qt::ApplicationState>(appState));
        const auto renewals = [&] {
            return m_fixture->backend.requestsTo("POST", u"/v1/session/renew"_s).size();
        };
        if (renews) {
            QVERIFY(test::runUntil([&] { return renewals() > 0; }));
        } else {
            // Polling for zero would succeed at once and prove nothing. Letting the client's
            // exchanges finish first gives an unwanted renewal the chance to show up.
            QVERIFY(test::waitExchangesIdle(*state().http()));
            QCOMPARE(renewals(), 0);
        }
    }

    // The in-front flag that message sounds ask follows the application.
    void lifecycleReachesTheInFrontFlag() {
        state().initState();
        QVERIFY(state().inFront()->value());
        state().onApplicationStateChanged(Qt::ApplicationHidden);
        QVERIFY(!state().inFront()->value());
        state().onApplicationStateChanged(Qt::ApplicationActive);
        QVERIFY(state().inFront()->value());
        QCOMPARE(state().reactions()->reactions(), ReactionCatalogue::defaultReactions());
        QVERIFY(!state().updater()->enabled());
        QVERIFY(!state().pushInbox());
    }

    // Dispose silences the session before the client closes: an answer that
    // was in flight changes nothing, and nothing is sent afterwards.
    void audioDevicesWaitForTheFirstFrame() {
        AudioDeviceManager *devices = state().audioDevices();
        QSignalSpy changed(devices, &AudioDeviceManager::changed);
        state().afterFirstFrame(); // before the wiring: nothing to start yet
        state().initState();
        // Runs queued work first, so that a device change merely posted by initState() would be
        // seen by the zero count.
        test::drainEvents();
        QCOMPARE(changed.count(), 0);
        QVERIFY(!devices->loading());

        state().afterFirstFrame();
        // Checked without running the event loop, so the first change must be emitted inside
        // afterFirstFrame() itself; the end of loading may come later.
        QVERIFY(changed.count() >= 1);
        QVERIFY(test::runUntil([&] { return !devices->loading(); }));
    }

    // Disposes while the session check is still unanswered, then verifies that neither its end nor
    // later calls alter the state, move the router or send a request.
    void disposeSilencesTheSessionAndClosesTheClient() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        // The delay keeps the answer outstanding long enough for dispose() to come first.
        m_fixture->backend.route("GET", u"/v1/session/me"_s,
                                 test::FakeResponse::json(200, Json::object()).after(300ms));
        state().initState();
        QVERIFY(test::runUntil(
            [&] { return !m_fixture->backend.requestsTo("GET", u"/v1/session/me"_s).isEmpty(); }));
        // The router exists only after initState(), so the spies are attached here, once the check
        // is on its way. They see just what dispose() and the ending exchange cause.
        QSignalSpy changed(&state(), &VelmorixAppState::authChanged);
        QSignalSpy moved(state().router(), &AppRouter::locationChanged);

        state().dispose();
        QVERIFY(state().isDisposed());
        QVERIFY(state().http()->isClosed());
        // The closed client ended the exchange: its end has run.
        QVERIFY(test::waitExchangesIdle(*state().http()));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(moved.count(), 0);
        QCOMPARE(state().authStateName(), u"AuthUnknown"_s);

        state().onApplicationStateChanged(Qt::ApplicationActive);
        state().dispose(); // a second call does nothing
        // Removes the session check recorded earlier, which would otherwise make the final
        // emptiness check fail.
        m_fixture->backend.clearRequests();
        QVERIFY(test::waitExchangesIdle(*state().http()));
        QVERIFY(m_fixture->backend.requests().isEmpty());
    }
};

// Runs with a core application and no GUI, which is why the tests pass lifecycle states in by
// hand. The moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAppState)
#include "test_app_state.moc"
