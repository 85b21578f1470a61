// Two signed-in clients on one backend: each sees the other's leaving and
// deleting at once, one that was offline catches up when it returns, and a
// restarted one shows its list from the cache before the first page answers.

#include "chat_list_rig.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"

#include <QTemporaryDir>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestChatListEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoClients() {
        QTemporaryDir dir;
        const auto db = awaitTask(
            CacheDatabase::open(locatorIn([path = dir.path()] { return path; }), systemClock()));
        QVERIFY(db);
        ChatsServer server;
        const QString ann = server.auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        const QString bob = server.auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        const auto cacheOf = [&](const QString &user) {
            awaitTask(db->registerAccount(user, server.workspace));
            return std::make_shared<ChatListCache>(
                db, *CacheDatabase::accountKey(user, server.workspace));
        };
        ChatListClient anna(server, u"ann@x"_s);
        auto bobby = std::make_unique<ChatListClient>(server, u"bob@x"_s);
        anna.store->useCache(cacheOf(ann));
        bobby->store->useCache(cacheOf(bob));
        QVERIFY(anna.connectSocket() && bobby->connectSocket());
        QVERIFY(anna.loadLive() && bobby->loadLive());

        // Ann makes a group: Bob's list shows it at once.
        const auto created = awaitTask(anna.store->createGroup(u"Проект"_s, {bob}, u"private"_s));
        QVERIFY(created);
        const QString project = created->id();
        QVERIFY(runUntil([&] { return bobby->store->contains(project); }));

        // Bob leaves: gone from his list without a departure, and Ann sees
        // the group's new last message.
        QList<ChatDeparture> bobDepartures;
        QStringList bobRevoked;
        connect(bobby->store.get(), &ChatListStore::departures, this,
                [&](const ChatDeparture &d) { bobDepartures << d; });
        connect(bobby->store.get(), &ChatListStore::accessRevoked, this,
                [&](const QString &id) { bobRevoked << id; });
        QCOMPARE(awaitTask(bobby->store->leave(project)), std::nullopt);
        QVERIFY(!bobby->store->contains(project));
        QVERIFY(runUntil([&] {
            const auto row = anna.store->byId(project);
            return row && row->lastMessage() && row->lastMessage()->preview.contains(u"Боб"_s);
        }));
        QVERIFY(bobby->settle());
        QVERIFY(bobRevoked.contains(project));
        QVERIFY(bobDepartures.isEmpty());

        // Ann deletes another shared group: Bob is told why it went.
        const auto shared = awaitTask(anna.store->createGroup(u"Общая"_s, {bob}, u"private"_s));
        QVERIFY(shared);
        QVERIFY(runUntil([&] { return bobby->store->contains(shared->id()); }));
        QCOMPARE(awaitTask(anna.store->deleteChat(shared->id())), std::nullopt);
        QVERIFY(runUntil([&] { return !bobDepartures.isEmpty(); }));
        QCOMPARE(
            bobDepartures.first(),
            (ChatDeparture{shared->id(), u"Общая"_s, ChatDepartureReason::deleted, std::nullopt}));
        QVERIFY(!bobby->store->contains(shared->id()));

        // Bob goes offline; Ann writes to him meanwhile; he catches up.
        const QString direct = server.chats.ensureDirect(server.workspace, ann, bob);
        awaitTask(bobby->realtime->stop());
        server.chats.postMessage(direct, ann, u"ты тут?"_s);
        QVERIFY(!bobby->store->contains(direct));
        bobby->realtime->start();
        QVERIFY(runUntil([&] {
            const auto row = bobby->store->byId(direct);
            return row && row->lastMessage() && row->lastMessage()->preview == u"ты тут?"_s;
        }));
        QVERIFY(runUntil([&] { return bobby->store->phase() == ChatListPhase::live; }));
        QCOMPARE(bobby->store->accountSequence(),
                 server.chats.accountSequence(bob, server.workspace));
        const QStringList before = idsOf(*bobby->store);
        drainEvents(); // the write-through

        // Bob restarts: the cached list shows while the first page travels.
        bobby.reset();
        bobby = std::make_unique<ChatListClient>(server, u"bob@x"_s);
        FakeResponse slow = FakeResponse::json(200, Json{{"items", Json::array()}});
        slow.delay = 500ms;
        server.backend.route("GET", u"/v1/chats"_s, slow);
        bobby->store->useCache(cacheOf(bob));
        awaitTask(bobby->store->hydrate());
        auto loading = bobby->store->load();
        QCOMPARE(bobby->store->phase(), ChatListPhase::loading);
        QCOMPARE(idsOf(*bobby->store), before);
        QCOMPARE(bobby->store->byId(direct)->lastMessage()->preview, u"ты тут?"_s);
        awaitTask(std::move(loading));
        QCOMPARE(bobby->store->phase(), ChatListPhase::live);
    }
};

QTEST_GUILESS_MAIN(TestChatListEndToEnd)
#include "test_chat_list_end_to_end.moc"
