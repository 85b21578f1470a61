// A conversation's thread views: the title suggestion and the title
// sheets' readiness, the chip's texts, and on screen the chip, the root
// card, the thread menu with its rights and the two title sheets.
#include "features/messages/presentation/thread_rules.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray threadViewsQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages
Rectangle {
    id: root
    color: Theme.colors.chatBackground
    property alias menu: menu
    property alias ask: ask
    property var answers: []
    property var choices: []
    property real now: Date.now()
    Column {
        x: 16; y: 16
        width: 420
        spacing: 10
        ThreadChip {
            messageId: "m1"
            thread: ({ id: "t1", title: "  Перенос ретро ", replyCount: 12,
                       lastReplyAt: root.now, lastAuthors: ["u1", "u2", "u3", "u4"],
                       archived: false })
        }
        ThreadChip {
            messageId: "m2"
            thread: ({ id: "t2", title: "   ", replyCount: 1, lastReplyAt: root.now,
                       lastAuthors: [], archived: true })
        }
        ThreadRootCard {
            objectName: "root-long"
            width: parent.width
            authorName: "Анна Петрова"
            text: "Первая строка\nвторая\nтретья\nчетвёртая\nпятая\nшестая\nседьмая\nвосьмая"
        }
        ThreadRootCard {
            width: parent.width
            deleted: true
        }
        Item {
            id: title
            objectName: "header-title"
            width: 200; height: 24
        }
    }
    ThreadMenu {
        id: menu
        anchorItem: title
        onChosen: (choice) => root.choices = root.choices.concat([choice])
    }
    ThreadTitleAsk { id: ask }
    function answer(value) { root.answers = root.answers.concat([value === undefined ? "<none>" : value]) }
}
)";

// Three bubbles of equal width: one without a thread, one incoming with a thread, and one own
// message whose thread is archived, untitled and without replies. Both threaded bubbles append to
// the same `opened` list, so the order of clicks can be checked.
const QByteArray bubblesQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Messages
Rectangle {
    id: root
    color: Theme.colors.chatBackground
    property var opened: []
    Column {
        x: 16; y: 16
        width: 520
        spacing: 4
        MessageBubble {
            objectName: "bubble-plain"
            width: parent.width; availableWidth: parent.width
            messageId: "m0"; text: "Без ветки"; senderName: "Анна"; time: "10:00"
            frame: ({ fill: "incoming" })
        }
        MessageBubble {
            objectName: "bubble-threaded"
            width: parent.width; availableWidth: parent.width
            messageId: "m1"; text: "Обсудим план релиза?"; senderName: "Анна"; time: "10:01"
            frame: ({ fill: "incoming" })
            thread: ({ id: "t9", title: "План релиза", replyCount: 3,
                       lastReplyAt: Date.now() - 120000, lastAuthors: [], archived: false })
            onOpenThread: threadId => root.opened = root.opened.concat([threadId])
        }
        MessageBubble {
            objectName: "bubble-own"
            width: parent.width; availableWidth: parent.width
            messageId: "m2"; text: "Своё сообщение"; own: true; time: "10:02"
            frame: ({ fill: "outgoing" })
            thread: ({ id: "t10", title: "", replyCount: 0, lastReplyAt: 0,
                       lastAuthors: [], archived: true })
            onOpenThread: threadId => root.opened = root.opened.concat([threadId])
        }
    }
}
)";

} // namespace

// The first cases call the text rules directly and need no window; the on-screen ones load one of
// the two QML scenes in each palette. There the tests set properties and send input, then read
// what the scene collected in `opened`, `choices` and `answers`.
class TestThreadViews : public QObject, test::ScreenFixture {
    Q_OBJECT

    static QQuickItem *findIn(QQuickItem *item, const QString &name) {
        // The item itself is tested before its children, and the first visible match wins. The
        // starting item must not be null.
        if (item->objectName() == name && item->isVisible())
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = findIn(child, name))
                return found;
        return nullptr;
    }
    QQuickItem *find(QmlScene &scene, const QString &name) {
        return findIn(scene.window()->contentItem(), name);
    }
    void click(QmlScene &scene, const QString &name) {
        QQuickItem *item = nullptr;
        // Waits for the item by name, so it can be called right after a step that opens a menu or
        // a sheet; if the item never shows, the failure carries its name.
        QVERIFY2(runUntil([&] { return (item = find(scene, name)) != nullptr; }), qPrintable(name));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
    }
    static QStringList listOf(QObject *root, const char *name) {
        return root->property(name).toStringList();
    }

private Q_SLOTS:
    void init() { setUpScreen(); }
    void cleanup() {
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void suggestions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // The empty line and the line of two blanks are skipped. "  Привет,   мир " then loses its
        // outer blanks, and the three inner spaces become one.
        QTest::newRow("first non-empty line")
            << u"\n  \n  Привет,   мир \nвторая"_s << u"Привет, мир"_s;
        // With nothing but blanks there is no line to take, and the suggestion is empty.
        QTest::newRow("nothing") << u" \n\t"_s << QString();
        // 79 letters, a blank and 20 more letters make 100 characters. Cutting at 80 would end on
        // the blank, which is dropped as well, so 79 remain.
        const QString hundred = QString(79, u'а') + u' ' + QString(20, u'б');
        QTest::newRow("100 characters, no trailing blank") << hundred << QString(79, u'а');
        const QString emoji = u"😀"_s;
        // The input is 81 characters but 83 UTF-16 units, as each emoji takes two. The limit of 80
        // counts characters, so exactly one emoji fits after the 79 letters.
        QTest::newRow("astral characters count once")
            << QString(79, u'x') + emoji + emoji << QString(79, u'x') + emoji;
        // A family emoji of several code points straddling the limit goes whole.
        const QString family = u"👩‍👩‍👧"_s;
        // The family is five code points: three figures and two joiners. After 78 letters only two
        // would fit under 80, so the cluster is left out entirely and the 78 letters stay.
        QTest::newRow("a cluster is never cut") << QString(78, u'x') + family << QString(78, u'x');
    }
    void suggestions() {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(suggestedThreadTitle(text), title);
    }

    void readinessAndLevels() {
        // The first argument tells a rename from a new thread. A new thread may go with an empty
        // title; a rename needs a title that is neither blank nor equal to the current one once
        // trimmed.
        QVERIFY(threadTitleReady(false, QString(), u"Тема"_s));
        QVERIFY(!threadTitleReady(true, u"  Тема  "_s, u"Тема"_s));
        QVERIFY(!threadTitleReady(true, u"   "_s, u"Тема"_s));
        QVERIFY(threadTitleReady(true, u"Тема 2"_s, u"Тема"_s));
        // An empty level and an unknown one both read as "all", so an unexpected value still
        // selects an entry.
        QCOMPARE(threadNotifyLevel(QString()), u"all"_s);
        QCOMPARE(threadNotifyLevel(u"mentions"_s), u"mentions"_s);
        QCOMPARE(threadNotifyLevel(u"weird"_s), u"all"_s);
        // Checks that each choice survives the trip to its name and back. The loop relies on the
        // values running from 0 without gaps and on `unarchive` being the last; a choice added
        // after it would need a new bound.
        for (int i = 0; i <= int(ThreadChoice::unarchive); ++i)
            QCOMPARE(threadChoiceNamed(nameOf(ThreadChoice(i))), ThreadChoice(i));
        // An unknown name gives no value instead of falling back to a default, unlike the
        // notification level above.
        QVERIFY(!threadChoiceNamed(u"explode"_s));
    }

    void chipTexts() {
        // The current time and the zone are passed in, so "5 мин" depends neither on how long the
        // test runs nor on the machine's zone.
        const Instant now = systemNow();
        const QTimeZone utc = QTimeZone::utc();
        // A blank title is replaced by "Ветка", which also lands inside the quotes of the
        // accessible name. After it come the reply count in the right plural form and the age of
        // the last reply.
        ThreadChipText blank = threadChipText(u"  "_s, 3, now - 5min, false, now, utc);
        QCOMPARE(blank.title, u"Ветка"_s);
        QCOMPARE(blank.accessibleName, u"Ветка «Ветка», 3 ответа, 5 мин"_s);
        // For an archived thread the note says so, even though a last reply time of this very
        // moment is given.
        ThreadChipText archived = threadChipText(u"План"_s, 0, now, true, now, utc);
        QCOMPARE(archived.note, u"в архиве"_s);
        // Without a last reply time the note stays empty, and the accessible name ends after the
        // reply text.
        ThreadChipText fresh = threadChipText(u"План"_s, 0, std::nullopt, false, now, utc);
        QVERIFY(fresh.note.isEmpty());
        QCOMPARE(fresh.accessibleName, u"Ветка «План», Нет ответов"_s);
    }

    // Borrows the palette rows of onScreen_data(), so a palette added there runs here too.
    void bubbleShowsItsThread_data() { onScreen_data(); }
    void bubbleShowsItsThread() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, bubblesQml, {560, 320});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QTest::qWait(100);
        // The search is limited to this one bubble, since the other two do show a thread.
        QVERIFY(!findIn(find(scene, u"bubble-plain"_s), u"message-thread"_s));
        QQuickItem *threaded = find(scene, u"bubble-threaded"_s);
        QQuickItem *plain = find(scene, u"bubble-plain"_s);
        QVERIFY(findIn(threaded, u"thread-chip-m1"_s));
        // The chip takes room under the message rather than overlapping the next.
        QVERIFY(threaded->implicitHeight() > plain->implicitHeight() + 30);
        // An own message's chip keeps to the end side.
        QQuickItem *ownChip = find(scene, u"thread-chip-m2"_s);
        QVERIFY(ownChip);
        QQuickItem *own = find(scene, u"bubble-own"_s);
        // The chip's right edge, mapped into the bubble's coordinates, must equal the bubble's
        // width: the chip touches the end side with no gap.
        QCOMPARE(ownChip->mapToItem(own, QPointF(ownChip->width(), 0)).x(), own->width());
        saveScreenshot(*scene.window(), u"thread_bubbles"_s + (dark ? u"_dark"_s : u"_light"_s));

        click(scene, u"thread-chip-m1"_s);
        click(scene, u"thread-chip-m2"_s);
        // The second id comes from an archived thread without title or replies, which must open
        // like any other.
        QTRY_COMPARE(listOf(scene.root(), "opened"), (QStringList{u"t9"_s, u"t10"_s}));
    }

    void onScreen_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void onScreen() {
        QFETCH(bool, dark);
        usePalette(dark);
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        QmlScene scene(*m_engine, threadViewsQml, {460, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QTest::qWait(100);
        // Three faces at most; a chip without authors has no faces box.
        QVERIFY(find(scene, u"thread-chip-author-u3"_s));
        // The thread has four authors, u1 to u4; u3 is found just above and u4 must be missing,
        // which fixes the limit at three.
        QVERIFY(!find(scene, u"thread-chip-author-u4"_s));
        QQuickItem *archived = find(scene, u"thread-chip-m2"_s);
        QVERIFY(archived);
        QCOMPARE(archived->opacity(), 0.6);
        QVERIFY(!findIn(archived, u"thread-chip-faces"_s));
        // A short title is never cut while the chip is under its 360 px.
        QQuickItem *faced = find(scene, u"thread-chip-m1"_s);
        QVERIFY(faced->width() < 360);
        // The width check before this one matters: a chip at its limit could elide the title
        // legitimately, so the title is judged on a chip below it.
        QVERIFY(!findIn(faced, u"thread-chip-title"_s)->property("truncated").toBool());
        saveScreenshot(*scene.window(), u"thread_views"_s + suffix);

        // Without rights: the header, the group entry, notifications and join.
        QObject *menu = scene.root()->property("menu").value<QObject *>();
        // No notification level and no rights are set, so this also covers the menu's defaults:
        // the level reads "Все", and rename and archive are absent.
        menu->setProperty("thread", QVariantMap{{u"title"_s, u"План релиза"_s},
                                                {u"replyCount"_s, 0},
                                                {u"joined"_s, false}});
        // A parent title of blanks counts as none, so the header must not show the group entry.
        menu->setProperty("parentTitle", u"  "_s);
        QMetaObject::invokeMethod(menu, "toggle");
        // The header is awaited first, so the absences checked next are those of an open menu, not
        // of one that has yet to appear.
        QTRY_VERIFY(find(scene, u"thread-menu-header"_s));
        QVERIFY(!find(scene, u"thread-menu-header-group"_s));
        QVERIFY(!find(scene, u"thread-menu-rename"_s));
        QVERIFY(!find(scene, u"thread-menu-archive"_s));
        QVERIFY(find(scene, u"thread-menu-join"_s));
        QCOMPARE(find(scene, u"thread-menu-notify-current"_s)->property("text").toString(),
                 u"Все"_s);
        QCOMPARE(find(scene, u"thread-menu-header-progress"_s)->property("text").toString(),
                 u"Нет ответов"_s);
        // Escape closes the open menu.
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("opened").toBool());

        // With every right, joined and archived; the submenu ticks the level.
        menu->setProperty(
            "thread",
            QVariantMap{{u"title"_s, u"План релиза"_s},
                        {u"replyCount"_s, 4},
                        {u"lastReplyAt"_s, double(QDateTime::currentMSecsSinceEpoch() - 3600000)},
                        {u"joined"_s, true},
                        {u"archived"_s, true},
                        {u"notify"_s, u"mentions"_s}});
        menu->setProperty("parentTitle", u"Команда"_s);
        menu->setProperty("mayRename", true);
        menu->setProperty("mayArchive", true);
        // Toggling opens the menu here because the close after Escape was awaited; on a menu still
        // open it would close it.
        QMetaObject::invokeMethod(menu, "toggle");
        QTRY_VERIFY(find(scene, u"thread-menu-leave"_s));
        QVERIFY(find(scene, u"thread-menu-header-group"_s));
        QVERIFY(find(scene, u"thread-menu-unarchive"_s));
        click(scene, u"thread-menu-notify"_s);
        QTRY_VERIFY(find(scene, u"thread-menu-notify-mentions"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"thread_menu"_s + suffix);
        click(scene, u"thread-menu-notify-none"_s);
        QTRY_COMPARE(listOf(scene.root(), "choices"), QStringList{u"notifyNone"_s});
        // Choosing in the submenu must close the parent menu as well, which is why the next step
        // toggles it open again.
        QVERIFY(!menu->property("opened").toBool());
        QMetaObject::invokeMethod(menu, "toggle");
        click(scene, u"thread-menu-leave"_s);
        QTRY_COMPARE(listOf(scene.root(), "choices").last(), u"leave"_s);

        // A rename to the same title with blanks stays disabled; dismissing
        // answers none; a new thread may go with an emptied title.
        QObject *ask = scene.root()->property("ask").value<QObject *>();
        // Fetches the root's QML function answer() as a script value. Both sheets take it as their
        // callback, so their results end up in the root's `answers` list.
        QJSValue record = m_engine->toScriptValue(scene.root()).property(u"answer"_s);
        QMetaObject::invokeMethod(ask, "askThreadRename", Q_ARG(QVariant, u"План"_s),
                                  Q_ARG(QVariant, QVariant::fromValue(record)));
        QQuickItem *field = nullptr;
        QVERIFY(runUntil([&] { return (field = find(scene, u"rename-thread-title"_s)); }));
        QQuickItem *confirm = find(scene, u"confirm-rename-thread"_s);
        // Trimmed, this is the current title, so the button has no press handler; "План Б" below
        // gives it one.
        field->setProperty("text", u"  План "_s);
        QVERIFY(!confirm->property("hasOnPressed").toBool());
        field->setProperty("text", u"План Б"_s);
        QVERIFY(confirm->property("hasOnPressed").toBool());
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"thread_rename_sheet"_s + suffix);
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QTRY_COMPARE(listOf(scene.root(), "answers"), QStringList{u"<none>"_s});

        QMetaObject::invokeMethod(ask, "askThreadTitle", Q_ARG(QVariant, u"Предложение"_s),
                                  Q_ARG(QVariant, QVariant::fromValue(record)));
        QVERIFY(runUntil([&] { return (field = find(scene, u"start-thread-title"_s)); }));
        QTRY_COMPARE(field->property("text").toString(), u"Предложение"_s);
        field->setProperty("text", QString());
        click(scene, u"confirm-start-thread"_s);
        QTRY_COMPARE(listOf(scene.root(), "answers"), (QStringList{u"<none>"_s, QString()}));
    }
};

QTEST_MAIN(TestThreadViews)
#include "test_thread_views.moc"
