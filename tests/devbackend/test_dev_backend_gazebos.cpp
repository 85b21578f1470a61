// The gazebo fake's state survives a restart of the dev backend: gazebos,
// command ids, event logs and counters come back; the rooms are empty.

#include "dev_backend_store.h"

#include "core/errors.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_gazebos_backend.h"
#include "fakes/fake_socket_hub.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// Runs the same set of fakes twice and carries the gazebo state between the runs through one
// database file. The first world is filled, its snapshot is saved and the world is destroyed; the
// second restores what a new store reads from the same path. Each later fake is built from the
// ones declared above it, so the order of the members matters.
struct World {
    test::FakeBackend backend;
    test::FakeAuthBackend auth{backend};
    test::FakeSocketHub hub{backend, auth};
    test::FakeGazebosBackend gazebos{backend, auth, hub};
};

} // namespace

class TestDevBackendGazebos : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stateSurvivesARestart() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"state.db"_s);
        QString userId;
        QString recorded;
        Json before;
        {
            World world;
            userId = world.auth.addDemoAccount(u"a@x.org"_s, u"pw"_s, u"Анна"_s);
            world.gazebos.addGazebo(u"ws-demo"_s, u"Холл"_s, 0);
            recorded = world.gazebos.addGazebo(u"ws-demo"_s, u"Запись"_s, 1, true);
            QCOMPARE(world.gazebos.lastSequence(userId, u"ws-demo"_s), 2);
            before = world.gazebos.snapshot();
            DevBackendStore store(path);
            // Nothing has been saved at this path yet, so what is loaded later can only come from
            // the save below.
            QVERIFY(!store.loadGazebos());
            store.saveGazebos(before);
        }
        World world;
        // The saved snapshot covers gazebos, not accounts, so the account is added again.
        world.auth.addDemoAccount(u"a@x.org"_s, u"pw"_s, u"Анна"_s);
        DevBackendStore store(path);
        const auto saved = store.loadGazebos();
        QVERIFY(saved);
        QVERIFY(*saved == before);
        world.gazebos.restore(*saved);
        QVERIFY(world.gazebos.gazebo(recorded));
        QVERIFY(world.gazebos.participants(recorded).isEmpty());
        QCOMPARE(world.gazebos.lastSequence(userId, u"ws-demo"_s), 2);
        // The restored counter goes on: two gazebos before the restart, so this one takes 3, not
        // 1.
        world.gazebos.addGazebo(u"ws-demo"_s, u"Ещё"_s, 2);
        QCOMPARE(world.gazebos.lastSequence(userId, u"ws-demo"_s), 3);
        // A number under "gazebos" is refused, and the state restored earlier stays, as the next
        // check shows.
        QVERIFY_THROWS_EXCEPTION(FormatException, world.gazebos.restore(Json{{"gazebos", 1}}));
        QVERIFY(world.gazebos.gazebo(recorded));
    }
};

QTEST_GUILESS_MAIN(TestDevBackendGazebos)
#include "test_dev_backend_gazebos.moc"
