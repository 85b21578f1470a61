// The people services in the composition root: what the first signed-in
// pass starts, what the session end clears, and device presence reaching
// the backend through the host's channel.

#include "app_state_fixture.h"

#include "core/channels/channel_names.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_socket_hub.h"
#include "support/await_task.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

// Both tests run a root rebuilt around the test's own host channel. The test plays the host: it
// sets m_idleMs, the root asks for it through m_messenger, and the result is read back from
// m_people.
class TestPeopleServices : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppStateFixture> m_fixture;
    // Created before m_people, which gets its raw pointer, and reset after it.
    std::unique_ptr<test::FakeSocketHub> m_hub;
    std::unique_ptr<test::FakePeopleBackend> m_people;
    std::unique_ptr<ChannelMessenger> m_messenger;
    std::unique_ptr<MethodChannel> m_host;
    // Read at the moment the host is asked, so assigning it changes what the next poll sees.
    qint64 m_idleMs = 0;
    QString m_colleagueId;

    // Looked up on each call because init() replaces the fixture's root; a reference taken before
    // that would dangle.
    VelmorixAppState &state() { return *m_fixture->state; }

private Q_SLOTS:
    // The fakes and the host channel come first, since the new root is built on them and may call
    // them as soon as it runs.
    void init() {
        m_fixture = std::make_unique<test::AppStateFixture>();
        // A second member of ws-demo: together with the demo account it makes the two users and
        // two members counted below.
        m_colleagueId = m_fixture->auth.addDemoAccount(u"colleague@velmorix.local"_s, u"pw"_s,
                                                       u"Демо Коллега"_s, u"ws-demo"_s);
        m_hub = std::make_unique<test::FakeSocketHub>(m_fixture->backend, m_fixture->auth);
        m_people = std::make_unique<test::FakePeopleBackend>(m_fixture->backend, m_fixture->auth,
                                                             m_hub.get());
        m_messenger = std::make_unique<ChannelMessenger>();
        m_host = std::make_unique<MethodChannel>(channels::systemIdle(), m_messenger.get());
        m_idleMs = 0;
        m_host->setMethodCallHandler(
            [this](const MethodCall &, MethodReply reply) { reply.success(m_idleMs); });
        // The fixture's root, rebuilt with the host's channels.
        m_fixture->state.reset();
        VelmorixAppState::Dependencies dependencies = m_fixture->dependencies();
        dependencies.messenger = m_messenger.get();
        // A short poll lets a change of m_idleMs arrive within the waits of the test.
        dependencies.presenceTimings.poll = 20ms;
        m_fixture->state = std::make_unique<VelmorixAppState>(std::move(dependencies));
    }
    // Tears down in the reverse of init(): the root goes before the channels and fakes it talks
    // to, and the fixture goes last because the hub and the people backend were built over its
    // parts.
    void cleanup() {
        if (m_fixture->state)
            m_fixture->state->dispose();
        // Lets the event loop deliver what dispose() left queued while everything it may touch
        // still exists.
        QTest::qWait(20);
        m_fixture->state.reset();
        m_host.reset();
        m_messenger.reset();
        m_people.reset();
        m_hub.reset();
        m_fixture.reset();
    }

    void signedInPassStartsPeopleAndSessionEndClears() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        // The directory and the profile have separate phases, so the wait ends when both are ready
        // at once.
        QVERIFY(test::runUntil([&] {
            return state().directory()->phase() == UserDirectoryPhase::ready &&
                   state().profile()->phase() == ProfilePhase::ready;
        }));
        QCOMPARE(state().directory()->users().size(), std::size_t(2));
        QCOMPARE(state().profile()->profile()->id(), *state().userId());
        QVERIFY(state().devicePresence()->isStarted());
        // The properties QML reads must give the same objects as the C++ accessors, not merely
        // equal ones.
        QCOMPARE(state().property("directory").value<QObject *>(), state().directory());
        QCOMPARE(state().property("profile").value<QObject *>(), state().profile());
        QCOMPARE(state().property("workspaceAdmin").value<QObject *>(), state().workspaceAdmin());

        // This computer's idleness reaches the backend.
        const QString me = *state().userId();
        QVERIFY(test::runUntil([&] { return m_people->presenceOf(me) == u"online"_s; }));
        // 300'000 ms is five minutes without input. The next poll gets it from the handler, and
        // the presence moves from online to away.
        m_idleMs = 300'000;
        QVERIFY(test::runUntil([&] { return m_people->presenceOf(me) == u"away"_s; }));

        // Member administration reads the same workspace.
        test::awaitTask(state().workspaceAdmin()->load());
        QCOMPARE(state().workspaceAdmin()->members().size(), std::size_t(2));

        // Not awaited: the wait below ends once the status has changed and the directory is idle
        // again.
        state().signOut();
        QVERIFY(test::runUntil([&] {
            return state().authStatus() == AuthStatus::unauthenticated &&
                   state().directory()->phase() == UserDirectoryPhase::idle;
        }));
        QVERIFY(!state().profile()->profile());
        QVERIFY(state().workspaceAdmin()->members().empty());
        QVERIFY(!state().devicePresence()->isStarted());
        // The id was copied before the sign-out, so the lookup doesn't depend on the session that
        // has just ended.
        QVERIFY(test::runUntil([&] { return m_people->presenceOf(me) == u"offline"_s; }));
    }

    // Waits for the authenticated status first, because the call to create() dereferences the
    // session token.
    void botsApiFollowsTheSession() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(test::runUntil([&] { return state().authStatus() == AuthStatus::authenticated; }));
        std::unique_ptr<BotsApi> bots = state().makeBotsApi();
        const auto created =
            test::awaitTask(bots->create(u"c1"_s, u"Deploy"_s, *state().sessionToken()));
        QCOMPARE(created.bot.name, u"Deploy"_s);
        // The test gives create() no workspace, so the header shows that the client made by the
        // root adds that of the session.
        QCOMPARE(m_fixture->backend.requests().last().header("X-Workspace-Id"),
                 std::optional<QByteArray>("ws-demo"));
        bots->close();
    }
};

QTEST_MAIN(TestPeopleServices)
#include "test_people_services.moc"
