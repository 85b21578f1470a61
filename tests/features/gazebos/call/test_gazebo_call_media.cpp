// Two people's calls through the loopback media server, each over the real
// media client: what one shares reaches the other's call screen.
#include "fakes/media/fake_media_server.h"
#include "fakes/media_access_token.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/call/livekit/livekit_media_room_factory.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"

#include "../gazebo_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
const QByteArray secret = "devsecret-devsecret-devsecret-00";

Gazebo sharedGazebo() {
    Json json = gazeboJson();
    json["screenSharingEnabled"] = true;
    return Gazebo::fromJson(json);
}

// One person's call: the app's controller over our media client, with
// tickets to one room of the loopback media server.
struct Caller {
    std::unique_ptr<GazeboCallController> controller;

    Caller(const FakeMediaServer &server, const QString &identity, const QString &name,
           bool sharesAPicture = false) {
        media::MediaClientOptions options;
        options.speakerBin = u"fakesink sync=false async=false"_s;
        options.testInputs = {{u"tone"_s, u"audiotestsrc wave=sine freq=440 is-live=true"_s}};
        if (sharesAPicture)
            options.screenBin =
                u"videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240"_s;
        GazeboCallDependencies deps;
        deps.fetchTicket = [url = server.url(), identity,
                            name](QString) -> QCoro::Task<GazeboTicket> {
            const Instant now = systemClock()();
            co_return GazeboTicket{url,
                                   signMediaToken(MediaGrant{u"devkey"_s, secret, identity, name,
                                                             u"gazebo-1"_s, now - 10s, now + 1h}),
                                   now + 1h, sharedGazebo()};
        };
        deps.leaveSignal = [](QString) -> QCoro::Task<void> { co_return; };
        deps.requestMicrophonePermission = []() -> QCoro::Task<bool> { co_return true; };
        deps.roomFactory =
            makeLiveKitMediaRoomFactory(std::make_shared<AudioDeviceSelection>(), options);
        controller = std::make_unique<GazeboCallController>(std::move(deps));
    }
    ~Caller() {
        controller->dispose();
        (void)QTest::qWaitFor([this] { return controller->phase() == GazeboCallPhase::idle; },
                              5000);
    }
    // With the microphone on: its section comes before the picture's.
    void join() {
        awaitTask(controller->join(sharedGazebo(), true));
        QTRY_COMPARE_WITH_TIMEOUT(controller->phase(), GazeboCallPhase::connected, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(controller->state().microphoneEnabled, 10000);
    }
};

const QByteArray screenQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
Rectangle {
    property alias screen: screen
    color: Theme.colors.background
    GazeboCallScreen {
        id: screen
        anchors.fill: parent
        embedded: true
    }
}
)";

} // namespace

class TestGazeboCallMedia : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlEngine> m_engine;

private Q_SLOTS:
    void initTestCase() { m_engine = makeQmlEngine(); }
    // The media threads wind down after the last room goes; the leak check
    // at exit stops every thread, and one still exiting then can crash it.
    void cleanupTestCase() {
        m_engine.reset();
        const auto threads = [] { return QDir(u"/proc/self/task"_s).count(); };
        QElapsedTimer quiet;
        QElapsedTimer total;
        quiet.start();
        total.start();
        for (qsizetype last = threads(); quiet.elapsed() < 1000 && total.elapsed() < 10000;) {
            QTest::qWait(100);
            if (const qsizetype now = threads(); now != last) {
                last = now;
                quiet.restart();
            }
        }
    }

    // The sharer's microphone section comes first: the picture must still
    // find its own publication on the viewer's side.
    void viewerSeesTheShare() {
        FakeMediaServer server;
        Caller alice(server, u"alice"_s, u"Алиса"_s, true);
        Caller bob(server, u"bob"_s, u"Боб"_s);
        QmlScene scene(*m_engine, screenQml, {900, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        const auto find = [&](const QString &name) {
            return findVisible(scene.window()->contentItem(), name);
        };
        scene.root()->property("screen").value<QObject *>()->setProperty(
            "controller", QVariant::fromValue(bob.controller.get()));

        alice.join();
        bob.join();
        QTRY_VERIFY_WITH_TIMEOUT(find(u"gazebo-participant-tile-alice"_s), 10000);
        QVERIFY(awaitTask(alice.controller->setScreenShareEnabled(true, u"screen:0"_s)));

        // The viewer's grid gives way to the stage, which shows the picture.
        QTRY_VERIFY_WITH_TIMEOUT(find(u"gazebo-screen-share-stage"_s), 15000);
        QVERIFY(!find(u"gazebo-participant-tile-alice"_s));
        QCOMPARE(find(u"gazebo-screen-share-label"_s)->property("text").toString(),
                 u"Алиса демонстрирует экран"_s);
        QObject *view = scene.root()->findChild<QObject *>(u"gazebo-media-view"_s);
        QVERIFY(view);
        auto *sink = view->property("videoSink").value<QVideoSink *>();
        QVERIFY(sink);
        QTRY_COMPARE_WITH_TIMEOUT(sink->videoFrame().size(), QSize(320, 240), 15000);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_call_remote_share"_s);

        // Ended: the grid again.
        QVERIFY(awaitTask(alice.controller->setScreenShareEnabled(false)));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"gazebo-participant-tile-alice"_s), 15000);
        QVERIFY(!find(u"gazebo-screen-share-stage"_s));
    }
};

QTEST_MAIN(TestGazeboCallMedia)
#include "test_gazebo_call_media.moc"
