// The composition root's gazebo store: loaded on sign-in, mirrored into the
// account's cache, shown from it at the next start, cleared and forgotten at
// sign-out.

#include "app_state_fixture.h"
#include "engine_setup.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Follows the gazebo list from the scripted backend into the store, the SQLite cache and QML.
// serveGazebos() sets the replies, a stored session and initState() sign in, and titles() and
// cachedRows() then read the two copies of the list. The store and the cache change at different
// moments, so cases poll for each one. A restart is played by building a second root on the same
// fixture, which keeps the backend, the session and the cache file.
const char *gazeboId = "0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e0f";

// Only the title varies. The fixed id makes every version the same room, so a title tells a cached
// copy from a fresh one.
Json gazeboJson(const char *title) {
    return Json{{"id", gazeboId},
                {"chatId", nullptr},
                {"title", title},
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

} // namespace

class TestGazeboWiring : public QObject {
    Q_OBJECT
    std::unique_ptr<test::AppStateFixture> m_fixture;

    // Read on each use, because the restart case puts a new root in the fixture.
    VelmorixAppState &state() { return *m_fixture->state; }

    void serveGazebos(const char *title) {
        test::FakeBackend &b = m_fixture->backend;
        b.route("GET", u"/v1/gazebos"_s,
                test::FakeResponse::json(200, Json{{"gazebos", Json::array({gazeboJson(title)})}}));
        b.route("GET", u"/v1/gazebos/presence"_s,
                test::FakeResponse::json(200, Json{{"revision", 0},
                                                   {"capturedAt", "2025-01-01T00:00:00Z"},
                                                   {"gazebos", Json::object()}}));
        // An empty, finished feed: nothing after the list itself changes the rooms.
        b.route("GET", u"/v1/gazebos/sync"_s,
                test::FakeResponse::json(200, Json{{"schemaVersion", 1},
                                                   {"resetRequired", false},
                                                   {"hasMore", false},
                                                   {"nextCursor", "c1"},
                                                   {"sequence", 0},
                                                   {"retentionWindowSeconds", 60},
                                                   {"events", Json::array()}}));
    }
    // Titles in the store's own order; an empty list when it holds no rooms.
    QStringList titles() {
        QStringList out;
        for (const Gazebo &g : state().gazebos()->gazebos())
            out << g.title();
        return out;
    }
    // The cached gazebo rows; -1 before the root made the database.
    qint64 cachedRows() {
        // Checked before opening, so polling can begin before the root has made its file. The
        // result -1 means not readable yet, while 0 means the table is there and empty.
        if (!QFile::exists(m_fixture->cachePath()))
            return -1;
        try {
            // A separate read-only connection, so that looking at the cache cannot change it.
            auto db = SqliteDatabase::open(m_fixture->cachePath(), SqliteOpenMode::ReadOnly);
            // The count is the single cell of the single row.
            return db->query(u"select count(*) from gazebos"_s).at(0).at(0).integer().value_or(-1);
        } catch (const SqliteException &) {
            // A table not made yet or a busy file also gives -1, so a polling caller just tries
            // again.
            return -1;
        }
    }

private Q_SLOTS:
    void init() { m_fixture = std::make_unique<test::AppStateFixture>(); }
    void cleanup() {
        if (m_fixture->state)
            m_fixture->state->dispose();
        // Drained while the fixture still exists, so work queued by disposal does not run against
        // destroyed fakes.
        test::drainEvents();
        m_fixture.reset();
    }

    void signInLoadsCachesAndSignOutForgets() {
        serveGazebos("Холл");
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        // A live store is not enough: the account's storage opens separately, and the cache check
        // below depends on it.
        QVERIFY(test::runUntil([&] {
            return state().gazebos()->recoveryState() == GazeboRecoveryState::live &&
                   state().accountStorage().has_value();
        }));
        QCOMPARE(titles(), QStringList{u"Холл"_s});
        QVERIFY(test::runUntil([&] { return cachedRows() == 1; }));
        // Every request carried the session and the workspace.
        const auto list = m_fixture->backend.requestsTo("GET", u"/v1/gazebos"_s);
        // Guards the first() call below, which needs a list that is not empty.
        QVERIFY(!list.isEmpty());
        QCOMPARE(list.first().header("X-Workspace-Id"), std::optional<QByteArray>("ws-demo"));

        test::awaitTask(state().auth()->signOut());
        // These checks do not poll: the store and the cache must already be cleared when the
        // sign-out task ends.
        QVERIFY(titles().isEmpty());
        QCOMPARE(state().gazebos()->recoveryState(), GazeboRecoveryState::idle);
        // Exactly 0, so the file and its table must outlive the sign-out with the rows removed; an
        // unreadable cache would give -1 and fail.
        QCOMPARE(cachedRows(), 0);
    }

    void theNextStartShowsTheCachedRooms() {
        serveGazebos("Холл");
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        // The row has to be on disk before the first root is disposed of, or the second would have
        // nothing to show.
        QVERIFY(test::runUntil([&] { return cachedRows() == 1; }));
        state().dispose();
        test::drainEvents();

        // The backend is slow now: the rooms come from the cache first.
        m_fixture->backend.route(
            "GET", u"/v1/gazebos"_s,
            test::FakeResponse::json(200, Json{{"gazebos", Json::array({gazeboJson("Новый")})}})
                .after(std::chrono::milliseconds(500)));
        // The new root is constructed before the assignment destroys the old one, which was
        // already disposed of above.
        m_fixture->state = std::make_unique<VelmorixAppState>(m_fixture->dependencies());
        state().initState();
        // The old title can only come from the cache, since the server now sends another one and
        // holds it back for 500 ms. The next line then waits for the fresh title to replace it.
        QVERIFY(test::runUntil([&] { return titles() == QStringList{u"Холл"_s}; }));
        QVERIFY(test::runUntil([&] { return titles() == QStringList{u"Новый"_s}; }));
    }

    // Screens placed by other features find the root's gazebo services
    // through their engine; only owners and administrators manage rooms.
    void screensFindTheServicesThroughTheEngine_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("manages");
        QTest::newRow("owner") << u"owner"_s << true;
        QTest::newRow("admin") << u"admin"_s << true;
        QTest::newRow("member") << u"member"_s << false;
    }
    void screensFindTheServicesThroughTheEngine() {
        QFETCH(QString, role);
        QFETCH(bool, manages);
        serveGazebos("Холл");
        // The role is changed on the fake account before sign-in, so the session starts with it.
        m_fixture->auth.account(test::AppStateFixture::demoEmail).workspaces.first().role = role;
        const QByteArray qml = "import Velmorix.Gazebos\nGazeboRootServices {}\n";

        // Without a root nothing is found.
        QQmlEngine bare;
        configureQmlEngine(bare);
        QQmlComponent alone(&bare);
        // The URL only names the inline source for error messages and relative paths; nothing is
        // read from it.
        alone.setData(qml, QUrl(u"qrc:/velmorix-test/Alone.qml"_s));
        // create() gives null on an error and otherwise hands ownership to the caller.
        std::unique_ptr<QObject> lonely(alone.create());
        QVERIFY2(lonely, qPrintable(alone.errorString()));
        QVERIFY(!lonely->property("store").value<QObject *>());
        QVERIFY(!lonely->property("canManage").toBool());

        QQmlEngine engine;
        configureQmlEngine(engine);
        // Attached before the component is created, so the services can find the root as they are
        // built.
        state().attachTo(engine);
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(u"qrc:/velmorix-test/Services.qml"_s));
        std::unique_ptr<QObject> services(component.create());
        QVERIFY2(services, qPrintable(component.errorString()));
        QCOMPARE(services->property("store").value<QObject *>(), state().gazebos());
        QCOMPARE(services->property("recording").value<QObject *>(), state().gazeboRecording());
        // Nobody is signed in yet, so even the owner row must start as false.
        QVERIFY(!services->property("canManage").toBool());

        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        // For a member, canManage equals the expected false from the start, so that test alone
        // would pass at once. Waiting for the authenticated state as well makes the answer count.
        QVERIFY(test::runUntil([&] {
            return services->property("canManage").toBool() == manages &&
                   state().authStateName() == u"Authenticated";
        }));
        QCOMPARE(services->property("canManage").toBool(), manages);
        // Disposed of here while the engine and the services object still exist, as both are
        // locals that are gone before cleanup() runs. The second dispose() there must do no harm.
        state().dispose();
    }
};

QTEST_MAIN(TestGazeboWiring)
#include "test_gazebo_wiring.moc"
