/*
 * Checks the attachment menu at two levels. The state object is driven directly for its entries
 * and for how begin, choose and finish lead to the answered signal. Then the QML menu is opened at
 * a mock composer's button, captured, clicked and dismissed, in both themes and with both pickers.
 * There the answers travel from the signal into a list on the scene's root, which the test polls,
 * so a pick and a dismissal each show as one more element.
 */
#include "features/attachments/presentation/attachment_menu_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// The button's top edge at y 300 is the figure the placement check below compares with. An
// undefined choice is stored as -1, so a dismissal still adds an element that can be counted and
// read as an int. The menu's picker flag is bound to the root's, so setting it on the root after
// loading reaches the menu.
const QByteArray composerQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments
Rectangle {
    color: Theme.colors.background
    property var answers: []
    property bool desktopPicker: true
    Rectangle {
        objectName: "attach-button"
        x: 24; y: 300; width: 40; height: 40; radius: 20
        color: Theme.colors.controlFill
        LucideIcon { anchors.centerIn: parent; codePoint: 57536 }
    }
    AttachmentMenu {
        objectName: "menu"
        desktopPicker: parent.desktopPicker
        onAnswered: choice => parent.answers = parent.answers.concat([choice === undefined ? -1 : choice])
    }
}
)";

// An entry without a label yields an empty string instead of being skipped, so it still breaks the
// comparison.
QStringList labels(const QVariantList &entries) {
    QStringList list;
    for (const QVariant &entry : entries)
        list << entry.toMap().value(u"label"_s).toString();
    return list;
}

// Walks the visual tree through childItems, not the QObject children, and puts a parent before its
// descendants. A null item gives an empty list.
QList<QQuickItem *> itemsNamed(QQuickItem *item, const QString &name) {
    QList<QQuickItem *> found;
    if (!item)
        return found;
    if (item->objectName() == name)
        found << item;
    for (QQuickItem *child : item->childItems())
        found << itemsNamed(child, name);
    return found;
}

} // namespace

// The attach button's menu: its entries by picker, and the answer by signal.
class TestAttachmentMenu : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entriesByPicker() {
        AttachmentMenuState state;
        // A fresh state uses the desktop picker: two entries, with one file entry in place of the
        // separate media and document ones.
        QCOMPARE(labels(state.entries()), (QStringList{u"Файл"_s, u"Сниппет"_s}));
        state.setDesktopPicker(false);
        QCOMPARE(labels(state.entries()),
                 (QStringList{u"Фото или видео"_s, u"Документ"_s, u"Сниппет"_s}));
        QCOMPARE(state.entries().first().toMap().value(u"glyph"_s).toInt(), 57590);
        // The sheet's list is static, so the picker flag set above has no effect on it.
        QCOMPARE(
            labels(AttachmentMenuState::sheetEntries()),
            (QStringList{u"Сфотографировать"_s, u"Фото или видео"_s, u"Документ"_s, u"Сниппет"_s}));
    }

    void answerFollowsTheClose() {
        AttachmentMenuState state;
        QSignalSpy answered(&state, &AttachmentMenuState::answered);
        state.begin();
        // The choice is only held here; finish sends it. The second finish below must send
        // nothing, so the count stays at 1.
        state.choose(AttachmentMenuState::Snippet);
        QCOMPARE(answered.size(), 0);
        state.finish();
        state.finish();
        QCOMPARE(answered.size(), 1);
        QCOMPARE(answered.first().first().toInt(), int(AttachmentMenuState::Snippet));
        state.begin();
        state.finish();
        // A new begin starts without the earlier choice. Had no second signal come, last() would
        // be the first one, whose value is valid, and this would fail too.
        QVERIFY(!answered.last().first().isValid());
    }

    void menuOverTheComposer_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("desktopPicker");
        QTest::newRow("dark desktop") << true << true;
        QTest::newRow("light desktop") << false << true;
        QTest::newRow("dark three") << true << false;
        QTest::newRow("light three") << false << false;
    }
    void menuOverTheComposer() {
        QFETCH(bool, dark);
        QFETCH(bool, desktopPicker);
        // Declared before the scene, which uses its engine, so the scene is destroyed first.
        test::ScreenFixture screen;
        screen.setUpScreen(dark);
        auto &engine = screen.m_engine;
        test::QmlScene scene(*engine, composerQml, {420, 360});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("desktopPicker", desktopPicker);
        QQuickItem *menu = scene.find(u"menu"_s);
        QQuickItem *button = scene.find(u"attach-button"_s);
        const QPointF global = button->mapToGlobal(QPointF(0, 0));

        QMetaObject::invokeMethod(menu, "openAt", Q_ARG(double, global.x()),
                                  Q_ARG(double, global.y()));
        QList<QQuickItem *> entries;
        QVERIFY(test::runUntil([&] {
            // Collected anew on each poll, as the entries may not exist yet. The size is tested
            // before first(), which needs a non-empty list.
            entries = itemsNamed(scene.window()->contentItem(), u"desktop-action-item"_s);
            return entries.size() == (desktopPicker ? 2 : 3) && entries.first()->isVisible();
        }));
        // The picture and the positions read below must come from the menu at rest.
        QVERIFY(test::waitSettled(*scene.window()));
        const QString name = u"attachment_menu"_s + (desktopPicker ? u""_s : u"_three"_s) +
                             (dark ? u"_dark"_s : u"_light"_s);
        test::saveScreenshot(*scene.window(), name);
        // Above the button.
        QVERIFY(entries.last()->mapToScene(QPointF(0, entries.last()->height())).y() <= 300);

        // Picking the first entry answers it once the menu has closed.
        const QPointF first = entries.first()->mapToScene(QPointF(20, 19));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, first.toPoint());
        QVERIFY(
            test::runUntil([&] { return scene.root()->property("answers").toList().size() == 1; }));
        // The first entry differs by picker: the single file entry answers Document, the media
        // entry answers Media.
        const int expected =
            desktopPicker ? AttachmentMenuState::Document : AttachmentMenuState::Media;
        QCOMPARE(scene.root()->property("answers").toList().first().toInt(), expected);

        // Pressing outside answers none.
        QMetaObject::invokeMethod(menu, "openAt", Q_ARG(double, global.x()),
                                  Q_ARG(double, global.y()));
        QVERIFY(test::waitSettled(*scene.window()));
        // Inside the 420 by 360 window but clear of the button, which covers x 24 to 64 and y 300
        // to 340.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, QPoint(400, 340));
        QVERIFY(
            test::runUntil([&] { return scene.root()->property("answers").toList().size() == 2; }));
        QCOMPARE(scene.root()->property("answers").toList().last().toInt(), -1);
    }
};

QTEST_MAIN(TestAttachmentMenu)
#include "test_attachment_menu.moc"
