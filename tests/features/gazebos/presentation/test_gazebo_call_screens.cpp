// The call screens drawn over the call engine's scripted room, in both
// palettes: the grid, the stage and its presentation, the notices, the
// devices dialog, the source picker, the switch dialog and the mini card.
#include "../call/call_fixture.h"
#include "core/screen_share/desktop_capturer.h"
#include "core/ui/toasts.h"
#include "features/gazebos/data/gazebo_recording_controller.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QAccessible>
#include <QBuffer>
#include <QPainter>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// One call action button, and one made late in the mode the test sets.
const QByteArray actionQml = R"(
import QtQuick
import Velmorix.Gazebos
Item {
    property int actions: 0
    property string startMode
    GazeboCallActionButton {
        x: 20; y: 20
        onAction: actions += 1
    }
    Loader {
        active: startMode !== ""
        y: 60
        sourceComponent: GazeboCallActionButton {
            objectName: "gazebo-call-action-late"
            mode: startMode
        }
    }
}
)";

// The alias lets a test reach the screen as an object and hand it the controller after loading, so
// the scene also goes through the moment without a call.
const QByteArray screenQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
Rectangle {
    property alias screen: screen
    id: root
    property int closes: 0
    color: Theme.colors.background
    GazeboCallScreen {
        id: screen
        anchors.fill: parent
        embedded: true
        onClosed: root.closes++
    }
}
)";

// The call with the window's toast host over it, as the app has it.
const QByteArray toastQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos
Rectangle {
    property alias screen: screen
    color: Theme.colors.background
    GazeboCallScreen {
        id: screen
        anchors.fill: parent
        embedded: true
    }
    AppToastHost { anchors.fill: parent; z: 10 }
}
)";

// The overlay fills the window and places its card inside. The counter on the root tells a test
// how often the card asked to open the call.
const QByteArray miniQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
Rectangle {
    property alias overlay: overlay
    id: root
    property int opens: 0
    color: Theme.colors.background
    GazeboMiniCallOverlay {
        id: overlay
        anchors.fill: parent
        bottomInset: 0
        onOpen: root.opens++
    }
}
)";

// The Loader creates the scope when withScope turns true and drops it when it turns false, so a
// test can call reveal() before, during and after its life.
const QByteArray revealQml = R"(
import QtQuick
import Velmorix.Gazebos
Item {
    id: root
    property int reveals: 0
    property bool withScope: false
    function reveal() { GazeboCallReveal.revealExistingGazeboCall(root) }
    Loader {
        active: root.withScope
        sourceComponent: GazeboExistingCallRevealScope { onRevealRequested: root.reveals++ }
    }
}
)";

// Answers are gathered in a list, so a second or missing answer shows, not just the last value. A
// new list is assigned each time because adding to the old one in place would not signal a change.
const QByteArray switchQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
Rectangle {
    id: root
    property alias dialog: dialog
    property var answers: []
    color: Theme.colors.background
    GazeboCallSwitchDialog {
        id: dialog
        onAnswer: confirmed => root.answers = root.answers.concat([confirmed])
    }
}
)";

// Takes the local flag last so that it can default to false, while the struct wants it right after
// speaking. With four bools in a row the compiler would not catch a mix-up, so keep the two orders
// in mind.
GazeboCallParticipant member(QString id, QString name, bool speaking, bool muted, bool connected,
                             bool local = false) {
    return {std::move(id), std::move(name), speaking, local, muted, connected};
}

// Encodes a small drawn image as PNG in memory, because a capture source carries its thumbnail as
// bytes. The white block on a coloured ground makes scaling and cropping visible in the
// screenshots.
QByteArray picture(QColor colour) {
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(QRect(20, 20, 120, 60), Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Two screens and a window, with generated thumbnails.
class FakeCapturer final : public DesktopCapturer {
public:
    // Balance of watching switched on and off, not a count of calls: zero means that each start
    // had its stop.
    int watchers = 0;
    // Answers without suspending and ignores the wanted thumbnail size, so the picker has to fit
    // the 320 by 180 pictures itself.
    QCoro::Task<std::vector<DesktopCaptureSource>> sources(DesktopCaptureKind kind,
                                                           QSize) override {
        // The second screen has no picture on purpose: the picker has to draw a source without a
        // thumbnail next to one that has it.
        if (kind == DesktopCaptureKind::screen)
            co_return std::vector<DesktopCaptureSource>{
                {u"screen:0,0,1920,1080"_s, u"Экран 1"_s, picture(QColor(0x35, 0x6f, 0xd6)), kind},
                {u"screen:1920,0,1280,1024"_s, u"Экран 2"_s, {}, kind}};
        co_return std::vector<DesktopCaptureSource>{
            {u"window:42"_s, u"Редактор"_s, picture(QColor(0x27, 0x9d, 0x68)), kind}};
    }
    void setWatching(bool watching) override { watchers += watching ? 1 : -1; }
};

} // namespace

// QObject has to stay the first base, as moc demands for a class with several bases.
class TestGazeboCallScreens : public QObject, test::ScreenFixture {
    Q_OBJECT

    static QColor colourOf(QmlScene &scene, const QString &name) {
        QQuickItem *item = find(scene, name);
        // A missing item gives an invalid colour, so the comparison fails with a message instead
        // of the test crashing on a null pointer.
        return item ? item->property("color").value<QColor>() : QColor();
    }

    // A call of five: one speaks, one is muted, one is not connected.
    static void joinFive(CallFixture &call) {
        // Set before the join, so the room starts out with them. Each stands for one case the
        // tests look up: "me" is the local one, u2 speaks and has a login-like name, u3 is muted,
        // u4 is not connected, and u5, last in the list, marks that all tiles are there.
        call.rooms->setInitialParticipants(
            {member(u"me"_s, u"Анна Петрова"_s, false, false, true, true),
             member(u"u2"_s, u"boris.orlov"_s, true, false, true),
             member(u"u3"_s, u"Вера"_s, false, true, true),
             member(u"u4"_s, u"Глеб Смирнов"_s, false, false, false),
             member(u"u5"_s, u"Дина"_s, false, false, true)});
        call.joinAndConnect(QString::fromLatin1(gazeboId), true);
    }

private Q_SLOTS:
    // Qt Test runs init and cleanup around every test and every data row, so each palette gets a
    // fresh engine.
    void init() { setUpScreen(); }
    void cleanup() {
        // The engine goes first, then the controller, then the settings, so that nothing made in
        // the engine outlives the two objects released after it.
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // Shared by the tests that draw in both palettes. Qt Test looks data up by the name of the
    // test, so each of them has a small _data slot that forwards here.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void gridStageAndPresentation_data() { palettes_data(); }
    void gridStageAndPresentation() {
        QFETCH(bool, dark);
        usePalette(dark);
        // A binding loop prints a warning and the scene still draws, so it would pass unseen. This
        // turns such a warning into a failure of the test.
        QTest::failOnWarning(QRegularExpression(u"Binding loop"_s));
        CallFixture call;
        joinFive(call);
        QmlScene scene(*m_engine, screenQml, {980, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *screen = scene.root()->property("screen").value<QObject *>();
        // The screen is loaded before it gets a controller, so tiles appear some time after this
        // line. The wait is for u5, the last of the five.
        screen->setProperty("controller", QVariant::fromValue(call.controller.get()));
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-participant-tile-u5"_s); }));
        // Not connected: no microphone badge; muted: the crossed microphone.
        QVERIFY(!find(scene, u"gazebo-participant-microphone-u4"_s));
        QVERIFY(find(scene, u"gazebo-participant-microphone-u3"_s));
        QCOMPARE(find(scene, u"gazebo-call-action"_s)->property("mode").toString(), u"hangup"_s);
        // The picture is taken when the scene has come to rest, so that no half-run animation ends
        // up in it. Its name depends on the palette, which keeps both rows from writing the same
        // file.
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_call_grid"_s + suffix(dark));

        // Three tiles fit a row of 940 px: five wrap into rows of three and two.
        QQuickItem *first = find(scene, u"gazebo-participant-tile-me"_s);
        QQuickItem *fourth = find(scene, u"gazebo-participant-tile-u4"_s);
        // The window is 980 px wide and 20 px on each side leave the 940. The first row holds me,
        // u2 and u3, so u4 is the first tile that must lie lower.
        QVERIFY(fourth->y() > first->y());
        QCOMPARE(first->height(), 180.0);

        // A remote share: the stage with its label, frames reach the sink.
        auto *room = dynamic_cast<FakeCapableMediaRoom *>(call.rooms->last());
        // Sharing is set on the room and then announced with an event, which is what makes the
        // call look at the room again.
        room->setRemoteShare(u"Вера"_s);
        room->push({GazeboMediaEventKind::changed, {}, {}, {}, {}});
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-screen-share-stage"_s); }));
        QCOMPARE(find(scene, u"gazebo-screen-share-label"_s)->property("text").toString(),
                 u"Вера демонстрирует экран"_s);
        // The view has to register its sink with the track first: a frame pushed earlier would
        // reach nobody and the size check below would find nothing.
        QVERIFY(runUntil([&] { return room->track()->sinkCount() >= 1; }));
        room->track()->pushTestFrame();
        QObject *view = scene.root()->findChild<QObject *>(u"gazebo-media-view"_s);
        QVERIFY(view);
        auto *sink = view->property("videoSink").value<QVideoSink *>();
        QVERIFY(sink);
        QCOMPARE(sink->videoFrame().size(), QSize(320, 180));
        // The view tells the track the size it is shown at, and when hidden.
        auto *viewItem = qobject_cast<QQuickItem *>(view);
        // The item size is fractional while the track keeps whole pixels, so it is rounded before
        // the two are compared.
        const QSize shown = viewItem->size().toSize();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(room->track()->shownSize(), shown);
        viewItem->setVisible(false);
        // A hidden view reports an empty size, and showing it again brings the old one back. Both
        // are read without waiting, so the view has to tell the track as part of the change
        // itself.
        QVERIFY(room->track()->shownSize().isEmpty());
        viewItem->setVisible(true);
        QCOMPARE(room->track()->shownSize(), shown);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_call_stage"_s + suffix(dark));
        // Participants stay on screen beside the stage, and the speaking mark has to survive the
        // move from grid to stage.
        QVERIFY(find(scene, u"gazebo-speaking-avatar-u2"_s));
    }

    void noticesAndTheDevicesDialog_data() { palettes_data(); }
    void noticesAndTheDevicesDialog() {
        QFETCH(bool, dark);
        usePalette(dark);
        CallFixture call;
        joinFive(call);
        auto *room = dynamic_cast<FakeCapableMediaRoom *>(call.rooms->last());
        // Two inputs and one output, with the first input selected and no output selected. The
        // test relies on that last gap further down.
        room->setDevices(
            {{{u"mic-1"_s, u"Встроенный микрофон"_s}, {u"mic-2"_s, u"USB-гарнитура"_s}},
             {{u"out-1"_s, u"Динамики"_s}},
             u"mic-1"_s,
             std::nullopt});
        QmlScene scene(*m_engine, screenQml, {980, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *screen = scene.root()->property("screen").value<QObject *>();
        screen->setProperty("controller", QVariant::fromValue(call.controller.get()));

        // The refused permission and the blocked sound are set up together, because the screen has
        // to show both notices at once, not one in place of the other.
        call.permission = false;
        awaitTask(call.call().setMicrophoneEnabled(true));
        room->setCanPlaybackAudio(false);
        room->push({GazeboMediaEventKind::audioPlaybackChanged, {}, {}, {}, false});
        QVERIFY(
            runUntil([&] { return find(scene, u"gazebo-call-microphone-permission-notice"_s); }));
        QVERIFY(find(scene, u"gazebo-call-audio-playback-blocked-notice"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_call_notices"_s + suffix(dark));

        click(scene, u"gazebo-audio-devices"_s);
        QVERIFY(runUntil([&] { return find(scene, u"audio-device-mic-2"_s); }));
        // One output and no selection: the test button still works.
        QVERIFY(runUntil([&] {
            // The button may not exist yet while the dialog opens, so it is checked for null
            // inside the wait. Its hasAction property tells whether a press would do anything.
            QQuickItem *test = find(scene, u"gazebo-audio-output-test"_s);
            return test && test->property("hasAction").toBool();
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_audio_devices"_s + suffix(dark));
        // Read from the running theme instead of written as a number, so the same check holds in
        // both palettes.
        const QColor muted =
            Theme::of(m_engine.get())->colors()->value(u"textMuted"_s).value<QColor>();
        QVERIFY(find(scene, u"gazebo-output-volume"_s)->isEnabled());
        QCOMPARE(colourOf(scene, u"gazebo-output-volume-fill"_s),
                 Theme::of(m_engine.get())->colors()->value(u"accent"_s).value<QColor>());

        // Without an output the slider cannot change, and looks it.
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        // Waits until the old dialog is really gone. The next wait looks for mic-1, which the old
        // dialog also lists, and would otherwise be satisfied too early.
        QVERIFY(runUntil([&] { return !find(scene, u"audio-device-mic-2"_s); }));
        room->setDevices({{{u"mic-1"_s, u"Встроенный микрофон"_s}}, {}, u"mic-1"_s, std::nullopt});
        click(scene, u"gazebo-audio-devices"_s);
        QVERIFY(runUntil([&] { return find(scene, u"audio-device-mic-1"_s); }));
        QVERIFY(runUntil([&] { return !find(scene, u"gazebo-output-volume"_s)->isEnabled(); }));
        // The fill is compared with the accent colour while an output exists and with the muted
        // one now, so a slider that is disabled but still looks active fails here.
        QCOMPARE(colourOf(scene, u"gazebo-output-volume-fill"_s), muted);
        QCOMPARE(colourOf(scene, u"gazebo-output-volume-thumb"_s), muted);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_audio_devices_no_output"_s + suffix(dark));
    }

    void pickerChoosesASource_data() { palettes_data(); }
    void pickerChoosesASource() {
        QFETCH(bool, dark);
        usePalette(dark);
        CallFixture call;
        joinFive(call);
        FakeCapturer capturer;
        QmlScene scene(*m_engine, screenQml, {980, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *screen = scene.root()->property("screen").value<QObject *>();
        // The fake is in place before the controller, and so before the share button can be
        // pressed: the picker lists these generated sources and not the screens of the machine
        // running the test.
        screen->setProperty("capturer", QVariant::fromValue<QObject *>(&capturer));
        screen->setProperty("controller", QVariant::fromValue(call.controller.get()));
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-screen-share"_s); }));
        click(scene, u"gazebo-screen-share"_s);
        QVERIFY(runUntil([&] { return find(scene, u"screen:0,0,1920,1080"_s); }));
        // Two, although the fake knows three sources: the window belongs to the other kind and is
        // not counted with the screens.
        QCOMPARE(find(scene, u"gazebo-screen-share-source-count"_s)->property("text").toString(),
                 u"2 экранов"_s);
        // Nothing is chosen when the picker opens, so confirming has no action until a source is
        // clicked.
        QVERIFY(!find(scene, u"gazebo-screen-share-confirm"_s)->property("hasAction").toBool());
        click(scene, u"screen:0,0,1920,1080"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_screen_share_picker"_s + suffix(dark));
        click(scene, u"gazebo-screen-share-confirm"_s);
        QVERIFY(runUntil([&] { return call.call().screenSharing(); }));
        // The picker is closed by now and must have stopped watching. A watch left running would
        // show as 1, a stop too many as -1.
        QCOMPARE(capturer.watchers, 0);
    }

    void switchDialogAsksAndEscapeRefuses_data() { palettes_data(); }
    void switchDialogAsksAndEscapeRefuses() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, switchQml, {640, 420});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *dialog = scene.root()->property("dialog").value<QObject *>();
        // Untyped parameters of a QML function arrive as QVariant, so each argument has to be
        // wrapped that way or the method is not found. The order is title, question, refusal,
        // consent.
        QMetaObject::invokeMethod(
            dialog, "ask", Q_ARG(QVariant, u"Сменить звонок?"_s),
            Q_ARG(QVariant, u"Вы сейчас в «Холл». Завершить его и подключиться к «Кухня»?"_s),
            Q_ARG(QVariant, u"Отмена"_s), Q_ARG(QVariant, u"Выйти и подключиться"_s));
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-invitation-switch-confirm"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_call_switch"_s + suffix(dark));
        // Escape has to count as a refusal, not as silence: whoever asked gets exactly one answer,
        // and it is false.
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QTRY_COMPARE(scene.root()->property("answers").toList(), QVariantList{false});
    }

    // The home's action when its scope is there; without one (and without
    // pages) nothing happens.
    void revealRunsTheHomeActionWhileItLives() {
        QmlScene scene(*m_engine, revealQml, {200, 100});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // With no scope alive the call must simply return. The counter stays at 0, so nothing was
        // kept to be run later either.
        QMetaObject::invokeMethod(scene.root(), "reveal");
        QCOMPARE(scene.root()->property("reveals").toInt(), 0);
        // The Loader builds its item while the property is being set, so the scope is ready for
        // the call on the next line.
        scene.root()->setProperty("withScope", true);
        QMetaObject::invokeMethod(scene.root(), "reveal");
        QCOMPARE(scene.root()->property("reveals").toInt(), 1);
        // No events are processed between dropping the scope and the next call, so the scope must
        // be out of reach at once. The count stays at 1.
        scene.root()->setProperty("withScope", false);
        QMetaObject::invokeMethod(scene.root(), "reveal");
        QCOMPARE(scene.root()->property("reveals").toInt(), 1);
    }

    // Join turns into hang-up: the pill narrows to the circle while the word
    // fades into the icon, the new content easing out and the old easing in.
    void callActionTurnsIntoHangUp() {
        QmlScene scene(*m_engine, actionQml, {300, 100});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *button = find(scene, u"gazebo-call-action"_s);
        // The hidden content is found too.
        QQuickItem *label = scene.find(u"gazebo-call-action-join-label"_s);
        QQuickItem *icon = scene.find(u"gazebo-call-action-hangup-icon"_s);
        QVERIFY(button && label && icon);
        // The starting point: a pill of 148 px with the word fully shown and the icon fully
        // hidden. Hang-up ends at 44 px with the two swapped.
        QCOMPARE(button->width(), 148.0);
        QCOMPARE(label->opacity(), 1.0);
        QCOMPARE(icon->opacity(), 0.0);

        struct Sample {
            double width, label, icon;
        };
        QList<Sample> samples;
        // Takes one sample per frame, after animations have moved on and before drawing. The ends
        // alone would look right even if the change in between jumped or flickered.
        QObject::connect(scene.window(), &QQuickWindow::afterAnimating, button, [&] {
            samples.append({button->width(), label->opacity(), icon->opacity()});
        });
        button->setProperty("mode", u"hangup"_s);
        QTRY_COMPARE(icon->opacity(), 1.0);
        QTRY_COMPARE(button->width(), 44.0);
        QCOMPARE(label->opacity(), 0.0);
        int between = 0;
        // Why the easing matters, with quadratic curves halfway through: new content easing out is
        // at 0.75 and old content easing in has fallen to 0.75, together 1.5. Swapped, both stand
        // at 0.25, together 0.5, and the button looks empty for a moment. The 0.98 leaves a little
        // room for rounding.
        for (const Sample &sample : samples) {
            QVERIFY(sample.width <= 148 && sample.width >= 44);
            // Either way round the two would dip together below full cover.
            QVERIFY2(sample.label + sample.icon >= 0.98,
                     qPrintable(u"%1 + %2"_s.arg(sample.label).arg(sample.icon)));
            // Counts frames in which the icon is partly shown. Without such a frame the loop would
            // prove nothing, since a sudden switch gives 1 + 0 and passes every check above.
            between += sample.icon > 0.05 && sample.icon < 0.95;
        }
        QVERIFY2(between > 0, "no frame caught the cross-fade");

        // And back: the word is the new content now.
        samples.clear();
        button->setProperty("mode", u"join"_s);
        QTRY_COMPARE(label->opacity(), 1.0);
        QTRY_COMPARE(button->width(), 148.0);
        for (const Sample &sample : samples)
            QVERIFY(sample.label + sample.icon >= 0.98);
    }

    // A button made in hang-up mode shows the icon from its first frame.
    void callActionStartsInItsMode() {
        QmlScene scene(*m_engine, actionQml, {300, 100});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // Any text other than the empty one activates the Loader, and the new button takes its
        // mode from the same property as it is created.
        scene.root()->setProperty("startMode", u"hangup"_s);
        QQuickItem *button = find(scene, u"gazebo-call-action-late"_s);
        QVERIFY(button);
        // Compared at once, without retrying: a button that started as join and then animated
        // would still be near 148 px here and would fail.
        QCOMPARE(button->width(), 44.0);
        // Searched inside the late button, because the other button in the scene has an icon of
        // the same name, and that one is hidden.
        QCOMPARE(find(scene, u"gazebo-call-action-late"_s)
                     ->findChild<QQuickItem *>(u"gazebo-call-action-hangup-icon"_s)
                     ->opacity(),
                 1.0);
    }

    // Without an action: no highlight, no scale, no call.
    void callActionWithoutActionIsDisabled() {
        QmlScene scene(*m_engine, actionQml, {300, 100});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *button = find(scene, u"gazebo-call-action"_s);
        button->setProperty("hasAction", false);
        // The middle of the join pill, which is 148 by 44.
        const QPoint centre = button->mapToScene({74, 22}).toPoint();
        // Pressed and held: the highlight and the scale would show during the press, so they are
        // checked before the release.
        QTest::mousePress(scene.window(), Qt::LeftButton, {}, centre);
        QVERIFY(test::waitSettled(*scene.window()));
        QCOMPARE(button->scale(), 1.0);
        QVERIFY(!button->property("pressed").toBool());
        QTest::mouseRelease(scene.window(), Qt::LeftButton, {}, centre);
        QCOMPARE(scene.root()->property("actions").toInt(), 0);
        // One button node, announced as disabled, still found from its parent.
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(button);
        QVERIFY(node);
        QCOMPARE(node->role(), QAccessible::Button);
        QCOMPARE(node->text(QAccessible::Name), u"Подключиться"_s);
        QVERIFY(node->state().disabled);
        QVERIFY(node->parent());
        QVERIFY(node->parent()->indexOfChild(node) >= 0);
        // Asking again after walking from the parent gives the same node, so the button has not
        // been announced as two.
        QCOMPARE(QAccessible::queryAccessibleInterface(button), node);

        button->setProperty("hasAction", true);
        // State is read from the button at the time of asking. The node fetched while it was
        // disabled needs no refresh.
        QVERIFY(!node->state().disabled);
        QCOMPARE(node->text(QAccessible::Name), u"Подключиться"_s);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre);
        QTRY_COMPARE(scene.root()->property("actions").toInt(), 1);
        // Pressed through the node, as a screen reader would.
        QVERIFY(node->actionInterface());
        // This press does not go through the mouse, yet it has to end in the same action: the
        // counter moves from 1 to 2.
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(scene.root()->property("actions").toInt(), 2);
        button->setProperty("mode", u"hangup"_s);
        QCOMPARE(node->text(QAccessible::Name), u"Покинуть беседку"_s);
        button->setProperty("hasAction", false);
        // The guard must also hold on this path. Blocking the mouse alone would let a screen
        // reader press a disabled button, and the counter would reach 3.
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(scene.root()->property("actions").toInt(), 2);
    }

    // Whatever the pane's width, and with both notices above it, the shared
    // screen stays inside the pane.
    void stageFitsItsPane_data() {
        // A narrow pane and a wide one. Each is wide enough to keep a 20 px margin on both sides,
        // which is what the test measures.
        QTest::addColumn<int>("width");
        QTest::newRow("420") << 420;
        QTest::newRow("980") << 980;
    }
    void stageFitsItsPane() {
        QFETCH(int, width);
        usePalette(true);
        CallFixture call;
        joinFive(call);
        QmlScene scene(*m_engine, screenQml, {width, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *screen = scene.root()->property("screen").value<QObject *>();
        screen->setProperty("controller", QVariant::fromValue(call.controller.get()));
        auto *room = dynamic_cast<FakeCapableMediaRoom *>(call.rooms->last());
        // Both notices are raised first, as they take height from the stage. A stage sized by the
        // full pane could then grow wider than what is left for it.
        call.permission = false;
        awaitTask(call.call().setMicrophoneEnabled(true));
        room->setCanPlaybackAudio(false);
        room->push({GazeboMediaEventKind::audioPlaybackChanged, {}, {}, {}, false});
        // The long name is deliberate: a label that does not shorten would push the stage past the
        // edge, most easily at 420 px.
        room->setRemoteShare(u"Вера Смирнова-Длиннофамильная"_s);
        room->push({GazeboMediaEventKind::changed, {}, {}, {}, {}});
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-screen-share-stage"_s); }));
        QVERIFY(runUntil([&] { return room->track()->sinkCount() >= 1; }));
        room->track()->pushTestFrame();
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_call_stage_"_s + QString::number(width));
        for (const QString &name :
             {u"gazebo-screen-share-stage"_s, u"gazebo-media-view"_s, u"gazebo-participant-list"_s,
              u"gazebo-screen-share-fill-display"_s}) {
            QQuickItem *item = find(scene, name);
            QVERIFY2(item, qPrintable(name));
            // Mapped to the window, since each item's own coordinates are relative to a different
            // parent.
            const QRectF area = item->mapRectToScene(item->boundingRect());
            // Half a pixel is allowed for rounding. In the 420 px pane an item may therefore span
            // from 19.5 to 400.5, in the 980 px pane from 19.5 to 960.5.
            QVERIFY2(area.left() >= 20 - 0.5 && area.right() <= width - 20 + 0.5,
                     qPrintable(name + u" spans "_s + QString::number(area.left()) + u".."_s +
                                QString::number(area.right())));
        }
    }

    // A toast never covers the call's controls: it floats above the toolbar,
    // whether it sits at the left (wide window) or in the middle.
    void toastsKeepOffTheToolbar_data() {
        // One width for each placement of the toast: to the left in the wide window, in the middle
        // in the narrower one.
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 980;
        QTest::newRow("centred") << 600;
    }
    void toastsKeepOffTheToolbar() {
        QFETCH(int, width);
        usePalette(true);
        CallFixture call;
        joinFive(call);
        QmlScene scene(*m_engine, toastQml, {width, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *screen = scene.root()->property("screen").value<QObject *>();
        screen->setProperty("controller", QVariant::fromValue(call.controller.get()));
        // The toolbar has to be there before the toast is shown, because the toast takes its place
        // from it.
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-mute"_s); }));
        showToast(scene.root(), u"Не удалось отправить приглашение"_s, std::nullopt, {},
                  AppToastTone::Failure);
        auto *toast = scene.root()->findChild<QQuickItem *>(u"app-toast"_s);
        QVERIFY(toast);
        // Opacity is waited for first and the rest of the movement after it, so the position
        // measured below is the final one.
        QTRY_COMPARE(toast->opacity(), 1.0);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_call_toast_"_s + QString::number(width));
        QQuickItem *toolbar = find(scene, u"gazebo-bottom-toolbar"_s);
        const QRectF bar = toolbar->mapRectToScene(toolbar->boundingRect());
        const QRectF drawn = toast->mapRectToScene(toast->boundingRect());
        QVERIFY2(!drawn.intersects(bar),
                 qPrintable(u"toast bottom "_s + QString::number(drawn.bottom()) +
                            u", toolbar top "_s + QString::number(bar.top())));
        // Not covering the toolbar is not enough: the gap is fixed at 16 px. The overlap check
        // before it prints both edges, which makes a failure easier to read.
        QCOMPARE(drawn.bottom(), bar.top() - 16);

        // The call screen gone, toasts sit at the window's bottom again.
        screen->setProperty("visible", false);
        // The same 16 px, now measured from the bottom of the 720 px window, so the toast has to
        // end at 704. It is still the same toast: it moves when the screen is hidden, with no new
        // one being shown.
        QTRY_COMPARE(toast->mapRectToScene(toast->boundingRect()).bottom(), 720.0 - 16);
    }

    // The phase of the mini card's status is shortened only when the whole
    // line does not fit.
    static bool phaseCutOnlyWithoutRoom(QmlScene &scene) {
        QQuickItem *line = find(scene, u"gazebo-mini-call-status"_s);
        QQuickItem *phase = find(scene, u"gazebo-mini-call-phase"_s);
        QQuickItem *time = find(scene, u"gazebo-mini-call-time"_s);
        // A missing item counts as a failure, so a renamed part cannot make the check pass
        // unnoticed.
        if (!line || !phase || !time)
            return false;
        // Compares the natural widths with the room there is. If phase and time need 140 px and
        // the line has 150, the phase must be whole. With a line of 130 a cut is allowed but not
        // demanded, so this rule says nothing about the time.
        const double whole = phase->implicitWidth() + time->implicitWidth();
        return !phase->property("truncated").toBool() || whole > line->width() + 0.5;
    }

    // The recording mark and an hour-long time on a 280 px card: the phase
    // may be shortened, the time is never cut.
    void miniCardKeepsTheTimeWhole_data() { palettes_data(); }
    void miniCardKeepsTheTimeWhole() {
        QFETCH(bool, dark);
        usePalette(dark);
        CallFixture call;
        // Built over the call before the join, so it is there to see the call become connected and
        // ask for the recording state by itself.
        GazeboRecordingController recording(
            call.controller.get(),
            [](QString) -> QCoro::Task<GazeboActiveRecordingState> {
                // Always reports a running recording with a fixed start. The time on the card must
                // come from the call's clock and not from this moment.
                co_return GazeboActiveRecordingState{true, u"s1"_s,
                                                     fromEpochMillis(1'700'000'000'000)};
            },
            [](std::chrono::milliseconds, std::function<void()>) {
                // The delayed callback is dropped and the function handed back does nothing, so no
                // timed work of this controller runs during the test.
                return std::function<void()>([] {});
            });
        joinFive(call);
        QVERIFY(runUntil([&] { return recording.recording(); }));
        // The test moves the clock itself, so the text is exact: three seconds after the join the
        // card must read 00:03.
        call.clock.advance(3s);
        QmlScene scene(*m_engine, miniQml, {640, 400});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *overlay = scene.root()->property("overlay").value<QObject *>();
        overlay->setProperty("recordingController", QVariant::fromValue(&recording));
        overlay->setProperty("call", QVariant::fromValue(call.controller.get()));
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-mini-call"_s); }));
        QQuickItem *status = find(scene, u"gazebo-mini-call-status"_s);
        QVERIFY(status);
        // A short time: the recording phase is shortened only when the
        // whole line does not fit.
        QTRY_COMPARE(status->property("text").toString(), u"● В звонке · 00:03"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        QVERIFY(phaseCutOnlyWithoutRoom(scene));
        saveScreenshot(*scene.window(), u"gazebo_mini_call_recording_short"_s + suffix(dark));

        // Together with the first three seconds this makes 1 h 2 min 3 s. The text gains the hours
        // part and becomes 01:02:03, the longer form that has to fit the same card.
        call.clock.advance(1h + 2min);
        QTRY_COMPARE(status->property("text").toString(), u"● В звонке · 01:02:03"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_mini_call_recording"_s + suffix(dark));

        // Each text that holds the time is drawn whole, left of the buttons.
        const double buttons =
            find(scene, u"gazebo-mini-call-mute"_s)->mapToScene(QPointF(0, 0)).x();
        // The status is drawn by several nested items, so all of its descendants are searched,
        // with the status itself added in front.
        QList<QQuickItem *> texts = status->findChildren<QQuickItem *>();
        texts.prepend(status);
        int holding = 0;
        for (QQuickItem *text : texts) {
            // An item can carry the time in its text property without drawing it, as a container
            // may. Only visible text items count, because only they can be cut.
            if (!text->isVisible() || !text->property("text").toString().contains(u"01:02:03"_s) ||
                !text->inherits("QQuickText"))
                continue;
            ++holding;
            QVERIFY2(!text->property("truncated").toBool(), "the time is cut");
            // Both ends are taken in window coordinates: the right edge of the time may touch the
            // left edge of the mute button but not pass it.
            QVERIFY(text->mapToScene(QPointF(text->width(), 0)).x() <= buttons);
        }
        // Exactly one text draws the time. Zero would mean that the loop checked nothing, two that
        // the time is drawn twice.
        QCOMPARE(holding, 1);
        QCOMPARE(status->property("color").value<QColor>(),
                 Theme::of(m_engine.get())->colors()->value(u"danger"_s).value<QColor>());
        QVERIFY(phaseCutOnlyWithoutRoom(scene));
    }

    void miniCardShowsTheSpeakerAndDrags_data() { palettes_data(); }
    void miniCardShowsTheSpeakerAndDrags() {
        QFETCH(bool, dark);
        usePalette(dark);
        CallFixture call;
        joinFive(call);
        QmlScene scene(*m_engine, miniQml, {640, 400});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *overlay = scene.root()->property("overlay").value<QObject *>();
        overlay->setProperty("call", QVariant::fromValue(call.controller.get()));
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-mini-call"_s); }));
        QVERIFY(find(scene, u"gazebo-mini-call-speaker-u2"_s));
        QQuickItem *card = find(scene, u"gazebo-mini-call"_s);
        // The card rests at the right edge: 640 px of window less 280 px of card and a 12 px
        // margin puts it at 348.
        QTRY_COMPARE(card->x(), 640 - 280 - 12.0);
        // Only the start is compared, which leaves the last digit of the seconds open and allows
        // for any time below ten seconds.
        QVERIFY(find(scene, u"gazebo-mini-call-status"_s)
                    ->property("text")
                    .toString()
                    .startsWith(u"В звонке · 00:0"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_mini_call"_s + suffix(dark));
        // The line has room: the phase is not cut.
        QVERIFY(!find(scene, u"gazebo-mini-call-phase"_s)->property("truncated").toBool());

        // Dragged left of the middle and let go: it glides to the left edge.
        const QPoint from = card->mapToScene(QPointF(30, 36)).toPoint();
        QTest::mousePress(scene.window(), Qt::LeftButton, {}, from);
        // Ten small moves with a pause between them, as a hand would make, since a single jump may
        // not be taken for a drag. They take the card from 348 to 48, so its middle, at 188, is
        // left of the window's middle at 320, and the left edge wins.
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(scene.window(), from + QPoint(-30 * step, 10 * step), 10);
        QTest::mouseRelease(scene.window(), Qt::LeftButton, {}, from + QPoint(-300, 100));
        QTRY_COMPARE(card->x(), 12.0);
        click(scene, u"gazebo-mini-call-title"_s);
        // Exactly one: the drag just before pressed and released on the same card and must not
        // have counted as a click that opens the call.
        QTRY_COMPARE(scene.root()->property("opens").toInt(), 1);
        click(scene, u"gazebo-mini-call-leave"_s);
        // The leave button has to end the call itself, not just hide the card. The card goes after
        // that, and its removal is waited for separately.
        QVERIFY(runUntil([&] { return call.phase() == GazeboCallPhase::idle; }));
        QTRY_VERIFY(!find(scene, u"gazebo-mini-call"_s));
    }
};

QTEST_MAIN(TestGazeboCallScreens)
#include "test_gazebo_call_screens.moc"
