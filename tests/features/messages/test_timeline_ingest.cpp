// Realtime ingest and gap recovery of the timeline store against the
// messages fake: sequence order, duplicates, events during a load, recovery
// pages that jump or demand a reset, a refused cursor, and the connection
// losing and regaining ready.

#include "features/notifications/app_in_front.h"
#include "features/notifications/sound_output.h"
#include "features/notifications/sound_settings.h"
#include "features/updates/diagnostics_log.h"
#include "support/manual_clock.h"
#include "timeline_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

using Access = TimelineStoreTestAccess;

Json reactionFrame(const QString &id, std::int64_t sequence, const QString &messageId, int count) {
    return Json{
        {"id", toStd(id)},
        {"type", "reaction.updated"},
        {"version", 1},
        {"sequence", sequence},
        {"scope", {{"type", "chat"}, {"id", toStd(rigChat)}}},
        {"data", {{"messageId", toStd(messageId)}, {"reactions", {{"counts", {{"👍", count}}}}}}}};
}

class CountingOutput final : public SoundOutput {
public:
    QCoro::Task<void> play(MessageSound sound, Admitted admitted) override {
        if (admitted())
            played.push_back(sound);
        co_return;
    }
    QCoro::Task<void> dispose() override { co_return; }
    std::vector<MessageSound> played;
};

} // namespace

class TestTimelineIngest : public QObject {
    Q_OBJECT

    // A store at position 10 whose events 11 to 13 are reactions on its
    // newest message, known to the fake but not yet delivered.
    QString atTen(TimelineRig &rig) {
        const QString newest = rig.post(10).last();
        awaitTask(rig.makeStore().load());
        for (int i = 0; i < 3; ++i)
            rig.messages->react(rigChat, newest, i % 2 ? rig.me : rig.bob,
                                i == 2 ? u"🎉"_s : u"👍"_s);
        return newest;
    }

private Q_SLOTS:
    void eventsOutOfOrderApplyOnceInSequence() {
        TimelineRig rig;
        const QString newest = atTen(rig);
        QCOMPARE(rig.position(), std::optional<std::int64_t>(10));
        rig.injectSequence(11);
        QCOMPARE(rig.position(), std::optional<std::int64_t>(11));
        rig.injectSequence(13); // a gap: buffered, recovery starts
        QVERIFY(Access::recovering(*rig.store));
        rig.injectSequence(12); // during the recovery: buffered too
        QCOMPARE(Access::buffered(*rig.store), std::size_t(2));
        QVERIFY(runUntil([&] { return !Access::recovering(*rig.store); }));
        QCOMPARE(rig.position(), std::optional<std::int64_t>(13));
        QCOMPARE(Access::buffered(*rig.store), std::size_t(0));
        QCOMPARE(Access::reactionRevisions(*rig.store, newest), 3);
        QCOMPARE(rig.syncRequests(), 1);
        QCOMPARE(rig.store->messageById(newest)->reactions->countOf(u"🎉"_s), 1);
    }

    void duplicatesAndStaleSequencesPassOver() {
        TimelineRig rig;
        const QString newest = atTen(rig);
        rig.injectSequence(11);
        rig.injectSequence(11);
        rig.inject(reactionFrame(u"other-id"_s, 11, newest, 7)); // new id, old sequence
        QCOMPARE(Access::reactionRevisions(*rig.store, newest), 1);
        QCOMPARE(rig.store->messageById(newest)->reactions->countOf(u"👍"_s), 1);
        // An event of another chat or without a sequence leaves no trace.
        Json foreign = rig.frameOf(12);
        foreign["scope"]["id"] = "c-other";
        rig.inject(foreign);
        Json bare = rig.frameOf(12);
        bare.erase("sequence");
        rig.inject(bare);
        QCOMPARE(rig.position(), std::optional<std::int64_t>(11));
        QCOMPARE(rig.syncRequests(), 0);
    }

    void eventsDuringALoadWaitForIt() {
        TimelineRig rig;
        const QStringList posted = rig.post(10);
        auto &store = rig.makeStore();
        auto loading = store.load();
        // Event 10 is in the page to come, 11 is news the page does not hold.
        rig.injectSequence(10);
        Json next = rig.frameOf(10);
        next["id"] = "evt-live";
        next["sequence"] = 11;
        next["data"]["message"]["id"] = "m-live";
        next["data"]["message"]["sequence"] = 11;
        rig.inject(next);
        QCOMPARE(Access::buffered(store), std::size_t(2));
        QVERIFY(store.messages().empty());
        awaitTask(std::move(loading));
        QCOMPARE(rig.position(), std::optional<std::int64_t>(11));
        QCOMPARE(store.messages().back().id, u"m-live"_s);
        QCOMPARE(int(store.messages().size()), 11);
        QCOMPARE(rig.syncRequests(), 0);
    }

    void unknownTargetsOnlyAdvanceThePosition() {
        TimelineRig rig;
        atTen(rig);
        // An update of a message outside the window, a reaction and thread
        // events for unknown messages, a thread event whose root id is no text.
        Json updated = rig.frameOf(10);
        updated["id"] = "u1";
        updated["sequence"] = 11;
        updated["type"] = "message.updated";
        updated["data"]["message"]["id"] = "not-loaded";
        rig.inject(updated);
        rig.inject(reactionFrame(u"r1"_s, 12, u"not-loaded"_s, 2));
        const Json thread = {{"id", "t1"}, {"title", "T"}, {"replyCount", 1}};
        rig.inject(Json{{"id", "t1"},
                        {"type", "thread.summary.updated"},
                        {"version", 1},
                        {"sequence", 13},
                        {"scope", {{"type", "chat"}, {"id", toStd(rigChat)}}},
                        {"data", {{"rootMessageId", 42}, {"thread", thread}}}});
        rig.inject(Json{{"id", "t2"},
                        {"type", "thread.created"},
                        {"version", 1},
                        {"sequence", 14},
                        {"scope", {{"type", "chat"}, {"id", toStd(rigChat)}}},
                        {"data", {{"thread", {{"id", "t1"}, {"rootMessageId", "nope"}}}}}});
        QCOMPARE(rig.position(), std::optional<std::int64_t>(14));
        QVERIFY(!rig.store->holds(u"not-loaded"_s));
        QCOMPARE(int(rig.store->messages().size()), 10);
        for (const Message &message : rig.store->messages())
            QVERIFY(!message.thread);
    }

    void aJumpingRecoveryPageReloads() {
        TimelineRig rig;
        atTen(rig);
        rig.backend.route(
            "GET", u"/v1/chats/{chat}/sync"_s,
            FakeResponse::json(200, Json{{"resetRequired", false},
                                         {"events", {rig.frameOf(12), rig.frameOf(13)}},
                                         {"nextCursor", "e13"},
                                         {"sequence", 13},
                                         {"hasMore", false}}));
        const int loads = rig.historyRequests();
        rig.injectSequence(13);
        QVERIFY(runUntil([&] { return rig.historyRequests() >= loads + 1; }));
        QVERIFY(runUntil([&] { return rig.position() == 13 && !Access::recovering(*rig.store); }));
        QCOMPARE(Access::buffered(*rig.store), std::size_t(0));
    }

    void aRefusedCursorDropsTheBufferAndReloads() {
        TimelineRig rig;
        atTen(rig);
        rig.backend.route("GET", u"/v1/chats/{chat}/sync"_s,
                          FakeResponse::error(400, u"invalid_cursor"_s));
        const int loads = rig.historyRequests();
        rig.injectSequence(12);
        QVERIFY(runUntil([&] { return rig.historyRequests() >= loads + 1; }));
        QVERIFY(runUntil([&] { return rig.position() == 13 && !Access::recovering(*rig.store); }));
        QCOMPARE(Access::buffered(*rig.store), std::size_t(0));
        QCOMPARE(rig.syncRequests(), 1);
    }

    // A sync walk ends on a cursor it already followed, on a page that does
    // not move the chat on and at its page bound, and records why; a sound
    // walk of several pages ends without a record. The fake gives up after
    // 40 pages, so a walk without these ends shows as too many requests.
    void misbehavingSyncPagesEndTheRecovery_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("reason");
        QTest::newRow("next cursors alternating") << u"alternate"_s << 3 << u"repeated_cursor"_s;
        QTest::newRow("a page handing back its own cursor")
            << u"self"_s << 2 << u"repeated_cursor"_s;
        QTest::newRow("the same event under new cursors") << u"same"_s << 2 << u"no_progress"_s;
        QTest::newRow("no events, more to come") << u"empty"_s << 2 << u"no_progress"_s;
        QTest::newRow("new events for ever") << u"endless"_s << 5 << u"page_limit"_s;
        QTest::newRow("a sound walk of four pages") << u"sound"_s << 4 << QString();
    }
    void misbehavingSyncPagesEndTheRecovery() {
        QFETCH(QString, server);
        QFETCH(int, requests);
        QFETCH(QString, reason);
        DiagnosticsLog log;
        TimelineRig rig;
        rig.recoveryPaging =
            PagingLimits{.maxPages = 5, .eagerPages = 2, .backoffBase = 1ms, .backoffCeiling = 4ms};
        const QString newest = atTen(rig);
        auto asked = std::make_shared<int>(0);
        // The page at "xN" carries the reaction event of sequence 11 + N.
        rig.backend.route("GET", u"/v1/chats/{chat}/sync"_s,
                          [server, newest, asked](const RecordedRequest &request) {
                              const QString at = request.query.queryItemValue(u"cursor"_s);
                              const int n = at.startsWith(u'x') ? at.mid(1).toInt() : 0;
                              std::int64_t sequence = 11 + n;
                              QString next = u"x%1"_s.arg(n + 1);
                              bool more = ++*asked < 40;
                              if (server == u"alternate"_s && n == 2)
                                  next = u"x1"_s;
                              else if (server == u"self"_s && n > 0)
                                  next = at;
                              else if (server == u"same"_s)
                                  sequence = 11;
                              else if (server == u"sound"_s && n == 3)
                                  more = false;
                              Json events = Json::array();
                              if (server != u"empty"_s || n == 0)
                                  events.push_back(
                                      reactionFrame(u"r%1"_s.arg(sequence), sequence, newest, 1));
                              else
                                  sequence = 11;
                              return FakeResponse::json(200, Json{{"resetRequired", false},
                                                                  {"events", events},
                                                                  {"nextCursor", toStd(next)},
                                                                  {"sequence", sequence},
                                                                  {"hasMore", more}});
                          });
        rig.inject(reactionFrame(u"live"_s, 13, newest, 1)); // a gap: the walk starts
        QVERIFY(runUntil([&] { return !Access::recovering(*rig.store); }, 10s));
        QTest::qWait(20);
        QCOMPARE(rig.syncRequests(), requests);
        QVERIFY(!Access::recovering(*rig.store));
        QCOMPARE(rig.store->phase(), TimelinePhase::ready);
        QVERIFY(*rig.position() >= 11);
        QStringList cuts;
        QVERIFY(runUntil([&] {
            cuts = log.events().filter(u"timeline.recovery_cut"_s);
            return reason.isEmpty() || !cuts.isEmpty();
        }));
        QCOMPARE(cuts.size(), reason.isEmpty() ? 0 : 1);
        if (!reason.isEmpty())
            QVERIFY2(cuts.first().contains(reason), qPrintable(cuts.first()));
    }

    void resetRequiredKeepsOnlyUnsentMessages() {
        TimelineRig rig;
        atTen(rig);
        auto &store = *rig.store;
        const Message unsent =
            Message::pendingCanonical(rigChat, systemClock()(), u"mine-1"_s, std::nullopt,
                                      std::nullopt, rig.me, {.text = u"unsent"_s});
        Access::show(store, unsent);
        Access::pin(store, PinnedMessage{u"gone"_s, 3, u"p"_s});
        QVERIFY(runUntil([&] { return awaitTask(rig.cache->read(rigChat)).has_value(); }));
        // The server pruned history: after the reset only two messages exist.
        rig.messages->requireReset(rigChat);
        rig.injectSequence(13);
        QVERIFY(runUntil([&] { return !Access::recovering(store) && rig.position() == 13; }));
        QVERIFY(store.holds(u"mine-1"_s));
        QCOMPARE(int(store.messages().size()), 11);
        QVERIFY(runUntil([&] { return store.pins().empty(); }));
        QVERIFY(runUntil([&] {
            const auto window = awaitTask(rig.cache->read(rigChat));
            return window && window->sequence == 13;
        }));
    }

    void losingAndRegainingReady() {
        TimelineRig rig;
        QVERIFY(rig.connectSocket());
        rig.post(3);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // Live: Bob's message arrives over the socket.
        rig.post(1, u"live"_s);
        QVERIFY(runUntil([&] { return store.messages().size() == 4; }));
        QCOMPARE(rig.position(), std::optional<std::int64_t>(4));
        // A gap held in the buffer is dropped when the connection goes.
        Json ahead = rig.frameOf(4);
        ahead["id"] = "ahead";
        ahead["sequence"] = 9;
        rig.backend.route("GET", u"/v1/chats/{chat}/sync"_s, FakeResponse::neverAnswer());
        rig.inject(ahead);
        QCOMPARE(Access::buffered(store), std::size_t(1));
        const int loads = rig.historyRequests();
        rig.backend.abortSockets();
        QVERIFY(runUntil([&] { return rig.realtime->status() != RealtimeStatus::ready; }));
        QCOMPARE(Access::buffered(store), std::size_t(0));
        // Missed while away, then the newest page on return.
        rig.post(2, u"missed"_s);
        QVERIFY(runUntil([&] { return rig.realtime->status() == RealtimeStatus::ready; }));
        QVERIFY(runUntil([&] { return rig.historyRequests() >= loads + 1; }));
        QVERIFY(runUntil([&] { return store.messages().size() == 6; }));
        QCOMPARE(rig.position(), std::optional<std::int64_t>(6));
    }

    // The page loaded on becoming ready can come before the server takes the
    // chat's subscription; what is published in between reaches no socket.
    void eventsBeforeTheSubscriptionIsTakenAreNotLost() {
        TimelineRig rig;
        rig.post(3);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        rig.realtime->start();
        QVERIFY(runUntil([&] { return rig.realtime->status() == RealtimeStatus::ready; }));
        QVERIFY(runUntil([&] { return rig.historyRequests() == 2; }));
        QTest::qWait(20);
        rig.post(1, u"unheard"_s);
        rig.realtime->subscribeToChat(rigChat);
        QVERIFY(runUntil([&] { return rig.realtime->subscribedChats().contains(rigChat); }));
        QVERIFY(runUntil([&] { return store.messages().size() == 4; }, std::chrono::seconds(3)));
        QCOMPARE(rig.position(), std::optional<std::int64_t>(4));
        // Live after that.
        rig.post(1, u"live"_s);
        QVERIFY(runUntil([&] { return store.messages().size() == 5; }));
    }

    void aPinRemovedDuringAPinsLoadStaysRemoved() {
        TimelineRig rig;
        const QString first = rig.post(3).first();
        rig.messages->pinMessage(rigChat, first, rig.bob);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        QCOMPARE(rig.position(), std::optional<std::int64_t>(4));
        auto pins = store.loadPins();
        rig.inject(Json{{"id", "unpin-1"},
                        {"type", "message.unpinned"},
                        {"version", 1},
                        {"sequence", 5},
                        {"scope", {{"type", "chat"}, {"id", toStd(rigChat)}}},
                        {"data", {{"messageId", toStd(first)}}}});
        awaitTask(std::move(pins));
        QVERIFY(store.pins().empty());
        awaitTask(store.loadPins());
        QCOMPARE(int(store.pins().size()), 1); // the fake still has it: a fresh load shows it
    }

    void onlyLiveArrivalsOfOthersSound() {
        TimelineRig rig;
        ManualClock clock;
        AppInFront inFront;
        SoundSettings settings{[] { return QString(); }, {}};
        auto output = std::make_shared<CountingOutput>();
        MessageSounds sounds(&settings, output, &inFront, clock.clock());
        rig.sounds = &sounds;
        atTen(rig);
        const auto frame = [&](const char *id, std::int64_t sequence, const QString &sender,
                               bool deleted) {
            Json next = rig.frameOf(10);
            next["id"] = id;
            next["sequence"] = sequence;
            next["data"]["message"]["id"] = std::string("m-") + id;
            next["data"]["message"]["sequence"] = sequence;
            next["data"]["message"]["senderId"] = toStd(sender);
            if (deleted)
                next["data"]["message"]["deletedAt"] = "2026-01-01T10:00:00Z";
            return next;
        };
        const auto heard = [&](std::size_t count) {
            clock.advance(std::chrono::seconds(1));
            return runUntil([&] { return output->played.size() == count; }, 300ms) ||
                   output->played.size() == count;
        };
        // Events 11 to 13 of the fake are reactions: move past them first.
        for (int s = 11; s <= 13; ++s)
            rig.injectSequence(s);
        rig.inject(frame("own", 14, rig.me, false));
        rig.inject(frame("gone", 15, rig.bob, true));
        QVERIFY(heard(0));
        rig.inject(frame("live", 16, rig.bob, false));
        QVERIFY(heard(1));
        // Applied by a recovery: silent.
        const QString late = rig.post(1, u"late"_s).first();
        Q_UNUSED(late)
        rig.backend.route(
            "GET", u"/v1/chats/{chat}/sync"_s,
            FakeResponse::json(200, Json{{"resetRequired", false},
                                         {"events", {frame("sync", 17, rig.bob, false)}},
                                         {"nextCursor", "e17"},
                                         {"sequence", 17},
                                         {"hasMore", false}}));
        rig.inject(frame("after", 18, rig.bob, false));
        QVERIFY(runUntil([&] { return rig.position() == 18; }));
        QVERIFY(heard(2)); // the buffered live one, not the synced one
        rig.closeStore();
    }

    // At the newest end, live messages push the oldest out of memory past
    // the window; scrolling back brings them back from the server, and a
    // reader scrolled back keeps every row while more arrive.
    void theWindowLetsTheOldestGoAndBringsThemBack() {
        TimelineRig rig;
        rig.windowLimit = 8;
        const QStringList first = rig.post(5);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        QVERIFY(!store.hasOlder());
        const QStringList live = rig.post(6, u"live"_s);
        for (int sequence = 6; sequence <= 11; ++sequence)
            rig.injectSequence(sequence);
        QVERIFY(runUntil([&] { return store.messages().size() == 8; }));
        QCOMPARE(rig.ids(), first.mid(3) + live);
        QVERIFY(store.hasOlder());
        const int historyBefore = rig.historyRequests();
        store.setFollowsNewest(false);
        awaitTask(store.loadOlder());
        QCOMPARE(rig.historyRequests(), historyBefore + 1);
        const auto last = rig.backend.requestsTo("GET", u"/v1/chats/c1/messages"_s).last();
        QCOMPARE(last.query.queryItemValue(u"around"_s), first[3]);
        QCOMPARE(rig.ids(), first + live);
        QVERIFY(!store.hasOlder());
        const QStringList more = rig.post(3, u"more"_s);
        for (int sequence = 12; sequence <= 14; ++sequence)
            rig.injectSequence(sequence);
        QVERIFY(rig.settle());
        QTest::qWait(40);
        QCOMPARE(rig.ids(), first + live + more);
        // Back at the newest end the window closes again, and the page
        // around the oldest kept message is the next older one.
        store.setFollowsNewest(true);
        QVERIFY(runUntil([&] { return store.messages().size() == 8; }));
        QCOMPARE(rig.ids(), (first + live + more).mid(6));
        QVERIFY(store.hasOlder());
        store.setFollowsNewest(false);
        awaitTask(store.loadOlder());
        QCOMPARE(rig.ids(), first + live + more);
    }

    // Bounded while paging back, the window holds its limit wherever the
    // person reads: at the newest end the oldest leave, paging back the
    // newest leave, and each side comes back from the server in its place.
    void theWindowLetsTheFarSideGoAndBringsItBack() {
        TimelineRig rig;
        rig.windowLimit = 8;
        rig.boundedPagingBack = true;
        const QStringList first = rig.post(5);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        QVERIFY(!store.hasOlder());
        const QStringList live = rig.post(6, u"live"_s);
        for (int sequence = 6; sequence <= 11; ++sequence)
            rig.injectSequence(sequence);
        QVERIFY(runUntil([&] { return store.messages().size() == 8; }));
        QCOMPARE(rig.ids(), first.mid(3) + live);
        QVERIFY(store.hasOlder());
        QVERIFY(!store.hasNewer());
        const auto lastAround = [&rig] {
            return rig.backend.requestsTo("GET", u"/v1/chats/c1/messages"_s)
                .last()
                .query.queryItemValue(u"around"_s);
        };
        const int historyBefore = rig.historyRequests();
        store.setFollowsNewest(false);
        awaitTask(store.loadOlder());
        QCOMPARE(rig.historyRequests(), historyBefore + 1);
        QCOMPARE(lastAround(), first[3]);
        QCOMPARE(rig.ids(), (first + live).mid(0, 8));
        QVERIFY(!store.hasOlder());
        QVERIFY(store.hasNewer());
        // What arrives past the messages let go waits for them on the server
        // instead of standing next to the old ones.
        const QStringList more = rig.post(3, u"more"_s);
        for (int sequence = 12; sequence <= 14; ++sequence)
            rig.injectSequence(sequence);
        QVERIFY(rig.settle());
        QTest::qWait(40);
        QCOMPARE(rig.ids(), (first + live).mid(0, 8));
        // Scrolling down asks the page around the newest kept message.
        const QStringList all = first + live + more;
        awaitTask(store.loadNewer());
        QCOMPARE(lastAround(), live[2]);
        QVERIFY(!store.hasNewer());
        QCOMPARE(rig.ids(), all.mid(all.size() - 8));
        QVERIFY(store.hasOlder());
        store.setFollowsNewest(true);
        QVERIFY(rig.settle());
        QCOMPARE(rig.ids(), all.mid(all.size() - 8));
        store.setFollowsNewest(false);
        awaitTask(store.loadOlder());
        QCOMPARE(rig.ids(), all.mid(0, 8));
    }

    void pageFailuresOnEitherSide_data() {
        QTest::addColumn<bool>("newer");
        QTest::addColumn<int>("status");
        QTest::newRow("older page refused") << false << 500;
        QTest::newRow("older page, session ended") << false << 401;
        QTest::newRow("newer page refused") << true << 500;
        QTest::newRow("newer page, session ended") << true << 401;
    }

    // A page that fails ends alike on either side of the window: the window
    // keeps what it holds and is no longer loading; a refusal is told and
    // the same page comes on the next ask; an ended session is passed on.
    void pageFailuresOnEitherSide() {
        QFETCH(bool, newer);
        QFETCH(int, status);
        TimelineRig rig;
        rig.windowLimit = 8;
        rig.boundedPagingBack = true;
        rig.post(120);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        QVERIFY(rig.settle());
        store.setFollowsNewest(false);
        if (newer) {
            awaitTask(store.loadOlder());
            QVERIFY(store.hasNewer());
        }
        QVERIFY(newer || store.hasOlder());
        const QStringList held = rig.ids();
        int asked = 0;
        rig.backend.intercept = [&](const RecordedRequest &request) -> std::optional<FakeResponse> {
            if (!request.path.endsWith(u"/messages"_s))
                return std::nullopt;
            ++asked;
            return FakeResponse::error(status, status == 401 ? u"unauthorized"_s : u"internal"_s);
        };
        const int endedBefore = rig.sessionInvalid;
        awaitTask(newer ? store.loadNewer() : store.loadOlder());
        rig.backend.intercept = nullptr;
        QCOMPARE(asked, 1);
        QCOMPARE(rig.ids(), held);
        QVERIFY(!store.loadingOlder());
        QVERIFY(!store.loadingNewer());
        if (status == 401) {
            QCOMPARE(rig.sessionInvalid, endedBefore + 1);
            return;
        }
        QCOMPARE(rig.sessionInvalid, endedBefore);
        QVERIFY(store.error().has_value());
        awaitTask(newer ? store.loadNewer() : store.loadOlder());
        QVERIFY(rig.ids() != held);
        QVERIFY(newer ? rig.ids().last() != held.last() : rig.ids().first() != held.first());
    }

    // Paging a long chat all the way back and down again, page by page, with
    // live messages arriving all the while: at every step the window is one
    // run of the chat's messages, each once, never more than its limit; at
    // the end it holds the newest, the ones that arrived meanwhile included,
    // and the account's cache kept the newest window throughout.
    void pagingBackAndDownKeepsOneRunOfTheChat() {
        TimelineRig rig;
        rig.windowLimit = 60;
        rig.boundedPagingBack = true;
        rig.openCache();
        QStringList all = rig.post(200);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        const auto checkRun = [&](const char *where) {
            const QStringList ids = rig.ids();
            const qsizetype at = all.indexOf(ids.value(0));
            QVERIFY2(at >= 0 && all.mid(at, ids.size()) == ids, where);
            QVERIFY2(ids.size() <= 60, where);
        };
        const auto cachedNewest = [&] {
            auto read = rig.cache->read(rigChat);
            const std::optional<CachedTimeline> cached = awaitTask(std::move(read));
            return cached && !cached->messages.empty() ? cached->messages.back().id : QString();
        };
        QTRY_COMPARE(cachedNewest(), all.last());
        store.setFollowsNewest(false);
        std::int64_t sequence = 200;
        // One live message per page; the reactions on the oldest loaded one
        // make the store write its cache.
        const auto arrive = [&] {
            all << rig.post(1, u"live"_s);
            rig.injectSequence(++sequence);
            rig.messages->react(rigChat, rig.ids().first(), rig.me, u"👍"_s);
            rig.injectSequence(++sequence);
        };
        for (int page = 0; page < 10 && store.hasOlder(); ++page) {
            awaitTask(store.loadOlder());
            checkRun("paging back");
            arrive();
            QVERIFY(rig.settle());
        }
        QVERIFY(!store.hasOlder());
        QCOMPARE(rig.ids().first(), all.first());
        QVERIFY(store.hasNewer());
        QTest::qWait(30);
        QCOMPARE(cachedNewest(), all[199]);
        for (int page = 0; page < 10 && store.hasNewer(); ++page) {
            // One more arrives while the page that closes the gap is on its
            // way, after the server cut it.
            rig.backend.intercept = [&](const RecordedRequest &request) {
                if (request.path.endsWith(u"/messages"_s) &&
                    request.query.queryItemValue(u"cursor"_s).startsWith(u'n'))
                    QTimer::singleShot(0, &store, [&] {
                        all << rig.post(1, u"cut"_s);
                        rig.injectSequence(++sequence);
                    });
                return std::optional<FakeResponse>();
            };
            awaitTask(store.loadNewer());
            rig.backend.intercept = nullptr;
            checkRun("paging down");
            if (store.hasNewer())
                arrive();
            QVERIFY(rig.settle());
        }
        QVERIFY(!store.hasNewer());
        QTRY_COMPARE(rig.ids().last(), all.last());
        checkRun("at the newest end");
        QTRY_COMPARE(cachedNewest(), all.last());
    }

    void anUnsequencedPageTakesTheFirstLiveEvent() {
        TimelineRig rig;
        rig.post(2);
        rig.backend.route("GET", u"/v1/chats/{chat}/messages"_s,
                          FakeResponse::json(200, Json{{"messages", Json::array()}}));
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        QVERIFY(!rig.position());
        rig.injectSequence(2);
        QCOMPARE(rig.position(), std::optional<std::int64_t>(2));
        QCOMPARE(int(store.messages().size()), 1);
    }
};

QTEST_GUILESS_MAIN(TestTimelineIngest)
#include "test_timeline_ingest.moc"
