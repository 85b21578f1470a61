// The chat list following the account's event stream over a real socket:
// sequencing, the buffer and its drain, catch-up, reconnection and resume.

#include "chat_list_rig.h"

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Tests fill this with designated initializers, which C++ accepts only in the order of
// declaration. Moving a field breaks the tests that name it together with a neighbour.
struct Frame {
    QString type = u"chat.list_item.upserted"_s;
    // Left out of the frame when empty, which is not the same as zero: such an event is applied
    // without a check and does not move the position.
    std::optional<std::int64_t> sequence;
    std::optional<std::int64_t> version = 1;
    QString scope = u"account"_s;
    QString title; // the title an upsert gives the group
    // When empty, each frame gets a new id. Set it only to test how repeats are dropped.
    std::optional<QString> id;
};

} // namespace

// Each test starts with a new server and makes its own clients. A client refers to the server, so
// it has to be a local of the test, gone before cleanup runs.
class TestChatListSync : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    QString ann, bob, group;

    // Ann's log holds exactly `sequence` events once the group exists.
    void padLog(std::int64_t sequence) {
        // Only adds events, so a log that is already longer stays as it is. The events are no-ops
        // that move the position but change no row.
        while (m_server->chats.accountSequence(ann, m_server->workspace) < sequence)
            m_server->chats.appendToLog(ann, m_server->workspace, u"test.noop"_s, Json::object());
    }

    // Builds a frame by hand without adding it to the server's log. A test can thus send sequences
    // the server never gave out, while the log and later list pages stay at their own position.
    Json frameOf(const Frame &f) const {
        Json frame = {{"id", toStd(f.id.value_or(newUuidV7()))}, {"type", toStd(f.type)}};
        if (f.version)
            frame["version"] = *f.version;
        if (f.sequence)
            frame["sequence"] = *f.sequence;
        frame["scope"] = {{"type", toStd(f.scope)}, {"id", toStd(ann)}};
        if (f.type == u"chat.list_item.upserted") {
            // The row is the server's current one with just the title replaced, so the title alone
            // shows whether the client applied the frame. The chat has to exist on the server,
            // since it is dereferenced unchecked.
            Json row = m_server->chats.rowFor(*m_server->chats.chat(group), ann);
            row["title"] = toStd(f.title);
            frame["data"] = {{"item", row}};
        } else if (f.type == u"chat.list_item.removed") {
            frame["data"] = {{"chatId", toStd(group)}};
        } else if (f.type == u"thread.state.updated") {
            Json row = m_server->chats.rowFor(*m_server->chats.chat(group), ann);
            frame["data"] = {{"thread", row}};
        } else {
            frame["data"] = Json::object();
        }
        return frame;
    }

    // Returns null on failure, because QVERIFY can only leave a function that returns void. Every
    // caller checks the result before using it.
    std::unique_ptr<ChatListClient> liveClient() {
        auto client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        if (!client->connectSocket() || !client->loadLive())
            return nullptr;
        return client;
    }

    // A missing row gives a marker and not an empty text, so a removed chat can't be mistaken for
    // one with an empty title.
    QString titleOfGroup(const ChatListClient &client) const {
        const auto row = client.store->byId(group);
        return row ? row->title() : u"<gone>"_s;
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        // Bob is a member so that he can post: his messages count as unread for Ann.
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {bob});
        // Gives every test the same starting position, 10, so 11 is the next event and 13 leaves a
        // gap.
        padLog(10);
    }
    void cleanup() { m_server.reset(); }

    // One fresh list at sequence 10 per row.
    void sequencing() {
        struct Case {
            const char *name;
            QList<Frame> frames;
            QString title;
            std::int64_t sequence;
            // How many sync requests the frames may cause beyond those of the load.
            int syncs;
        };
        const QString old = u"Группа"_s;
        // From position 10, sequences 9 and 10 are old and 11 is the next. 13 leaves 11 and 12
        // open, so it is buffered and one sync is sent; the server's log ends at 10 and adds
        // nothing, then 13 is applied from the buffer. An event the store can't use may still
        // count: version 2 changes no row, yet the position moves to 11.
        const QList<Case> cases = {
            {"10 is stale", {{.sequence = 10, .title = u"x"_s}}, old, 10, 0},
            {"9 is stale", {{.sequence = 9, .title = u"x"_s}}, old, 10, 0},
            {"11 applies", {{.sequence = 11, .title = u"x"_s}}, u"x"_s, 11, 0},
            {"13 waits for a catch-up", {{.sequence = 13, .title = u"x"_s}}, u"x"_s, 13, 1},
            {"no sequence applies unchecked", {{.title = u"x"_s}}, u"x"_s, 10, 0},
            {"version 2 changes no row",
             {{.sequence = 11, .version = 2, .title = u"x"_s}},
             old,
             11,
             0},
            {"no version counts as 1",
             {{.sequence = 11, .version = std::nullopt, .title = u"x"_s}},
             u"x"_s,
             11,
             0},
            {"thread state outside the account is ignored",
             {{.type = u"thread.state.updated"_s, .sequence = 11, .scope = u"chat"_s}},
             old,
             10,
             0},
            {"another type of the account advances",
             {{.type = u"test.other"_s, .sequence = 11}},
             old,
             11,
             0},
            {"another type of a chat is ignored",
             {{.type = u"test.other"_s, .sequence = 11, .scope = u"chat"_s}},
             old,
             10,
             0},
            {"a removal of any scope is handled",
             {{.type = u"chat.list_item.removed"_s, .sequence = 11, .scope = u"chat"_s}},
             u"<gone>"_s,
             11,
             0},
            {"a seen id is dropped",
             {{.sequence = 11, .title = u"x"_s, .id = u"same"_s},
              {.title = u"y"_s, .id = u"same"_s}},
             u"x"_s,
             11,
             0},
        };
        for (const Case &c : cases) {
            // A new client per case starts again at 10. The frames of the case before never
            // entered the server's log.
            auto client = liveClient();
            QVERIFY2(client, c.name);
            QCOMPARE(client->store->accountSequence(), std::optional<std::int64_t>(10));
            // Taken once the list is live, so syncs made by the load itself are not counted.
            const int syncsBefore = m_server->syncRequests();
            QList<Json> frames;
            for (const Frame &f : c.frames)
                frames << frameOf(f);
            QVERIFY2(client->deliver(frames), c.name);
            // For cases that expect no sync this is true at once, perhaps before the frames are
            // handled. The settle() that follows is what makes the checks below meaningful.
            QVERIFY2(runUntil([&] {
                         return client->store->phase() == ChatListPhase::live &&
                                m_server->syncRequests() - syncsBefore == c.syncs;
                     }),
                     c.name);
            QVERIFY2(client->settle(), c.name);
            QCOMPARE(client->store->bufferedEvents(), 0);
            // QVERIFY2 with the case name, since a plain QCOMPARE in a loop would not say which
            // case failed.
            QVERIFY2(titleOfGroup(*client) == c.title,
                     qPrintable(u"%1: %2"_s.arg(QString::fromUtf8(c.name), titleOfGroup(*client))));
            QVERIFY2(client->store->accountSequence() == c.sequence, c.name);
        }
    }

    // Hostile: after the largest sequence nothing can follow, so every later
    // live event is old rather than a gap, and nothing overflows finding out.
    void afterTheLargestSequenceEveryEventIsOld_data() {
        // The same value, a smaller one and the smallest possible: none of them may count as new
        // or as a gap.
        QTest::addColumn<qint64>("later");
        QTest::newRow("int64 max again") << std::numeric_limits<qint64>::max();
        QTest::newRow("11") << qint64(11);
        QTest::newRow("int64 min") << std::numeric_limits<qint64>::min();
    }
    void afterTheLargestSequenceEveryEventIsOld() {
        QFETCH(qint64, later);
        constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
        auto client = liveClient();
        QVERIFY(client);
        // From 10 this is a huge gap, so the event goes through the buffer and a catch-up before
        // it is applied. That is why the test waits for both the position and the live phase.
        QVERIFY(client->deliver({frameOf({.sequence = largest, .title = u"x"_s})}));
        QVERIFY(runUntil([&] {
            return client->store->accountSequence() == largest &&
                   client->store->phase() == ChatListPhase::live;
        }));
        QCOMPARE(titleOfGroup(*client), u"x"_s);
        const int syncs = m_server->syncRequests();
        // The frame has a new id, so the filter for repeated ids can't be what drops it. Only the
        // comparison of sequences can.
        QVERIFY(client->deliver({frameOf({.sequence = later, .title = u"y"_s})}));
        QVERIFY(client->settle());
        QCOMPARE(titleOfGroup(*client), u"x"_s);
        QCOMPARE(client->store->accountSequence(), std::optional(largest));
        QCOMPARE(client->store->phase(), ChatListPhase::live);
        QCOMPARE(client->store->bufferedEvents(), 0);
        // An event taken for a gap would have caused another sync, even if its row was never
        // applied.
        QCOMPARE(m_server->syncRequests(), syncs);
    }

    void theFiveHundredAndFirstIdPushesOutTheOldest() {
        auto client = liveClient();
        QVERIFY(client);
        QList<Json> frames;
        // The ids run from 0 to 500, which makes 501, one more than the store remembers. The
        // frames have no sequence, so the id filter alone decides what is applied.
        for (int i = 0; i <= 500; ++i)
            frames << frameOf({.title = u"t%1"_s.arg(i), .id = u"id-%1"_s.arg(i)});
        QVERIFY(client->deliver(frames));
        QCOMPARE(titleOfGroup(*client), u"t500"_s);
        // id-0 was pushed out, id-1 is still remembered.
        QVERIFY(client->deliver({frameOf({.title = u"again-1"_s, .id = u"id-1"_s})}));
        QCOMPARE(titleOfGroup(*client), u"t500"_s);
        QVERIFY(client->deliver({frameOf({.title = u"again-0"_s, .id = u"id-0"_s})}));
        QCOMPARE(titleOfGroup(*client), u"again-0"_s);
    }

    void withoutABaselineTheFirstSequencedEventWaitsForTheCatchUp() {
        // A list page without an account position.
        m_server->backend.route("GET", u"/v1/chats"_s, [this](const RecordedRequest &) {
            Json row = m_server->chats.rowFor(*m_server->chats.chat(group), ann);
            return FakeResponse::json(200, Json{{"items", Json::array({row})}});
        });
        auto client = liveClient();
        QVERIFY(client);
        QCOMPARE(client->store->accountSequence(), std::nullopt);
        const int syncs = m_server->syncRequests();
        // Without a position, 42 can be neither old nor next, so it is buffered. The catch-up has
        // no cursor to ask from and ends at once, and 42 then becomes the position.
        QVERIFY(client->deliver({frameOf({.sequence = 42, .title = u"x"_s})}));
        QVERIFY(runUntil([&] { return client->store->accountSequence() == 42; }));
        QCOMPARE(client->store->phase(), ChatListPhase::live);
        QCOMPARE(titleOfGroup(*client), u"x"_s);
        // Without a cursor the catch-up finished at once.
        QCOMPARE(m_server->syncRequests(), syncs);
    }

    void bufferedEventsDrainInSequenceOrder() {
        auto client = liveClient();
        QVERIFY(client);
        // The backend's log reaches 12; the catch-up will read 11 and 12.
        m_server->relay.setWithholding(true);
        padLog(12);
        m_server->relay.dropWithheld();
        m_server->relay.setWithholding(false);
        // Leaves time to look at the store while it is still syncing with three events in the
        // buffer.
        m_server->chats.syncDelay = 200ms;
        QSignalSpy changes(client->store.get(), &ChatListStore::changed);
        QStringList seen;
        // Notes the title at every change, so the steps in between can be checked and not just the
        // final one.
        connect(client->store.get(), &ChatListStore::changed, this,
                [&] { seen << titleOfGroup(*client); });
        // Sent out of order on purpose: 14 after 10 opens the gap, and 12 and 13 then wait with it
        // although they are lower.
        QVERIFY(client->deliver({frameOf({.sequence = 14, .title = u"t14"_s}),
                                 frameOf({.sequence = 12, .title = u"t12"_s}),
                                 frameOf({.sequence = 13, .title = u"t13"_s})}));
        QCOMPARE(client->store->phase(), ChatListPhase::syncing);
        QCOMPARE(client->store->bufferedEvents(), 3);
        QVERIFY(runUntil([&] { return client->store->phase() == ChatListPhase::live; }));
        QCOMPARE(client->store->accountSequence(), std::optional<std::int64_t>(14));
        QCOMPARE(titleOfGroup(*client), u"t14"_s);
        // 12 came from the log (no row change), 13 and 14 from the buffer.
        QVERIFY(seen.contains(u"t13"_s));
        // The catch-up brings the position to 12, so the buffered 12 is old by then and its title
        // must never show. 13 and 14 follow on directly.
        QVERIFY(!seen.contains(u"t12"_s));
        // "t13" is known to be present, so its index can't be -1. If "t14" were missing, its index
        // of -1 would make this fail.
        QCOMPARE(seen.indexOf(u"t13"_s) < seen.indexOf(u"t14"_s), true);
    }

    void reconnectingCatchesUpOnlyWhileLive() {
        auto client = liveClient();
        QVERIFY(client);
        // Changes made while the socket is down are read by the catch-up.
        const int syncs = m_server->syncRequests();
        // Held back so that the message can't arrive as a live frame. It can only be read by the
        // sync that follows the reconnection.
        m_server->relay.setWithholding(true);
        m_server->hub.closeWorkspace(m_server->workspace, 1001);
        m_server->chats.postMessage(group, bob, u"пока вас не было"_s);
        m_server->relay.dropWithheld();
        m_server->relay.setWithholding(false);
        // Exactly one sync: a client that asked twice after reconnecting would go past this count.
        QVERIFY(runUntil([&] { return m_server->syncRequests() == syncs + 1; }));
        QVERIFY(runUntil([&] { return client->store->phase() == ChatListPhase::live; }));
        QCOMPARE(client->store->byId(group)->lastMessage()->preview, u"пока вас не было"_s);
        QCOMPARE(client->store->accountSequence(),
                 m_server->chats.accountSequence(ann, m_server->workspace));

        // While loading, a reconnection starts nothing of its own.
        client.reset();
        auto loading = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(loading->connectSocket());
        m_server->backend.route("GET", u"/v1/chats"_s,
                                FakeResponse::json(200, Json{{"items", Json::array()}}));
        // From here the count of syncs starts at zero, which the check at the end of this test
        // relies on.
        m_server->backend.clearRequests();
        m_server->chats.syncDelay = 0ms;
        // Never answered within the test: the page stays in flight.
        FakeResponse slow = FakeResponse::json(200, Json{{"items", Json::array()}});
        slow.delay = 1s;
        m_server->backend.route("GET", u"/v1/chats"_s, slow);
        // The call starts the load at once, so the phase is already loading before the task is
        // awaited. The task is kept and awaited at the end, while the client still exists.
        auto load = loading->store->load();
        QCOMPARE(loading->store->phase(), ChatListPhase::loading);
        m_server->hub.closeWorkspace(m_server->workspace, 1001);
        // The status first has to leave ready. Without this wait the next one would pass on the
        // old connection, before the close was noticed.
        QVERIFY(runUntil([&] { return loading->realtime->status() != RealtimeStatus::ready; }));
        QVERIFY(runUntil([&] { return loading->realtime->status() == RealtimeStatus::ready; }));
        QCOMPARE(loading->store->phase(), ChatListPhase::loading);
        QCOMPARE(m_server->syncRequests(), 0);
        awaitTask(std::move(load));
    }

    void resumeReloadsAfterAFailureAndWaitsWhileLoading() {
        auto client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        m_server->backend.routeSequence(
            "GET", u"/v1/chats"_s,
            {FakeResponse::error(500, u"boom"_s),
             FakeResponse::json(200, Json{{"items", Json::array({m_server->chats.rowFor(
                                                        *m_server->chats.chat(group), ann)})},
                                          {"accountCursor", "s10"},
                                          {"accountSequence", 10}})});
        // A failed request does not end the await with an error; the failure shows in the phase.
        awaitTask(client->store->load());
        QCOMPARE(client->store->phase(), ChatListPhase::failed);
        // After a failure there is no list to catch up from, so a resume loads it again from the
        // second answer.
        awaitTask(client->store->recoverOnResume());
        QVERIFY(runUntil([&] { return client->store->phase() == ChatListPhase::live; }));
        QCOMPARE(idsOf(*client->store), QStringList{group});

        // While loading, a resume sends nothing.
        FakeResponse slow = FakeResponse::json(200, Json{{"items", Json::array()}});
        slow.delay = 1s;
        m_server->backend.route("GET", u"/v1/chats"_s, slow);
        auto load = client->store->load();
        // Cleared after the load has begun, so its own request is not counted. Anything recorded
        // after this comes from the resume.
        m_server->backend.clearRequests();
        awaitTask(client->store->recoverOnResume());
        QCOMPARE(client->store->phase(), ChatListPhase::loading);
        QCOMPARE(m_server->backend.requests().size(), 0);
        awaitTask(std::move(load));
    }

    // The sync is answered with a reset, which means the log can't be continued from the client's
    // cursor. The store then drops its position and reads the list again.
    void aResetForgetsAndReloads() {
        auto client = liveClient();
        QVERIFY(client);
        m_server->chats.resetNextSyncs = 1;
        m_server->chats.postMessage(group, bob, u"после сброса"_s);
        // Counted before the resume, to show that a reset costs exactly one more list request and
        // does not start a loop of reloads.
        const int lists = int(m_server->backend.requestsTo("GET", u"/v1/chats"_s).size());
        awaitTask(client->store->recoverOnResume());
        QVERIFY(runUntil([&] { return client->store->phase() == ChatListPhase::live; }));
        QCOMPARE(int(m_server->backend.requestsTo("GET", u"/v1/chats"_s).size()), lists + 1);
        QCOMPARE(client->store->byId(group)->lastMessage()->preview, u"после сброса"_s);
    }

    // With a refused session the catch-up can't finish. The store asks once for the session to be
    // checked and stays in syncing: going live would let events past a gap that was never read.
    void aRefusedSessionRevalidatesAndStaysSyncing() {
        auto client = liveClient();
        QVERIFY(client);
        m_server->backend.route("GET", u"/v1/chats/sync"_s,
                                FakeResponse::error(401, u"invalid_session"_s));
        awaitTask(client->store->recoverOnResume());
        QCOMPARE(client->store->phase(), ChatListPhase::syncing);
        QCOMPARE(client->revalidations, 1);
        // Live events keep waiting.
        QVERIFY(client->deliver({frameOf({.sequence = 11, .title = u"x"_s})}));
        QCOMPARE(client->store->bufferedEvents(), 1);
        QCOMPARE(titleOfGroup(*client), u"Группа"_s);
    }

    // The sync is still waiting for its answer when the list is cleared. The new load must not
    // attach itself to that task, and the late answer must not alter the new list.
    void aLoadAfterAClearDoesNotJoinTheOldCatchUp() {
        auto client = liveClient();
        QVERIFY(client);
        m_server->chats.syncDelay = 300ms;
        auto resuming = client->store->recoverOnResume();
        QCOMPARE(client->store->phase(), ChatListPhase::syncing);
        client->store->clear();
        awaitTask(client->store->load());
        QCOMPARE(client->store->phase(), ChatListPhase::live);
        // The old catch-up is awaited to its end, so its late answer has been dealt with before
        // the phase and the row are checked again.
        awaitTask(std::move(resuming));
        QCOMPARE(client->store->phase(), ChatListPhase::live);
        QVERIFY(client->store->contains(group));
    }

    void aRepeatedCursorEndsTheCatchUp() {
        auto client = liveClient();
        QVERIFY(client);
        // The next sync repeats the cursor it was asked with. Following it would ask the same
        // question for ever, so one request has to be enough.
        m_server->chats.stallNextSyncs = 1;
        const int syncs = m_server->syncRequests();
        awaitTask(client->store->recoverOnResume());
        QCOMPARE(client->store->phase(), ChatListPhase::live);
        QCOMPARE(m_server->syncRequests(), syncs + 1);
    }

    // A catch-up that the server keeps saying has more ends on a cursor it
    // already read, on a page that brings no new event and at its page
    // bound; the list goes live again and the person is told.
    void misbehavingSyncPagesEndTheCatchUp_data() {
        // The server's answers are worked out from the cursor. "alternate" goes from the first
        // cursor to x1, x2 and back to x1, which was already read: three requests. "same" repeats
        // event e100 on its second page: two. "endless" always brings something new, so only the
        // bound of five pages stops it.
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("requests");
        QTest::newRow("next cursors alternating") << u"alternate"_s << 3;
        QTest::newRow("the cursor it was asked at") << u"self"_s << 1;
        QTest::newRow("the same events under new cursors") << u"same"_s << 2;
        QTest::newRow("no events, more to come") << u"empty"_s << 1;
        QTest::newRow("new events for ever") << u"endless"_s << 5;
    }
    void misbehavingSyncPagesEndTheCatchUp() {
        QFETCH(QString, server);
        QFETCH(int, requests);
        auto client = liveClient();
        QVERIFY(client);
        ChatListEnvironment environment;
        // Five pages are enough to reach the bound, and waits of a few milliseconds keep the
        // "endless" row quick.
        environment.syncPaging = {.maxPages = 5,
                                  .eagerPages = 2,
                                  .backoffBase = 1ms,
                                  .backoffCeiling = 4ms};
        // The settings belong to the store, so it is made anew and loaded again. Pointers to the
        // earlier store must not be used after this, which is why the spy is created below.
        client->makeStore(environment);
        QVERIFY(client->loadLive());
        QSignalSpy cuts(client->store.get(), &ChatListStore::pagingCut);
        // Read before the route is replaced. The handler needs it to know the first request, since
        // this cursor is not in its own x1, x2 form.
        const QString first = *client->store->accountCursor();
        m_server->backend.route(
            "GET", u"/v1/chats/sync"_s, [server, first](const RecordedRequest &request) {
                const QString at = request.query.queryItemValue(u"cursor"_s);
                // The first cursor counts as 0 and "x3" as 3, so the handler needs no state: the
                // same cursor always gets the same answer.
                const int n = at == first ? 0 : at.mid(1).toInt();
                QString next = u"x%1"_s.arg(n + 1);
                int event = 100 + n;
                if (server == u"alternate"_s && n == 2)
                    next = u"x1"_s;
                else if (server == u"self"_s)
                    next = at;
                else if (server == u"same"_s)
                    event = 100;
                Json events = Json::array();
                if (server != u"empty"_s)
                    events.push_back({{"id", toStd(u"e%1"_s.arg(event))},
                                      {"type", "test.noop"},
                                      {"scope", {{"type", "account"}, {"id", "u"}}},
                                      {"data", Json::object()}});
                // Every answer promises more, so the catch-up can only end by the store's own
                // rules.
                return FakeResponse::json(
                    200, {{"events", events}, {"nextCursor", toStd(next)}, {"hasMore", true}});
            });
        const int before = m_server->syncRequests();
        awaitTask(client->store->recoverOnResume(), 10s);
        QCOMPARE(m_server->syncRequests() - before, requests);
        QCOMPARE(client->store->phase(), ChatListPhase::live);
        // The cut is reported once per catch-up, not once per page.
        QCOMPARE(cuts.size(), 1);
    }

    // The later message arrives first and the frames may come more than once. The list must still
    // end with the later message and with the server's own position.
    void repeatedAndReorderedFramesLeaveTheLatestRow() {
        auto client = liveClient();
        QVERIFY(client);
        m_server->relay.repeats = 1;
        // Both messages are held until they can be released in an order of the test's choosing.
        m_server->relay.setWithholding(true);
        m_server->chats.postMessage(group, bob, u"первое"_s);
        m_server->chats.postMessage(group, bob, u"второе"_s);
        // Ann's and Bob's copy of each.
        QCOMPARE(m_server->relay.withheldCount(), 4);
        // Frames 2 and 3 belong to the second message, 0 and 1 to the first. Ann's client thus
        // sees the later event first and has a gap to close.
        m_server->relay.release({2, 3, 0, 1});
        // Lets the frames arrive before the phase is checked, since the list is live beforehand
        // too. The second settle() lets the repeats pass.
        QVERIFY(client->settle());
        QVERIFY(runUntil([&] { return client->store->phase() == ChatListPhase::live; }));
        QVERIFY(client->settle());
        QCOMPARE(client->store->byId(group)->lastMessage()->preview, u"второе"_s);
        QCOMPARE(client->store->accountSequence(),
                 m_server->chats.accountSequence(ann, m_server->workspace));
    }

    // The totals are kept as rows change rather than summed on each read:
    // after new rows, updates, a removal, a reload and a clear they still
    // equal the rows' own counts.
    void theUnreadTotalsFollowTheRows() {
        auto client = liveClient();
        QVERIFY(client);
        ChatListStore &store = *client->store;
        // Adds up the rows and compares the sums with the kept totals. It prints both on a
        // mismatch, as QVERIFY alone would only show the name of the step.
        const auto agrees = [&store](const char *step) {
            std::int64_t unread = 0;
            std::int64_t mentions = 0;
            for (const ChatListItem &row : store.items()) {
                unread += row.unreadCount();
                mentions += row.mentionCount();
            }
            if (store.totalUnread() != unread || store.totalMentions() != mentions) {
                qWarning("%s: totals %lld/%lld, rows %lld/%lld", step,
                         qlonglong(store.totalUnread()), qlonglong(store.totalMentions()),
                         qlonglong(unread), qlonglong(mentions));
                return false;
            }
            return true;
        };
        QVERIFY(agrees("loaded"));
        m_server->chats.postMessage(group, bob, u"первое"_s, true);
        m_server->chats.postMessage(group, bob, u"второе"_s);
        const QString direct = m_server->chats.ensureDirect(m_server->workspace, ann, bob);
        m_server->chats.postMessage(direct, bob, u"привет"_s, true);
        // The message in the direct chat was posted last, so its row is the one to wait for.
        QVERIFY(runUntil([&] {
            const auto row = store.byId(direct);
            return row && row->unreadCount() == 1;
        }));
        QVERIFY(client->settle());
        // Two messages in the group and one in the direct chat make three. Two of the three were
        // posted with a mention.
        QCOMPARE(store.totalUnread(), 3);
        QCOMPARE(store.totalMentions(), 2);
        QVERIFY(agrees("after messages"));
        const auto read = store.byId(group);
        QVERIFY(read);
        // Marks the group read up to its newest message, with both counts at zero. Its two
        // messages leave the total and the one in the direct chat remains.
        store.applyReadState({group, read->lastSequence().value_or(0), 0, 0});
        QVERIFY(agrees("after reading"));
        QCOMPARE(store.totalUnread(), 1);
        // The removed chat still has an unread message with a mention, so the totals have to go
        // down along with the row.
        m_server->chats.removeFromChat(direct, ann);
        QVERIFY(runUntil([&] { return !store.contains(direct); }));
        QVERIFY(agrees("after a removal"));
        // The read above was made only in the store, so the server may still count the group as
        // unread. The check is that the totals match the rows, not that they have a certain value.
        awaitTask(store.load());
        QVERIFY(agrees("after a reload"));
        store.clear();
        QCOMPARE(store.totalUnread(), 0);
        QCOMPARE(store.totalMentions(), 0);
    }

    // A chat read here keeps its read position against rows the server built
    // before it took the read (an upsert, a reload): no badge comes back for
    // messages already read; a newer message still shows one.
    void theLocalReadWinsOverAStaleRow() {
        auto client = liveClient();
        QVERIFY(client);
        ChatListStore &store = *client->store;
        m_server->chats.postMessage(group, bob, u"первое"_s, true);
        QVERIFY(runUntil([&] {
            const auto row = store.byId(group);
            return row && row->unreadCount() == 1;
        }));
        QVERIFY(client->settle());
        const std::int64_t newest = store.byId(group)->lastSequence().value_or(0);
        // Applied to the store alone: the server is not told and goes on building rows with one
        // unread message.
        store.applyReadState({group, newest, 0, 0});
        QCOMPARE(store.totalUnread(), 0);

        // The row in this frame comes from the server, which still counts the message as unread.
        // The frame has no sequence, so it is applied, and its counts must not replace the local
        // ones.
        QVERIFY(client->deliver({frameOf({.title = u"Группа"_s})}));
        QVERIFY(client->settle());
        auto row = store.byId(group);
        QCOMPARE(row->unreadCount(), 0);
        QCOMPARE(row->mentionCount(), 0);
        QCOMPARE(row->lastReadSequence(), std::optional<std::int64_t>(newest));
        // A reload brings the same outdated row by another path, a list page, and the read
        // position has to hold there too.
        awaitTask(store.load());
        row = store.byId(group);
        QCOMPARE(row->unreadCount(), 0);
        QCOMPARE(row->lastReadSequence(), std::optional<std::int64_t>(newest));
        QCOMPARE(store.totalUnread(), 0);

        m_server->chats.postMessage(group, bob, u"второе"_s);
        QVERIFY(runUntil([&] {
            const auto next = store.byId(group);
            // An empty optional compares as less than any number, so a row without a sequence does
            // not end the wait.
            return next && next->lastSequence() > newest;
        }));
        // Only more than zero is asked for. How many are counted depends on the server, which does
        // not know that the first message was read.
        QVERIFY(store.byId(group)->unreadCount() > 0);
        QCOMPARE(store.byId(group)->lastReadSequence(), std::optional<std::int64_t>(newest));
    }

    // "pinned" holds a text where a boolean is needed, so the row can't be read. The event is
    // dropped whole and the position stays at 10.
    void aTypeErrorDropsOnlyThatEvent() {
        auto client = liveClient();
        QVERIFY(client);
        Json bad = frameOf({.sequence = 11, .title = u"x"_s});
        bad["data"]["item"]["pinned"] = "yes";
        QVERIFY(client->deliver({bad}));
        QCOMPARE(client->store->accountSequence(), std::optional<std::int64_t>(10));
        // Sequence 11 is sent again with a good row and is applied directly. Had the bad event
        // moved the position to 11, this one would be dropped as old.
        QVERIFY(client->deliver({frameOf({.sequence = 11, .title = u"y"_s})}));
        QCOMPARE(titleOfGroup(*client), u"y"_s);
    }
};

QTEST_GUILESS_MAIN(TestChatListSync)
#include "test_chat_list_sync.moc"
