// The small gazebo components drawn in both palettes: the group chat's gazebo
// action, the invite sheet and the recording badges.
#include "../../users/directory_rig.h"
#include "../gazebo_store_fixture.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// The component starts with an empty gazeboId and no store, so the scene loads before the test
// binds either. The alias lets C++ reach the inner item through the root, and joins counts the
// join signals it sends.
const QByteArray actionQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
Rectangle {
    property alias action: action
    property int joins: 0
    color: Theme.colors.background
    GroupGazeboNavAction {
        id: action
        x: 20
        y: 20
        gazeboId: ""
        store: null
        onJoin: parent.joins++
    }
}
)";

// picked starts as the string "none", so three states stay apart: no answer yet, a chosen id, and
// an answer without a value, which C++ reads as an invalid QVariant.
const QByteArray sheetQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
Rectangle {
    id: root
    property alias sheet: sheet
    property var picked: "none"
    color: Theme.colors.background
    GazeboInviteSheet {
        id: sheet
        onAnswered: value => root.picked = value
    }
}
)";

// Both status badges read one startedAt on the root, 65000 ms in the past, so they must show the
// same time: 65 s is 01:05. The indicator gets no controller here.
const QByteArray badgesQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
Rectangle {
    property date startedAt: new Date(Date.now() - 65000)
    color: Theme.colors.background
    Column {
        x: 20
        y: 20
        spacing: 16
        GazeboRecordingStatus { objectName: "pill"; startedAt: parent.parent.startedAt }
        GazeboRecordingStatus {
            objectName: "compact"
            compact: true
            startedAt: parent.parent.startedAt
        }
        GazeboRecordingIndicator { objectName: "indicator" }
    }
}
)";

} // namespace

// Each test builds a small QML scene, drives it with properties and mouse events, and finds items
// by object name. Every test runs once per palette through its _data slot, and the screenshots
// carry a palette suffix so the two runs don't overwrite each other.
class TestGazeboComponents : public QObject, test::ScreenFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpScreen(); }
    // Qt Test calls this after each data row, so the dark and light runs don't share an engine. A
    // test's QmlScene is a local and is already destroyed by then, even when a failed check
    // returns early.
    void cleanup() {
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // Shared by the _data slots below. The column name must stay "dark", because QFETCH looks it
    // up by the variable's name.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void groupActionFollowsWhoIsInside_data() { palettes_data(); }
    // Walks the action through an empty gazebo, one with Boris inside, and an empty one again.
    // Only Anna's store is bound to the item while Boris acts through his own api, so each change
    // on screen has to arrive through Anna's client.
    void groupActionFollowsWhoIsInside() {
        QFETCH(bool, dark);
        usePalette(dark);
        GazeboWorld world;
        world.auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна Петрова"_s);
        world.auth.addDemoAccount(u"boris@example.org"_s, u"pw"_s, u"Борис Орлов"_s);
        const QString hall = world.gazebos.addGazebo(u"ws-demo"_s, u"Холл"_s);
        GazeboClient anna(world, u"anna@example.org"_s);
        GazeboClient boris(world, u"boris@example.org"_s);
        QVERIFY(anna.goLive());

        // Declared after the world and the clients, so it is destroyed first and the QML item
        // never outlives the store it points to.
        QmlScene scene(*m_engine, actionQml, {240, 80});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *action = scene.root()->property("action").value<QObject *>();
        action->setProperty("store", QVariant::fromValue(anna.store.get()));
        action->setProperty("gazeboId", hall);
        QVERIFY(runUntil([&] { return find(scene, u"group-gazebo-join"_s); }));
        saveScreenshot(*scene.window(), u"group_gazebo_join"_s + suffix(dark));
        click(scene, u"group-gazebo-join"_s);
        QTRY_COMPARE(scene.root()->property("joins").toInt(), 1);

        (void)awaitTask(boris.api->ticket(hall, boris.token));
        // Boris taking a ticket is enough to switch the action from its join form to its
        // participants form; the next check makes sure the two forms are never shown together.
        QVERIFY(runUntil([&] { return find(scene, u"group-gazebo-participants"_s); }));
        QVERIFY(!find(scene, u"group-gazebo-join"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"group_gazebo_participants"_s + suffix(dark));
        click(scene, u"group-gazebo-participants"_s);
        // The counter isn't reset between clicks, so 2 means that the participants form sends the
        // same join signal as the join form did.
        QTRY_COMPARE(scene.root()->property("joins").toInt(), 2);
        (void)awaitTask(boris.api->leave(hall, boris.token));
        QVERIFY(runUntil([&] { return find(scene, u"group-gazebo-join"_s); }));
    }

    void inviteSheetPicksAColleague_data() { palettes_data(); }
    void inviteSheetPicksAColleague() {
        QFETCH(bool, dark);
        usePalette(dark);
        DirectoryRig rig;
        // The last entry is the id passed to excludedIds below. It has to be in the directory,
        // otherwise its absence from the sheet would prove nothing.
        rig.people = {
            Json{{"id", "u1"},
                 {"displayName", "Вера Смирнова"},
                 {"presence", {{"status", "online"}}}},
            Json{
                {"id", "u2"}, {"displayName", "Глеб Орлов"}, {"presence", {{"status", "offline"}}}},
            Json{{"id", "u3"}, {"displayName", "Анна Петрова"}, {"presence", {{"status", "busy"}}}},
            Json{{"id", "me"}, {"displayName", "Я сам"}, {"presence", {{"status", "online"}}}}};
        awaitTask(rig.store->load());
        QmlScene scene(*m_engine, sheetQml, {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *sheet = scene.root()->property("sheet").value<QObject *>();
        sheet->setProperty("directory", QVariant::fromValue(rig.store.get()));
        sheet->setProperty("excludedIds", QStringList{u"me"_s});
        QMetaObject::invokeMethod(sheet, "open");
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-invite-user-u3"_s); }));
        // Checked only once u3 is on screen: a list that is still empty would pass this too.
        QVERIFY(!find(scene, u"gazebo-invite-user-me"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_invite_sheet"_s + suffix(dark));
        // The sheet's grip: centred at its top, above the title.
        QQuickItem *handle = find(scene, u"modal-bottom-sheet-drag-handle"_s);
        QVERIFY(handle);
        // The pointer is used again after the sheet has closed and reopened, so the test relies on
        // the sheet keeping this same item.
        QQuickItem *surface = find(scene, u"modal-bottom-sheet"_s);
        // Both rectangles are mapped to scene coordinates, since the items' own coordinate systems
        // can't be compared directly.
        const QRectF grip = handle->mapRectToScene(handle->boundingRect());
        const QRectF sheetArea = surface->mapRectToScene(surface->boundingRect());
        QCOMPARE(grip.center().x(), sheetArea.center().x());
        QCOMPARE(grip.top(), sheetArea.top());
        // With a window 640 high, this height puts the resting top edge at 640 - 480 = 160, which
        // the short pull below has to return to.
        QCOMPARE(sheetArea.height(), 480.0);
        QVERIFY(grip.bottom() <= find(scene, u"gazebo-invite-search"_s)->mapToScene({0, 0}).y());
        click(scene, u"gazebo-invite-user-u2"_s);
        QTRY_COMPARE(scene.root()->property("picked").toString(), u"u2"_s);

        // Pulled down by the grip, far enough, the sheet goes without a pick;
        // a short pull lets it settle back.
        QMetaObject::invokeMethod(sheet, "open");
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-invite-user-u3"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        // Drags the grip down by the given distance in scene pixels. The start point is worked out
        // once per pull, so the path stays straight although the grip may move along with the
        // pointer.
        const auto pull = [&](int distance) {
            const QPoint from =
                find(scene, u"modal-bottom-sheet-drag-handle"_s)->mapToScene({240, 12}).toPoint();
            QTest::mousePress(scene.window(), Qt::LeftButton, {}, from);
            // Ten moves with a 10 ms delay each make a gradual drag instead of one jump.
            // Multiplying before dividing keeps the integer steps even: 60 gives 6, 12 and so on
            // up to 60.
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(scene.window(), from + QPoint(0, distance * step / 10), 10);
            QTest::mouseRelease(scene.window(), Qt::LeftButton, {}, from + QPoint(0, distance));
        };
        pull(60);
        QTRY_COMPARE(surface->mapToScene({0, 0}).y(), 640.0 - 480);
        QVERIFY(find(scene, u"gazebo-invite-user-u3"_s));
        pull(200);
        // picked still held "u2" from the earlier click, so an invalid value can only come from a
        // new answer sent when the sheet was dismissed.
        QTRY_VERIFY(!scene.root()->property("picked").isValid());
        QTRY_VERIFY(!find(scene, u"gazebo-invite-user-u3"_s));
    }

    void recordingBadges_data() { palettes_data(); }
    void recordingBadges() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, badgesQml, {240, 140});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QVERIFY(test::waitSettled(*scene.window()));
        // The lookup returns every item of this name, shown or not, so hidden ones are filtered
        // out before counting. Two must remain, one for each status badge.
        const auto texts = scene.root()->findChildren<QQuickItem *>(u"gazebo-recording-duration"_s);
        QStringList shown;
        for (QQuickItem *text : texts)
            if (text->isVisible())
                shown << text->property("text").toString();
        QCOMPARE(shown.size(), 2);
        // The badges count real time, so a second may pass between creating the scene and reading
        // the text; 66 s gives 01:06.
        QVERIFY2(shown.contains(u"01:05"_s) || shown.contains(u"01:06"_s),
                 qPrintable(shown.join(u'|')));
        // The filter picks the text that begins with a digit, say 01:05, and the other badge must
        // then read "Запись · 01:05". Building the expected text from the one shown keeps this
        // check independent of which second was caught.
        QVERIFY(
            shown.contains(u"Запись · "_s + shown.filter(QRegularExpression(u"^\\d"_s)).value(0)));
        // Without a controller the indicator takes no space.
        QQuickItem *indicator = find(scene, u"indicator"_s);
        // Passes either when no such item is found or when it is there with zero implicit width.
        QVERIFY(!indicator || indicator->implicitWidth() == 0);
        saveScreenshot(*scene.window(), u"gazebo_recording_badges"_s + suffix(dark));
    }
};

// Supplies main(). The moc file is included below it because the Q_OBJECT class is defined in this
// .cpp and not in a header.
QTEST_MAIN(TestGazeboComponents)
#include "test_gazebo_components.moc"
