// The group threads tab over a real threads store and the chats fake: its
// content table through loading, rows, the archive and failures, and its
// look in both palettes.
#include "chat_list_rig.h"
#include "features/chats/data/group_threads_store.h"
#include "features/chats/presentation/group_threads_tab_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The alias gives the test a way to hand the tab its store once the scene has loaded. The
// Rectangle paints the theme's background behind the tab, so screenshots show the palette in use.
const QByteArray tabQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Chats
Item {
    property alias tab: tab
    property var opened: []
    Rectangle { anchors.fill: parent; color: Theme.colors.background }
    GroupThreadsTab { id: tab; anchors.fill: parent; onOpenThread: (id) => opened.push(id) }
}
)";

// Reduces each item to its kind and title, so a whole table compares as one string list: a row
// titled "Релиз" becomes "row:Релиз", an untitled gap just "gap". Line, action and archived are
// dropped, so tests that care about them read the items directly.
QStringList shape(const std::vector<ThreadsTabItem> &items) {
    // Indexed by the numeric value of item.kind, so the names must stay in the enum's order. A
    // kind added there needs its name here at the same position, or the lookup shifts or runs past
    // the end.
    static const char *const kinds[] = {"ring", "message", "row", "more", "gap", "heading", "note"};
    QStringList out;
    for (const ThreadsTabItem &item : items)
        out << QString::fromLatin1(kinds[int(item.kind)]) +
                   (item.title.isEmpty() ? QString() : u":"_s + item.title);
    return out;
}

} // namespace

class TestGroupThreadsTab : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    std::unique_ptr<ChatListClient> m_client;
    std::unique_ptr<GroupThreadsStore> m_store;
    QString ann, group;

    Instant now() const {
        return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
    }
    // Reads the store afresh on each call, so the same call before, during and after a load shows
    // the table of that moment.
    QStringList content() {
        return shape(threadsTabContent(m_store->active(), m_store->archive(), now()));
    }

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {});
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        // The store gets a plain pointer to the client's api, so the client must outlive it. Each
        // request for a token issues a new session for the same account.
        m_store = std::make_unique<GroupThreadsStore>(m_client->api.get(), group, [this] {
            return std::optional<QString>(m_server->auth.issueSession(u"ann@x"_s));
        });
    }
    // The store is disposed and the exchanges run out while everything they use still exists. The
    // engine goes before the store, since QML may have been given a pointer to it, and the server
    // goes after its client.
    void cleanup() {
        m_store->dispose();
        QVERIFY(m_client->exchangesIdle());
        m_engine.reset();
        m_store.reset();
        m_client.reset();
        m_server.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void contentTable() {
        // Nothing asked: the archive button under the empty message.
        QCOMPARE(content(), (QStringList{u"message:Веток пока нет"_s, u"gap"_s, u"more:Архив"_s}));
        m_server->chats.createThread(group, u"m-1"_s, ann, u"Релиз"_s);
        m_server->chats.createThread(group, u"m-2"_s, ann, u"Старое"_s, true);
        // The task is kept instead of awaited at once, so the next check sees the table while the
        // request is still under way: the ring alone, without the archive button.
        auto loading = m_store->load();
        QCOMPARE(content(), QStringList{u"ring"_s});
        awaitTask(std::move(loading));
        QCOMPARE(content(), (QStringList{u"row:Релиз"_s, u"gap"_s, u"more:Архив"_s}));
        const auto rows = threadsTabContent(m_store->active(), m_store->archive(), now());
        QCOMPARE(rows.front().line, u"Нет ответов"_s);
        awaitTask(m_store->loadArchive());
        // The thread created with the trailing true was missing from the first load and appears
        // only here, under the heading that took the button's place.
        QCOMPARE(content(),
                 (QStringList{u"row:Релиз"_s, u"gap"_s, u"heading:Архив"_s, u"row:Старое"_s}));
        QVERIFY(threadsTabContent(m_store->active(), m_store->archive(), now()).back().archived);
    }

    void failures() {
        m_server->backend.route("GET", u"/v1/chats/{id}/threads"_s,
                                FakeResponse::error(500, u"boom"_s));
        // A failed first load leaves a single item, with no archive button under it. The path is
        // then routed again before each later step, so the reload succeeds and only the archive
        // request fails.
        awaitTask(m_store->load());
        const auto items = threadsTabContent(m_store->active(), m_store->archive(), now());
        QCOMPARE(items.size(), std::size_t(1));
        QCOMPARE(items.front().title, u"Не удалось загрузить ветки"_s);
        QCOMPARE(items.front().line, u"Проверьте соединение"_s);
        QCOMPARE(items.front().action, u"load"_s);
        // A failed first archive page leaves the "Архив" button as it was.
        m_server->backend.route("GET", u"/v1/chats/{id}/threads"_s,
                                FakeResponse::json(200, Json{{"items", Json::array()}}));
        awaitTask(m_store->load());
        m_server->backend.route("GET", u"/v1/chats/{id}/threads"_s,
                                FakeResponse::error(500, u"boom"_s));
        awaitTask(m_store->loadArchive());
        QCOMPARE(content(), (QStringList{u"message:Веток пока нет"_s, u"gap"_s, u"more:Архив"_s}));
    }

    void drawn_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void drawn() {
        QFETCH(bool, dark);
        usePalette(dark);
        m_server->chats.createThread(group, u"m-1"_s, ann, u"Релиз 2.0: чек-лист"_s);
        m_server->chats.createThread(group, u"m-2"_s, ann, u"Найм дизайнера"_s);
        m_server->chats.createThread(group, u"m-3"_s, ann, u"Старое обсуждение"_s, true);
        QmlScene scene(*m_engine, tabQml, {480, 480});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->property("tab").value<QQuickItem *>()->setProperty(
            "store", QVariant::fromValue(m_store.get()));
        // The test never calls load itself: setting the store on the tab is what starts it. Two of
        // the three threads count as active, as the third was created archived.
        QTRY_COMPARE(int(m_store->active().items.size()), 2);
        awaitTask(m_store->loadArchive());
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"group_threads_tab"_s + (dark ? u"_dark"_s : u"_light"_s));
    }
};

QTEST_MAIN(TestGroupThreadsTab)
#include "test_group_threads_tab.moc"
