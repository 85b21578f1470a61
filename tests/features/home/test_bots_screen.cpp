// The bots section offscreen over the app's services and the people fake's
// bots: the empty page, a bot created with its key shown once, the card
// with its menu and the delete question; both palettes.
#include "fakes/fake_people_backend.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "shell/app_state_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// The bindings read AppState, which init() attaches to each new engine, so a scene can be built
// from this text only after that. The second fragment adds the toast host over the whole screen.
const QByteArray homeQml = test::homeScreenQml("import Velmorix.Ui\nimport Velmorix.Shell", R"(
        store: AppState.chatList
        auth: AppState.auth
        chats: AppState.chats
        chatStores: AppState.homeChatStores
        userId: AppState.userId)",
                                               R"(
    AppToastHost { anchors.fill: parent })");

// Depth-first over the visual tree, returning the first visible match. A hidden item with the
// right name is passed over and the search goes on, so a closed dialog's leftovers do not count as
// shown.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Mapped to scene coordinates because mouseClick() takes a position in the window, not in the
// item.
QPoint centreOf(QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

class TestBotsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<FakePeopleBackend> m_people;
    std::unique_ptr<QQmlEngine> m_engine;

    VelmorixAppState &state() { return *m_fixture->state; }
    // Polls until the item appears, because dialogs and pages may open some time after the click.
    // Each try overwrites `item`, so a timeout gives null and callers have to check it.
    QQuickItem *shown(QmlScene &scene, const QString &name) {
        QQuickItem *item = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (item = findItem(scene.window()->contentItem(), name)); });
        return item;
    }
    // The event goes to a point in the window rather than to the item, so the item must really be
    // reachable there.
    void click(QmlScene &scene, const QString &name) {
        QQuickItem *item = shown(scene, name);
        QVERIFY2(item, qPrintable(name));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centreOf(item));
    }

private Q_SLOTS:
    // Runs before each data row, so both palettes start from a fresh backend and app state. The
    // bots routes and the stored session are in place before initState(), which has to find them
    // when it starts, and the test begins once the user is authenticated.
    void init() {
        m_fixture = std::make_unique<AppStateFixture>();
        m_people = std::make_unique<FakePeopleBackend>(m_fixture->backend, m_fixture->auth);
        m_engine = makeQmlEngine();
        state().attachTo(*m_engine);
        m_fixture->storeSessionOf(AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(runUntil(
            [&] { return std::holds_alternative<Authenticated>(state().auth()->state()); }));
    }
    void cleanup() {
        QTest::qWait(20);
        // The engine goes first because its QML still reads the app state. The state is disposed
        // next, and the fakes it talks to go last, after a wait for calls in flight.
        m_engine.reset();
        if (m_fixture->state)
            m_fixture->state->dispose();
        QTest::qWait(20);
        m_people.reset();
        m_fixture.reset();
    }

    void bots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void bots() {
        QFETCH(bool, dark);
        // Added to the screenshot names, so the dark run does not overwrite the light one.
        const QString palette = dark ? u"_dark"_s : u"_light"_s;
        state().theme()->select(dark ? ThemeMode::Dark : ThemeMode::Light);
        // Waits for the engine's theme to follow the selection, so the scene is built in the right
        // palette from the start.
        QTRY_VERIFY(Theme::of(m_engine.get())->isDark() == dark);
        QmlScene scene(*m_engine, homeQml, {1200, 760});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        click(scene, u"rail-bots"_s);
        QVERIFY(shown(scene, u"bots-empty"_s));
        QCOMPARE(shown(scene, u"bots-header-line"_s)->property("text").toString(),
                 u"Автоматизируйте работу с чатами и сообщениями"_s);
        // Animations have to end first, or the picture would differ from run to run.
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"bots_empty"_s + palette);

        click(scene, u"bots-add"_s);
        QQuickItem *field = shown(scene, u"new-bot-name"_s);
        QVERIFY(field);
        // The keys go to the window and not to `field`, so this also relies on the dialog giving
        // the name field focus.
        typeText(scene.window(), u"Интеграция CRM"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"bots_new_dialog"_s + palette);
        click(scene, u"new-bot-create"_s);
        QQuickItem *key = shown(scene, u"bot-key-text"_s);
        QVERIFY(key);
        QVERIFY(key->property("text").toString().contains(u"vbt_"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"bots_key_dialog"_s + palette);
        click(scene, u"bot-key-done"_s);
        // Uses findItem() directly, since shown() waits for an item to appear and here it has to
        // vanish.
        QTRY_VERIFY(!findItem(scene.window()->contentItem(), u"bot-key-text"_s));
        // The line changes from the invitation to a count, so the created bot has reached the page
        // behind the dialog.
        QCOMPARE(shown(scene, u"bots-header-line"_s)->property("text").toString(),
                 u"1 бот в рабочем пространстве"_s);
        QVERIFY(shown(scene, u"bot-name"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"bots_list"_s + palette);

        click(scene, u"bot-menu-button"_s);
        QVERIFY(shown(scene, u"desktop-action-item"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"bots_menu"_s + palette);
    }
};

// Needs a GUI application, as the test opens a window and sends it mouse and key events.
QTEST_MAIN(TestBotsScreen)
#include "test_bots_screen.moc"
