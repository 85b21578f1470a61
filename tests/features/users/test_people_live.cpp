// Two signed-in clients on the fake backend: what one user's device reports
// reaches the other's directory live; profile and member changes too.
#include "core/channels/channel_names.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_socket_hub.h"
#include "features/realtime/realtime_connection.h"
#include "features/users/data/device_presence_controller.h"
#include "features/users/data/profile_store.h"
#include "features/users/data/user_directory_store.h"
#include "features/users/data/users_api.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One running app, reduced to the people services.
struct Client {
    // Read through lambdas that capture this, as is idleMs, so a Client must stay at one address.
    // The tests hold it in a unique_ptr and never move the object itself.
    QString token;
    // Declared ahead of the APIs and the connection because they are built with its address.
    // Members die in reverse order, so it outlives them.
    WorkspaceScopedClient http;
    UsersApi users;
    ProfileApi profileApi;
    RealtimeConnection realtime;
    UserDirectoryStore directory;
    ProfileStore profile;
    // Joins both ends inside one process: the host below answers on it, and the idle and power
    // sources in the constructor ask through it.
    ChannelMessenger messenger;
    MethodChannel host{channels::systemIdle(), &messenger};
    // The idle time this pretend device reports. The handler reads it on every call, so a test
    // changes it by plain assignment and the next poll sees the new value.
    qint64 idleMs = 0;
    std::unique_ptr<DevicePresenceController> presence;

    // Swaps only the scheme and the path and keeps host and port: an http origin on port 5000
    // becomes a ws address on port 5000 with the path /ws.
    static QUrl socketUrl(QUrl url) {
        url.setScheme(u"ws"_s);
        url.setPath(u"/ws"_s);
        return url;
    }

    // Wires the services but starts nothing; signIn does that. Directory and profile share the one
    // realtime connection, which is how live changes reach both.
    Client(const QUrl &origin, QString sessionToken)
        : token(std::move(sessionToken))
        , http(origin, [] { return std::optional<QString>(u"ws-demo"_s); })
        , users(origin, &http)
        , profileApi(origin, &http)
        , realtime([this] { return std::optional(token); }, [] {}, [] {}, socketUrl(origin),
                   std::make_unique<WsTicketApi>(origin, &http), false)
        , directory(&users, {}, &realtime, [this] { return std::optional(token); })
        , profile(
              &profileApi, nullptr, [this] { return std::optional(token); }, &realtime,
              [] { return std::nullopt; }) {
        // Set before the presence controller is created, so an idle query finds a handler from the
        // start.
        host.setMethodCallHandler(
            [this](const MethodCall &, MethodReply reply) { reply.success(idleMs); });
        DevicePresenceTimings timings;
        // A short poll lets a changed idle time show up within milliseconds; the other timings
        // keep their defaults.
        timings.poll = 20ms;
        presence = std::make_unique<DevicePresenceController>(
            &realtime, std::make_unique<PlatformDesktopIdleSource>(&messenger),
            std::make_unique<PlatformDesktopPowerSource>(&messenger), nullptr, timings);
    }
    // Takes the users of the connection down before the connection itself: presence, directory and
    // profile were each given its address.
    ~Client() {
        presence.reset();
        directory.dispose();
        profile.dispose();
        realtime.dispose();
    }
};

} // namespace

// Each test gets a fresh backend with two accounts in the same workspace. Anna is the observer,
// and Boris is the one whose state changes.
class TestPeopleLive : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeAuthBackend> m_auth;
    std::unique_ptr<test::FakeSocketHub> m_hub;
    std::unique_ptr<test::FakePeopleBackend> m_people;
    std::unique_ptr<Client> m_anna;
    std::unique_ptr<Client> m_boris;
    QString m_borisId;

    // Issues a session directly, with no login request, then starts the connection before the
    // presence reporting that uses it. It returns without waiting for the socket, so callers wait
    // for the result they need.
    std::unique_ptr<Client> signIn(const QString &email) {
        auto client = std::make_unique<Client>(m_backend->baseUrl(), m_auth->issueSession(email));
        client->realtime.start();
        client->presence->start();
        return client;
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_auth = std::make_unique<test::FakeAuthBackend>(*m_backend);
        m_hub = std::make_unique<test::FakeSocketHub>(*m_backend, *m_auth);
        // Each fake is built on references to the earlier ones, so this creation order is fixed.
        // The people backend also gets the socket hub.
        m_people = std::make_unique<test::FakePeopleBackend>(*m_backend, *m_auth, m_hub.get());
        m_auth->addDemoAccount(u"anna@x.test"_s, u"pw"_s, u"Анна Ли"_s, u"ws-demo"_s);
        m_borisId = m_auth->addDemoAccount(u"boris@x.test"_s, u"pw"_s, u"Борис"_s, u"ws-demo"_s);
        m_auth->account(u"boris@x.test"_s).workspaces.first().role = u"member"_s;
        m_anna = signIn(u"anna@x.test"_s);
        m_boris = signIn(u"boris@x.test"_s);
        // Both sockets must be ready before a test body runs, or the first events could be missed.
        QVERIFY(test::runUntil([&] {
            return m_anna->realtime.status() == RealtimeStatus::ready &&
                   m_boris->realtime.status() == RealtimeStatus::ready;
        }));
    }
    // Clients go first because they still talk to the backend, then the fakes in the reverse of
    // their creation order. Resetting a client that a test has already dropped does nothing.
    void cleanup() {
        m_anna.reset();
        m_boris.reset();
        m_people.reset();
        m_hub.reset();
        m_auth.reset();
        m_backend.reset();
    }

    void presenceFollowsTheOtherDevice() {
        test::awaitTask(m_anna->directory.load());
        // Looks the user up afresh on each call, so the polling below sees the current record and
        // not an old copy.
        const auto boris = [&] { return m_anna->directory.user(m_borisId); };
        QVERIFY(boris());
        QCOMPARE(boris()->presence(), PresenceStatus::online);

        // 300,000 ms is five minutes without input, enough to count as away. Away is still
        // connected, so no last-seen time is expected.
        m_boris->idleMs = 300'000;
        QVERIFY(test::runUntil([&] { return boris()->presence() == PresenceStatus::away; }));
        QVERIFY(!boris()->lastSeenAt());

        m_boris->idleMs = 10;
        QVERIFY(test::runUntil([&] { return boris()->presence() == PresenceStatus::online; }));

        // Quitting closes the socket: offline at once, with the time.
        test::awaitTask(m_boris->presence->stop());
        // Destroying the client disposes its connection, and that is what makes the backend report
        // Boris offline. The presence stop is awaited first, while the connection still exists.
        m_boris.reset();
        QVERIFY(test::runUntil([&] { return boris()->presence() == PresenceStatus::offline; }));
        QVERIFY(boris()->lastSeenAt());
        QCOMPARE(m_people->presenceOf(m_borisId), u"offline"_s);

        // Back again: online.
        m_boris = signIn(u"boris@x.test"_s);
        QVERIFY(test::runUntil([&] { return boris()->presence() == PresenceStatus::online; }));
    }

    void profileChangesReachColleagues() {
        test::awaitTask(m_anna->directory.load());
        // The profile is loaded before it is edited, so that the save has a record to compare
        // with.
        test::awaitTask(m_boris->profile.load());
        QCOMPARE(m_boris->profile.profile()->firstName(), u"Борис"_s);
        QVERIFY(test::awaitTask(m_boris->profile.save(u"Борис"_s, ProfileEdit::set(u"Петров"_s))));
        QCOMPARE(m_boris->profile.profile()->profileVersion(), 2);
        // Anna does not load again: the new display name, joined from first and last name, has to
        // arrive over her socket.
        QVERIFY(test::runUntil(
            [&] { return m_anna->directory.user(m_borisId)->displayName() == u"Борис Петров"_s; }));
        // Saving the same again: the server has nothing to change.
        QVERIFY(!test::awaitTask(m_boris->profile.save(u"Борис"_s, ProfileEdit::set(u"Петров"_s))));
        // A save that changes nothing returns false and leaves its reason in saveError.
        QCOMPARE(m_boris->profile.saveError(), std::optional(u"Ничего не изменилось"_s));
    }
};

QTEST_GUILESS_MAIN(TestPeopleLive)
#include "test_people_live.moc"
