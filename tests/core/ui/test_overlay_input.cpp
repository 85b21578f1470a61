// What lies over another surface takes every click, wheel turn and hover on
// it: neither its empty parts nor its controls pass them to the list beneath.

#include "qml_test_engine.h"
#include "screen_fixture.h"

#include <QGuiApplication>
#include <QTest>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// A clickable list under the window, as the chat list lies under a dialog:
// rows that open on a tap (passive, like the list's rows), hover highlights
// and a wheel that scrolls. `open()` shows the surface under test; it has an
// empty spot ("blank") and a control ("active") that counts its taps.
QByteArray sceneWith(const QByteArray &surface) {
    return R"(
import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui
Item {
    id: root
    property int rowTaps: 0
    property int rowRightTaps: 0
    property int activeTaps: 0
    readonly property bool rowHovered: rowHover.hovered
    readonly property real listScroll: list.contentY
    ListView {
        id: list
        objectName: "list-beneath"
        anchors.fill: parent
        model: 60
        delegate: Rectangle {
            required property int index
            width: ListView.view.width
            height: 48
            color: index % 2 ? "#2a2a2a" : "#333333"
            TapHandler { onTapped: root.rowTaps++ }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: root.rowRightTaps++
            }
        }
        HoverHandler { id: rowHover }
    }
)" + surface +
           "\n}\n";
}

// The surface's parts: a spot with nothing on it, and a control whose tap
// handler takes its press passively, as most of the app's controls do.
const QByteArray parts = R"(
            Column {
                width: 260
                Item { objectName: "blank"; width: 260; height: 60 }
                Rectangle {
                    objectName: "active"
                    width: 260
                    height: 40
                    color: "#4F7BD9"
                    TapHandler { onTapped: root.activeTaps++ }
                }
            }
)";

QQuickItem *shown(const test::QmlScene &scene, const QString &name) {
    QQuickItem *item = scene.find(name);
    if (!item) {
        // Popups live in the window's overlay, outside the root.
        const auto all = scene.window()->contentItem()->findChildren<QQuickItem *>(name);
        for (QQuickItem *candidate : all)
            if (candidate->isVisible())
                return candidate;
    }
    return item && item->isVisible() ? item : nullptr;
}

QPoint centreOf(const QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void wheelAt(QQuickWindow *window, QPoint at) {
    QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window, &wheel);
}

} // namespace

class TestOverlayInput : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlEngine> m_engine;

private Q_SLOTS:
    void init() { m_engine = test::makeQmlEngine(); }
    void cleanup() { m_engine.reset(); }

    void surfacesTakeTheirInput_data() {
        QTest::addColumn<QByteArray>("surface");
        QTest::newRow("dialog") << QByteArray(R"(
    function open() { dialog.open() }
    AppModal { id: dialog; heading: "Диалог"
)" + parts + "}");
        QTest::newRow("bottom sheet") << QByteArray(R"(
    function open() { sheet.open() }
    ModalBottomSheet { id: sheet
)" + parts + "}");
        // The compact layout's page over the list, with a card as the
        // new-chat page has.
        QTest::newRow("page") << QByteArray(R"(
    property bool pageShown: false
    function open() { pageShown = true }
    Loader {
        anchors.fill: parent
        active: root.pageShown
        sourceComponent: SwipeBack {
            beneath: Item {}
            page: Rectangle {
                color: Theme.colors.background
                Column {
                    y: 80
                    Item { objectName: "blank"; width: 260; height: 60 }
                    SelectableCard {
                        objectName: "active"
                        width: 260
                        title: "Приватный"
                        subtitle: "Только приглашённые"
                        onTapped: root.activeTaps++
                    }
                }
            }
        }
    }
)");
        QTest::newRow("pane dialog") << QByteArray(R"(
    function open() { PaneModals.show(paneContent, paneBody, null, PaneModals.Centre) }
    DetailPane {
        x: 60
        y: 60
        width: 360
        height: 420
        Item { id: paneContent; anchors.fill: parent }
    }
    Component {
        id: paneBody
        Rectangle {
            property var paneModal: null
            implicitWidth: 300
            implicitHeight: 140
            color: Theme.colors.surfaceDialog
)" + parts + "}}");
    }

    // Over the list: a click on the surface's empty part and on its control,
    // a right-click, a wheel turn and the pointer resting there. Only the
    // control answers; the rows beneath neither open, scroll nor light up.
    void surfacesTakeTheirInput() {
        QFETCH(QByteArray, surface);
        test::QmlScene scene(*m_engine, sceneWith(surface), {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QMetaObject::invokeMethod(scene.root(), "open");
        QQuickItem *blank = nullptr;
        QQuickItem *active = nullptr;
        QTRY_VERIFY((blank = shown(scene, u"blank"_s)) && (active = shown(scene, u"active"_s)));
        QTRY_VERIFY(active->width() > 0);
        // Opening transitions end.
        QVERIFY(test::waitSettled(*scene.window()));
        QQuickWindow *window = scene.window();

        QTest::mouseMove(window, centreOf(blank));
        QVERIFY(test::waitSettled(*window));
        QVERIFY(!scene.root()->property("rowHovered").toBool());
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(blank));
        QTest::mouseClick(window, Qt::RightButton, {}, centreOf(blank));
        wheelAt(window, centreOf(blank));
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(active));
        QVERIFY(test::waitSettled(*window));
        QCOMPARE(scene.root()->property("activeTaps").toInt(), 1);
        QCOMPARE(scene.root()->property("rowTaps").toInt(), 0);
        QCOMPARE(scene.root()->property("rowRightTaps").toInt(), 0);
        QCOMPARE(scene.root()->property("listScroll").toReal(), 0.0);
        QVERIFY(!scene.root()->property("rowHovered").toBool());
        // The surface is still there: a click on its empty part closes nothing.
        QVERIFY(shown(scene, u"active"_s));
    }
};

QTEST_MAIN(TestOverlayInput)
#include "test_overlay_input.moc"
