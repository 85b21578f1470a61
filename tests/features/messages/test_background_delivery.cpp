// Delivery reports for chats that are not open: a real chat list store, a
// real timeline cache file and the chats and messages fakes on loopback.

#include "../chats/chat_list_rig.h"
#include "fakes/fake_messages_backend.h"
#include "features/cache/cache_database.h"
#include "features/cache/cache_fixtures.h"
#include "features/cache/chat_list_cache.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/background_delivery.h"
#include "features/messages/data/messages_api.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// Everything a delivery run needs except the run itself. The constructor leaves `delivery` empty
// so that a test can seed chats, cache markers and interceptors before start() sets it going. The
// lambdas handed out below capture `this`; the unique_ptr members and the declared destructor keep
// the rig from being copied or moved away under them.
struct DeliveryRig {
    DeliveryRig() {
        server.auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Ann"_s, server.workspace);
        server.auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Bob"_s, server.workspace);
        ann = server.auth.account(u"ann@x"_s).userId;
        bob = server.auth.account(u"bob@x"_s).userId;
        client = std::make_unique<ChatListClient>(server, u"ann@x"_s);
        token = server.auth.issueSession(u"ann@x"_s);
        scoped = std::make_unique<WorkspaceScopedClient>(
            server.backend.baseUrl(), [this] { return std::optional<QString>(server.workspace); });
        api = std::make_unique<MessagesApi>(server.backend.baseUrl(), scoped.get());
        // The temporary path is copied into the locator's lambda. Opening is awaited because the
        // next steps use the database at once.
        database = awaitTask(CacheDatabase::open(locatorIn([d = dir.path()] { return d; })));
        awaitTask(database->registerAccount(ann, server.workspace));
        const QString key = *CacheDatabase::accountKey(ann, server.workspace);
        // The chat list cache and the timeline cache share one database and one account key, so
        // both work on the same account's rows.
        client->store->useCache(std::make_shared<ChatListCache>(database, key));
        cache = std::make_shared<TimelineCache>(database, key);
    }

    ~DeliveryRig() {
        // A failed QVERIFY returns from the test at once, perhaps with a fetch still running.
        // Waiting for stop() here ends that step while the store, the API and the cache it uses
        // still exist.
        if (delivery)
            awaitTask(delivery->stop());
        delivery.reset();
    }

    // Bob writes the messages, so for Ann they are incoming and due a report. In a new chat they
    // take sequences 1 to `messages`, which is where the 2 and 3 expected by the tests come from.
    QString chatWithBob(int messages) {
        const QString chat = server.chats.ensureDirect(server.workspace, ann, bob);
        for (int i = 0; i < messages; ++i)
            this->messages.post(chat, bob, u"hi "_s + QString::number(i));
        return chat;
    }

    BackgroundDelivery &start() {
        // The socket and the list come first, so delivery starts on a list that is already loaded
        // and then follows live changes.
        client->connectSocket();
        client->loadLive();
        BackgroundDelivery::Inputs inputs;
        // The store and the API are borrowed as raw pointers, while the cache is shared. The rig
        // must therefore outlive the delivery.
        inputs.chatList = client->store.get();
        inputs.api = api.get();
        inputs.cache = cache;
        inputs.sessionToken = [this] { return token; };
        inputs.currentUserId = [this] { return std::optional<QString>(ann); };
        // Short against the 50 ms pauses in the tests, so an unwanted repeat would have time to
        // show up.
        inputs.settleDelay = 10ms;
        delivery = std::make_unique<BackgroundDelivery>(std::move(inputs));
        delivery->start();
        return *delivery;
    }

    // Counts from the start of the rig, not since the last call, so tests compare running totals.
    [[nodiscard]] int historyRequests(const QString &chat) const {
        return int(
            server.backend.requestsTo("GET", u"/v1/chats/"_s + chat + u"/messages"_s).size());
    }
    [[nodiscard]] int deliveredRequests(const QString &chat) const {
        return int(
            server.backend.requestsTo("POST", u"/v1/chats/"_s + chat + u"/delivered"_s).size());
    }

    // Declaration order matters from here on: the membership and the messages fake are built from
    // parts of the server, and members are destroyed in reverse.
    ChatsServer server;
    ChatsMembership membership{server.chats};
    FakeMessagesBackend messages{server.backend, server.auth, membership, &server.hub};
    QString ann;
    QString bob;
    std::unique_ptr<ChatListClient> client;
    std::optional<QString> token;
    std::unique_ptr<WorkspaceScopedClient> scoped;
    std::unique_ptr<MessagesApi> api;
    // Declared before the database, so the rig lets go of its database handle before the directory
    // is removed.
    QTemporaryDir dir;
    std::shared_ptr<CacheDatabase> database;
    std::shared_ptr<TimelineCache> cache;
    std::unique_ptr<BackgroundDelivery> delivery;
};

} // namespace

// Each slot builds its own rig, so markers, cached pages and recorded requests do not carry over
// from one test to the next.
class TestBackgroundDelivery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aChatNeverOpenedIsFetchedCachedAndReported() {
        DeliveryRig rig;
        const QString chat = rig.chatWithBob(2);
        auto &delivery = rig.start();
        // Two posts in a new chat leave it at sequence 2, so settling at 2 means the whole chat
        // has been dealt with.
        QVERIFY(runUntil([&] { return delivery.settledAt(chat) == 2; }));
        QCOMPARE(rig.deliveredRequests(chat), 1);
        // The marker is also kept in the database, which is what lets a later run skip the chat,
        // as aCachedMarkerSettlesWithoutARequest shows.
        QCOMPARE(awaitTask(rig.cache->deliveredMarker(chat)), std::optional<std::int64_t>(2));
        QCOMPARE(awaitTask(rig.cache->read(chat))->messages.size(), 2u);

        // Nothing new: a change of the list asks nothing again.
        Q_EMIT rig.client->store->changed();
        // There is no event to wait for when nothing should happen, so this is a fixed pause of
        // five settle delays.
        QTest::qWait(50);
        QCOMPARE(rig.historyRequests(chat), 1);
        QCOMPARE(rig.deliveredRequests(chat), 1);
    }

    // Reactions, pins and receipts take sequences of the chat's events too:
    // once a group full of them is settled, the next message still counts
    // as new and is reported.
    void eventsBetweenMessagesLeaveTheNextMessageToReport() {
        DeliveryRig rig;
        const QString group =
            rig.server.chats.createGroup(rig.server.workspace, rig.bob, u"Команда"_s, {rig.ann});
        const QString first = fromStd(rig.messages.post(group, rig.bob, u"план"_s)["id"]);
        rig.messages.react(group, first, rig.ann, u"👍"_s);
        rig.messages.react(group, first, rig.bob, u"🔥"_s);
        rig.messages.pinMessage(group, first, rig.bob);
        rig.messages.markSeen(group, rig.bob, rig.messages.chatSequence(group), true);
        auto &delivery = rig.start();
        const std::int64_t seeded = rig.messages.chatSequence(group);
        QVERIFY(runUntil([&] { return delivery.settledAt(group) == seeded; }));
        QCOMPARE(rig.deliveredRequests(group), 1);

        const Json later = rig.messages.post(group, rig.bob, u"пересланное"_s);
        const std::int64_t sequence = later.value("sequence", std::int64_t(0));
        // Waiting for the list row first separates the two steps: if this fails, the message did
        // not reach the list, and delivery is not to blame.
        QVERIFY(runUntil([&] {
            const auto row = rig.client->store->byId(group);
            return row && row->lastSequence() == sequence;
        }));
        // At least, not exactly: other events can take the chat past the message's own sequence.
        QVERIFY(runUntil([&] { return delivery.settledAt(group) >= sequence; }));
        QCOMPARE(rig.deliveredRequests(group), 2);
        // A missing marker reads as 0 and fails the comparison instead of dereferencing an empty
        // optional.
        QVERIFY(awaitTask(rig.cache->deliveredMarker(group)).value_or(0) >= sequence);
    }

    // The marker is written before the run starts and equals the chat's last sequence, 3, so the
    // chat counts as settled without a fetch or a report.
    void aCachedMarkerSettlesWithoutARequest() {
        DeliveryRig rig;
        const QString chat = rig.chatWithBob(3);
        rig.client->connectSocket();
        rig.client->loadLive();
        awaitTask(rig.cache->rememberDelivered(chat, 3));
        // As the composition root starts it.
        rig.delivery = BackgroundDelivery::startFor(
            rig.client->store.get(), rig.api.get(), rig.cache, [&] { return rig.token; },
            [&] { return std::optional<QString>(rig.ann); });
        auto &delivery = *rig.delivery;
        QVERIFY(delivery.isRunning());
        QVERIFY(runUntil([&] { return delivery.settledAt(chat) == 3; }));
        QCOMPARE(rig.historyRequests(chat), 0);
        QCOMPARE(rig.deliveredRequests(chat), 0);
    }

    // Three stages: an empty page settles the chat at 2 with no report, a page with a message but
    // no cursor defers it at 3, and a normal answer to sequence 4 settles it with one report.
    void anIncompletePageDefersUntilTheChatMoves() {
        DeliveryRig rig;
        const QString chat = rig.chatWithBob(2);
        // A page that does not say where the chat stands.
        rig.server.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            // An empty optional leaves the request to the fake's usual handling, so only the
            // history fetch is replaced.
            if (r.method != "GET" || !r.path.endsWith(u"/messages"_s))
                return std::nullopt;
            return FakeResponse::json(200,
                                      Json{{"messages", Json::array()}, {"olderCursor", nullptr}});
        };
        auto &delivery = rig.start();
        QVERIFY(runUntil([&] { return delivery.settledAt(chat) == 2; }));
        const Json more = rig.messages.post(chat, rig.bob, u"more"_s); // sequence 3
        rig.server.backend.intercept =
            [more](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.method != "GET" || !r.path.endsWith(u"/messages"_s))
                return std::nullopt;
            return FakeResponse::json(200, Json{{"messages", Json::array({more})}});
        };
        QVERIFY(runUntil([&] { return delivery.deferredAt(chat) == 3; }));
        // Read rather than assumed: what matters is that the number does not grow while the chat
        // stands at 3.
        const int fetched = rig.historyRequests(chat);
        Q_EMIT rig.client->store->changed();
        QTest::qWait(50);
        QCOMPARE(rig.historyRequests(chat), fetched); // waits for the list to move past 3
        QCOMPARE(rig.deliveredRequests(chat), 0);

        // With the interceptor gone, the next post takes sequence 4. That moves the row past the
        // deferred 3 and lets the chat be fetched again.
        rig.server.backend.intercept = nullptr;
        rig.messages.post(chat, rig.bob, u"again"_s);
        QVERIFY(runUntil([&] { return delivery.settledAt(chat) >= 4; }));
        QVERIFY(!delivery.deferredAt(chat));
        QCOMPARE(rig.deliveredRequests(chat), 1);
    }

    // The list is cleared from inside the request handler, after the fetch has gone out and before
    // its answer is back. The late page must be neither cached nor reported.
    void aChatThatLeavesTheListMidFetchIsLeftAlone() {
        DeliveryRig rig;
        const QString chat = rig.chatWithBob(2);
        rig.server.backend.intercept =
            [&](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.method == "GET" && r.path.endsWith(u"/messages"_s))
                rig.client->store->clear();
            return std::nullopt;
        };
        auto &delivery = rig.start();
        QVERIFY(runUntil([&] { return rig.historyRequests(chat) == 1; }));
        QTest::qWait(50);
        QVERIFY(!delivery.settledAt(chat));
        QVERIFY(!awaitTask(rig.cache->read(chat)));
        QCOMPARE(rig.deliveredRequests(chat), 0);
    }

    void stoppingMidDeliveryEndsTheStep() {
        DeliveryRig rig;
        const QString chat = rig.chatWithBob(2);
        // Holds the running stop() so that the test can await it later. It also marks that stop()
        // was already called, so a second fetch would not call it again.
        std::optional<QCoro::Task<void>> stopping;
        rig.server.backend.intercept =
            [&](const RecordedRequest &r) -> std::optional<FakeResponse> {
            // Goes through the rig because the local reference is made further down, after the
            // interceptor is in place.
            if (!stopping && r.method == "GET" && r.path.endsWith(u"/messages"_s))
                stopping.emplace(rig.delivery->stop());
            return std::nullopt;
        };
        auto &delivery = rig.start();
        QVERIFY(runUntil([&] { return stopping.has_value(); }));
        awaitTask(std::move(*stopping));
        QVERIFY(!delivery.isRunning());
        QVERIFY(!delivery.isDraining());
        QVERIFY(!delivery.settledAt(chat));
        QCOMPARE(rig.deliveredRequests(chat), 0);
        QVERIFY(!awaitTask(rig.cache->read(chat)));

        // A new run starts from nothing.
        rig.server.backend.intercept = nullptr;
        // The stopped step left no marker and no cached page, so the same object has to fetch the
        // chat again to reach 2.
        delivery.start();
        QVERIFY(runUntil([&] { return delivery.settledAt(chat) == 2; }));
    }
};

// Nothing here draws, so an application without a GUI is enough.
QTEST_GUILESS_MAIN(TestBackgroundDelivery)
#include "test_background_delivery.moc"
