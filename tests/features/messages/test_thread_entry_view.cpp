// Threads from the conversation on screen: a group message offers
// "Обсудить в ветке" (hover button and menu entry), which asks the title with
// a suggestion and hands the start to the host; a message with a thread
// offers "Открыть ветку". In both palettes.

#include "features/messages/presentation/conversation_actions.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "timeline_rig.h"

#include <QAccessible>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// The host records what it is asked; `settle()` ends a start.
const QByteArray viewQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    id: root
    property var opened: []
    property var started: []
    property alias conversation: conversation
    property alias hostActions: host
    ConversationView {
        id: conversation
        objectName: "conversation-view"
        anchors.fill: parent
        chatId: "c1"
        chatKind: "group"
        chatTitle: "Команда"
        actions: QtObject {
            id: host
            function openThread(threadId) { root.opened = root.opened.concat([threadId]); }
            function startThread(messageId, title) {
                root.started = root.started.concat([messageId + "|" + title]);
                return true;
            }
        }
    }
    function settle() { conversation.messageActions.threadStartSettled(); }
}
)";

// Reads a QML array property back as strings, in the order the host calls appended them. A name
// the root lacks yields an empty list, so a misspelt one fails the comparison instead of crashing.
QStringList listOf(QObject *root, const char *name) {
    QStringList out;
    for (const QVariant &v : root->property(name).toList())
        out << v.toString();
    return out;
}

// Gathers the text of the menu labels on screen, depth first through the visual children.
// isVisible() is also false under a hidden parent, so the entries of a closed menu do not count.
QStringList labels(QQuickItem *root) {
    QStringList out;
    // A std::function, because the lambda has to call itself by name; it captures itself and the
    // list by reference and must not outlive this call.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == u"desktop-action-label" && item->isVisible())
            out << item->property("text").toString();
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    return out;
}

} // namespace

// Each case feeds a real timeline store, backed by the rig's messages fake, into a
// ConversationView built from viewQml, then drives it with mouse events. The results are read from
// the host's `opened` and `started` lists and from the view's ConversationActions.
class TestThreadEntryView : public QObject, test::ScreenFixture {
    Q_OBJECT

    static QQuickItem *find(QQuickItem *item, const QString &name) {
        return findVisible(item, name);
    }
    // Clicks the centre of the item in window coordinates. The item must be non-null and already
    // laid out, since its current size and position decide where the click lands.
    void click(QmlScene &scene, QQuickItem *item, Qt::MouseButton button = Qt::LeftButton) {
        const QPointF centre = item->mapToScene({item->width() / 2, item->height() / 2});
        QTest::mouseClick(scene.window(), button, {}, centre.toPoint());
    }
    QQuickItem *content(QmlScene &scene) { return scene.window()->contentItem(); }
    // The row is found by message id first and the surface inside it second, because the surface's
    // object name is the same in each row.
    QQuickItem *surfaceOf(QmlScene &scene, const QString &messageId) {
        return find(find(content(scene), u"message-row-"_s + messageId),
                    u"message-bubble-surface"_s);
    }
    // Opens the message's desktop menu and clicks the entry labelled `label`.
    // With `shot`, the open menu is saved under that name first.
    bool pick(QmlScene &scene, const QString &messageId, const QString &label,
              const QString &shot = {}) {
        // The right click goes to the bubble surface, and the menu is recognised by its label
        // appearing, so a missing entry returns false after the wait instead of clicking
        // elsewhere.
        click(scene, surfaceOf(scene, messageId), Qt::RightButton);
        if (!QTest::qWaitFor([&] { return labels(content(scene)).contains(label); }))
            return false;
        // The menu settles in place before a click can hit its entry.
        QTest::qWait(250);
        if (!shot.isEmpty())
            saveScreenshot(*scene.window(), shot);
        // Returns the label item itself, not the entry around it; a click at the label's centre
        // still falls within the entry. It stops at the first visible match.
        std::function<QQuickItem *(QQuickItem *)> entry = [&](QQuickItem *item) -> QQuickItem * {
            if (item->objectName() == u"desktop-action-label" && item->isVisible() &&
                item->property("text").toString() == label)
                return item;
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = entry(child))
                    return found;
            return nullptr;
        };
        // The label is searched for again here, after the wait, so the click uses the position the
        // menu has settled at.
        click(scene, entry(content(scene)));
        return true;
    }

private Q_SLOTS:
    // Qt Test runs this before each data row, so the dark and light runs share neither engine nor
    // theme controller.
    void init() { setUpScreen(); }
    void cleanup() {
        // The engine goes before the controller, so that no QML it runs is left bound to a
        // destroyed controller.
        m_engine.reset();
        m_controller.reset();
    }

    void startAndOpen_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    // Walks one conversation through both paths: a message without a thread is started from the
    // menu, blocked while the start runs and dismissed once, then a message with a thread is
    // opened twice. The steps build on each other, as the host's lists are never cleared.
    void startAndOpen() {
        QFETCH(bool, dark);
        m_controller->select(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        TimelineRig rig;
        // The text exercises the suggestion: an empty first line, leading blanks, a run of three
        // spaces, a tab and a second line of details. The sheet must later offer "Перенести релиз
        // на четверг?", the first line with content, with its blanks collapsed.
        const QString plain = fromStd(rig.messages->post(
            rigChat, rig.bob, u"\n  Перенести   релиз на\tчетверг?  \nПодробности ниже"_s)["id"]);
        const QString threaded =
            fromStd(rig.messages->post(rigChat, rig.bob, u"Обсудим дизайн"_s)["id"]);
        // The id "th-9" is what the host must receive when this message's thread is opened.
        rig.messages->setThreadSummary(rigChat, threaded,
                                       Json{{"id", "th-9"},
                                            {"title", "Дизайн"},
                                            {"replyCount", 2},
                                            {"lastAuthors", Json::array({toStd(rig.bob)})}});
        auto &store = rig.makeStore(false);

        // Declared after the rig and therefore destroyed before it, so the view is gone before the
        // rig whose store it was given.
        QmlScene scene(*m_engine, viewQml, QSize{640, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *view = scene.root()->property("conversation").value<QQuickItem *>();
        view->setProperty("selfId", rig.me);
        // The view receives a pointer, not a copy, so it follows the same store object the rig
        // made.
        view->setProperty("timeline", QVariant::fromValue(&store));
        auto *actions = view->property("messageActions").value<ConversationActions *>();
        QVERIFY(actions->offersThreads());
        // Rows show up some time after the timeline is set. Both surfaces are awaited here because
        // the following steps map and click them directly.
        QTRY_VERIFY(surfaceOf(scene, plain) && surfaceOf(scene, threaded));

        // The hover row carries the thread button beside reply and forward.
        QTest::mouseMove(scene.window(), surfaceOf(scene, plain)->mapToScene({10, 10}).toPoint());
        // The button is looked up inside this row, as the row with a thread uses the same object
        // name for its own button.
        QTRY_VERIFY(
            (find(find(content(scene), u"message-row-"_s + plain), u"message-action-thread"_s)));

        // The menu entry asks the title, filled with the suggestion.
        QVERIFY(pick(scene, plain, u"Обсудить в ветке"_s, u"thread_entry_menu"_s + suffix));
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = find(content(scene), u"start-thread-title"_s)));
        QTRY_COMPARE(field->property("text").toString(), u"Перенести релиз на четверг?"_s);
        // Filled, the field shows no hint, yet it is still named.
        QAccessibleInterface *named = QAccessible::queryAccessibleInterface(field);
        QVERIFY(named);
        QCOMPARE(named->text(QAccessible::Name), u"Название ветки"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"thread_entry_title"_s + suffix);
        // The blanks at both ends must not reach the host: it is expected to record the message
        // id, a bar and "Релиз в четверг" without them.
        field->setProperty("text", u"  Релиз в четверг "_s);
        click(scene, find(content(scene), u"confirm-start-thread"_s));
        QTRY_COMPARE(listOf(scene.root(), "started"), QStringList{plain + u"|Релиз в четверг"_s});

        // While the start runs, another start does nothing; once the host
        // settles, the next one asks again.
        QVERIFY(actions->threads()->threadStarting() == std::optional(plain));
        QTRY_VERIFY(!find(content(scene), u"start-thread-title"_s));
        // Asks through the slot directly, so the check covers the guard in the actions object and
        // does not depend on what the menu shows during a start.
        QMetaObject::invokeMethod(actions, "thread", Q_ARG(QString, plain));
        // An absence cannot be polled for, so the sheet gets a fixed time in which it could
        // wrongly appear.
        QTest::qWait(200);
        QVERIFY(!find(content(scene), u"start-thread-title"_s));
        // The host's startThread returned true but has not reported an end; settle() does that
        // through threadStartSettled(), which clears the pending message id.
        QMetaObject::invokeMethod(scene.root(), "settle");
        QTRY_VERIFY(!actions->threads()->threadStarting());

        // Dismissing the sheet (a tap on the scrim) starts nothing.
        QMetaObject::invokeMethod(actions, "thread", Q_ARG(QString, plain));
        QTRY_VERIFY(find(content(scene), u"start-thread-title"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        // The window is 640 wide, so this point is at its horizontal centre and near the top edge.
        // It must stay outside the sheet, or the tap would not dismiss it.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, QPoint(320, 40));
        QTRY_VERIFY(!find(content(scene), u"start-thread-title"_s));
        QTest::qWait(100);
        // The count is still 1 from the first start; the pause before it leaves time for a late
        // call to show.
        QCOMPARE(listOf(scene.root(), "started").size(), 1);

        // A message with a thread opens it, from the menu and the hover button.
        QVERIFY(pick(scene, threaded, u"Открыть ветку"_s));
        QTRY_COMPARE(listOf(scene.root(), "opened"), QStringList{u"th-9"_s});
        QTest::mouseMove(scene.window(),
                         surfaceOf(scene, threaded)->mapToScene({10, 10}).toPoint());
        QQuickItem *open = nullptr;
        // The button can already be found while its row fades in, so the parent's opacity is
        // awaited too, before the picture and the click.
        QTRY_VERIFY((open = find(find(content(scene), u"message-row-"_s + threaded),
                                 u"message-action-thread"_s)) &&
                    open->parentItem()->opacity() > 0.99);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"thread_entry_open"_s + suffix);
        click(scene, open);
        // The menu and the hover button each add one entry, hence the same id twice.
        QTRY_COMPARE(listOf(scene.root(), "opened"), (QStringList{u"th-9"_s, u"th-9"_s}));
    }

    // Threads grow from group messages only, and only with a host that can
    // open and start them.
    void offeredOnlyInGroupsWithBothCallbacks_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<bool>("offered");
        // In the first two rows only the host differs, in the last three only the chat kind, so a
        // failing row tells which of the two conditions broke.
        QTest::newRow("group") << u"group"_s << true << true;
        QTest::newRow("group without start") << u"group"_s << false << false;
        QTest::newRow("channel") << u"channel"_s << true << false;
        QTest::newRow("direct") << u"direct"_s << true << false;
        QTest::newRow("thread") << u"thread"_s << true << false;
    }
    void offeredOnlyInGroupsWithBothCallbacks() {
        QFETCH(QString, kind);
        QFETCH(bool, starts);
        QFETCH(bool, offered);
        TimelineRig rig;
        const QString id = fromStd(rig.messages->post(rigChat, rig.bob, u"Привет"_s)["id"]);
        auto &store = rig.makeStore(false);
        QByteArray qml = viewQml;
        // Renaming the function in the QML source leaves a host that has openThread but no
        // startThread. The text searched for must match viewQml exactly, otherwise nothing is
        // replaced.
        if (!starts)
            qml.replace("function startThread(", "function startSomethingElse(");
        QmlScene scene(*m_engine, qml, QSize{480, 480});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *view = scene.root()->property("conversation").value<QQuickItem *>();
        view->setProperty("chatKind", kind);
        view->setProperty("selfId", rig.me);
        view->setProperty("timeline", QVariant::fromValue(&store));
        auto *actions = view->property("messageActions").value<ConversationActions *>();
        // Waits until the message has a menu at all. Without this, the rows that expect no thread
        // entry would pass on a menu that is merely still empty.
        QTRY_VERIFY(actions->hasMenu(id, actions->revision()));
        QCOMPARE(actions->offersThreads(), offered);
        QStringList keys;
        for (const QVariant &entry : actions->menuFor(id).value(u"entries"_s).toList())
            keys << entry.toMap().value(u"key"_s).toString();
        // The general flag, the menu and the hover row are checked separately against the same
        // expectation, so none of them can offer a thread on its own.
        QCOMPARE(keys.contains(u"thread"_s), offered);
        QStringList hover;
        for (const QVariant &entry : actions->hoverActionsFor(id, actions->revision()))
            hover << entry.toMap().value(u"key"_s).toString();
        QCOMPARE(hover.contains(u"thread"_s), offered);
    }
};

// The cases open windows and send mouse input, so they need the GUI application this macro
// creates. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_MAIN(TestThreadEntryView)
#include "test_thread_entry_view.moc"
