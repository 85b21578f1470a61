/*
 * Drives the home screen's QML in a real window while a fixture call runs beside a chat list from
 * a fake server. init() builds server, client, call and call scope; each test then makes a scene,
 * hands store and call controller to the home item through setUp(), and joins roomA. From there it
 * finds visible items by object name, clicks their centres and compares the drawn items with
 * HomeScreenState and the call. Changes that arrive through the event loop are polled with QTRY_
 * macros.
 */
#include "../chats/chat_list_rig.h"
#include "../gazebos/call/call_fixture.h"
#include "core/async.h"
#include "features/gazebos/presentation/gazebo_call_scope.h"
#include "features/home/presentation/home_screen_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray homeQml = test::homeScreenQml();

// Searches depth first through the visual children, the given item included, and returns the first
// visible match. isVisible() is false under a hidden parent too, so null means either absent or
// hidden, and the negated checks cover both.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Mouse clicks take window coordinates, so the item's middle is mapped to the scene: a 40 by 20
// item at scene (100, 50) gives (120, 60). The item must not be null.
QPoint centreOf(QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

Gazebo room(const QString &id, const QString &title) {
    return Gazebo::fromJson(gazeboJson(id, title));
}

// The two ids differ only in the last digit; comparing the joined gazebo's id tells which room the
// call is in.
const QString roomA = u"0194a9f0-1c2b-7d3e-8f40-00000000000a"_s;
const QString roomB = u"0194a9f0-1c2b-7d3e-8f40-00000000000b"_s;

} // namespace

// The calls section on screen: the call beside the list on a wide window,
// the mini card elsewhere, the call page on the home screen's page stack and
// the switch dialog; both palettes, wide and compact.
class TestHomeCallsScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    std::unique_ptr<ChatListClient> m_client;
    std::unique_ptr<CallFixture> m_call;
    // Id of the one group made in init(), which wide() shows to close the call page.
    QString group;

    QQuickItem *home(QmlScene &scene) {
        return scene.root()->property("home").value<QQuickItem *>();
    }
    HomeScreenState *state(QmlScene &scene) {
        return home(scene)->property("state").value<HomeScreenState *>();
    }
    // Call it only after the scene's root has been checked, because home() dereferences the root.
    void setUp(QmlScene &scene) {
        home(scene)->setProperty("store", QVariant::fromValue(m_client->store.get()));
        home(scene)->setProperty("call", QVariant::fromValue(m_call->controller.get()));
    }

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_server = std::make_unique<ChatsServer>();
        const QString ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        const QString bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Борис"_s);
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Дизайн"_s, {bob});
        m_server->chats.postMessage(group, bob, u"Созвонимся?"_s);
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        // A failed check here returns before m_call is made, and the test function is then not
        // run.
        QVERIFY(m_client->connectSocket());
        QVERIFY(m_client->loadLive());
        m_call = std::make_unique<CallFixture>();
        // The call screens find the call through the engine's scope.
        new GazeboCallScope(
            [this] {
                // Reads m_call on every request instead of capturing the controller, so after
                // cleanup() has reset the call a late request gets null and not a dangling
                // pointer.
                GazeboCallServiceSet services;
                services.call = m_call ? m_call->controller.get() : nullptr;
                return services;
            },
            m_engine.get());
    }
    // The client goes before the server it was made from, and the engine before the controller and
    // settings. The scene is a local of the test and is already gone.
    void cleanup() {
        m_call.reset();
        m_client.reset();
        m_server.reset();
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void wide_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // The wide calls section shows the call and hides the mini card; in the
    // chats section the card shows and opens one call page, which a listed
    // chat being shown closes again.
    void wide() {
        QFETCH(bool, dark);
        // Set before the scene is made, so that it is built in the tested palette.
        usePalette(dark);
        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        setUp(scene);
        QQuickItem *content = scene.window()->contentItem();
        const QString palette = dark ? u"_dark"_s : u"_light"_s;
        // Joined after setUp(), so the home screen already has the controller. The phase may still
        // be changing when join() returns, hence the poll.
        awaitTask(m_call->call().join(room(roomA, u"Кухня"_s), false));
        QTRY_COMPARE(m_call->phase(), GazeboCallPhase::connected);

        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"rail-calls"_s)));
        QTRY_VERIFY(findItem(content, u"gazebo-call-pane"_s));
        QVERIFY(findItem(content, u"gazebo-list-stand-in"_s));
        // Checked once the pane is up: the same call must not be drawn twice.
        QVERIFY(!findItem(content, u"gazebo-mini-call"_s));
        saveScreenshot(*scene.window(), u"home_calls_wide"_s + palette);

        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"rail-chats"_s)));
        QTRY_VERIFY(findItem(content, u"gazebo-mini-call"_s));
        saveScreenshot(*scene.window(), u"home_mini_call_wide"_s + palette);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"gazebo-mini-call"_s)));
        QTRY_VERIFY(findItem(content, u"gazebo-call-page"_s));
        QVERIFY(state(scene)->callPageOpen());
        state(scene)->openActiveCall();
        auto *pages = home(scene)->property("pageStack").value<QQuickItem *>();
        // The click has already pushed the page, so a depth of 1 shows that the second
        // openActiveCall() pushed nothing.
        QCOMPARE(pages->property("depth").toInt(), 1);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_call_page"_s + palette);

        state(scene)->showListedChat(group);
        QTRY_COMPARE(pages->property("depth").toInt(), 0);
        QTRY_VERIFY(!state(scene)->callPageOpen());
        QTRY_VERIFY(findItem(content, u"home-detail-stand-in"_s));

        // Another gazebo from a conversation asks first.
        fireAndForget(state(scene)->joinGazeboFromChat(room(roomB, u"Терраса"_s)), u"join"_s);
        // The join waits for the dialog's answer, so it is started without awaiting; an awaited
        // one would never reach the click below. The findChild() half accepts a button that exists
        // but is not visible yet; the lookup after settling demands a visible one.
        QTRY_VERIFY(findItem(content, u"gazebo-invitation-switch-confirm"_s) ||
                    scene.window()->contentItem()->findChild<QQuickItem *>(
                        u"gazebo-invitation-switch-confirm"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_call_switch"_s + palette);
        QQuickItem *confirm = findItem(content, u"gazebo-invitation-switch-confirm"_s);
        QVERIFY(confirm);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centreOf(confirm));
        QTRY_COMPARE(m_call->call().state().joinedGazebo->id(), roomB);
    }

    void compact_data() { wide_data(); }
    // Compact: the mini card keeps above the bottom bar; the calls section's
    // list stays under it.
    void compact() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, homeQml, {599, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        setUp(scene);
        QQuickItem *content = scene.window()->contentItem();
        awaitTask(m_call->call().join(room(roomA, u"Кухня"_s), false));
        QTRY_COMPARE(m_call->phase(), GazeboCallPhase::connected);
        QTRY_VERIFY(findItem(content, u"gazebo-mini-call"_s));
        // The card starts at the top right, clear of the bottom bar.
        QQuickItem *card = findItem(content, u"gazebo-mini-call"_s);
        // 599 - 280 - 12 is 307, which leaves 12 to the right of a card 280 wide, the same gap as
        // at the top.
        QTRY_COMPARE(card->x(), 599.0 - 280 - 12);
        QCOMPARE(card->y(), 12.0);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"bottom-bar-tab-Беседки"_s)));
        QTRY_VERIFY(findItem(content, u"gazebo-list-stand-in"_s));
        // Unlike the wide calls section, the compact one shows only the list, so the card has to
        // stay.
        QVERIFY(findItem(content, u"gazebo-mini-call"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(),
                       u"home_calls_compact"_s + (dark ? u"_dark"_s : u"_light"_s));

        // The settings list: the card keeps clear of the profile header's
        // photo and account menu, which stay within reach.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          centreOf(findItem(content, u"bottom-bar-tab-Настройки"_s)));
        QTRY_VERIFY(findItem(content, u"account-menu-button"_s));
        card = findItem(content, u"gazebo-mini-call"_s);
        QVERIFY(card);
        // Gives any move of the card time to end, since the rectangles below are compared once and
        // not polled.
        QTest::qWait(400);
        // The card and the controls have different parents, so their rectangles are compared in
        // scene coordinates.
        const auto sceneRect = [](QQuickItem *item) {
            return item->mapRectToScene({0, 0, item->width(), item->height()});
        };
        for (const QString &name : {u"account-menu-button"_s, u"settings-photo"_s}) {
            QQuickItem *control = findItem(content, name);
            QVERIFY2(control, qPrintable(name));
            // Rectangles that only share an edge do not intersect, so a card ending exactly where
            // a control begins still passes.
            QVERIFY2(!sceneRect(card).intersects(sceneRect(control)), qPrintable(name));
        }
        saveScreenshot(*scene.window(),
                       u"home_mini_call_settings_compact"_s + (dark ? u"_dark"_s : u"_light"_s));
    }
};

// The test class is declared in a .cpp, so its moc file has to be included here, after the class.
QTEST_MAIN(TestHomeCallsScreen)
#include "test_home_calls_screen.moc"
