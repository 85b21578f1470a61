/*
 * Drives the home screen's QML through a scene window and checks what is drawn together with the
 * store and models behind it. Before each test and each table row, init() fills a fresh server
 * with the same accounts and chats and loads a client as Ann. Most tests then build a scene, hand
 * the client's store to the home item, find items by object name and click on them. Replies and
 * animations arrive through the event loop, so a check that depends on them waits with a QTRY
 * macro or a helper. The scene is a local of each test, so it is gone before cleanup() drops the
 * client, the server and the engine.
 */
#include "../chats/chat_list_rig.h"
#include "../gazebos/gazebo_fixtures.h"
#include "features/gazebos/data/gazebo_store.h"
#include "features/home/presentation/home_list_model.h"
#include "features/home/presentation/home_screen_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

namespace velmorix {
// Live gazebo events straight into a store, as its socket would bring them.
class GazeboStoreTestAccess {
public:
    // Puts the store into the state it has after a finished load, with no request or socket
    // involved. The gazebo test calls this once, before it delivers its first event.
    static void goLive(GazeboStore &store) {
        store.m_lastSequence = 1;
        store.m_recoveryState = GazeboRecoveryState::live;
        store.m_hasLoaded = true;
    }
    // The frame must be one that SocketEvent::tryFrom accepts, because its result is dereferenced
    // at once.
    static void deliver(GazeboStore &store, const Json &frame) {
        store.onEvent(*SocketEvent::tryFrom(frame));
    }
};
} // namespace velmorix

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray homeQml = test::homeScreenQml();

// Walks the visual children depth first, starting with the item itself, which must not be null.
// isVisible() also takes the parents into account, so an item inside a hidden parent is not found.
// A negative check with this function therefore means "not shown", which can be either absent or
// hidden. It says nothing about opacity or about lying outside the window.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Waits until the compact page of `key` has slid fully in.
bool pageSettled(QQuickItem *content, const QString &key) {
    // The page is looked up again at each poll, since it may not exist yet on the first ones. A
    // missing page or motion object counts as not settled, and the result is false when the wait
    // runs out.
    return QTest::qWaitFor([&] {
        QQuickItem *page = findItem(content, key);
        QObject *motion = page ? page->property("motion").value<QObject *>() : nullptr;
        return motion && qFuzzyIsNull(motion->property("pageX").toDouble());
    });
}

// A single row without a list or a model around it; the test sets the row's entry property itself.
const QByteArray rowQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Home
Rectangle {
    color: Theme.colors.background
    ChatListRow { objectName: "row"; width: parent.width }
}
)";

// The left and right edge of one character as a line draws it.
std::pair<double, double> edgesOf(const QTextLine &line, int position) {
    // In right-to-left text the leading edge lies to the right of the trailing one, so the two are
    // put in order before they are returned.
    const double a = line.cursorToX(position, QTextLine::Leading);
    const double b = line.cursorToX(position, QTextLine::Trailing);
    return {std::min(a, b), std::max(a, b)};
}

// Mouse events are sent to the window, so the centre is given in scene coordinates and not in
// those of the item.
QPoint centreOf(QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

// The home screen offscreen over a real chat list store and the fake
// backend: the wide layout with its rows, the row menu and the
// confirmation, the compact layout, both palettes.
class TestHomeScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    // Built over *m_server, so cleanup() resets it before the server.
    std::unique_ptr<ChatListClient> m_client;
    // The ids the server gave out for the accounts and chats. init() sets them anew each time, so
    // they hold for the current test only.
    QString ann, bob, vera, group, channel, direct, quiet;

    // The home screen is not the root of the test's QML but an item the root exposes through its
    // "home" property.
    QQuickItem *home(QmlScene &scene) {
        return scene.root()->property("home").value<QQuickItem *>();
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each row of a table. If a check in here
    // fails, that test is not run.
    void init() {
        setUpScreen();

        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Борис Петров"_s);
        vera = m_server->auth.addDemoAccount(u"vera@x"_s, u"pw"_s, u"Вера"_s);
        auto &chats = m_server->chats;
        // Ann creates this group, while Vera creates the one with the title "Обед". The row menu
        // test later uses that second chat, where Ann is a plain member, and expects an entry for
        // leaving it.
        group = chats.createGroup(m_server->workspace, ann, u"Дизайн интерфейса"_s, {bob, vera});
        channel = chats.createGroup(m_server->workspace, bob, u"Новости компании"_s, {ann, vera},
                                    u"channel"_s);
        direct = chats.ensureDirect(m_server->workspace, ann, bob);
        quiet = chats.createGroup(m_server->workspace, vera, u"Обед"_s, {ann});
        chats.postMessage(quiet, vera, u"Кто идёт?"_s);
        chats.postMessage(channel, bob,
                          u"Очень длинная новость о том, как мы переезжаем в новый офис на "
                          u"следующей неделе"_s);
        // This is the one message posted with the extra true, and the wide test looks for a
        // mention mark on this group's row.
        chats.postMessage(group, vera, u"Макеты готовы, посмотрите"_s, true);
        // Written by Ann herself, so the direct chat has a last message without anything new for
        // her. A direct chat needs one to be listed at all.
        chats.postMessage(direct, ann, u"Созвонимся завтра?"_s);
        // Together with Vera's message this makes twelve from people other than Ann, and the wide
        // test expects an unread mark on this row.
        for (int i = 0; i < 11; ++i)
            chats.postMessage(group, bob, u"Сообщение %1"_s.arg(i));
        // The client is made after the server has been filled, so the first load already brings
        // these chats.
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
        QVERIFY(m_client->loadLive());
    }
    // Runs after each test and table row, also when a check has failed. The users go before what
    // they use: the client before the server, the engine before the controller and the settings.
    void cleanup() {
        m_client.reset();
        m_server.reset();
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // A sender's name in the preview ends where it ends: bidi controls in
    // it must not carry the colon after it (an unclosed right-to-left
    // override drew "Bob :live").
    void previewNameIsIsolated_data() {
        // The controls are written as escapes because they can't be seen in the source. The last
        // name has no control at all: its Arabic letters run from right to left by themselves.
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"Bob"_s;
        QTest::newRow("unclosed right-to-left override") << u"Bob\u202E"_s;
        QTest::newRow("override inside the name") << u"B\u202Eob"_s;
        QTest::newRow("unclosed right-to-left embedding") << u"Bob\u202B"_s;
        QTest::newRow("right-to-left name") << u"\u0639\u0644\u064A"_s;
    }
    void previewNameIsIsolated() {
        QFETCH(QString, name);
        // This scene holds one row, so neither the server nor the store takes part in what is
        // checked.
        QmlScene scene(*m_engine, rowQml, {360, 90});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *row = scene.find(u"row"_s);
        // The row takes its data as a plain map. Between the cases only previewSender changes, so
        // a failure points to the name.
        row->setProperty(
            "entry", QVariantMap{{u"entryKind"_s, u"chat"_s},  {u"entryId"_s, u"c1"_s},
                                 {u"title"_s, u"Команда"_s},   {u"initials"_s, u"К"_s},
                                 {u"previewSender"_s, name},   {u"previewText"_s, u"live"_s},
                                 {u"timeLabel"_s, u"12:00"_s}, {u"avatarColor"_s, QColor(Qt::blue)},
                                 {u"presence"_s, -1},          {u"direct"_s, false},
                                 {u"external"_s, false},       {u"hostWorkspaceName"_s, QString()},
                                 {u"pinned"_s, false},         {u"muted"_s, false},
                                 {u"draft"_s, false},          {u"unreadCount"_s, 0},
                                 {u"unreadText"_s, QString()}, {u"mentionCount"_s, 0},
                                 {u"outgoingStatus"_s, -1},    {u"outgoingTooltip"_s, QString()}});
        QQuickItem *prefix = findItem(scene.root(), u"chat-row-preview-prefix"_s);
        QVERIFY(prefix);
        const QString shown = prefix->property("text").toString();
        // The name has to stay as it was given, controls included. Removing them would make the
        // drawing right but change the name.
        QVERIFY(shown.contains(name));
        // The prefix is laid out again with its own text and font, because the line the item draws
        // can't be asked for the place of each character.
        QTextLayout layout(shown, prefix->property("font").value<QFont>());
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        // Drawn as the name, then the colon, then the blank before the text.
        const int colon = int(shown.lastIndexOf(u':'));
        const auto [colonLeft, colonRight] = edgesOf(line, colon);
        const auto [blankLeft, blankRight] = edgesOf(line, colon + 1);
        // The half pixel leaves room for rounding in the font's widths.
        QVERIFY2(colonRight <= blankLeft + 0.5,
                 qPrintable(u"colon %1..%2, blank %3..%4"_s.arg(colonLeft)
                                .arg(colonRight)
                                .arg(blankLeft)
                                .arg(blankRight)));
        // The colon and one blank have to be the last two characters. Whatever was added to
        // isolate the name must therefore be closed before the colon.
        QCOMPARE(colon + 2, shown.size());
        // Each character before the colon must also be drawn before it. With an open override the
        // colon would move to the other side of some letters, and this loop would name the first
        // one.
        for (int i = 0; i < colon; ++i)
            QVERIFY2(edgesOf(line, i).second <= colonLeft + 0.5, qPrintable(QString::number(i)));
    }

    // Qt Test finds a table by the name of its test, so the other tests that want both palettes
    // have a _data slot of their own that calls this one.
    void wide_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void wide() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // The scene starts without a store and gets it here. The store stays with m_client, which
        // outlives the scene.
        home(scene)->setProperty("store", QVariant::fromValue(m_client->store.get()));
        QQuickItem *content = scene.window()->contentItem();
        // The first row is waited for; the others come from the same loaded store and are then
        // checked without waiting.
        QTRY_VERIFY(findItem(content, u"chat-row-"_s + group));
        for (const QString &id : {group, channel, direct, quiet})
            QVERIFY2(findItem(content, u"chat-row-"_s + id), qPrintable(id));
        QVERIFY(findItem(content, u"app-rail"_s));
        // No chat is open yet, so the place beside the list shows its empty pane.
        QVERIFY(findItem(content, u"home-empty-pane"_s));
        QQuickItem *groupRow = findItem(content, u"chat-row-"_s + group);
        QCOMPARE(findItem(groupRow, u"chat-row-unread"_s)->property("visible").toBool(), true);
        QVERIFY(findItem(groupRow, u"chat-row-mention"_s));
        // The rail's chats badge sums the unread messages.
        QQuickItem *railChats = findItem(content, u"rail-chats"_s);
        // The expected number is read from the store, so a change in what init() posts doesn't
        // need a change here.
        QCOMPARE(findItem(railChats, u"rail-badge-text"_s)->property("text").toString(),
                 QString::number(m_client->store->totalUnread()));
        saveScreenshot(*scene.window(), u"home_wide"_s + (dark ? u"_dark"_s : u"_light"_s));

        // A row opens its chat beside the list.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centreOf(groupRow));
        QTRY_VERIFY(findItem(content, u"home-detail-stand-in"_s));
        QCOMPARE(findItem(content, u"home-detail-title"_s)->property("title").toString(),
                 u"Дизайн интерфейса"_s);
        saveScreenshot(*scene.window(), u"home_open_chat"_s + (dark ? u"_dark"_s : u"_light"_s));

        // The search filters the rows by title.
        auto *state = home(scene)->property("state").value<HomeScreenState *>();
        // Of the titles in the list only "Новости компании" contains this text, and it matches
        // although the title begins with a capital.
        state->setCombinedQuery(u"нов"_s);
        auto *rows = home(scene)->property("listModel").value<HomeListModel *>();
        // The model is checked first and the drawn row after it, which shows whether a failure
        // lies in the filter or in the list view.
        QTRY_COMPARE(rows->rowCount(), 1);
        QCOMPARE(rows->entries().front().id, channel);
        QVERIFY(findItem(content, u"chat-row-"_s + channel));
        saveScreenshot(*scene.window(), u"home_search"_s + (dark ? u"_dark"_s : u"_light"_s));
        state->setCombinedQuery(QString());
        QTRY_VERIFY(findItem(content, u"chat-row-"_s + group));

        // A short list still scrolls far enough to fold the search row; a
        // typed query keeps it open.
        QQuickItem *list = findItem(content, u"chat-list"_s);
        QQuickItem *searchRow = findItem(content, u"chat-list-search-row"_s);
        // 56 is the full height of the search row, and the same distance is scrolled below to fold
        // it.
        QCOMPARE(searchRow->height(), 56.0);
        // The distance is added to the current position because a list's contentY doesn't have to
        // start at 0.
        list->setProperty("contentY", list->property("contentY").toReal() + 56);
        QTRY_COMPARE(searchRow->height(), 0.0);
        saveScreenshot(*scene.window(),
                       u"home_search_folded"_s + (dark ? u"_dark"_s : u"_light"_s));
        // The query is set while the row is folded, so it has to bring the row back and not merely
        // keep it open.
        state->setCombinedQuery(u"о"_s);
        QTRY_COMPARE(searchRow->height(), 56.0);
        state->setCombinedQuery(QString());
    }

    // Follows two actions from the row menu through the store and back to the list: a pin, which
    // takes effect at once, and a deletion, which has to be confirmed.
    void rowMenuPinsAndConfirmsDeletion() {
        usePalette(false);
        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        home(scene)->setProperty("store", QVariant::fromValue(m_client->store.get()));
        QQuickItem *content = scene.window()->contentItem();
        QTRY_VERIFY(findItem(content, u"chat-row-"_s + quiet));

        // Menus and dialogs are made when first wanted.
        QVERIFY(!scene.root()->findChild<QObject *>(u"chat-row-menu"_s));
        QVERIFY(!scene.root()->findChild<QObject *>(u"chat-action-confirm"_s));

        // Right click: the menu at the pointer; "Закрепить" pins the chat.
        QQuickItem *row = findItem(content, u"chat-row-"_s + quiet);
        QTest::mouseClick(scene.window(), Qt::RightButton, {}, centreOf(row));
        // The menu is an object and not an item below the window's content, so it is looked up
        // among the QObject children and not with findItem.
        auto *menu = scene.root()->findChild<QObject *>(u"chat-row-menu"_s);
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        const QVariantList items = menu->property("items").toList();
        QStringList labels;
        for (const QVariant &item : items)
            labels << item.toMap().value(u"label"_s).toString();
        // Ann is a member of this chat but didn't create it, so the menu ends with leaving it. The
        // order of the labels is checked too.
        QCOMPARE(labels, (QStringList{u"Закрепить"_s, u"Отключить уведомления"_s, u"В архив"_s,
                                      u"Выйти из группы"_s}));
        saveScreenshot(*scene.window(), u"home_row_menu"_s);
        // The entry's own script function is taken out before the menu closes and called
        // afterwards. This tests the action without depending on where the menu draws the entry.
        QJSValue chosen = items.first().toMap().value(u"onChosen"_s).value<QJSValue>();
        QVERIFY(chosen.isCallable());
        QVERIFY(QMetaObject::invokeMethod(menu, "close"));
        chosen.call();
        // The change reaches the store through the event loop, so it is waited for.
        QTRY_VERIFY(m_client->store->byId(quiet)->pinned());
        // The row is looked up again, because a pinned chat can move in the list and an older
        // pointer may no longer belong to it.
        QTRY_VERIFY(findItem(findItem(content, u"chat-row-"_s + quiet), u"chat-row-pinned"_s));

        // Delete asks first; "Отмена" keeps the chat.
        auto *state = home(scene)->property("state").value<HomeScreenState *>();
        // The menu of the direct chat is taken from the state without a click. Its last entry is
        // the deletion, which the call below runs.
        const QVariantList directMenu = state->rowMenuOf(direct);
        QCOMPARE(directMenu.last().toMap().value(u"label"_s).toString(), u"Удалить чат"_s);
        // A function declared in QML without types takes its arguments as QVariant, so both are
        // passed that way.
        QVERIFY(QMetaObject::invokeMethod(home(scene), "runRowAction",
                                          Q_ARG(QVariant, directMenu.last()),
                                          Q_ARG(QVariant, direct)));
        // The call above has created the dialog, which didn't exist before. The pointer is used
        // again for the second round.
        auto *dialog = scene.root()->findChild<QObject *>(u"chat-action-confirm"_s);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_delete_confirm"_s);
        // The dialog is closed by its method and no button is pressed; leaving it this way must
        // not delete anything.
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        QTRY_VERIFY(!dialog->property("opened").toBool());
        // Nothing signals that a deletion did not happen, so a short fixed wait gives a wrong one
        // time to reach the store before the check.
        QTest::qWait(100);
        QVERIFY(m_client->store->byId(direct));

        // Confirmed: the direct chat leaves the list.
        QVERIFY(QMetaObject::invokeMethod(home(scene), "runRowAction",
                                          Q_ARG(QVariant, directMenu.last()),
                                          Q_ARG(QVariant, direct)));
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The button is first looked for among the items shown in the window and then among the
        // dialog's own children, so the test works wherever the dialog keeps it.
        QQuickItem *confirm = findItem(scene.window()->contentItem()->window()->contentItem(),
                                       u"chat-action-confirm-button"_s);
        if (!confirm)
            confirm = dialog->findChild<QQuickItem *>(u"chat-action-confirm-button"_s);
        QVERIFY(confirm);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centreOf(confirm));
        // The store loses the chat first and the model follows, so each gets its own wait.
        QTRY_VERIFY(!m_client->store->byId(direct));
        auto *rows = home(scene)->property("listModel").value<HomeListModel *>();
        QTRY_VERIFY(std::none_of(rows->entries().begin(), rows->entries().end(),
                                 [&](const HomeListEntry &e) { return e.id == direct; }));
    }

    void threads_data() { wide_data(); }
    // The threads section: followed threads by activity, then grouped under
    // their groups with a header each; a thread opens in the threads section.
    void threads() {
        QFETCH(bool, dark);
        usePalette(dark);
        const QString palette = dark ? u"_dark"_s : u"_light"_s;
        auto &chats = m_server->chats;
        // The client has already loaded, so these three threads have to reach it as later changes.
        // Two belong to the group and one to the channel, which gives the grouped view one header
        // with two threads and one with a single thread.
        const QString first = chats.createThread(group, u"m-1"_s, ann, u"Цвета кнопок"_s);
        const QString second = chats.createThread(channel, u"m-2"_s, ann, u"Переезд: вопросы"_s);
        const QString third = chats.createThread(group, u"m-3"_s, ann, u"Иконки"_s);
        chats.postMessage(first, bob, u"Предлагаю синий"_s);
        chats.postMessage(third, vera, u"Готово"_s);
        // Lets the pending changes arrive before the scene is built.
        QVERIFY(m_client->settle());
        QTRY_COMPARE(int(m_client->store->threads().size()), 3);

        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        home(scene)->setProperty("store", QVariant::fromValue(m_client->store.get()));
        QQuickItem *content = scene.window()->contentItem();
        QTRY_VERIFY(findItem(content, u"rail-threads"_s));
        // The threads section's rows are built once it is first shown.
        auto *threads = home(scene)->property("threadsModel").value<HomeListModel *>();
        // The chats model is waited for first. Once it has rows, the empty threads model shows
        // that its rows are held back and not merely late.
        QTRY_VERIFY(home(scene)->property("listModel").value<HomeListModel *>()->rowCount() > 0);
        QCOMPARE(threads->rowCount(), 0);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"rail-threads"_s)));
        QTRY_VERIFY(findItem(content, u"threads-section"_s));
        for (const QString &id : {first, second, third})
            QTRY_VERIFY2(findItem(content, u"chat-row-"_s + id), qPrintable(id));
        // The group itself is a chat and doesn't belong in the threads section, although its title
        // appears there beside its threads.
        QVERIFY(!findItem(content, u"chat-row-"_s + group));
        // By recency each thread names its group after its title and wears
        // the group's picture with the thread badge.
        QQuickItem *firstRow = findItem(content, u"chat-row-"_s + first);
        QTRY_VERIFY(findItem(firstRow, u"chat-row-group-title"_s));
        QCOMPARE(findItem(firstRow, u"chat-row-group-title"_s)->property("text").toString(),
                 u"Дизайн интерфейса"_s);
        QVERIFY(findItem(firstRow, u"chat-row-group-picture"_s));
        QVERIFY(findItem(firstRow, u"chat-row-thread-badge"_s));
        // With the group's picture and the thread badge in place, the plain thread circle must not
        // be shown as well.
        QVERIFY(!findItem(firstRow, u"chat-row-thread-circle"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_threads"_s + palette);

        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"threads-order-groups"_s)));
        QTRY_VERIFY(findItem(content, u"thread-group-"_s + group));
        QVERIFY(findItem(content, u"thread-group-"_s + channel));
        QStringList keys;
        for (const auto &entry : threads->entries())
            keys << entry.key;
        // Two headers and three threads make five entries.
        QCOMPARE(keys.size(), 5);
        QCOMPARE(keys.count(u"thread-group-"_s + group), 1);
        // The two entries after the group's header must be its two threads. Their order is left
        // open, since it follows their activity.
        const int groupAt = int(keys.indexOf(u"thread-group-"_s + group));
        QVERIFY(keys.mid(groupAt + 1, 2).contains(u"chat-row-"_s + first));
        QVERIFY(keys.mid(groupAt + 1, 2).contains(u"chat-row-"_s + third));
        // Under its group's header a thread no longer names the group.
        QTRY_VERIFY(!findItem(findItem(content, u"chat-row-"_s + first), u"chat-row-group"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_threads_grouped"_s + palette);

        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"chat-row-"_s + first)));
        auto *state = home(scene)->property("state").value<HomeScreenState *>();
        QTRY_COMPARE(state->openChatId(), first);
        // Opening a thread must not switch the section to the chats, where the same thread is
        // listed too.
        QCOMPARE(state->section(), u"threads"_s);
        QTRY_COMPARE(findItem(content, u"home-detail-title"_s)->property("title").toString(),
                     u"Цвета кнопок"_s);

        // In the chats section the threads stand among the chats.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"rail-chats"_s)));
        QTRY_VERIFY(findItem(content, u"chat-row-"_s + second));
        QVERIFY(findItem(content, u"chat-row-"_s + group));
    }

    // The people in a chat's gazebo show on its row, and go when they leave.
    void gazeboPeopleOnRows() {
        const QString room = QString::fromLatin1(test::gazeboId);
        // Called with a chat id, this gives a gazebo for the group and a null Json for the other
        // chats.
        m_server->chats.gazeboOf = [&](const QString &chatId) {
            Json gazebo = gazeboJson(room, u"Дизайн"_s);
            gazebo["chatId"] = toStd(group);
            return chatId == group ? gazebo : Json();
        };
        // The client made in init() loaded its chats before the function above was set, so a new
        // one takes its place and loads them again.
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
        QVERIFY(m_client->loadLive());
        // The store gets no connection, only functions that give the current user and workspace;
        // its events come from the test. It is declared before the scene and so outlives it, which
        // the pointer handed over below relies on.
        GazeboStore gazebos(
            nullptr, nullptr, [] { return std::nullopt; }, [] {},
            [this] { return std::optional<QString>(ann); },
            [this] { return std::optional<QString>(m_server->workspace); }, {});
        GazeboStoreTestAccess::goLive(gazebos);

        usePalette(false);
        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        home(scene)->setProperty("store", QVariant::fromValue(m_client->store.get()));
        home(scene)->setProperty("gazebos", QVariant::fromValue(&gazebos));
        QQuickItem *content = scene.window()->contentItem();
        QTRY_VERIFY(findItem(content, u"chat-row-"_s + group));
        QQuickItem *groupRow = findItem(content, u"chat-row-"_s + group);
        // A gazebo with nobody in it leaves no trace on the row.
        QVERIFY(!findItem(groupRow, u"chat-row-gazebo-people"_s));

        // Builds one event for the whole workspace and hands it to the store. The revision is also
        // part of the event's id, so each call needs a new and higher one; the test uses 1 to 4.
        const auto presence = [&](const char *type, const QString &userId, const QString &name,
                                  int revision) {
            Json data{{"gazeboId", toStd(room)}, {"userId", toStd(userId)}};
            data["participant"] = {{"userId", toStd(userId)},
                                   {"displayName", toStd(name)},
                                   {"participantSid", toStd(u"PA_"_s + userId)},
                                   {"joinedAt", "2025-01-03T10:00:00.000Z"},
                                   {"publishedSources", Json::array({"microphone"})},
                                   {"mutedSources", Json::array()}};
            GazeboStoreTestAccess::deliver(
                gazebos,
                Json{{"type", type},
                     {"id", toStd(u"e%1"_s.arg(revision))},
                     {"version", 1},
                     {"revision", revision},
                     {"occurredAt", "2025-01-03T10:00:00.000Z"},
                     {"scope", {{"type", "workspace"}, {"id", toStd(m_server->workspace)}}},
                     {"data", data}});
        };
        presence("gazebo.participant.joined", bob, u"Борис Петров"_s, 1);
        presence("gazebo.participant.joined", vera, u"Вера"_s, 2);
        QTRY_VERIFY(findItem(groupRow, u"chat-row-gazebo-people"_s));
        // The row must list both people, not just the one who came last.
        QCOMPARE(findItem(groupRow, u"chat-row-gazebo-people"_s)
                     ->property("participants")
                     .toList()
                     .size(),
                 2);
        // Other rows have no gazebo.
        QVERIFY(!findItem(findItem(content, u"chat-row-"_s + quiet), u"chat-row-gazebo-people"_s));
        saveScreenshot(*scene.window(), u"home_gazebo_people"_s);

        // The name is left empty for someone who leaves. After Bob one person is still there; the
        // strip has to go once Vera has left too.
        presence("gazebo.participant.left", bob, QString(), 3);
        presence("gazebo.participant.left", vera, QString(), 4);
        QTRY_VERIFY(!findItem(groupRow, u"chat-row-gazebo-people"_s));
    }

    void compact_data() { wide_data(); }
    // At 599 the window has the last width that counts as compact; from 600 on the wide layout is
    // used.
    void compact() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, homeQml, {599, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        home(scene)->setProperty("store", QVariant::fromValue(m_client->store.get()));
        QQuickItem *content = scene.window()->contentItem();
        QTRY_VERIFY(findItem(content, u"chat-row-"_s + group));
        // The rail and the archive footer belong to the wide layout, and the bottom bar takes over
        // here. It has a tab for the settings but none for the bots.
        QVERIFY(!findItem(content, u"app-rail"_s));
        QVERIFY(!findItem(content, u"archive-footer"_s));
        QVERIFY(findItem(content, u"app-bottom-bar"_s));
        QVERIFY(findItem(content, u"bottom-bar-tab-Настройки"_s));
        QVERIFY(!findItem(content, u"bottom-bar-tab-Боты"_s));
        saveScreenshot(*scene.window(), u"home_compact"_s + (dark ? u"_dark"_s : u"_light"_s));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"chat-row-"_s + group)));
        QTRY_VERIFY(findItem(content, u"compact-back"_s));
        // The chat is a page of its own, keyed by the chat; the section's root
        // with its bottom bar waits beneath it.
        QQuickItem *page = findItem(content, u"compact-"_s + group);
        QVERIFY(page);
        auto *motion = page->property("motion").value<QObject *>();
        QVERIFY(motion);
        // The page is still sliding in when the back button first appears, so the picture is taken
        // once it has reached 0.
        QTRY_COMPARE(motion->property("pageX").toDouble(), 0.0);
        saveScreenshot(*scene.window(), u"home_compact_chat"_s + (dark ? u"_dark"_s : u"_light"_s));
        // The bar must be gone while a chat is open, because the chat takes up the whole window.
        QCOMPARE(home(scene)->property("bottomBarShown").toBool(), false);

        // Dragged half-way, the page uncovers the list; let go fast, it goes.
        QMetaObject::invokeMethod(motion, "dragUpdate", Q_ARG(double, 300.0));
        // 300 of 599 is about half-way. The page stays there as long as the drag is not ended, so
        // the picture shows both layers.
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(),
                       u"home_compact_swipe"_s + (dark ? u"_dark"_s : u"_light"_s));
        // The list has to be drawn beneath the page during the drag, before it is known whether
        // the page will go.
        QVERIFY(findItem(findItem(content, u"swipe-back-beneath"_s), u"chat-row-"_s + group));
        QMetaObject::invokeMethod(motion, "dragEnd", Q_ARG(double, 3000.0));
        // The page closes after its slide, and with it the open chat is cleared in the state.
        QTRY_COMPARE(home(scene)->property("pageOpen").toBool(), false);
        QCOMPARE(home(scene)->property("state").value<HomeScreenState *>()->openChatId(),
                 QString());
        QVERIFY(findItem(content, u"app-bottom-bar"_s));

        // The back button slides an open page out the same way; the back
        // guard does it for a back request.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"chat-row-"_s + group)));
        // The slide has to be over before the click, or the button would have moved away from the
        // point aimed at.
        QVERIFY(pageSettled(content, u"compact-"_s + group));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"compact-back"_s)));
        QTRY_COMPARE(home(scene)->property("pageOpen").toBool(), false);
        QVariant handled;
        // With no page open the guard answers false, so the request is left to the caller. Further
        // down, with a page open, it answers true and closes that page. The result comes back as a
        // QVariant, as untyped QML functions return it.
        QMetaObject::invokeMethod(home(scene), "handleBack", Q_RETURN_ARG(QVariant, handled));
        QCOMPARE(handled.toBool(), false);
        QTRY_VERIFY(findItem(content, u"chat-row-"_s + group));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"chat-row-"_s + group)));
        QVERIFY(pageSettled(content, u"compact-"_s + group));
        QMetaObject::invokeMethod(home(scene), "handleBack", Q_RETURN_ARG(QVariant, handled));
        QCOMPARE(handled.toBool(), true);
        QTRY_COMPARE(home(scene)->property("pageOpen").toBool(), false);
        QTRY_VERIFY(findItem(content, u"chat-row-"_s + group));
        // A fixed pause after the page has closed, so that what is left of its slide doesn't catch
        // the next click, which goes to the bottom bar.
        QTest::qWait(300);

        // The bottom bar switches to the settings overview.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"bottom-bar-tab-Настройки"_s)));
        QTRY_VERIFY(findItem(content, u"settings-pane"_s));
        // The settings pane is found as soon as it is visible, so the picture waits until the
        // window has come to rest.
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(),
                       u"home_compact_settings"_s + (dark ? u"_dark"_s : u"_light"_s));
    }
};

// This test has its own main, so it is a program of its own, apart from the rules test. The moc
// output is needed below because the class with its slots is defined in this .cpp.
QTEST_MAIN(TestHomeScreen)
#include "test_home_screen.moc"
