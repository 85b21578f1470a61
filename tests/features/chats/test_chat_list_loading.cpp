// Loading, paging and read positions of the chat list, and chats leaving it:
// revocations with their reasons, moves, archive changes and access checks.

#include "chat_list_rig.h"

#include <QElapsedTimer>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The minute sets the order in the list, a higher one being newer. It is padded to two digits, so
// 5 gives 10:05:00Z and the time stays valid ISO 8601.
Json row(const QString &id, const QString &title, int minute = 0,
         std::optional<std::int64_t> lastSequence = {}, const QString &type = u"group"_s) {
    Json json = {
        {"id", toStd(id)},
        {"type", toStd(type)},
        {"title", toStd(title)},
        {"lastActivityAt", toStd(u"2026-01-01T10:%1:00Z"_s.arg(minute, 2, 10, QChar(u'0')))}};
    // Without a sequence the key is left out altogether, not written as null.
    if (lastSequence)
        json["lastSequence"] = *lastSequence;
    return json;
}

// Builds an account event that carries no sequence. Each call makes a new id, so two events with
// the same data are still two events.
Json unsequenced(const QString &type, const Json &data) {
    return Json{{"type", toStd(type)},
                {"id", toStd(newUuidV7())},
                {"scope", {{"type", "account"}, {"id", "u"}}},
                {"data", data}};
}

// What the store announced.
struct Notices {
    // Separate lists per signal let a test check both what was announced and what was not.
    // Duplicates are kept, which the tests on repeated events rely on.
    QStringList closed, revoked, archive;
    QList<ChatMove> moves;
    QList<ChatDeparture> departures;

    // The lambdas write through this, so the object has to stay where it was built while the store
    // can emit. The store is the context object, so the connections end with it.
    explicit Notices(ChatListStore *store) {
        QObject::connect(store, &ChatListStore::chatClosed, store,
                         [this](const QString &id) { closed << id; });
        QObject::connect(store, &ChatListStore::accessRevoked, store,
                         [this](const QString &id) { revoked << id; });
        QObject::connect(store, &ChatListStore::archiveChanged, store,
                         [this](const QString &id) { archive << id; });
        QObject::connect(store, &ChatListStore::chatMoved, store,
                         [this](const ChatMove &m) { moves << m; });
        QObject::connect(store, &ChatListStore::departures, store,
                         [this](const ChatDeparture &d) { departures << d; });
    }
};

} // namespace

// Each test scripts the server's HTTP answers first, then loads or delivers events, and finally
// reads the store and the recorded requests.
class TestChatListLoading : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    // Built on the server, hence declared after it and released before it.
    std::unique_ptr<ChatListClient> m_client;

    ChatListStore &store() { return *m_client->store; }
    // Sets the answer for list requests from now on, so a later call changes what the next load
    // sees. A delay keeps a request in flight long enough for a test to act during it.
    void answerList(const Json &answer, std::chrono::milliseconds delay = 0ms) {
        FakeResponse response = FakeResponse::json(200, answer);
        response.delay = delay;
        m_server->backend.route("GET", u"/v1/chats"_s, response);
    }
    // Counts first pages and cursor pages alike, since both go to the same path.
    int listRequests() const {
        return int(m_server->backend.requestsTo("GET", u"/v1/chats"_s).size());
    }
    // A live list of a group "g" (with "Команда" as title) and a direct chat "d".
    void liveGroupAndDirect() {
        // The minutes put the group ahead of the direct chat.
        answerList(
            listPage({row(u"g"_s, u"Команда"_s, 2), row(u"d"_s, u"Боб"_s, 1, {}, u"direct"_s)}));
        QVERIFY(m_client->loadLive());
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The account must exist before
    // the client is made for it, and the socket must be up before events can be delivered.
    void init() {
        m_server = std::make_unique<ChatsServer>();
        m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
    }
    void cleanup() {
        m_client.reset();
        m_server.reset();
    }

    void aWholeFirstPageReplacesAndAPartialOneAdds() {
        answerList(listPage({row(u"a"_s, u"A"_s, 1), row(u"b"_s, u"B"_s, 2)}));
        QVERIFY(m_client->loadLive());
        QCOMPARE(titlesOf(store()), (QStringList{u"B"_s, u"A"_s}));
        answerList(listPage({row(u"c"_s, u"C"_s, 3)}));
        QVERIFY(m_client->loadLive());
        // No cursor means the page is the whole list, so A and B, missing from it, are dropped.
        QCOMPARE(titlesOf(store()), QStringList{u"C"_s});
        QVERIFY(!store().hasMore());
        // With a cursor the page is just the beginning of the list, so C may not be dropped. D has
        // minute 0 and sorts after C with minute 3.
        answerList(listPage({row(u"d"_s, u"D"_s, 0)}, u"next"_s));
        QVERIFY(m_client->loadLive());
        QCOMPARE(titlesOf(store()), (QStringList{u"C"_s, u"D"_s}));
        QVERIFY(store().hasMore());
    }

    void revokedChatsStayOutOfTheFirstPage() {
        liveGroupAndDirect();
        QVERIFY(m_client->deliver(
            {unsequenced(u"chat.access_revoked"_s, {{"chatId", "g"}, {"reason", "removed"}})}));
        QVERIFY(!store().contains(u"g"_s));
        // The server's answer still contains g. The reload shows that the store remembers the
        // revocation and filters the page by it.
        QVERIFY(m_client->loadLive());
        QCOMPARE(idsOf(store()), QStringList{u"d"_s});
    }

    // The server unavailable at sign-in: the list shows the failure and is
    // asked again, each time a little later, until it comes.
    void aFailedFirstLoadIsTriedAgainWithBackOff() {
        ChatListEnvironment environment;
        // Short waits keep the test quick while leaving the retry path as it is.
        environment.loadRetryBase = 50ms;
        environment.loadRetryCeiling = 200ms;
        m_client->makeStore(environment);
        m_server->backend.routeSequence(
            "GET", u"/v1/chats"_s,
            {FakeResponse::error(503, u"unavailable"_s), FakeResponse::error(503, u"unavailable"_s),
             FakeResponse::json(200, listPage({row(u"a"_s, u"A"_s, 1)}))});
        // Waits for the first attempt alone. The two further requests come from the store itself,
        // with no second call to load.
        awaitTask(store().load());
        QCOMPARE(store().phase(), ChatListPhase::failed);
        QVERIFY(runUntil([&] { return store().contains(u"a"_s); }));
        // Two refusals and one success: the retries stop once the list is there.
        QCOMPARE(listRequests(), 3);
        QVERIFY(store().phase() != ChatListPhase::failed);
    }

    void withoutATokenNothingLoads() {
        m_client->signOut();
        awaitTask(store().load());
        QCOMPARE(store().phase(), ChatListPhase::idle);
        QCOMPARE(listRequests(), 0);
    }

    void nextPages() {
        // The 7 is the sequence that the older copy of "a" on the next page is measured against.
        answerList(listPage({row(u"a"_s, u"A"_s, 5, 7), row(u"gone"_s, u"G"_s, 4)}, u"p2"_s));
        QVERIFY(m_client->loadLive());
        const int before = listRequests();
        // The next page is slow; meanwhile one chat is removed and a second
        // call joins the first.
        answerList(listPage({row(u"a"_s, u"older A"_s, 5, 3), row(u"gone"_s, u"G"_s, 4),
                             row(u"b"_s, u"B"_s, 1)}),
                   300ms);
        // Started without waiting, so the 300 ms answer is still outstanding. loadingMore is
        // already true when the call returns, before any event has been processed.
        fireAndForget(store().loadMore(), u"page"_s);
        QVERIFY(store().loadingMore());
        QVERIFY(m_client->deliver({unsequenced(u"chat.list_item.removed"_s,
                                               {{"chatId", "gone"}, {"refreshArchive", true}})}));
        awaitTask(store().loadMore());
        QVERIFY(runUntil([&] { return !store().loadingMore(); }));
        // Both calls to loadMore together cost one request.
        QCOMPARE(listRequests(), before + 1);
        // "a" keeps its title because the page's sequence 3 is behind 7, "gone" is not brought
        // back by a page that was requested before its removal, and just "b" is new.
        QCOMPARE(titlesOf(store()), (QStringList{u"A"_s, u"B"_s}));
        QVERIFY(!store().hasMore());
        // Without a cursor nothing is asked.
        awaitTask(store().loadMore());
        QCOMPARE(listRequests(), before + 1);
    }

    // The walk over the list's pages ends on a cursor it already followed, on
    // a page that adds no chat, and at its page bound; the person is told the
    // list is incomplete. A sound list of several pages ends without a word.
    void misbehavingPagesEndTheWalk_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("cut");
        // The first page gives p1, p1 gives p2, and p2 gives p1 again. That cursor was already
        // followed, so the walk ends after 3 requests.
        QTest::newRow("next cursors alternating") << u"alternate"_s << 3 << true;
        // The first page gives p1 and the page at p1 answers with p1 itself, so it ends after 2.
        QTest::newRow("a page handing back its own cursor") << u"self"_s << 2 << true;
        // The cursors keep changing but the second page holds c0 again, so nothing is gained by
        // going on.
        QTest::newRow("the same chats under new cursors") << u"same"_s << 2 << true;
        QTest::newRow("an empty page with a next cursor") << u"empty"_s << 2 << true;
        // Each page adds a chat under a new cursor, so the bound of 6 pages set in the test is
        // what stops the walk.
        QTest::newRow("new chats for ever") << u"endless"_s << 6 << true;
        // The fourth page, n = 3, has no cursor. This is a normal end and must not be reported as
        // a cut.
        QTest::newRow("a sound list of four pages") << u"sound"_s << 4 << false;
    }
    void misbehavingPagesEndTheWalk() {
        QFETCH(QString, server);
        QFETCH(int, requests);
        QFETCH(bool, cut);
        ChatListEnvironment environment;
        // Six pages at most, with waits of a few milliseconds so that the back-off does not slow
        // the test.
        environment.listPaging = {
            .maxPages = 6, .eagerPages = 2, .backoffBase = 1ms, .backoffCeiling = 4ms};
        m_client->makeStore(environment);
        QSignalSpy cuts(&store(), &ChatListStore::pagingCut);
        // The page number comes from the cursor: "p3" gives 3 and no cursor gives 0. The handler
        // thus needs no counter and answers the same request the same way each time.
        m_server->backend.route("GET", u"/v1/chats"_s, [server](const RecordedRequest &request) {
            const QString at = request.query.queryItemValue(u"cursor"_s);
            const int n = at.isEmpty() ? 0 : at.mid(1).toInt();
            QList<Json> rows{row(u"c%1"_s.arg(n), u"C"_s)};
            std::optional<QString> next = u"p%1"_s.arg(n + 1);
            // Deviates at n = 2 alone, where it points back to p1 instead of on to p3.
            if (server == u"alternate"_s)
                next = n == 2 ? u"p1"_s : u"p%1"_s.arg(n + 1);
            else if (server == u"self"_s && n > 0)
                next = at;
            else if (server == u"same"_s)
                rows = {row(u"c0"_s, u"C"_s)};
            else if (server == u"empty"_s && n > 0)
                rows.clear();
            else if (server == u"sound"_s && n == 3)
                next.reset();
            return FakeResponse::json(200, listPage(rows, next));
        });
        QVERIFY(m_client->loadLive());
        // Continues from the page that loadLive fetched, which is why that request is part of the
        // expected totals.
        awaitTask(store().loadAllPages(), 10s);
        QCOMPARE(listRequests(), requests);
        QVERIFY(!store().hasMore());
        QVERIFY(!store().loadingMore());
        // One notice per cut walk, with a text that is not empty, and none for the sound list.
        QCOMPARE(cuts.size(), cut ? 1 : 0);
        if (cut)
            QVERIFY(!cuts.first().first().toString().isEmpty());
        // A walk that ended asks nothing more, whoever asks.
        awaitTask(store().loadMore());
        QCOMPARE(listRequests(), requests);
    }

    // After its first pages the walk waits between pages.
    void theWalkBacksOffAfterItsFirstPages() {
        ChatListEnvironment environment;
        // With three eager pages and a bound of four, exactly one wait falls into the walk. Base
        // and ceiling are equal, so it is meant to last one second.
        environment.listPaging = {
            .maxPages = 4, .eagerPages = 3, .backoffBase = 1s, .backoffCeiling = 1s};
        m_client->makeStore(environment);
        m_server->backend.route("GET", u"/v1/chats"_s, [](const RecordedRequest &request) {
            // The first request has no cursor. Taking mid(1) of an empty string gives an empty
            // string, which toInt reads as 0.
            const int n = request.query.queryItemValue(u"cursor"_s).mid(1).toInt();
            return FakeResponse::json(
                200, listPage({row(u"c%1"_s.arg(n), u"C"_s)}, u"p%1"_s.arg(n + 1)));
        });
        QVERIFY(m_client->loadLive());
        // The task is kept so that the test can watch the walk midway and wait for its end later.
        auto walk = store().loadAllPages();
        // The first page and the two more asked at once; the next waits.
        QVERIFY(runUntil([&] { return listRequests() == 3 && store().loadingMore(); }));
        QElapsedTimer sinceThird;
        sinceThird.start();
        // The limit of 700 ms below leaves room under the full second, since the clock starts when
        // the test notices the third request and not at the exact start of the wait.
        QVERIFY(runUntil([&] { return listRequests() == 4; }, 10s));
        // The back-off (a second) ran between the third page and the fourth.
        QVERIFY2(sinceThird.elapsed() >= 700, qPrintable(QString::number(sinceThird.elapsed())));
        awaitTask(std::move(walk), 10s);
        QCOMPARE(listRequests(), 4);
    }

    void clearDuringALoadKeepsTheListEmpty() {
        // The delay makes sure that the clear below arrives before the answer.
        answerList(listPage({row(u"a"_s, u"A"_s)}), 200ms);
        QSignalSpy changes(&store(), &ChatListStore::changed);
        fireAndForget(store().load(), u"load"_s);
        QCOMPARE(store().phase(), ChatListPhase::loading);
        store().clear();
        QVERIFY(m_client->exchangesIdle()); // the load's answer came and was dropped
        QCOMPARE(store().phase(), ChatListPhase::idle);
        QCOMPARE(store().count(), 0);
        // The late answer must not emit a third change, since views would then refresh for a list
        // that is already cleared.
        QCOMPARE(changes.count(), 2); // loading, then the clear
    }

    void readStates() {
        // The row starts at read position 5 with 3 unread.
        Json r = row(u"a"_s, u"A"_s);
        r["lastReadSequence"] = 5;
        r["unreadCount"] = 3;
        answerList(listPage({r}));
        QVERIFY(m_client->loadLive());
        // Position 5 is not beyond the row's own 5, so the count of 0 is ignored and 3 stays.
        // Position 6 is beyond it and brings its counts along.
        store().applyReadState({u"a"_s, 5, 0, 0});
        QCOMPARE(store().byId(u"a"_s)->unreadCount(), 3);
        store().applyReadState({u"a"_s, 6, 4, 1});
        QCOMPARE(store().byId(u"a"_s)->unreadCount(), 4);
        QCOMPARE(store().totalMentions(), 1);
        // A chat that is not in the list is ignored, so the total stays at the 4 of "a".
        store().applyReadState({u"nope"_s, 9, 0, 0});
        QCOMPARE(store().totalUnread(), 4);
    }

    void revocationReasons() {
        // An empty departure means that the chat goes without an explanation. Closing and
        // revocation are still expected.
        struct Case {
            const char *name;
            QString chat;
            std::optional<QString> reason;
            std::optional<ChatDepartureReason> departure;
        };
        // Leaving by choice needs no explanation. Reasons the store does not know and a missing
        // reason both end as unavailable. For the direct chat even "removed" stays unexplained.
        const QList<Case> cases = {
            {"left", u"g"_s, u"left"_s, std::nullopt},
            {"removed", u"g"_s, u"removed"_s, ChatDepartureReason::removed},
            {"deleted", u"g"_s, u"chat_deleted"_s, ChatDepartureReason::deleted},
            {"another reason", u"g"_s, u"banned"_s, ChatDepartureReason::unavailable},
            {"no reason", u"g"_s, std::nullopt, ChatDepartureReason::unavailable},
            {"a direct chat explains nothing", u"d"_s, u"removed"_s, std::nullopt},
        };
        for (const Case &c : cases) {
            // Qt Test calls these around the whole function, not around loop turns. Each case
            // needs a fresh store because a revocation keeps its chat out of later loads.
            cleanup();
            init();
            liveGroupAndDirect();
            Notices notices(&store());
            Json data = {{"chatId", toStd(c.chat)}};
            if (c.reason)
                data["reason"] = toStd(*c.reason);
            // The case name goes into the message, since the loop has no data rows to tell which
            // case failed.
            QVERIFY2(m_client->deliver({unsequenced(u"chat.access_revoked"_s, data)}), c.name);
            QVERIFY2(!store().contains(c.chat), c.name);
            QVERIFY2(notices.closed == QStringList{c.chat}, c.name);
            QVERIFY2(notices.revoked == QStringList{c.chat}, c.name);
            QVERIFY2(notices.departures.size() == (c.departure ? 1 : 0), c.name);
            if (c.departure) {
                // The title is still given although the row has left the list. The literal "g" is
                // enough, as no direct chat case expects a departure.
                QCOMPARE(notices.departures.first(),
                         (ChatDeparture{u"g"_s, u"Команда"_s, *c.departure, std::nullopt}));
            }
        }
    }

    void aMoveIsAnnouncedOnce() {
        liveGroupAndDirect();
        Notices notices(&store());
        // The replacement workspace is what makes this revocation a move; no reason is given.
        const Json move = {{"chatId", "g"}, {"replacementWorkspaceId", "ws-2"}};
        QVERIFY(m_client->deliver({unsequenced(u"chat.access_revoked"_s, move),
                                   unsequenced(u"chat.access_revoked"_s, move)}));
        // Two events arrive, yet there is one move and one departure. The chat is closed for each
        // event, and accessRevoked is not emitted at all.
        QCOMPARE(notices.moves, (QList<ChatMove>{{u"g"_s, u"ws-2"_s}}));
        QCOMPARE(notices.moves.first().toString(), u"ChatMove(g → ws-2)"_s);
        QCOMPARE(notices.departures.size(), 1);
        QCOMPARE(notices.departures.first().reason, ChatDepartureReason::moved);
        QCOMPARE(notices.closed, (QStringList{u"g"_s, u"g"_s}));
        QVERIFY(notices.revoked.isEmpty());
    }

    void upsertsAreIgnoredAfterARevocationUntilARemoval() {
        liveGroupAndDirect();
        // A function rather than a constant, so that each delivery gets an event with its own id.
        const auto upsert = [] {
            return unsequenced(u"chat.list_item.upserted"_s,
                               {{"item", row(u"g"_s, u"Снова"_s, 9)}});
        };
        // Both events travel together and the upsert comes second, so an upsert that follows a
        // revocation does not bring the chat back.
        QVERIFY(m_client->deliver(
            {unsequenced(u"chat.access_revoked"_s, {{"chatId", "g"}}), upsert()}));
        QVERIFY(!store().contains(u"g"_s));
        // The removal lifts the block even though the chat is no longer listed. With
        // refreshArchive set it starts no access check that could interfere.
        QVERIFY(m_client->deliver(
            {unsequenced(u"chat.list_item.removed"_s, {{"chatId", "g"}, {"refreshArchive", true}}),
             upsert()}));
        QVERIFY(store().contains(u"g"_s));
        QCOMPARE(store().byId(u"g"_s)->title(), u"Снова"_s);
    }

    void anUpsertVoidsARunningCheckAndRemovalsShareOne() {
        liveGroupAndDirect();
        Notices notices(&store());
        // The delay leaves time to bring the chat back while its check is still running.
        FakeResponse gone = FakeResponse::error(404, u"chat_not_found"_s);
        gone.delay = 300ms;
        m_server->backend.route("GET", u"/v1/chats/{id}"_s, gone);
        // Without refreshArchive a removal makes the store ask the server whether the chat can
        // still be reached.
        const auto removal = [] {
            return unsequenced(u"chat.list_item.removed"_s, {{"chatId", "g"}});
        };
        // Each removal closes the chat, but the second joins the check that is already running, so
        // one request is sent.
        QVERIFY(m_client->deliver({removal(), removal()}));
        QCOMPARE(notices.closed, (QStringList{u"g"_s, u"g"_s}));
        // The upsert must meet a check that is under way. Delivered before the request went out,
        // it would test something else.
        QVERIFY(runUntil(
            [&] { return m_server->backend.requestsTo("GET", u"/v1/chats/g"_s).size() == 1; }));
        QVERIFY(m_client->deliver(
            {unsequenced(u"chat.list_item.upserted"_s, {{"item", row(u"g"_s, u"Вернулся"_s)}})}));
        QVERIFY(m_client->exchangesIdle()); // the voided check's late 404 is in
        // Had the late 404 counted, the restored chat would now be reported as revoked and taken
        // from the list.
        QCOMPARE(m_server->backend.requestsTo("GET", u"/v1/chats/g"_s).size(), 1);
        QVERIFY(notices.revoked.isEmpty());
        QVERIFY(notices.departures.isEmpty());
        QVERIFY(store().contains(u"g"_s));

        // Without a grant in between, "gone" announces and explains.
        m_server->backend.route("GET", u"/v1/chats/{id}"_s,
                                FakeResponse::error(404, u"chat_not_found"_s));
        // The same removal and the same 404, now with no upsert during the check, so the answer
        // takes effect.
        QVERIFY(m_client->deliver({removal()}));
        QVERIFY(runUntil([&] { return notices.revoked == QStringList{u"g"_s}; }));
        // The title is that of the restored row and not the original one, so the store explains a
        // departure with the last title it held.
        QCOMPARE(notices.departures,
                 (QList<ChatDeparture>{
                     {u"g"_s, u"Вернулся"_s, ChatDepartureReason::unavailable, std::nullopt}}));
    }

    void anArchiveRefreshOnlyAnnouncesIt() {
        liveGroupAndDirect();
        Notices notices(&store());
        // With refreshArchive the chat leaves the list for the archive and has not ended, so views
        // of it stay open.
        QVERIFY(m_client->deliver({unsequenced(u"chat.list_item.removed"_s,
                                               {{"chatId", "g"}, {"refreshArchive", true}})}));
        QVERIFY(!store().contains(u"g"_s));
        QCOMPARE(notices.archive, QStringList{u"g"_s});
        QVERIFY(notices.closed.isEmpty());
        // Waits until nothing is outstanding, because a count of 0 taken earlier could miss a
        // check that is about to start.
        QVERIFY(m_client->exchangesIdle());
        QCOMPARE(m_server->backend.requestsTo("GET", u"/v1/chats/g"_s).size(), 0);
    }

    void disposedStoresAnnounceNothing() {
        liveGroupAndDirect();
        Notices notices(&store());
        QSignalSpy changes(&store(), &ChatListStore::changed);
        // The listeners are attached before this call, so silence afterwards is due to the store
        // and not to missing connections.
        store().dispose();
        QVERIFY(m_client->deliver({unsequenced(u"chat.access_revoked"_s, {{"chatId", "g"}})}));
        // Covers the direct call as well as the event, with a chat that is still in the list at
        // this point.
        store().mayHaveEnded(u"d"_s);
        QVERIFY(notices.closed.isEmpty());
        QCOMPARE(changes.count(), 0);
    }
};

// Needs an event loop for sockets and timers but no GUI, so QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestChatListLoading)
#include "test_chat_list_loading.moc"
