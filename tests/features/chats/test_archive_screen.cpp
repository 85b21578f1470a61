// The archive screen over a real archive store and the chats fake: its
// bodies, paging trigger, returns with their spinners, one return per quick
// double tap, a failed return, and its look in both palettes.
#include "chat_list_rig.h"
#include "features/chats/data/archived_chats_store.h"
#include "features/chats/presentation/archive_screen_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// `answer` is a property so that a test can swap the outcome of a return while the scene is open.
// The action records the id before calling it, so `returned` counts attempts even when `answer`
// throws or never settles.
const QByteArray screenQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Chats
Item {
    id: root
    property alias screen: archive
    property var returned: []
    property var answer: function(id) { return undefined; }
    ArchiveScreen {
        id: archive
        anchors.fill: parent
        unarchiveAction: function(id) { root.returned.push(id); return root.answer(id); }
    }
    AppToastHost { anchors.fill: parent; z: 6 }
}
)";

// Searches depth first through visual children, which also reaches rows created by a view. An item
// hidden by itself or by a parent does not match, so a null result means "not shown", not merely
// "not created".
QQuickItem *findIn(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name))
            return found;
    return nullptr;
}

} // namespace

// Each test gets its own server, client and archive store, and opens the screen itself once the
// server's state is prepared. Checks go through the screen's state object, the visible items and
// the list of attempted returns.
class TestArchiveScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    // Keeps a reference to the server, so it must be destroyed first.
    std::unique_ptr<ChatListClient> m_client;
    // Works on the client's `api` through a plain pointer and must not outlive the client.
    std::unique_ptr<ArchivedChatsStore> m_store;
    QString ann;
    // Two groups: the first has a message from the other member, the second has none. Both start
    // outside the archive.
    QStringList m_groups;

    ArchiveScreenState *stateOf(QmlScene &scene) {
        return scene.root()
            ->property("screen")
            .value<QQuickItem *>()
            ->property("archiveState")
            .value<ArchiveScreenState *>();
    }
    // The store is set only after the scene has loaded. If the QML fails to load there is no root,
    // and the scene is returned anyway so that the caller can print its errors.
    std::unique_ptr<QmlScene> open() {
        auto scene = std::make_unique<QmlScene>(*m_engine, screenQml, QSize(480, 640));
        if (scene->root())
            scene->root()->property("screen").value<QQuickItem *>()->setProperty(
                "store", QVariant::fromValue(m_store.get()));
        return scene;
    }
    // Clicks the centre of the item, mapped to scene coordinates because the mouse event is sent
    // to the window.
    void click(QmlScene &scene, const QString &name) {
        QQuickItem *item = findIn(scene.window()->contentItem(), name);
        QVERIFY2(item, qPrintable(name));
        const QPointF centre = item->mapToScene({item->width() / 2, item->height() / 2});
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
    }
    // Archives through the API rather than the screen. Tests call it before `open`, so the first
    // page already holds the rows.
    void archive(const QString &chatId) {
        const QString token = m_server->auth.issueSession(u"ann@x"_s);
        awaitTask(m_client->api->setArchived(token, chatId, true));
    }

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        const QString bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Борис"_s);
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        m_groups = {
            m_server->chats.createGroup(m_server->workspace, ann, u"Старый проект"_s, {bob}),
            m_server->chats.createGroup(m_server->workspace, ann, u"Отпуск 2025"_s, {bob})};
        m_server->chats.postMessage(m_groups[0], bob, u"Итоги в таблице"_s);
        m_store = std::make_unique<ArchivedChatsStore>(m_client->api.get(), [this] {
            return std::optional<QString>(m_server->auth.issueSession(u"ann@x"_s));
        });
    }
    void cleanup() {
        // Stops the store, then waits for outstanding requests before anything is destroyed. After
        // that, users go before what they use: the engine before the store shown in its scene, the
        // store before the client, and the client before the server.
        m_store->dispose();
        QVERIFY(m_client->exchangesIdle());
        m_engine.reset();
        m_store.reset();
        m_client.reset();
        m_server.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void emptyArchive() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        ArchiveScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->body(), u"empty"_s);
        QVERIFY(findIn(scene->window()->contentItem(), u"archive-empty"_s));
        // An empty archive is not a failure, so it offers no retry.
        QVERIFY(!findIn(scene->window()->contentItem(), u"archive-retry"_s));
    }

    void failedFirstPageOffersRetry() {
        // Set before the scene opens, so that the very first page request is answered with 500.
        m_server->backend.route("GET", u"/v1/chats"_s, FakeResponse::error(500, u"boom"_s));
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        ArchiveScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->body(), u"failed"_s);
        QVERIFY(findIn(scene->window()->contentItem(), u"archive-retry"_s));
    }

    void returnsOnceAndFailsIdle() {
        for (const QString &id : m_groups)
            archive(id);
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        ArchiveScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->rows()->rowCount(), 2);
        QSignalSpy failures(state, &ArchiveScreenState::failureShown);
        // A return that never settles keeps its spinner; a second tap is
        // ignored.
        scene->root()->setProperty(
            "answer", m_engine->evaluate(u"(function() { return new Promise(function() {}); })"_s)
                          .toVariant());
        click(*scene, u"archived-row-"_s + m_groups[0]);
        // The row is still on screen while its return is pending, so this click does reach it; the
        // single recorded id shows that the second tap was dropped.
        click(*scene, u"archived-row-"_s + m_groups[0]);
        QCOMPARE(scene->root()->property("returned").toList().size(), 1);
        QTRY_VERIFY(findIn(scene->window()->contentItem(), u"archived-returning-"_s + m_groups[0]));
        QVERIFY(state->isReturning(m_groups[0]));
        // A failed return: a toast, and the row is idle again.
        scene->root()->setProperty(
            "answer",
            m_engine->evaluate(u"(function() { return Promise.resolve('Сессия истекла'); })"_s)
                .toVariant());
        // Starts a second return while the first is still pending. Returns are tracked by chat id:
        // this one ends and becomes idle while group 0 keeps its spinner.
        state->unarchive(m_groups[1]);
        QTRY_COMPARE(failures.count(), 1);
        // A promise that resolves to a string counts as failed, and the string is the text shown.
        QCOMPARE(failures.at(0).at(0).toString(), u"Сессия истекла"_s);
        QVERIFY(!state->isReturning(m_groups[1]));
        QVERIFY(state->isReturning(m_groups[0]));
        // A throwing owner: the failure toast of the action.
        scene->root()->setProperty(
            "answer", m_engine->evaluate(u"(function() { throw new Error('x'); })"_s).toVariant());
        state->unarchive(m_groups[1]);
        // Compared at once, without waiting: the exception is thrown inside the call, so the
        // failure is reported before `unarchive` returns. The toast has a general text and not the
        // "x" of the error.
        QCOMPARE(failures.count(), 2);
        QCOMPARE(failures.at(1).at(0).toString(), u"Не удалось выполнить действие"_s);
        QVERIFY(!state->isReturning(m_groups[1]));
    }

    void drawn_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void drawn() {
        QFETCH(bool, dark);
        // The palette is chosen before the scene opens, so the screen is built in it from the
        // start.
        usePalette(dark);
        for (const QString &id : m_groups)
            archive(id);
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        ArchiveScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->rows()->rowCount(), 2);
        QVERIFY(test::waitSettled(*scene->window()));
        // The palette is part of the name, so the two runs give `archive_screen_dark` and
        // `archive_screen_light` and do not overwrite each other.
        saveScreenshot(*scene->window(), u"archive_screen"_s + (dark ? u"_dark"_s : u"_light"_s));
    }
};

QTEST_MAIN(TestArchiveScreen)
#include "test_archive_screen.moc"
