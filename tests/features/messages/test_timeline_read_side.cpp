// Read marks, delivered reports and the other side's markers of the timeline
// store against the messages fake.

#include "timeline_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

using Access = TimelineStoreTestAccess;

// Reads the sequences from the requests the backend recorded, in the order they came. A report
// that was refused or failed is in the list too, so the tests see attempts and not only successes.
QList<std::int64_t> reported(const TimelineRig &rig, const QString &what) {
    QList<std::int64_t> sequences;
    for (const RecordedRequest &request : rig.backend.requestsTo("POST", u"/v1/chats/c1/"_s + what))
        sequences << Json::parse(request.body.toStdString())["sequence"].get<std::int64_t>();
    return sequences;
}

// A chat event the fake did not make, next in the store's order.
Json receiptFrame(TimelineRig &rig, const QString &type, Json data) {
    // The counter runs on over all tests, so no two frames share an event id and none can be taken
    // for a repeat.
    static int counter = 0;
    // The sequence is the store's position plus one, or 1 when there is none yet, so the event
    // leaves no gap. It is worked out when the frame is built: inject one frame before building
    // the next, or both get the same sequence.
    return Json{{"id", "evt-receipt-" + std::to_string(++counter)},
                {"type", toStd(type)},
                {"version", 1},
                {"sequence", rig.position().value_or(0) + 1},
                {"data", std::move(data)},
                {"scope", {{"type", "chat"}, {"id", toStd(rigChat)}}}};
}

} // namespace

// Each test has its own TimelineRig and judges the store mainly by the requests that reached the
// backend. The short waits before a count are there to let a report that should not be sent show
// itself.
class TestTimelineReadSide : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readPositionsAreCoalesced() {
        TimelineRig rig;
        rig.post(25);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // Not awaited, so the report of 20 is still on its way when 25 and 23 come. They wait for
        // it and only the highest goes out, which makes the reports 20 and 25; 23 is covered by
        // 25.
        auto first = store.markReadUpTo(20);
        awaitTask(store.markReadUpTo(25));
        awaitTask(store.markReadUpTo(23));
        awaitTask(std::move(first));
        QVERIFY(runUntil([&] { return reported(rig, u"read"_s).size() == 2; }));
        QTest::qWait(20);
        QCOMPARE(reported(rig, u"read"_s), (QList<std::int64_t>{20, 25}));
        awaitTask(store.markReadUpTo(24)); // behind what was reported
        QCOMPARE(reported(rig, u"read"_s).size(), 2);
    }

    void anAheadRefusalReportsWhatTheServerHas() {
        TimelineRig rig;
        rig.post(18);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // The chat ends at 18, so the server refuses 20. The store then reports the 18 the server
        // does have; otherwise the messages read would stay unread there.
        awaitTask(store.markReadUpTo(20));
        QVERIFY(runUntil([&] { return reported(rig, u"read"_s).size() == 2; }));
        // Asking for 20 again sends nothing. Without a memory of the refusal each further call
        // would repeat the same pair of requests.
        awaitTask(store.markReadUpTo(20));
        QTest::qWait(20);
        QCOMPARE(reported(rig, u"read"_s), (QList<std::int64_t>{20, 18}));
    }

    void anUnsupportedServerStopsReadReports() {
        TimelineRig rig;
        rig.post(3);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // The new handler replaces the one in place, so it passes other requests on to
        // quietDeliveredReports itself; delivered reports are then still answered as before.
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.path.endsWith(u"/read"_s))
                return FakeResponse::empty(404);
            return TimelineRig::quietDeliveredReports(r);
        };
        awaitTask(store.markReadUpTo(2));
        // 3 is ahead of 2 and would normally be sent. After the 404 the store gives up read
        // reports altogether, so only the first attempt is recorded.
        awaitTask(store.markReadUpTo(3));
        QCOMPARE(reported(rig, u"read"_s).size(), 1);
    }

    void deliveredReports() {
        TimelineRig rig;
        // Without a handler the delivered reports reach the messages fake itself, which is what
        // this test is about.
        rig.backend.intercept = nullptr;
        rig.messages->post(rigChat, rig.me, u"mine"_s);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        QVERIFY(rig.settle());
        // Own newest: nothing to report, nothing asked.
        QCOMPARE(Access::deliveredReported(store), 1);
        QVERIFY(reported(rig, u"delivered"_s).isEmpty());

        // A failed report is not repeated at every change...
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.path.endsWith(u"/delivered"_s))
                return FakeResponse::error(500, u"internal"_s);
            return std::nullopt;
        };
        rig.post(1);
        rig.injectSequence(2);
        QVERIFY(runUntil([&] { return reported(rig, u"delivered"_s).size() == 1; }));
        // The failed report must have ended first. While it is in flight a further report would be
        // held back anyway, and the check below would not show that a failure is not repeated.
        QVERIFY(runUntil([&] { return !Access::reportsInFlight(store); }));
        awaitTask(store.markReadUpTo(1)); // more notifications
        rig.inject(receiptFrame(rig, u"receipt.read"_s, {{"visibility", "group"}}));
        QTest::qWait(30);
        // The one entry is the failed attempt for 2. Neither the read mark nor the receipt event
        // brought a message, so neither is a reason to try again.
        QCOMPARE(reported(rig, u"delivered"_s), (QList<std::int64_t>{2}));

        // ...until a newer message arrives.
        rig.backend.intercept = nullptr;
        rig.post(1);
        rig.injectSequence(rig.messages->chatSequence(rigChat));
        const std::int64_t newest = rig.messages->chatSequence(rigChat);
        // The new message lifts the block. Two attempts in all: the failed one for 2 and the one
        // for the newest, which covers 2 as well because a report names the highest sequence.
        QVERIFY(runUntil([&] { return Access::deliveredReported(store) == newest; }));
        QCOMPARE(reported(rig, u"delivered"_s).size(), 2);
    }

    // The open timeline and the account's background delivery share the
    // cached marker: a sequence one of them reported is not reported again
    // by the other (nor by the chat's next timeline).
    void aSequenceIsReportedOnceForTheChat() {
        TimelineRig rig;
        rig.post(2);
        // Stands for a report made elsewhere. The marker is in the cache before the store is made,
        // and the store has to take it from there in place of reporting 2 itself.
        awaitTask(rig.cache->rememberDelivered(rigChat, 2));
        auto &store = rig.makeStore();
        awaitTask(store.load());
        QVERIFY(rig.settle());
        QTest::qWait(30);
        QVERIFY(reported(rig, u"delivered"_s).isEmpty());
        QCOMPARE(Access::deliveredReported(store), 2);

        rig.post(1);
        rig.injectSequence(3);
        QVERIFY(runUntil([&] { return Access::deliveredReported(store) == 3; }));
        QCOMPARE(reported(rig, u"delivered"_s), (QList<std::int64_t>{3}));
        // The store writes its own report back to the cache. Without that the next timeline of
        // this chat, opened below, would report 3 a second time.
        QCOMPARE(awaitTask(rig.cache->deliveredMarker(rigChat)), std::optional<std::int64_t>(3));

        // The chat opened again: its newest is known delivered.
        auto &again = rig.makeStore();
        awaitTask(again.load());
        QVERIFY(rig.settle());
        QTest::qWait(30);
        QCOMPARE(reported(rig, u"delivered"_s), (QList<std::int64_t>{3}));
    }

    // A message that arrives while a report is on its way brings no further
    // change; it is reported when that report ends, or the sender would never
    // see it delivered.
    void aMessageArrivingDuringAReportIsReportedAfterIt() {
        TimelineRig rig;
        rig.post(1);
        int answered = 0;
        rig.backend.intercept = [&answered](const RecordedRequest &r) {
            auto response = TimelineRig::quietDeliveredReports(r);
            // Only an answer to a delivered report is counted, since the left side is tested
            // first; other requests do not use up the delay. The first such answer takes 150 ms,
            // long enough for a message to arrive meanwhile.
            if (response && answered++ == 0)
                response->delay = std::chrono::milliseconds(150);
            return response;
        };
        auto &store = rig.makeStore();
        awaitTask(store.load());
        QVERIFY(runUntil([&] { return reported(rig, u"delivered"_s).size() == 1; }));
        // Makes sure the case is the intended one: the report of 1 is still unanswered when
        // message 2 comes in.
        QVERIFY(Access::reportsInFlight(store));
        rig.post(1);
        rig.injectSequence(2);
        // Reports go one at a time, so 2 is not sent beside the report of 1. It follows when that
        // one ends, although nothing else changes the store by then.
        QCOMPARE(reported(rig, u"delivered"_s).size(), 1);
        QVERIFY(runUntil([&] { return Access::deliveredReported(store) == 2; }));
        QCOMPARE(reported(rig, u"delivered"_s), (QList<std::int64_t>{1, 2}));
        QTest::qWait(30);
        QCOMPARE(reported(rig, u"delivered"_s).size(), 2);
    }

    // The interface goes (sign-out, shutdown) while a change of the store is
    // still to be told: the queued report is dropped and nothing is sent;
    // a later call fails as a lost connection does.
    void aReportQueuedAfterTheInterfaceWentIsDropped() {
        TimelineRig rig;
        rig.post(2);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        QVERIFY(runUntil([&] { return Access::deliveredReported(store) == 2; }));
        // The first report has to be over entirely, or its end could be mistaken for something the
        // queued notification did.
        QVERIFY(runUntil([&] { return !Access::reportsInFlight(store); }));

        rig.post(1);
        rig.injectSequence(3); // queues the notification that reports it
        // This follows the injection with no wait between. Had the event loop run first, the
        // report of 3 would already be on its way and nothing would be left to drop.
        rig.api.reset();
        QTest::qWait(50);
        QCOMPARE(reported(rig, u"delivered"_s), (QList<std::int64_t>{2}));
        // The marker stays at 2, as 3 was never reported. Message 3 itself is in the timeline all
        // the same: taking in an event does not depend on the interface.
        QCOMPARE(Access::deliveredReported(store), 2);
        QVERIFY(!Access::reportsInFlight(store));
        QCOMPARE(store.messages().size(), std::size_t(3));

        const auto failure =
            awaitFailure<MessagesApiException>(store.receiptSummaryFor(store.messages().back().id));
        QCOMPARE(failure.message(), u"Нет соединения"_s);
    }

    void receiptsOfOwnMessages() {
        TimelineRig rig;
        auto &store = rig.makeStore(false);
        // These messages are never put into the store. receiptOf judges the message it is given by
        // sender, delivery state and sequence against the peer's markers, so the test needs no
        // load.
        Message own = Message::fromJson(Json{
            {"id", "m30"},
            {"chatId", toStd(rigChat)},
            {"senderId", toStd(rig.me)},
            {"createdAt", "2026-01-01T00:00:00Z"},
            {"sequence", 30},
            {"content",
             {{"type", "text"}, {"version", 1}, {"data", {{"text", "hi"}}}, {"fallback", "hi"}}}});
        Message theirs = own;
        theirs.senderId = rig.bob;
        const Message pending = own.copyWith(MessageDelivery::pending);

        QCOMPARE(store.receiptOf(own), MessageReceipt::sent);
        QCOMPARE(store.receiptOf(theirs), MessageReceipt::none);
        QCOMPARE(store.receiptOf(pending), MessageReceipt::none);
        // Delivered up to 30 and read up to 29: message 30 is reached by the first marker and
        // missed by the second by one, so it is delivered but not read.
        Access::adoptPeerReceipt(store, PeerReceipt{30, 29});
        QCOMPARE(store.receiptOf(own), MessageReceipt::delivered);
        // The 0 for delivered takes nothing back, and reading up to 31 covers 30. The two markers
        // move separately, each only forward, which is also why the pair of fives below changes
        // nothing.
        Access::adoptPeerReceipt(store, PeerReceipt{0, 31});
        QCOMPARE(store.receiptOf(own), MessageReceipt::read);
        // Markers never move back.
        Access::adoptPeerReceipt(store, PeerReceipt{5, 5});
        QCOMPARE(store.receiptOf(own), MessageReceipt::read);
    }

    void receiptEvents() {
        TimelineRig rig;
        const QString id = fromStd(rig.messages->post(rigChat, rig.me, u"hi"_s)["id"]);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        const Message own = *store.messageById(id);
        // The revision is compared with this starting value, so changes made by the load do not
        // matter.
        const std::int64_t revision = store.receiptsRevision();

        // Another device of the same user.
        rig.inject(receiptFrame(
            rig, u"receipt.read"_s,
            {{"visibility", "direct"}, {"userId", toStd(rig.me)}, {"lastReadSequence", 1}}));
        QCOMPARE(store.receiptOf(own), MessageReceipt::sent);
        QCOMPARE(store.receiptsRevision(), revision);

        // A group aggregate without a marker still tells the sheet to reload.
        rig.inject(receiptFrame(rig, u"receipt.read"_s, {{"visibility", "group"}}));
        QCOMPARE(store.receiptsRevision(), revision + 1);
        // The event is of the delivered type but carries a read marker. The marker counts whatever
        // the type says, so the message goes straight from sent to read.
        rig.inject(receiptFrame(rig, u"receipt.delivered"_s,
                                {{"visibility", "group"}, {"lastReadSequence", 1}}));
        QCOMPARE(store.receiptsRevision(), revision + 2);
        QCOMPARE(store.receiptOf(own), MessageReceipt::read);
    }

    void aDirectPeerShowsDeliveredThenRead() {
        TimelineRig rig;
        const QString id = fromStd(rig.messages->post(rigChat, rig.me, u"hi"_s)["id"]);
        auto &store = rig.makeStore(false);
        awaitTask(store.load()); // the page says the peer is known
        // One copy is used throughout. Its receipt still changes from sent to delivered to read,
        // because the markers are kept in the store and not in the message; both reach its
        // sequence, 1.
        const Message own = *store.messageById(id);
        QCOMPARE(store.receiptOf(own), MessageReceipt::sent);
        rig.inject(receiptFrame(
            rig, u"receipt.delivered"_s,
            {{"visibility", "direct"}, {"userId", toStd(rig.bob)}, {"lastDeliveredSequence", 1}}));
        QCOMPARE(store.receiptOf(own), MessageReceipt::delivered);
        rig.inject(receiptFrame(
            rig, u"receipt.read"_s,
            {{"visibility", "direct"}, {"userId", toStd(rig.bob)}, {"lastReadSequence", 1}}));
        QCOMPARE(store.receiptOf(own), MessageReceipt::read);
    }

    void aSummaryNeedsASession() {
        TimelineRig rig;
        auto &store = rig.makeStore(false);
        // No token at all, unlike an expired one that a server would refuse. The failure is marked
        // as not retryable, since trying again without a session cannot help.
        rig.token.reset();
        try {
            awaitTask(store.receiptSummaryFor(u"m1"_s));
            // Reached only when the call succeeds. Without it a summary that came back with no
            // session would let the test pass unnoticed.
            QFAIL("no failure");
        } catch (const MessagesApiException &e) {
            QCOMPARE(e.message(), u"Сессия истекла"_s);
            QVERIFY(!e.retryable());
        }
    }
};

QTEST_GUILESS_MAIN(TestTimelineReadSide)
#include "test_timeline_read_side.moc"
