// The chat list over a real cache file: hydration, write-through, whole-list
// writes and the settlement walk after a paged first load.

#include "chat_list_rig.h"
#include "core/db/sqlite_database.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"

#include <QTemporaryDir>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The minute is padded to two digits, so row("a", "A", 5) has its last activity at 10:05. The list
// puts later activity first, so tests choose minutes to set the order. Keep them below 60, or the
// text is no longer a valid time.
Json row(const QString &id, const QString &title, int minute = 0) {
    return Json{
        {"id", toStd(id)},
        {"type", "group"},
        {"title", toStd(title)},
        {"lastActivityAt", toStd(u"2026-01-01T10:%1:00Z"_s.arg(minute, 2, 10, QChar(u'0')))}};
}

// Each frame gets a new id, so two frames for the same chat are never taken for repeats. It
// carries no sequence, so the store applies it without checking it against the account position.
Json frameOf(const QString &type, const Json &data) {
    return Json{{"type", toStd(type)},
                {"id", toStd(newUuidV7())},
                {"scope", {{"type", "account"}, {"id", "u"}}},
                {"data", data}};
}

} // namespace

// The directory belongs to the test object and not to a single test, so all tests open a database
// at the same path. Anything a test leaves in the cache is still there for the next one, unless
// init removes it.
class TestChatListStoreCache : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<CacheDatabase> m_db;
    std::shared_ptr<ChatListCache> m_cache;
    // The client is built on a reference to the server, so the server has to be declared first and
    // destroyed last.
    std::unique_ptr<ChatsServer> m_server;
    std::unique_ptr<ChatListClient> m_client;

    ChatListStore &store() { return *m_client->store; }

    // Registration is awaited before the key is read, because the key is dereferenced unchecked.
    // Every user shares one database and the workspace "w1", so only the account key keeps their
    // lists apart.
    std::shared_ptr<ChatListCache> cacheFor(const QString &user) {
        awaitTask(m_db->registerAccount(user, u"w1"_s));
        return std::make_shared<ChatListCache>(m_db, *CacheDatabase::accountKey(user, u"w1"_s));
    }
    // The cached ids in list order, after the writes of this turn.
    QStringList cachedIds(const std::shared_ptr<ChatListCache> &cache) {
        // Writes are queued, not made on the spot. Without this drain the read could run ahead of
        // them and return the list as it was before.
        drainEvents();
        const auto cached = awaitTask(cache->read());
        QStringList ids;
        // An account with no cached list gives an empty result, the same as a cached list without
        // rows.
        if (cached)
            for (const ChatListItem &r : cached->items)
                ids << r.id();
        return ids;
    }
    // Writes straight to the cache, behind the store's back, as if an earlier run had left the
    // rows there. A snapshot replaces the whole list: seeding "c" after "a" and "b" leaves only
    // "c".
    void seed(const QList<Json> &rows, const QString &cursor = u"s5"_s, std::int64_t sequence = 5) {
        std::vector<ChatListItem> items;
        for (const Json &r : rows)
            items.push_back(ChatListItem::fromJson(r));
        awaitTask(m_cache->writeSnapshot(std::move(items), cursor, systemNow(), sequence));
    }

private Q_SLOTS:
    void init() {
        m_db = awaitTask(
            CacheDatabase::open(locatorIn([dir = m_dir.path()] { return dir; }), systemClock()));
        QVERIFY(m_db);
        m_cache = cacheFor(u"u1"_s);
        // The file outlives a test, so the list of "u1" left by the previous test is dropped here.
        // The list of "u2" is not, so a second test using that account would have to clear it
        // itself.
        awaitTask(m_cache->forget());
        m_server = std::make_unique<ChatsServer>();
        m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
        // The store gets its cache but reads nothing yet. Each test seeds first and then calls
        // hydrate() where it needs the cached rows.
        store().useCache(m_cache);
    }
    // Tears down from user to used: the client refers to the server and its store to the cache,
    // and the cache holds the database.
    void cleanup() {
        m_client.reset();
        m_server.reset();
        m_cache.reset();
        m_db.reset();
    }

    void hydration() {
        seed({row(u"a"_s, u"A"_s, 1), row(u"b"_s, u"B"_s, 2)});
        awaitTask(store().hydrate());
        // "b" was active at 10:02 and "a" at 10:01, so "b" comes first, whatever the order they
        // were seeded in.
        QCOMPARE(idsOf(store()), (QStringList{u"b"_s, u"a"_s}));
        QCOMPARE(store().accountCursor(), std::optional<QString>(u"s5"_s));
        QCOMPARE(store().accountSequence(), std::optional<std::int64_t>(5));
        // Hydration is not a load: the rows are shown, but the phase stays idle until load() is
        // called.
        QCOMPARE(store().phase(), ChatListPhase::idle);
        // A list that has rows is not filled again.
        seed({row(u"c"_s, u"C"_s)});
        awaitTask(store().hydrate());
        QCOMPARE(idsOf(store()), (QStringList{u"b"_s, u"a"_s}));
        // After a clear it is.
        store().clear();
        awaitTask(store().hydrate());
        QCOMPARE(idsOf(store()), QStringList{u"c"_s});
    }

    // A page without a next cursor is the whole list. The write therefore replaces the cache:
    // "old" disappears without a settlement walk, and "a" takes the title the server sent.
    void aWholeFirstPageIsWrittenAsASnapshot() {
        seed({row(u"old"_s, u"Old"_s), row(u"a"_s, u"A"_s)});
        awaitTask(store().hydrate());
        m_server->backend.route("GET", u"/v1/chats"_s,
                                FakeResponse::json(200, listPage({row(u"a"_s, u"A2"_s)})));
        QVERIFY(m_client->loadLive());
        QCOMPARE(cachedIds(m_cache), QStringList{u"a"_s});
        QCOMPARE(awaitTask(m_cache->read())->items.front().title(), u"A2"_s);
    }

    // The first page has a next cursor, so "old" may still be on a later page and can't be dropped
    // yet. Only the end of the walk shows that the server no longer has it.
    void theSettlementWalkPrunesUnderTheOverlay() {
        seed({row(u"old"_s, u"Old"_s), row(u"a"_s, u"A"_s, 5)});
        awaitTask(store().hydrate());
        FakeResponse second =
            FakeResponse::json(200, listPage({row(u"c"_s, u"C"_s, 1), row(u"r"_s, u"R"_s, 1)}));
        // The delay holds the walk open long enough for the two events below to arrive in the
        // middle of it.
        second.delay = 300ms;
        m_server->backend.routeSequence(
            "GET", u"/v1/chats"_s,
            {FakeResponse::json(
                 200, listPage({row(u"a"_s, u"A"_s, 5), row(u"b"_s, u"B"_s, 4)}, u"p2"_s)),
             second});
        // Not awaited, since the test has to act while the walk is still running. The store is
        // already live after the first page.
        fireAndForget(store().load(), u"load"_s);
        QVERIFY(runUntil([&] { return store().phase() == ChatListPhase::live; }));
        // During the walk: a chat arrives, another leaves.
        QVERIFY(m_client->deliver(
            {frameOf(u"chat.list_item.upserted"_s, {{"item", row(u"n"_s, u"N"_s, 9)}}),
             frameOf(u"chat.list_item.removed"_s, {{"chatId", "r"}, {"refreshArchive", true}})}));
        QVERIFY(runUntil([&] { return !store().contains(u"old"_s); }));
        // "n" is on no page but arrived during the walk, so it is not pruned. "r" is on the second
        // page but was removed meanwhile, so it does not come back. "c" is missing because the
        // walk does not add rows to the visible list.
        QCOMPARE(idsOf(store()), (QStringList{u"n"_s, u"a"_s, u"b"_s}));
        QStringList cached = cachedIds(m_cache);
        // Sorted, so this checks which rows are cached and not their order. "c" is cached although
        // the list does not show it yet.
        cached.sort();
        QCOMPARE(cached, (QStringList{u"a"_s, u"b"_s, u"c"_s, u"n"_s}));
    }

    // Over the cached rows a load tells which rows it changed, so that a
    // view redraws those alone: none while it starts or goes live, the first
    // page's rows, then the rows the settlement found gone.
    void aLoadOverTheCacheNamesTheRowsItChanged() {
        seed({row(u"a"_s, u"A"_s, 5), row(u"b"_s, u"B"_s, 4), row(u"old"_s, u"Old"_s, 1)});
        awaitTask(store().hydrate());
        QList<std::optional<QStringList>> notices;
        // Connected after hydration, so the notice for the cached rows is not among those counted.
        connect(&store(), &ChatListStore::changed, this,
                [&] { notices.append(store().changedChats()); });
        m_server->backend.routeSequence(
            "GET", u"/v1/chats"_s,
            {FakeResponse::json(
                 200, listPage({row(u"n"_s, u"N"_s, 9), row(u"a"_s, u"A2"_s, 5)}, u"p2"_s)),
             FakeResponse::json(200, listPage({row(u"b"_s, u"B"_s, 4)}))});
        QVERIFY(m_client->loadLive());
        QVERIFY(runUntil([&] { return !store().contains(u"old"_s); }));
        QCOMPARE(idsOf(store()), (QStringList{u"n"_s, u"a"_s, u"b"_s}));
        // In order: the load starts, the first page lands, the list goes live, the settlement
        // ends. An empty list says that no row changed, which is different from no value at all.
        // "b" is never named, because the second page brought it unchanged.
        const QList<std::optional<QStringList>> expected{QStringList{}, QStringList{u"n"_s, u"a"_s},
                                                         QStringList{}, QStringList{u"old"_s}};
        QCOMPARE(notices, expected);
        // The cache holds the page's rows as the server sent them.
        QCOMPARE(cachedIds(m_cache), (QStringList{u"n"_s, u"a"_s, u"b"_s}));
        // Index 1 is "a" (10:05), after "n" (10:09).
        QCOMPARE(awaitTask(m_cache->read())->items[1].title(), u"A2"_s);
    }

    // A long list is walked page by page: each page writes its own rows, not
    // the whole list again, and names them to listeners; the page that ends
    // the list makes the cache exactly the list.
    void aNextPageWritesAndNamesItsOwnRows() {
        seed({row(u"a"_s, u"A"_s, 5), row(u"b"_s, u"B"_s, 4), row(u"c"_s, u"C"_s, 3),
              row(u"old"_s, u"Old"_s, 1)});
        awaitTask(store().hydrate());
        const auto listRequests = [&] {
            return int(m_server->backend.requestsTo("GET", u"/v1/chats"_s).size());
        };
        // The answers are used up in order, so the sequence depends on the settlement finishing
        // before the first loadMore(). One goes to the load, three to the settlement, three to the
        // calls below.
        m_server->backend.routeSequence(
            "GET", u"/v1/chats"_s,
            {FakeResponse::json(200, listPage({row(u"a"_s, u"A"_s, 5)}, u"p2"_s)),
             // The settlement's walk.
             FakeResponse::json(200, listPage({row(u"b"_s, u"B"_s, 4)}, u"p3"_s)),
             FakeResponse::json(200, listPage({row(u"c"_s, u"C"_s, 3)}, u"p4"_s)),
             FakeResponse::json(200, listPage({row(u"old"_s, u"Old"_s, 1)})),
             // The person's walk.
             FakeResponse::json(200, listPage({row(u"b"_s, u"B2"_s, 4)}, u"p3"_s)),
             FakeResponse::json(200, listPage({row(u"c"_s, u"C"_s, 3)}, u"p4"_s)),
             FakeResponse::json(200, listPage({row(u"new"_s, u"New"_s, 2)}))});
        QVERIFY(m_client->loadLive());
        // Four requests are the first page and the three of the settlement. The pause after it
        // lets the last answer be handled and written, so that no late write is caught by the
        // triggers below.
        QVERIFY(runUntil([&] { return listRequests() == 4; }));
        QTest::qWait(50);

        SqliteDatabase &db = m_db->connection();
        // Temporary triggers fire only for the connection that created them, so they are set on
        // the cache's own connection. They log each inserted or updated chat id, which shows a
        // needless rewrite that the final rows would hide.
        db.executeScript("create temp table written (chat_id text);"
                         "create temp trigger written_insert after insert on main.chats "
                         "begin insert into written values (new.chat_id); end;"
                         "create temp trigger written_update after update on main.chats "
                         "begin insert into written values (new.chat_id); end;");
        // Waits for the queued write, then reads and empties the log, so each call returns only
        // what was written since the last one. An id written twice would show up twice.
        const auto takeWritten = [&] {
            QTest::qWait(20);
            QStringList ids;
            for (const SqlRow &r : db.query(u"select chat_id from written order by rowid"_s))
                ids << r.at(0).text().value_or(QString());
            db.execute(u"delete from written"_s);
            return ids;
        };
        QList<std::optional<QStringList>> notices;
        connect(&store(), &ChatListStore::changed, this,
                [&] { notices.append(store().changedChats()); });

        awaitTask(store().loadMore());
        QCOMPARE(takeWritten(), QStringList{u"b"_s});
        awaitTask(store().loadMore());
        QCOMPARE(takeWritten(), QStringList{u"c"_s});
        // Each loadMore() gives two notices: an empty one as it starts, then the rows of its page.
        // "c" is named although its content is the same as before.
        const QList<std::optional<QStringList>> expected{QStringList{}, QStringList{u"b"_s},
                                                         QStringList{}, QStringList{u"c"_s}};
        QCOMPARE(notices, expected);
        QCOMPARE(store().byId(u"b"_s)->title(), u"B2"_s);

        // The last page: the whole list, the walk's new chat with it.
        awaitTask(store().loadMore());
        QVERIFY(!store().hasMore());
        QStringList cached = cachedIds(m_cache);
        cached.sort();
        // "old" stays although the last page leaves it out, because the settlement had already
        // found it on the server.
        QCOMPARE(cached, (QStringList{u"a"_s, u"b"_s, u"c"_s, u"new"_s, u"old"_s}));
        QCOMPARE(awaitTask(m_cache->read())->items[1].title(), u"B2"_s);
    }

    // The second page answers cursor "p2" with "p2" again, so the walk can't reach the end of the
    // list. A row that was not seen may then still exist, and "old" has to stay in both the list
    // and the cache.
    void aRepeatedCursorPrunesNothing() {
        seed({row(u"old"_s, u"Old"_s)});
        awaitTask(store().hydrate());
        m_server->backend.routeSequence(
            "GET", u"/v1/chats"_s,
            {FakeResponse::json(200, listPage({row(u"a"_s, u"A"_s)}, u"p2"_s)),
             FakeResponse::json(200, listPage({row(u"b"_s, u"B"_s)}, u"p2"_s))});
        QVERIFY(m_client->loadLive());
        QVERIFY(m_client->exchangesIdle()); // the repeated page came back
        drainEvents();
        QVERIFY(store().contains(u"old"_s));
        QVERIFY(cachedIds(m_cache).contains(u"old"_s));
    }

    // The pin shows in the list at once, before the server answers. The cache must keep the row as
    // the server sent it, or a restart during the request would bring back a pin the server never
    // accepted.
    void aPinKeepsTheBackendsJsonInTheCache() {
        m_server->backend.route("GET", u"/v1/chats"_s,
                                FakeResponse::json(200, listPage({row(u"a"_s, u"A"_s)})));
        QVERIFY(m_client->loadLive());
        FakeResponse slow = FakeResponse::error(500, u"boom"_s);
        // Keeps the request open while the cache is read. An early failure could undo the pin and
        // the check would prove nothing.
        slow.delay = 300ms;
        m_server->backend.route("PUT", u"/v1/chats/{id}/pin"_s, slow);
        auto pinning = store().setPinned(u"a"_s, true);
        QVERIFY(store().byId(u"a"_s)->pinned());
        drainEvents();
        const auto cached = awaitTask(m_cache->read());
        QVERIFY(!cached->items.front().pinned());
        QVERIFY(!cached->items.front().json().contains("pinned"));
        // Awaited before the test ends, so the task does not outlive the client that cleanup
        // destroys.
        QVERIFY(awaitTask(std::move(pinning)));
    }

    // Fifty upserts of one chat, "t0" to "t49", arrive together. However the writes are grouped,
    // the last title must be the one that stays. The removal at the end names a chat that is not
    // in the list and must not disturb the others.
    void aBurstEndsWithTheLatestRows() {
        m_server->backend.route("GET", u"/v1/chats"_s,
                                FakeResponse::json(200, listPage({row(u"a"_s, u"A"_s)})));
        QVERIFY(m_client->loadLive());
        QList<Json> frames;
        for (int i = 0; i < 50; ++i)
            frames << frameOf(u"chat.list_item.upserted"_s,
                              {{"item", row(u"a"_s, u"t%1"_s.arg(i))}});
        frames << frameOf(u"chat.list_item.removed"_s,
                          {{"chatId", "gone"}, {"refreshArchive", true}});
        QVERIFY(m_client->deliver(frames));
        QCOMPARE(cachedIds(m_cache), QStringList{u"a"_s});
        QCOMPARE(awaitTask(m_cache->read())->items.front().title(), u"t49"_s);
    }

    void aWriteOfOneAccountNeverReachesTheNext() {
        m_server->backend.route("GET", u"/v1/chats"_s,
                                FakeResponse::json(200, listPage({row(u"a"_s, u"A"_s)})));
        QVERIFY(m_client->loadLive());
        QVERIFY(cachedIds(m_cache) == QStringList{u"a"_s});
        const auto next = cacheFor(u"u2"_s);
        // The workspace switch comes in the very turn that applied the row,
        // before the write's turn: later, the write may already have run.
        QObject guard;
        bool switched = false;
        QObject::connect(m_client->realtime.get(), &RealtimeConnection::eventReceived, &guard,
                         [&](const SocketEvent &event) {
                             if (switched || event.type() != u"chat.list_item.upserted")
                                 return;
                             // A failed check here leaves only the lambda. "switched" then stays
                             // false, and the check after the delivery fails the test.
                             QVERIFY(store().contains(u"b"_s));
                             switched = true;
                             // The row "b" is applied but not yet written when the account
                             // changes. The pending write must be dropped: it belongs neither in
                             // the new account's cache nor, after the clear, in the old one.
                             store().clear();
                             store().useCache(next);
                         });
        QVERIFY(m_client->deliver(
            {frameOf(u"chat.list_item.upserted"_s, {{"item", row(u"b"_s, u"B"_s)}})}));
        QVERIFY(switched);
        QVERIFY(cachedIds(next).isEmpty());
        QCOMPARE(cachedIds(m_cache), QStringList{u"a"_s});
    }

    void aResetForgetsTheCachedList() {
        seed({row(u"old"_s, u"Old"_s)}, u"s1"_s, 1);
        awaitTask(store().hydrate());
        // The first sync is answered with a reset, which makes the cached position "s1" useless.
        // The list is then read again and the second sync starts from the new position, hence two
        // requests.
        m_server->chats.resetNextSyncs = 1;
        m_server->backend.route(
            "GET", u"/v1/chats"_s,
            FakeResponse::json(200, Json{{"items", Json::array({row(u"a"_s, u"A"_s)})},
                                         {"accountCursor", "s0"},
                                         {"accountSequence", 0}}));
        QVERIFY(m_client->loadLive());
        QCOMPARE(m_server->syncRequests(), 2);
        QCOMPARE(cachedIds(m_cache), QStringList{u"a"_s});
    }
};

// Runs the tests with an event loop but no GUI. The sockets, timers and awaited tasks all depend
// on that loop.
QTEST_GUILESS_MAIN(TestChatListStoreCache)
#include "test_chat_list_store_cache.moc"
