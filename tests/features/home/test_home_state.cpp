#include "../chats/chat_list_rig.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"
#include "features/home/presentation/home_list_model.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/users/data/user_directory_store.h"
#include "features/users/data/users_api.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// A list row as the backend writes it, active at that minute of the hour.
Json listRow(const QString &id, int minute, const QString &type = u"group"_s) {
    return Json{
        {"id", toStd(id)},
        {"type", toStd(type)},
        {"title", toStd(u"Чат "_s + id)},
        {"lastActivityAt", toStd(u"2026-01-01T10:%1:00Z"_s.arg(minute, 2, 10, QChar(u'0')))},
        {"lastMessage",
         {{"id", toStd(u"m-"_s + id)},
          {"senderId", "bob"},
          {"senderName", "Боб"},
          {"preview", toStd(u"о чате "_s + id)}}}};
}

Json threadRow(const QString &id, const QString &parent, int minute) {
    Json row = listRow(id, minute, u"thread"_s);
    row.erase("lastMessage");
    row["parentChatId"] = toStd(parent);
    return row;
}

} // namespace

// The home screen's state and its rows over a real chat list store and the
// fake backend, without a window.
class TestHomeState : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    std::unique_ptr<ChatListClient> m_client;
    QString ann, bob, group, second, direct;

    QStringList ids(const HomeListModel &model) {
        QStringList out;
        for (const auto &entry : model.entries())
            out << entry.id;
        return out;
    }

    // The signed-in store hydrated from a cache in `dir` that holds `rows`,
    // as a returning user's start reads it; none when the cache did not open.
    ChatListStore *storeFromCache(const QTemporaryDir &dir, const QList<Json> &rows) {
        auto database = awaitTask(
            CacheDatabase::open(locatorIn([path = dir.path()] { return path; }), systemClock()));
        if (!database)
            return nullptr;
        awaitTask(database->registerAccount(ann, u"w1"_s));
        auto cache =
            std::make_shared<ChatListCache>(database, *CacheDatabase::accountKey(ann, u"w1"_s));
        std::vector<ChatListItem> cached;
        for (const Json &row : rows)
            cached.push_back(ChatListItem::fromJson(row));
        std::sort(cached.begin(), cached.end(), [](const ChatListItem &a, const ChatListItem &b) {
            return ChatListItem::compare(a, b) < 0;
        });
        awaitTask(cache->writeSnapshot(std::move(cached), std::nullopt, systemNow(), 0));
        m_client->makeStore();
        ChatListStore *store = m_client->store.get();
        store->useCache(cache);
        awaitTask(store->hydrate());
        return store;
    }

    // The home's rows over `store` as at `now`.
    std::unique_ptr<HomeListModel> modelOver(ChatListStore *store, const QDateTime &now,
                                             UserDirectoryStore *directory = nullptr) {
        auto model = std::make_unique<HomeListModel>();
        model->setNow([now] { return now; });
        model->setCurrentUserId(ann);
        model->setStore(store);
        if (directory)
            model->setDirectory(directory);
        return model;
    }

    // The ids of the rows `changes` (a dataChanged spy) redrew.
    static QSet<QString> redrawnIds(const QSignalSpy &changes, const HomeListModel &model) {
        QSet<QString> redrawn;
        for (const QList<QVariant> &change : changes)
            for (int row = change.at(0).toModelIndex().row();
                 row <= change.at(1).toModelIndex().row(); ++row)
                redrawn.insert(model.entries()[std::size_t(row)].id);
        return redrawn;
    }

    // A live upsert of the chat's row, its preview (and activity time, title
    // and unread count where given) changed, as the socket hands it over.
    void deliverUpsert(ChatListStore *store, const QString &chatId, std::optional<Instant> at,
                       const QString &preview, const QString &title = {},
                       std::optional<int> unread = std::nullopt) {
        Json item = store->byId(chatId)->json();
        if (at)
            item["lastActivityAt"] = toStd(formatIso8601(*at));
        item["lastMessage"]["preview"] = toStd(preview);
        if (!title.isEmpty())
            item["title"] = toStd(title);
        if (unread)
            item["unreadCount"] = *unread;
        Json frame = {{"type", "chat.list_item.upserted"},
                      {"version", 1},
                      {"sequence", store->accountSequence().value_or(0) + 1},
                      {"scope", {{"type", "account"}, {"id", toStd(ann)}}},
                      {"data", {{"item", std::move(item)}}}};
        Q_EMIT m_client->realtime->eventReceived(*SocketEvent::tryFrom(std::move(frame)));
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        auto &chats = m_server->chats;
        group = chats.createGroup(m_server->workspace, ann, u"Группа"_s, {bob});
        second = chats.createGroup(m_server->workspace, bob, u"Вторая"_s, {ann});
        direct = chats.ensureDirect(m_server->workspace, ann, bob);
        chats.postMessage(group, bob, u"раз"_s);
        chats.postMessage(second, bob, u"два"_s);
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
        QVERIFY(m_client->loadLive());
    }
    void cleanup() {
        m_client.reset();
        m_server.reset();
    }

    // A new message moves its row to the top: one move and one data change,
    // never a reset; a direct chat without messages stays out of the chats.
    void aChangeMovesOneRow() {
        HomeListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setCurrentUserId(ann);
        model.setStore(m_client->store.get());
        QCOMPARE(ids(model), (QStringList{second, group}));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        m_server->chats.postMessage(group, ann, u"три"_s);
        QTRY_COMPARE(ids(model), (QStringList{group, second}));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removals.size(), 0);
        QCOMPARE(moves.size(), 1);
        QVERIFY(changes.size() >= 1);
        const HomeListEntry &top = model.entries().front();
        QCOMPARE(top.previewText, u"три"_s);
        QCOMPARE(top.outgoingStatus, int(ChatListOutgoingStatus::sent));

        // The direct chat joins the list once it has a message.
        m_server->chats.postMessage(direct, bob, u"привет"_s);
        QTRY_COMPARE(ids(model), (QStringList{direct, group, second}));
        QCOMPARE(resets.size(), 0);
    }

    // One chat's live change redraws its row alone: exactly one move to its
    // new place (up or down) and one data change there, or the data change
    // alone when it keeps its place; the rows always equal a fresh assembly.
    // A new title (a thread's parent title) takes the whole list again.
    void aChangeRedrawsOnlyItsRow() {
        auto &chats = m_server->chats;
        QStringList more;
        for (int i = 0; i < 3; ++i) {
            more << chats.createGroup(m_server->workspace, ann, u"Ещё %1"_s.arg(i), {bob});
            chats.postMessage(more.back(), bob, u"сообщение %1"_s.arg(i));
        }
        QVERIFY(m_client->settle());
        ChatListStore *store = m_client->store.get();
        const QDateTime now = QDateTime::currentDateTime();
        HomeListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setNow([now] { return now; });
        model.setCurrentUserId(ann);
        model.setStore(store);
        QCOMPARE(model.rowCount(), 5); // the direct chat without messages stays out
        auto sameAsFresh = [&] {
            HomeListModel fresh;
            fresh.setNow([now] { return now; });
            fresh.setCurrentUserId(ann);
            fresh.setStore(store);
            return fresh.entries() == model.entries();
        };
        auto upsert = [&](const QString &chatId, std::optional<Instant> at, const QString &preview,
                          const QString &title = {}) {
            QSignalSpy told(store, &ChatListStore::changed);
            deliverUpsert(store, chatId, at, preview, title);
            // Told at the end of the frame.
            QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 2000);
        };
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        auto expect = [&](int movedFrom, int movedTo, int changedRow) {
            QCOMPARE(moves.size(), movedFrom < 0 ? 0 : 1);
            if (movedFrom >= 0) {
                QCOMPARE(moves.front().at(1).toInt(), movedFrom);
                QCOMPARE(moves.front().at(4).toInt(), movedTo);
            }
            QCOMPARE(changes.size(), 1);
            QCOMPARE(changes.front().at(0).toModelIndex().row(), changedRow);
            QCOMPARE(changes.front().at(1).toModelIndex().row(), changedRow);
            QCOMPARE(resets.size() + inserts.size() + removals.size(), 0);
            QVERIFY(sameAsFresh());
            moves.clear();
            changes.clear();
        };

        const Instant later = systemNow() + std::chrono::minutes(5);
        const QString third = model.entries()[2].id;
        upsert(third, later, u"наверх"_s);
        QCOMPARE(model.entries()[0].id, third);
        QCOMPARE(model.entries()[0].previewText, u"наверх"_s);
        expect(2, 0, 0);

        // Down to the bottom.
        upsert(third, fromEpochMillis(1'000), u"вниз"_s);
        QCOMPARE(model.entries()[4].id, third);
        expect(0, 5, 4);

        upsert(third, std::nullopt, u"на месте"_s);
        QCOMPARE(model.entries()[4].previewText, u"на месте"_s);
        expect(-1, -1, 4);

        upsert(third, later, u"переименован"_s, u"Новое имя"_s);
        QCOMPARE(model.entries()[0].title, u"Новое имя"_s);
        QVERIFY(sameAsFresh());
        QCOMPARE(resets.size(), 0);
    }

    // A flood into one chat: the events of one frame reach the listeners as
    // one notice, which redraws that row alone and only what changed in it
    // (its preview, time and counts; not its title or picture), with no
    // reset, move, insertion or removal.
    void aFloodRedrawsItsRowOncePerFrame() {
        ChatListStore *store = m_client->store.get();
        const QDateTime now = QDateTime::currentDateTime();
        const std::unique_ptr<HomeListModel> held = modelOver(store, now);
        HomeListModel &model = *held;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(ids(model), (QStringList{second, group}));
        const HomeListEntry before = model.entries().front();
        QSignalSpy notices(store, &ChatListStore::changed);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        const Instant at = systemNow() + std::chrono::minutes(5);
        constexpr int flood = 50;
        for (int i = 1; i <= flood; ++i)
            deliverUpsert(store, second, at, u"поток %1"_s.arg(i), {}, i);
        QCOMPARE(store->byId(second)->unreadCount(), flood);
        QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), 2000);
        // Nothing more follows for that frame.
        QTest::qWait(50);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.front().at(0).toModelIndex().row(), 0);
        QCOMPARE(changes.front().at(1).toModelIndex().row(), 0);
        const auto roles = changes.front().at(2).value<QList<int>>();
        QVERIFY(roles.contains(HomeListModel::PreviewTextRole));
        QVERIFY(roles.contains(HomeListModel::UnreadCountRole));
        QVERIFY(roles.contains(HomeListModel::UnreadTextRole));
        for (const int unchanged :
             {int(HomeListModel::TitleRole), int(HomeListModel::KeyRole),
              int(HomeListModel::InitialsRole), int(HomeListModel::AvatarColorRole),
              int(HomeListModel::PinnedRole)})
            QVERIFY2(!roles.contains(unchanged), qPrintable(QString::number(unchanged)));
        QCOMPARE(resets.size() + moves.size() + inserts.size() + removals.size(), 0);
        const HomeListEntry &after = model.entries().front();
        QCOMPARE(after.previewText, u"поток %1"_s.arg(flood));
        QCOMPARE(after.unreadCount, flood);
        QCOMPARE(after.title, before.title);
        QCOMPARE(store->totalUnread(), flood + (model.entries()[1].unreadCount));
    }

    // A returning user's list: rows from the cache, then the server's first
    // page (more after it) and the settlement walk over the rest. Only the
    // rows that differ move, appear, change or go; the others keep their
    // rows as first built; the end equals a fresh assembly.
    void theServersListOverTheCachedOneTouchesOnlyItsChanges() {
        QTemporaryDir dir;
        QList<Json> cached;
        for (int i = 7; i >= 0; --i)
            cached.append(listRow(u"g%1"_s.arg(i), i));
        ChatListStore *store = storeFromCache(dir, cached);
        QVERIFY(store);
        const QDateTime now = QDateTime::currentDateTime();
        const std::unique_ptr<HomeListModel> held = modelOver(store, now);
        HomeListModel &model = *held;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(ids(model), (QStringList{u"g7"_s, u"g6"_s, u"g5"_s, u"g4"_s, u"g3"_s, u"g2"_s,
                                          u"g1"_s, u"g0"_s}));
        // Every row read, as a view would.
        QHash<QString, const HomeListEntry *> shown;
        for (const HomeListEntry &entry : model.entries())
            shown.insert(entry.id, &entry);

        // New on top, g5 moved up with a new message, g6 with unread ones,
        // g3 gone (found by the settlement walk), the rest as cached.
        Json moved = listRow(u"g5"_s, 20);
        moved["lastMessage"]["preview"] = "новое";
        Json unread = listRow(u"g6"_s, 6);
        unread["unreadCount"] = 4;
        m_server->backend.routeSequence(
            "GET", u"/v1/chats"_s,
            {FakeResponse::json(
                 200, listPage({listRow(u"n"_s, 30), moved, listRow(u"g7"_s, 7), unread}, u"p2"_s)),
             FakeResponse::json(200, listPage({listRow(u"g4"_s, 4), listRow(u"g2"_s, 2),
                                               listRow(u"g1"_s, 1), listRow(u"g0"_s, 0)}))});
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        fireAndForget(store->load(), u"load"_s);
        QVERIFY(runUntil([&] { return !store->contains(u"g3"_s); }));

        QCOMPARE(ids(model), (QStringList{u"n"_s, u"g5"_s, u"g7"_s, u"g6"_s, u"g4"_s, u"g2"_s,
                                          u"g1"_s, u"g0"_s}));
        QVERIFY(modelOver(store, now)->entries() == model.entries());
        QCOMPARE(model.entries()[1].previewText, u"новое"_s);
        QCOMPARE(model.entries()[3].unreadCount, 4);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(inserts.front().at(1).toInt(), 0);
        QCOMPARE(removals.size(), 1);
        QCOMPARE(moves.size(), 1);
        QCOMPARE(redrawnIds(changes, model), (QSet<QString>{u"g5"_s, u"g6"_s}));
        for (const QString &same : {u"g7"_s, u"g4"_s, u"g2"_s, u"g1"_s, u"g0"_s}) {
            const auto at = ids(model).indexOf(same);
            QCOMPARE(&model.entries()[std::size_t(at)], shown.value(same));
        }
    }

    // Where the server's rows reach beyond their own (a thread's parent, the
    // threads held back while more pages exist, a direct chat's contact), the
    // list still ends as a fresh assembly would show it.
    void theServersListReachingOtherRowsEndsAsAFreshAssembly_data() {
        QTest::addColumn<QList<Json>>("cachedRows");
        QTest::addColumn<QList<Json>>("firstPage");
        QTest::addColumn<QList<Json>>("rest");
        QTest::addColumn<QStringList>("shown");
        const Json g3 = listRow(u"g3"_s, 30);
        const Json g2 = listRow(u"g2"_s, 20);
        const Json g1 = listRow(u"g1"_s, 10);
        const QStringList groups{u"g3"_s, u"g2"_s, u"g1"_s};
        const Json child = threadRow(u"t"_s, u"p"_s, 25);
        QTest::newRow("a new chat is a shown thread's parent")
            << QList<Json>{g3, g2, g1, child} << QList<Json>{listRow(u"p"_s, 40), g3}
            << QList<Json>{child, g2, g1} << QStringList{u"p"_s, u"g3"_s, u"t"_s, u"g2"_s, u"g1"_s};
        const Json late = threadRow(u"t"_s, u"g1"_s, 1);
        QTest::newRow("more pages hold back the thread after the last chat")
            << QList<Json>{g3, g2, g1, late} << QList<Json>{g3} << QList<Json>{g2, g1, late}
            << groups;
        const Json orphan = threadRow(u"t"_s, u"g2"_s, 15);
        const Json g0 = listRow(u"g0"_s, 5);
        QTest::newRow("the settlement takes a shown thread's parent")
            << QList<Json>{g3, g2, orphan, g1, g0} << QList<Json>{g3} << QList<Json>{orphan, g1, g0}
            << QStringList{u"g3"_s, u"t"_s, u"g1"_s, u"g0"_s};
        Json silent = listRow(u"d"_s, 40, u"direct"_s);
        silent.erase("lastMessage");
        QTest::newRow("a direct chat's first message")
            << QList<Json>{g3, g2, g1, silent} << QList<Json>{listRow(u"d"_s, 40, u"direct"_s), g3}
            << QList<Json>{g2, g1} << QStringList{u"d"_s, u"g3"_s, u"g2"_s, u"g1"_s};
    }
    void theServersListReachingOtherRowsEndsAsAFreshAssembly() {
        QFETCH(QList<Json>, cachedRows);
        QFETCH(QList<Json>, firstPage);
        QFETCH(QList<Json>, rest);
        QFETCH(QStringList, shown);
        QTemporaryDir dir;
        ChatListStore *store = storeFromCache(dir, cachedRows);
        QVERIFY(store);
        const QDateTime now = QDateTime::currentDateTime();
        const std::unique_ptr<HomeListModel> held = modelOver(store, now);
        HomeListModel &model = *held;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const HomeListEntry &entry : model.entries())
            (void)entry;

        m_server->backend.routeSequence("GET", u"/v1/chats"_s,
                                        {FakeResponse::json(200, listPage(firstPage, u"p2"_s)),
                                         FakeResponse::json(200, listPage(rest))});
        fireAndForget(store->load(), u"load"_s);
        QVERIFY(runUntil(
            [&] { return m_server->backend.requestsTo("GET", u"/v1/chats"_s).size() == 2; }));
        QTRY_COMPARE(ids(model), shown);
        QVERIFY(modelOver(store, now)->entries() == model.entries());
    }

    // A change of the people (names, presence, who joined) redraws the chat
    // rows it shows in and the people without a chat after them; the chats
    // neither move nor go, and the rows equal a fresh assembly.
    void aDirectoryChangeRedrawsOnlyWhatShowsPeople() {
        WorkspaceScopedClient http(m_server->backend.baseUrl(),
                                   [this] { return std::optional<QString>(m_server->workspace); });
        UsersApi usersApi(m_server->backend.baseUrl(), &http);
        UserDirectoryStore directory(&usersApi, {}, m_client->realtime.get(),
                                     [] { return std::optional<QString>(u"token"_s); });
        auto person = [](const QString &id, const QString &name, const QString &presence,
                         std::optional<QString> chat) {
            return Json{{"id", toStd(id)},
                        {"displayName", toStd(name)},
                        {"directChatId", chat ? Json(toStd(*chat)) : Json(nullptr)},
                        {"presence", {{"status", toStd(presence)}}}};
        };
        auto answer = [&](const QList<Json> &people) {
            Json items = Json::array();
            for (const Json &p : people)
                items.push_back(p);
            m_server->backend.route(
                "GET", u"/v1/users"_s,
                FakeResponse::json(200, Json{{"items", items}, {"nextCursor", nullptr}}));
        };
        // Bob's direct chat has a message, so he is no contact.
        m_server->chats.postMessage(direct, bob, u"привет"_s);
        QVERIFY(m_client->settle());
        ChatListStore *store = m_client->store.get();
        // The second group's last sender is known by id alone.
        {
            Json item = store->byId(second)->json();
            item["lastMessage"].erase("senderName");
            item["lastMessage"]["senderId"] = toStd(bob);
            Json frame = {{"type", "chat.list_item.upserted"},
                          {"version", 1},
                          {"sequence", store->accountSequence().value_or(0) + 1},
                          {"scope", {{"type", "account"}, {"id", toStd(ann)}}},
                          {"data", {{"item", std::move(item)}}}};
            Q_EMIT m_client->realtime->eventReceived(*SocketEvent::tryFrom(std::move(frame)));
        }
        answer({person(bob, u"Боб"_s, u"offline"_s, direct),
                person(u"carol"_s, u"Кэрол"_s, u"offline"_s, std::nullopt),
                person(u"erin"_s, u"Эрин"_s, u"offline"_s, std::nullopt)});
        awaitTask(directory.load());

        const QDateTime now = QDateTime::currentDateTime();
        std::unique_ptr<HomeListModel> model = modelOver(store, now, &directory);
        QAbstractItemModelTester tester(model.get(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(ids(*model), (QStringList{direct, second, group, u"carol"_s, u"erin"_s}));
        QCOMPARE(model->entries()[1].previewSender, u"Боб"_s);
        const HomeListEntry *groupRow = &model->entries()[2];

        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy moves(model.get(), &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);
        // Bob renamed and online, Carol gone, Dave new, Erin as she was.
        answer({person(bob, u"Борис"_s, u"online"_s, direct),
                person(u"dave"_s, u"Дэйв"_s, u"online"_s, std::nullopt),
                person(u"erin"_s, u"Эрин"_s, u"offline"_s, std::nullopt)});
        awaitTask(directory.load());

        QCOMPARE(ids(*model), (QStringList{direct, second, group, u"dave"_s, u"erin"_s}));
        QVERIFY(modelOver(store, now, &directory)->entries() == model->entries());
        QCOMPARE(model->entries()[0].title, u"Борис"_s);
        QCOMPARE(model->entries()[1].previewSender, u"Борис"_s);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(moves.size(), 0);
        QCOMPARE(removals.size(), 1);
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(inserts.front().at(1).toInt(), 3);
        const QSet<QString> redrawn = redrawnIds(changes, *model);
        QVERIFY(redrawn.contains(direct));
        QVERIFY(redrawn.contains(second));
        QVERIFY(!redrawn.contains(group));
        QVERIFY(!redrawn.contains(u"erin"_s));
        // A group row whose sender kept the name is the same row as drawn.
        QCOMPARE(&model->entries()[2], groupRow);
        directory.dispose();
    }

    // Pin and mute change a record but not its JSON: with a search typed (the
    // whole list is assembled again) the row still shows them, whether it
    // was read before the change or not.
    void aRecordChangeKeepingItsJsonRedraws() {
        for (const bool readFirst : {true, false}) {
            ChatListStore *store = m_client->store.get();
            HomeListModel model;
            model.setCurrentUserId(ann);
            model.setStore(store);
            model.setQuery(u"Гр"_s);
            if (readFirst)
                QCOMPARE(model.entries().front().pinned, store->byId(group)->pinned());
            QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
            const bool pinned = !store->byId(group)->pinned();
            HomeScreenState state;
            state.setStore(store);
            state.togglePinned(group);
            QTRY_COMPARE(store->byId(group)->pinned(), pinned);
            QCOMPARE(model.rowCount(), 1);
            QCOMPARE(changes.size(), 1);
            QCOMPARE(model.entries().front().id, group);
            QCOMPARE(model.entries().front().pinned, pinned);
            QCOMPARE(model.data(model.index(0), HomeListModel::PinnedRole).toBool(), pinned);
        }
    }

    // The rail's chats badge is the sum over every chat of the list, muted
    // ones included, also those on pages nobody scrolled to: sixty chats of
    // two unread messages each read "99+" at once, and a workspace's new load
    // sums its own pages again.
    void chatsBadgeSumsEveryPage() {
        QList<Json> first, rest;
        for (int i = 0; i < 30; ++i) {
            Json row = listRow(u"a%1"_s.arg(i), 59 - i);
            row["unreadCount"] = 2;
            first << row;
            Json later = listRow(u"b%1"_s.arg(i), 29 - i);
            later["unreadCount"] = 2;
            later["muted"] = i % 2 == 0;
            rest << later;
        }
        m_client->makeStore();
        ChatListStore *store = m_client->store.get();
        m_server->backend.routeSequence("GET", u"/v1/chats"_s,
                                        {FakeResponse::json(200, listPage(first, u"p2"_s)),
                                         FakeResponse::json(200, listPage(rest))});
        HomeScreenState state;
        state.setStore(store);
        fireAndForget(store->load(), u"load"_s);
        QTRY_COMPARE(state.chatsUnread(), 120);
        QCOMPARE(badgeText(state.chatsUnread()), u"99+"_s);
        QVERIFY(!store->hasMore());

        // Another load (a workspace switch) starts from its first page again.
        QList<Json> small = first.mid(0, 10);
        m_server->backend.routeSequence("GET", u"/v1/chats"_s,
                                        {FakeResponse::json(200, listPage(small, u"q2"_s)),
                                         FakeResponse::json(200, listPage(rest.mid(0, 5)))});
        store->clear();
        fireAndForget(store->load(), u"load"_s);
        QTRY_COMPARE(state.chatsUnread(), 30);
        state.dispose();
    }

    // A contact tapped twice makes one request and opens the direct chat;
    // a refused creation leaves nothing open and says why.
    void openContact() {
        HomeScreenState state;
        state.setStore(m_client->store.get());
        QSignalSpy finished(&state, &HomeScreenState::openChatChanged);
        state.openContact(bob);
        state.openContact(bob);
        QCOMPARE(state.openingContactTitle(), u"Контакт"_s);
        QVERIFY(state.isOpeningContact(bob));
        QTRY_COMPARE(state.openChatId(), direct);
        QCOMPARE(state.openingContactTitle(), QString());
        QVERIFY(!state.isOpeningContact(bob));
        QCOMPARE(m_server->backend.requestsTo("POST", u"/v1/chats/direct"_s).size(), 1);

        QSignalSpy failures(&state, &HomeScreenState::actionFailed);
        m_server->backend.route("POST", u"/v1/chats/direct"_s,
                                FakeResponse::json(500, Json{{"error", "boom"}}));
        state.openContact(u"someone"_s);
        QCOMPARE(state.openChatId(), QString());
        QTRY_COMPARE(failures.size(), 1);
        QVERIFY(!failures.first().first().toString().isEmpty());
        QCOMPARE(state.openChatId(), QString());
        QCOMPARE(state.openingContactTitle(), QString());
    }

    void rowMenuAndSections() {
        HomeScreenState state;
        state.setStore(m_client->store.get());
        QStringList directLabels, groupLabels;
        for (const QVariant &entry : state.rowMenuOf(direct))
            directLabels << entry.toMap().value(u"label"_s).toString();
        for (const QVariant &entry : state.rowMenuOf(group))
            groupLabels << entry.toMap().value(u"label"_s).toString();
        QVERIFY(directLabels.contains(u"Удалить чат"_s));
        QVERIFY(!directLabels.contains(u"Выйти из группы"_s));
        QVERIFY(groupLabels.contains(u"Выйти из группы"_s));
        QVERIFY(!groupLabels.contains(u"Удалить чат"_s));
        QVERIFY(state.rowMenuOf(u"unknown"_s).isEmpty());

        state.selectSection(u"bots"_s, false);
        QCOMPARE(state.section(), u"chats"_s);
        state.selectSection(u"bots"_s, true);
        QCOMPARE(state.section(), u"bots"_s);
        QCOMPARE(state.railSections(false).size(), 3);
        QCOMPARE(state.railSections(true).size(), 4);

        state.resizeSidebar(100, 1200);
        QCOMPARE(state.sidebarWidth(), 220.0);
        state.resizeSidebar(900, 1200);
        QCOMPARE(state.sidebarWidth(), 440.0);
        QCOMPARE(state.shownSidebarWidth(600), 222.0);
    }

    // Pin goes through the store; a refused command comes back as the text
    // for the failure toast. Leaving the open chat closes it.
    void actions() {
        HomeScreenState state;
        state.setStore(m_client->store.get());
        state.togglePinned(group);
        QTRY_VERIFY(m_client->store->byId(group)->pinned());
        state.togglePinned(group);
        QTRY_VERIFY(!m_client->store->byId(group)->pinned());

        QSignalSpy failures(&state, &HomeScreenState::actionFailed);
        m_server->backend.route("PUT", u"/v1/chats/%1/mute"_s.arg(second),
                                FakeResponse::json(500, Json{{"error", "boom"}}));
        state.toggleMuted(second);
        QTRY_COMPARE(failures.size(), 1);
        QVERIFY(!failures.first().first().toString().isEmpty());
        QVERIFY(!m_client->store->byId(second)->muted());

        QSignalSpy finished(&state, &HomeScreenState::actionFinished);
        state.openChat(group);
        QCOMPARE(state.openChatTitle(), u"Группа"_s);
        state.leaveChat(group);
        QTRY_VERIFY(!m_client->store->byId(group));
        QTRY_COMPARE(state.openChatTitle(), QString());
        QTRY_COMPARE(finished.size(), 1);
    }
};

QTEST_MAIN(TestHomeState)
#include "test_home_state.moc"
