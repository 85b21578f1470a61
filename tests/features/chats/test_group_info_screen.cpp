// The group information screen over a real group store and the chats fake:
// its bodies, header values and member rows, the member commands with their
// confirmations, the owner's actions, and its look in both palettes.
#include "../gazebos/gazebo_store_fixture.h"
#include "chat_list_rig.h"
#include "core/json.h"
#include "features/chats/data/group_store.h"
#include "features/chats/presentation/group_info_screen_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The two actions are rigged for ownerActions(): leaving goes through `leaveAnswer`, a property
// the test can replace while the scene lives, and deleting always throws. The page layer and the
// toast host lie above the screen (z 5 and 6), so that dialogs, sheets and toasts have somewhere
// to appear.
const QByteArray screenQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Chats
Item {
    id: root
    property alias screen: info
    property int leaves: 0
    property var leaveAnswer: function() { root.leaves++; }
    GroupInfoScreen {
        id: info
        anchors.fill: parent
        leaveAction: function() { return root.leaveAnswer(); }
        deleteAction: function() { throw new Error("boom"); }
    }
    RootPagesLayer { anchors.fill: parent; z: 5 }
    AppToastHost { anchors.fill: parent; z: 6 }
}
)";

} // namespace

class TestGroupInfoScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    // Built on *m_server, while the store takes raw pointers to this client's api and realtime.
    // Teardown therefore has to go store, client, server.
    std::unique_ptr<ChatListClient> m_client;
    std::unique_ptr<GroupStore> m_store;
    // The store's last argument reads this field through the captured `this` whenever it is
    // called, so a change made during a test would be picked up without a new store.
    std::optional<QString> m_token;
    QString ann, bob, cat, group;

    // Goes through QML properties: the root's `screen` alias, then the screen's `groupState`.
    // Neither step tests for null, so check scene->root() before calling this.
    GroupInfoScreenState *stateOf(QmlScene &scene) {
        return scene.root()
            ->property("screen")
            .value<QQuickItem *>()
            ->property("groupState")
            .value<GroupInfoScreenState *>();
    }
    // A scene that failed to build is still returned, because the callers print its errors() when
    // root() is null.
    std::unique_ptr<QmlScene> open(QSize size = {480, 760}) {
        auto scene = std::make_unique<QmlScene>(*m_engine, screenQml, size);
        if (!scene->root())
            return scene;
        QQuickItem *screen = scene->root()->property("screen").value<QQuickItem *>();
        // Handing over the store is what starts the load; no test here calls load() itself. The
        // screen gets a raw pointer, which holds because the scene is a local of the test and is
        // gone before cleanup() frees the store.
        screen->setProperty("store", QVariant::fromValue(m_store.get()));
        return scene;
    }
    // Visible items whose key starts with `prefix`.
    static int countIn(QQuickItem *item, const QString &prefix) {
        // The key is the objectName. isVisible() on a Qt Quick item is false under a hidden
        // ancestor too, so a hidden page adds nothing to the count.
        int n = item->objectName().startsWith(prefix) && item->isVisible() ? 1 : 0;
        for (QQuickItem *child : item->childItems())
            n += countIn(child, prefix);
        return n;
    }
    // Asks the store and not the row model, so a test can tell the command's effect from what the
    // rows show.
    bool hasMember(const QString &userId) {
        for (const ChatMember &member : m_store->members())
            if (member.userId == userId)
                return true;
        return false;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so every run starts with a
    // new server and a roster of three: ann, who created the group and is the signed-in user, then
    // bob and cat.
    void init() {
        setUpScreen();
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна Петрова"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Борис"_s);
        cat = m_server->auth.addDemoAccount(u"cat@x"_s, u"pw"_s, u"Катя Лебедева"_s);
        group =
            m_server->chats.createGroup(m_server->workspace, ann, u"Дизайн-команда"_s, {bob, cat});
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        m_token = m_server->auth.issueSession(u"ann@x"_s);
        // The two empty callbacks are the ones for a lost group and for a refused session, which
        // these tests do not look at.
        m_store = std::make_unique<GroupStore>(
            m_client->api.get(), group, ann, [] {}, [] {}, m_client->realtime.get(),
            [this] { return m_token; });
    }
    void cleanup() {
        m_store->dispose();
        // Spins the event loop for a moment, so that calls already queued by the disposed store
        // run while the engine and the client still exist.
        QTest::qWait(20);
        // The order matters: QML was given a raw pointer to the store, the store holds the
        // client's api, and the client refers to the server. Each is freed before what it leans
        // on.
        m_engine.reset();
        m_store.reset();
        m_client.reset();
        m_server.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void loadsAndShowsTheRoster() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        GroupInfoScreenState *state = stateOf(*scene);
        QVERIFY(state);
        // Read right after opening, before the waits below let the answers in. Until the details
        // arrive the title is the generic one, and afterwards it is the group's own.
        QCOMPARE(state->body(), u"loading"_s);
        QCOMPARE(state->title(), u"Информация о группе"_s);
        QTRY_COMPARE(state->body(), u"ready"_s);
        QCOMPARE(state->title(), u"Дизайн-команда"_s);
        QCOMPARE(state->subtitle(), u"3 участника"_s);
        QVERIFY(state->canEdit());
        QVERIFY(state->canAdd());
        QCOMPARE(state->tabCount(), 4);
        GroupMembersModel *rows = state->members();
        QCOMPARE(rows->rowCount(), 3);
        // The user's own row is marked "(вы)" and has an empty menu, which is why ann gets no menu
        // button further down while bob does.
        QCOMPARE(rows->at(0).name, u"Анна Петрова (вы)"_s);
        QVERIFY(rows->at(0).menu.isEmpty());
        QVERIFY(rows->at(1).menu.contains(u"Исключить"_s));
        // The first tab is the gazebo; the roster is one tap away.
        QVERIFY(find(*scene, u"group-info-gazebo-page"_s));
        // The page slides in; a loaded machine draws it late, and a click that
        // lands while the body still settles after loading is clicked again.
        bool shown = false;
        for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
            click(*scene, u"group-info-tab-members"_s);
            // The wait ends as soon as bob's avatar is found, so one click is normally enough.
            // Five attempts of 4000 ms put the limit at about 20 seconds before the check below
            // fails.
            shown = QTest::qWaitFor([&] { return find(*scene, u"member-avatar-"_s + bob); }, 4000);
        }
        QVERIFY(shown);
        QVERIFY(!find(*scene, u"member-menu-"_s + ann));
        QVERIFY(find(*scene, u"member-menu-"_s + bob));
    }

    void removeAsksFirstAndDropsTheRow() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        GroupInfoScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->members()->rowCount(), 3);
        QSignalSpy asked(state, &GroupInfoScreenState::confirmRequested);
        // Watches for rows changed in place; the last check of this test relies on it.
        QSignalSpy changes(state->members(), &QAbstractItemModel::dataChanged);
        // The menu label itself is the command's key, so the text passed here must match the one
        // in the row's menu exactly.
        state->choose(bob, u"Исключить"_s);
        QCOMPARE(asked.count(), 1);
        // The question travels as one map, the signal's first argument, from which the dialog
        // takes its title and button label.
        const QVariantMap options = asked.at(0).at(0).toMap();
        QCOMPARE(options.value(u"title"_s).toString(), u"Исключить Борис?"_s);
        QCOMPARE(options.value(u"confirmLabel"_s).toString(), u"Исключить"_s);
        // A second question while one is open is dropped.
        state->askLeave();
        QCOMPARE(asked.count(), 1);
        // No: nothing is sent.
        state->answer(false);
        // Let the exchanges settle before counting, or a DELETE still on its way could be missed.
        QVERIFY(m_client->exchangesIdle());
        QCOMPARE(
            int(m_server->backend.requestsTo("DELETE", u"/v1/chats/%1/members/%2"_s.arg(group, bob))
                    .size()),
            0);
        // Answering "no" closed the question, so the same command may ask again; without that it
        // would be dropped like askLeave() above.
        state->choose(bob, u"Исключить"_s);
        saveScreenshot(*scene->window(), u"group_info_remove_confirm"_s);
        state->answer(true);
        QTRY_VERIFY(!hasMember(bob));
        // The store and the row model are waited for separately, since the rows follow the store.
        QTRY_COMPARE(state->members()->rowCount(), 2);
        QCOMPARE(state->subtitle(), u"2 участника"_s);
        // The busy mark came and went as changed rows, not resets.
        QVERIFY(changes.count() >= 1);
    }

    void roleChangesAndFailuresToast() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        GroupInfoScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->members()->rowCount(), 3);
        QSignalSpy failures(state, &GroupInfoScreenState::failureShown);
        // Unlike removal, a role change asks nothing: no answer() is needed before it takes
        // effect.
        state->choose(cat, u"Сделать администратором"_s);
        // The row is looked up anew every time because the role is part of the roster order. As an
        // admin cat sorts ahead of bob, so an index kept from before the change could point at
        // another member. indexOf() gives an optional, and cat must be in the rows for it to be
        // dereferenced.
        QTRY_COMPARE(state->members()->at(*state->members()->indexOf(cat)).role, u"admin"_s);
        QVERIFY(state->members()
                    ->at(*state->members()->indexOf(cat))
                    .menu.contains(u"Снять администратора"_s));
        // A refusal: the store's message becomes a failure toast and the
        // role stays.
        m_server->backend.route("PUT", u"/v1/chats/{id}/members/{user}/role"_s,
                                FakeResponse::error(403, u"forbidden"_s, u"Нет прав"_s));
        // Called directly, past the menu, to reach the refusal.
        state->setRole(cat, u"member"_s);
        QTRY_COMPARE(failures.count(), 1);
        // The first argument is a fixed text for the action, not the server's "Нет прав".
        QCOMPARE(failures.at(0).at(0).toString(), u"Не удалось изменить роль"_s);
        QCOMPARE(state->members()->at(*state->members()->indexOf(cat)).role, u"admin"_s);
    }

    void ownerActions() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        GroupInfoScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->body(), u"ready"_s);
        QSignalSpy failures(state, &GroupInfoScreenState::failureShown);
        state->askLeave();
        state->answer(true);
        // No wait is needed: answer(true) runs the action before it returns. The same goes for the
        // throwing delete below.
        QCOMPARE(scene->root()->property("leaves").toInt(), 1);
        // A throwing delete is a failure toast, not an escape.
        state->askDelete();
        state->answer(true);
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.at(0).at(0).toString(), u"Не удалось выполнить действие"_s);
        // A rejected promise as well.
        scene->root()->setProperty(
            "leaveAnswer",
            m_engine->evaluate(u"(function() { return Promise.reject('x'); })"_s).toVariant());
        state->askLeave();
        state->answer(true);
        QTRY_COMPARE(failures.count(), 2);
        state->copyGroupId();
        QCOMPARE(QGuiApplication::clipboard()->text(), group);
    }

    void editSavesTrimmedTextsOnly() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        GroupInfoScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->body(), u"ready"_s);
        // The dialog is opened for the picture; the saves below call the state directly.
        click(*scene, u"group-info-edit"_s);
        QTRY_VERIFY(find(*scene, u"edit-channel-title"_s));
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(), u"group_info_edit_dialog"_s);
        // Blank titles are not saved.
        state->saveEdit(u"   "_s, u"x"_s);
        // Had the blank title started a save, there would be a second PATCH, and the count below
        // would not be 1. Both texts lose their outer spaces before they are sent.
        state->saveEdit(u"  Дизайн  "_s, u"  Макеты и ревью  "_s);
        QTRY_COMPARE(state->title(), u"Дизайн"_s);
        QCOMPARE(state->description(), u"Макеты и ревью"_s);
        const auto patches = m_server->backend.requestsTo("PATCH", u"/v1/chats/"_s + group);
        QCOMPARE(patches.size(), 1);
        const Json body = patches.first().json();
        // No new picture was chosen, so the key is left out altogether and not sent as null.
        QVERIFY(!body.contains("avatarAttachmentId"));
    }

    // Needs neither the scene nor the server: the picker's state is built from plain lists.
    void addPicker() {
        auto user = [](const char *id, const char *name) {
            return WorkspaceUser::fromJson(Json{{"id", id}, {"displayName", name}});
        };
        // With the 120 below this makes 122 people, more than the 100 picks allowed, so some rows
        // are left unpicked when the limit is reached.
        std::vector<WorkspaceUser> people{user("p1", "Вера Соколова"), user("p2", "Глеб")};
        for (int i = 0; i < 120; ++i)
            people.push_back(WorkspaceUser::fromJson(Json{
                {"id", toStd(u"x%1"_s.arg(i))}, {"displayName", toStd(u"Коллега %1"_s.arg(i))}}));
        std::vector<BotRecord> bots{{u"b1"_s, u"Сводки"_s, {u"read"_s}, std::nullopt}};
        AddMembersDialogState picker(people, bots, true, true);
        QVERIFY(!picker.guests());
        QVERIFY(picker.bothSources());
        // Bots first, then people; the search is a case-insensitive substring.
        picker.setQuery(u"  ГЛЕ "_s);
        // "Глеб" holds "гле" and "Коллега" does not, so one person matches. The list still has two
        // entries with p2 at index 1, so count on an entry ahead of the match when indexing
        // rows().
        QCOMPARE(picker.rows().size(), 2);
        QCOMPARE(picker.rows().at(1).toMap().value(u"id"_s).toString(), u"p2"_s);
        picker.toggle(u"p2"_s);
        picker.setQuery(u"свод"_s);
        picker.toggle(u"b1"_s);
        picker.setQuery(u"   "_s);
        picker.toggle(u"p1"_s);
        // Picks survive the search and split by kind in pick order.
        QCOMPARE(picker.selection().userIds, (QStringList{u"p2"_s, u"p1"_s}));
        QCOMPARE(picker.selection().botIds, QStringList{u"b1"_s});
        QCOMPARE(picker.chips().size(), 3);
        // The 100th pick disables every unpicked row; unpicking frees them.
        for (int i = 0; picker.pickedCount() < AddMembersDialogState::maxPicks; ++i)
            picker.toggle(u"x%1"_s.arg(i));
        QVERIFY(!picker.isEnabled(u"x119"_s));
        // A picked row stays enabled at the limit; otherwise nothing could be unpicked to make
        // room.
        QVERIFY(picker.isEnabled(u"p1"_s));
        // Toggling a disabled row changes nothing: the count stays at 100, and drops to 99 once p1
        // is unpicked.
        picker.toggle(u"x119"_s);
        QCOMPARE(picker.pickedCount(), 100);
        picker.toggle(u"p1"_s);
        QVERIFY(picker.isEnabled(u"x119"_s));
        // Without addMembers the guest view comes at once.
        AddMembersDialogState guestsOnly(people, bots, false, true);
        QVERIFY(guestsOnly.guests());
        QVERIFY(!guestsOnly.bothSources());
    }

    void addRunsPeopleThenBots() {
        m_server->chats.bots = {{u"bot-1"_s, u"Помощник"_s}};
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        GroupInfoScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->body(), u"ready"_s);
        // The bots arrive as the maps QML would pass. A `revokedAt` value is what keeps bot-2 off
        // the list.
        state->setBotsValue({QVariantMap{{u"id"_s, u"bot-1"_s},
                                         {u"name"_s, u"Помощник"_s},
                                         {u"scopes"_s, QStringList{u"read"_s}}},
                             QVariantMap{{u"id"_s, u"bot-2"_s},
                                         {u"name"_s, u"Старый"_s},
                                         {u"revokedAt"_s, u"2026-01-01T00:00:00Z"_s}}});
        // Counts requests for people alone, since bots are posted to a path of their own.
        const auto memberPosts = [&] {
            return m_server->backend.requestsTo("POST", u"/v1/chats/%1/members"_s.arg(group))
                .size();
        };
        QSignalSpy opened(state, &GroupInfoScreenState::addRequested);
        // Bots only: no people request.
        state->beginAdd();
        QCOMPARE(opened.count(), 1);
        AddMembersDialogState *picker = state->addDialog();
        QVERIFY(picker);
        QCOMPARE(picker->rows().size(), 2); // the revoked bot is not offered
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(), u"group_info_add_members"_s);
        picker->toggle(u"bot-1"_s);
        state->finishAdd(true);
        QTRY_VERIFY(hasMember(u"bot-1"_s));
        QCOMPARE(memberPosts(), 0);
        // People fail: the bots are not added.
        m_server->chats.bots.insert(u"bot-3"_s, u"Сводки"_s);
        state->setBotsValue({QVariantMap{{u"id"_s, u"bot-3"_s}, {u"name"_s, u"Сводки"_s}}});
        m_server->backend.route("POST", u"/v1/chats/{id}/members"_s,
                                FakeResponse::error(403, u"forbidden"_s));
        QSignalSpy failures(state, &GroupInfoScreenState::failureShown);
        // The previous dialog state has to be gone first, or beginAdd() could be checked against
        // the old one.
        QTRY_VERIFY(!state->addDialog());
        state->beginAdd();
        QVERIFY(state->addDialog());
        state->addDialog()->toggle(u"bot-3"_s);
        // This id is not among the bots, so it goes into the people request, which the route above
        // refuses whoever it names.
        state->addDialog()->toggle(u"someone"_s);
        state->finishAdd(true);
        QTRY_COMPARE(failures.count(), 1);
        QVERIFY(m_client->exchangesIdle());
        QVERIFY(!hasMember(u"bot-3"_s));
        // A dismissed dialog sends nothing.
        const auto before = memberPosts();
        state->beginAdd();
        state->finishAdd(false);
        QVERIFY(m_client->exchangesIdle());
        QCOMPARE(memberPosts(), before);
    }

    void failedLoadOffersRetry() {
        // Has to be set before open(), which starts the load.
        m_server->backend.route("GET", u"/v1/chats/{id}"_s, FakeResponse::error(500, u"boom"_s));
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        GroupInfoScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->body(), u"failed"_s);
        QCOMPARE(state->failureText(), u"Не удалось прочитать настройки чата"_s);
        const auto reads = [&] {
            return m_server->backend.requestsTo("GET", u"/v1/chats/"_s + group).size();
        };
        const auto before = reads();
        QTRY_VERIFY(find(*scene, u"group-info-retry"_s));
        saveScreenshot(*scene->window(), u"group_info_failed"_s);
        click(*scene, u"group-info-retry"_s);
        // The route still answers 500, so the retry is recognised by one more read and not by a
        // recovered screen.
        QTRY_COMPARE(reads(), before + 1);
    }

    // The "Беседка" tab shows the group's gazebo from the app's gazebo
    // store: its recording switch and its sessions.
    void gazeboTab_data() { drawn_data(); }
    void gazeboTab() {
        QFETCH(bool, dark);
        usePalette(dark);
        // Shares the backend, the accounts and the hub with the chats fake, so the group and its
        // gazebo live on one server.
        FakeGazebosBackend gazebos(m_server->backend, m_server->auth, m_server->hub);
        gazebos.setChats(&m_server->chats);
        const QString own =
            gazebos.addGroupGazebo(m_server->workspace, group, u"Дизайн-команда"_s, true);
        gazebos.addRecordedSessions(own, 3, systemNow());
        GazeboClient client(m_server->backend, m_server->auth, u"ann@x"_s);
        // Plays the part of the app state: a bare object whose dynamic `gazebos` property holds
        // the store. It is set on the engine before open(), so that the screen finds it while
        // being built.
        QObject root;
        root.setProperty("gazebos", QVariant::fromValue<QObject *>(client.store.get()));
        m_engine->setProperty("velmorixAppState", QVariant::fromValue<QObject *>(&root));
        auto scene = open();
        // Cleared at once because the engine outlives this test function, while `root` is a local
        // and would leave a dangling pointer behind.
        m_engine->setProperty("velmorixAppState", QVariant());
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        QTRY_VERIFY(find(*scene, u"group-gazebo-recording-toggle"_s));
        QTRY_VERIFY(find(*scene, u"group-info-gazebo-page"_s));
        // One visible item for each of the three sessions recorded above.
        QVERIFY(runUntil(
            [&] { return countIn(scene->window()->contentItem(), u"group-recording-"_s) == 3; }));
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(),
                       u"group_info_gazebo"_s + (dark ? u"_dark"_s : u"_light"_s));
    }

    void drawn_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void drawn() {
        QFETCH(bool, dark);
        usePalette(dark);
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        GroupInfoScreenState *state = stateOf(*scene);
        QTRY_COMPARE(state->members()->rowCount(), 3);
        QTRY_VERIFY(find(*scene, u"group-info-tab-members"_s));
        // The tab is clicked only after the window has settled, since a page still sliding in may
        // not take the click.
        QVERIFY(test::waitSettled(*scene->window()));
        click(*scene, u"group-info-tab-members"_s);
        QTRY_VERIFY(find(*scene, u"add-members"_s));
        saveScreenshot(*scene->window(), u"group_info_members"_s + suffix);
        click(*scene, u"group-info-more"_s);
        QTRY_VERIFY(find(*scene, u"group-info-copy-id"_s));
        // Needs no wait of its own: the copy entry found above shows that the sheet is there.
        QVERIFY(find(*scene, u"group-info-delete"_s));
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(), u"group_info_more_sheet"_s + suffix);
    }
};

// A GUI application is needed here for the windows and the clipboard.
QTEST_MAIN(TestGroupInfoScreen)
#include "test_group_info_screen.moc"
