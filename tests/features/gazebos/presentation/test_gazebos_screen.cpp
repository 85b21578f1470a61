// The gazebos screen and its editor drawn in both palettes over the fake
// gazebos backend, driven by key.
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

// The screen alias and the selections counter are the test's way in: C++ reads both as properties
// of the root item. RootPagesLayer is stacked at z 5, so whatever it shows lies over the screen.
const QByteArray screenQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Gazebos
Item {
    property alias screen: screen
    property int selections: 0
    GazebosScreen {
        id: screen
        anchors.fill: parent
        showParticipantCount: true
        onGazeboSelected: parent.selections++
    }
    RootPagesLayer { anchors.fill: parent; z: 5 }
}
)";

// Four cards for four states: ready, busy, failed and sent by the user. Only the first has an
// actionKey and an onAction handler. In that handler parent is the Column and parent.parent the
// Rectangle, so wrapping the card in another item would break the counter's path.
const QByteArray cardsQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
Rectangle {
    property int actions: 0
    color: Theme.colors.background
    Column {
        x: 20
        y: 20
        spacing: 16
        GazeboInvitationCard {
            gazeboTitle: "Кухня"
            inviterName: "Анна Петрова"
            showAction: true
            actionKey: "invite-accept"
            actionLabel: "Присоединиться"
            busyLabel: "Подключение…"
            onAction: parent.parent.actions++
        }
        GazeboInvitationCard {
            gazeboTitle: "Большой холл для общих встреч и очень длинных названий"
            inviterName: "Анна Петрова"
            showAction: true
            busy: true
            actionLabel: "Присоединиться"
            busyLabel: "Подключение…"
        }
        GazeboInvitationCard {
            gazeboTitle: "Кухня"
            inviterName: "Анна Петрова"
            errorText: "В беседке нет свободных мест"
            showAction: true
            actionLabel: "Повторить"
        }
        GazeboInvitationCard {
            gazeboTitle: "Кухня"
            isOwn: true
        }
    }
}
)";

// The home shell's calls section, which finds the store through the root.
const QByteArray homeListQml = R"(
import QtQuick
import Velmorix.Home
Item {
    property alias list: list
    property string chosen
    HomeGazeboListStandIn {
        id: list
        anchors.fill: parent
        showParticipantCount: true
        onSelect: gazeboId => parent.chosen = gazeboId
    }
}
)";

} // namespace

// Each test builds a QML scene on the fixture's engine, hands it a live store, finds items by name
// and sends real mouse events to the window. Results are read back from QML properties and from
// the requests the fake backend recorded. Every test has a data function that runs it once per
// palette, and init() and cleanup() rebuild the world around each run.
class TestGazebosScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<GazeboWorld> m_world;
    // Both clients are built on *m_world, so they must be destroyed before it. Anna's store feeds
    // the scenes, while Boris is there to occupy a room.
    std::unique_ptr<GazeboClient> m_anna;
    std::unique_ptr<GazeboClient> m_boris;
    QString m_hall;
    QString m_kitchen;
    QString m_archive;

    // Mouse events need window coordinates, so the item's own centre is mapped to the scene. An
    // unscaled item of 100 by 40 whose corner is at (20, 60) gives (70, 80).
    static QPoint centreOf(QQuickItem *item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // QVERIFY2 returns from this helper only: a missing item is recorded as a failure with its
    // name, and the calling test runs on to its next check.
    static void click(QmlScene &scene, const QString &name,
                      Qt::MouseButton button = Qt::LeftButton) {
        QQuickItem *item = find(scene, name);
        QVERIFY2(item, qPrintable(name));
        QTest::mouseClick(scene.window(), button, {}, centreOf(item));
    }
    // Can be called again on the same scene to swap the store or the rights. A null store detaches
    // the screen.
    void show(QmlScene &scene, GazeboStore *store, bool canManage) {
        QObject *screen = scene.root()->property("screen").value<QObject *>();
        screen->setProperty("store", QVariant::fromValue(store));
        screen->setProperty("canManage", canManage);
    }
    static bool menuOpen(QmlScene &scene) {
        return scene.root()->property("screen").value<QObject *>()->property("menuOpen").toBool();
    }
    // The trailing slash in the prefix matters: it counts requests to one room, such as a DELETE
    // by id, and leaves out those to the bare collection path. The conditional binds looser than
    // &&, so both tests must hold to add 1.
    [[nodiscard]] int requests(const QByteArray &method) const {
        int n = 0;
        for (const RecordedRequest &r : m_world->backend.requests())
            n += r.method == method && r.path.startsWith(u"/v1/gazebos/"_s) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    // Leaves three different rooms: the kitchen with Boris in it, an empty active hall and a
    // disabled archive. The tests depend on this mix, and on Anna being live before the others
    // change anything.
    void init() {
        setUpScreen();
        m_world = std::make_unique<GazeboWorld>();
        m_world->auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна Петрова"_s);
        m_world->auth.addDemoAccount(u"boris@example.org"_s, u"pw"_s, u"Борис Орлов"_s);
        m_kitchen = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Кухня"_s, 0);
        m_hall = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Большой холл для общих встреч"_s, 1);
        m_archive = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Архив"_s, 2);
        m_anna = std::make_unique<GazeboClient>(*m_world, u"anna@example.org"_s);
        m_boris = std::make_unique<GazeboClient>(*m_world, u"boris@example.org"_s);
        QVERIFY(m_anna->goLive());
        // The awaited result must be empty, which is how the update reports that it went through.
        // The archive has to be disabled before a scene is drawn, since the tests tap it as a
        // disabled room.
        QVERIFY(!awaitTask(m_anna->store->update(
            m_archive, Json{{"status", "disabled"}, {"commandId", "off-1"}})));
        (void)awaitTask(m_boris->api->ticket(m_kitchen, m_boris->token));
        // Boris's ticket reaches Anna's store later, on its own path. Without this wait a scene
        // could be drawn while the kitchen still looks empty.
        QVERIFY(runUntil([&] { return !m_anna->store->activityFor(m_kitchen).empty(); }));
    }
    // The order matters: the engine goes before the stores its QML was given, and the clients go
    // before the world they refer to.
    void cleanup() {
        m_engine.reset();
        m_boris.reset();
        m_anna.reset();
        m_world.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // Also serves as the data function of the other tests, so a row added here runs all of them
    // once more.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    // One long walk through list, row menu, delete question and editor in a single scene. Each
    // part has to close what it opened, because the next one clicks on the same window.
    void palettes() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, screenQml, {720, 560});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        show(scene, m_anna->store.get(), true);
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-"_s + m_hall); }));
        // The hall is the room left active with nobody in it. The kitchen has Boris and the
        // archive is disabled.
        QVERIFY(find(scene, u"gazebo-sleeping"_s));
        QVERIFY(find(scene, u"gazebo-disabled-"_s + m_archive));
        QVERIFY(find(scene, u"create-gazebo"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebos_list"_s + suffix(dark));

        // A tap selects an active room only.
        click(scene, u"gazebo-"_s + m_archive);
        click(scene, u"gazebo-"_s + m_kitchen);
        // Two taps give one selection: the disabled archive adds 0 and the active kitchen adds 1.
        QTRY_COMPARE(scene.root()->property("selections").toInt(), 1);

        // The row menu opens at the pointer.
        click(scene, u"gazebo-"_s + m_hall, Qt::RightButton);
        QVERIFY(runUntil([&] { return menuOpen(scene); }));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebos_row_menu"_s + suffix(dark));
        // The point lies 20 pixels in from the bottom right corner of the 720 by 560 window, away
        // from the menu, so the press counts as a click outside and closes it.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, QPoint(700, 540));
        QVERIFY(runUntil([&] { return !menuOpen(scene); }));

        // Deleting asks first; cancelling sends nothing.
        m_world->backend.clearRequests();
        QObject *screen = scene.root()->property("screen").value<QObject *>();
        // Functions declared in QML take their arguments as QVariant, so the id is wrapped in
        // Q_ARG(QVariant, ...). With a plain QString argument the call would not match.
        QMetaObject::invokeMethod(screen, "confirmDelete", Q_ARG(QVariant, m_hall));
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-delete-cancel"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebos_delete_confirm"_s + suffix(dark));
        click(scene, u"gazebo-delete-cancel"_s);
        QVERIFY(runUntil([&] { return !find(scene, u"gazebo-delete-cancel"_s); }));
        // Counted only after the question has disappeared, so the cancel has been handled. The log
        // was cleared just before, which makes 0 mean that nothing was sent since then.
        QCOMPARE(requests("DELETE"), 0);

        // The editor opens as a dialog on a wide window and validates on submit.
        click(scene, u"create-gazebo"_s);
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-editor-cancel"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_editor_dialog"_s + suffix(dark));
        QQuickItem *maximum = find(scene, u"gazebo-max"_s);
        QVERIFY(maximum);
        // 501 is one above the highest accepted maximum of 500, and the title is still blank, so
        // two fields are invalid at once. Setting the property replaces the default text, where
        // typing would add to it.
        maximum->setProperty("text", u"501"_s);
        click(scene, u"gazebo-editor-save"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebo_editor_invalid"_s + suffix(dark));
        // This is the bare collection path, which requests() does not count. The editor must also
        // stay open here, because the maximum pointer is used again below.
        QCOMPARE(m_world->backend.requestsTo("POST", u"/v1/gazebos"_s).size(), 0);
        // Key events go to the item with active focus, so the title field needs it before any
        // typing.
        find(scene, u"gazebo-title"_s)->forceActiveFocus();
        typeText(scene.window(), u"Переговорка"_s);
        maximum->setProperty("text", u"12"_s);
        click(scene, u"gazebo-editor-save"_s);
        QVERIFY(runUntil([&] { return !find(scene, u"gazebo-editor-cancel"_s); }));
        QVERIFY(runUntil([&] {
            return find(scene, u"gazebo-title-"_s + m_anna->store->gazebos().front().id());
        }));
        // Checks what went over the wire and not just the form: the maximum was entered as the
        // text "12" and must arrive as the number 12.
        const Json sent = m_world->backend.requestsTo("POST", u"/v1/gazebos"_s).front().json();
        QCOMPARE(QString::fromStdString(sent["title"].get<std::string>()), u"Переговорка"_s);
        QCOMPARE(sent["maxParticipants"].get<int>(), 12);
    }

    void narrowWindowPushesAPage_data() { palettes_data(); }
    void narrowWindowPushesAPage() {
        QFETCH(bool, dark);
        usePalette(dark);
        // A width of 420 is below the 600 at which GazeboEditorState::asDialog() becomes true, so
        // the editor comes as a page. The 720 used in palettes() is above it.
        QmlScene scene(*m_engine, screenQml, {420, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        show(scene, m_anna->store.get(), true);
        QVERIFY(runUntil([&] { return find(scene, u"create-gazebo"_s); }));
        QObject *screen = scene.root()->property("screen").value<QObject *>();
        QMetaObject::invokeMethod(screen, "openGazeboEditor", Q_ARG(QVariant, m_hall));
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-editor-page"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        // Opened with a room id, the editor starts from that room's values. Without one it creates
        // a new room.
        QCOMPARE(find(scene, u"gazebo-title"_s)->property("text").toString(),
                 u"Большой холл для общих встреч"_s);
        saveScreenshot(*scene.window(), u"gazebo_editor_page"_s + suffix(dark));
        click(scene, u"gazebo-editor-back"_s);
        QVERIFY(runUntil([&] { return !find(scene, u"gazebo-editor-page"_s); }));
    }

    void invitationCards_data() { palettes_data(); }
    void invitationCards() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, cardsQml, {420, 600});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QVERIFY(test::waitSettled(*scene.window()));
        QStringList lines;
        // findChildren() walks the tree in child order, so the expected list follows the order of
        // the cards in cardsQml. The third line shows that an error text takes the place of the
        // invitation.
        for (QQuickItem *item :
             scene.root()->findChildren<QQuickItem *>(u"gazebo-invitation-line"_s))
            lines << item->property("text").toString();
        QCOMPARE(lines,
                 (QStringList{u"Анна Петрова приглашает вас присоединиться"_s,
                              u"Анна Петрова приглашает вас присоединиться"_s,
                              u"В беседке нет свободных мест"_s, u"Вы отправили приглашение"_s}));
        click(scene, u"invite-accept"_s);
        QTRY_COMPARE(scene.root()->property("actions").toInt(), 1);
        saveScreenshot(*scene.window(), u"gazebo_invitation_cards"_s + suffix(dark));
    }

    void emptyErrorAndMemberViews_data() { palettes_data(); }
    void emptyErrorAndMemberViews() {
        QFETCH(bool, dark);
        usePalette(dark);
        QmlScene scene(*m_engine, screenQml, {420, 560});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // No store has been set yet, and that alone gives the empty view. Without the right to
        // manage there is no create button either.
        QVERIFY(runUntil([&] { return find(scene, u"gazebos-empty"_s); }));
        QVERIFY(!find(scene, u"create-gazebo"_s));
        saveScreenshot(*scene.window(), u"gazebos_empty"_s + suffix(dark));

        // The failing route must be in place before the load below. Anna's store got its rooms in
        // init(), so it can still list them afterwards.
        m_world->backend.route("GET", u"/v1/gazebos"_s,
                               FakeResponse::error(503, u"unavailable"_s, u"Сервер занят"_s));
        // A second client on Boris's account, with a store that has loaded nothing. It is
        // destroyed before scene at the end of the test, so the screen has to be moved to another
        // store by then.
        GazeboClient vera(*m_world, u"boris@example.org"_s);
        show(scene, vera.store.get(), false);
        (void)awaitTask(vera.store->load());
        QVERIFY(runUntil([&] { return find(scene, u"gazebos-retry"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"gazebos_error"_s + suffix(dark));

        // A member sees the rooms without a create button and gets no menu.
        show(scene, m_anna->store.get(), false);
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-"_s + m_hall); }));
        QVERIFY(!find(scene, u"create-gazebo"_s));
        click(scene, u"gazebo-"_s + m_hall, Qt::RightButton);
        // A menu that never opens gives no signal to wait for. Letting the exchanges and the
        // window come to rest first gives a wrongly opened menu time to appear before the check.
        QVERIFY(m_anna->exchangesIdle());
        QVERIFY(test::waitSettled(*scene.window()));
        QVERIFY(!menuOpen(scene));
        show(scene, nullptr, false);
    }

    // The home shell's calls section lists the rooms of the root's store and
    // hands a tap on an active room to the shell; the shown call's row is
    // highlighted.
    void homeCallsSection_data() { palettes_data(); }
    void homeCallsSection() {
        QFETCH(bool, dark);
        usePalette(dark);
        // A plain QObject with a dynamic "gazebos" property stands in for the application root. It
        // is declared before scene so that it outlives it.
        QObject root;
        root.setProperty("gazebos", QVariant::fromValue<QObject *>(m_anna->store.get()));
        m_engine->setProperty("velmorixAppState", QVariant::fromValue<QObject *>(&root));
        QmlScene scene(*m_engine, homeListQml, {340, 480});
        // The property is needed only while the scene is created. The engine lives on until
        // cleanup(), so it must not keep a pointer to the local root.
        m_engine->setProperty("velmorixAppState", QVariant());
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *list = scene.root()->property("list").value<QQuickItem *>();
        list->setProperty("selectedId", m_kitchen);
        QVERIFY(runUntil([&] { return find(scene, u"gazebo-"_s + m_hall); }));
        QVERIFY(find(scene, u"gazebo-list-stand-in"_s));
        // No role is known here: nothing to manage.
        QVERIFY(!find(scene, u"create-gazebo"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_gazebo_list"_s + suffix(dark));

        click(scene, u"gazebo-"_s + m_archive);
        click(scene, u"gazebo-"_s + m_hall);
        // The archive is tapped first and must leave nothing behind; the hall's id then shows that
        // the tap on an active room came through.
        QTRY_COMPARE(scene.root()->property("chosen").toString(), m_hall);
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the generated .moc file must be
// included after it for the meta-object code to be built.
QTEST_MAIN(TestGazebosScreen)
#include "test_gazebos_screen.moc"
