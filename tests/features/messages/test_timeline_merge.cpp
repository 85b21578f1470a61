// The merge rules of the timeline store as one table, the order of
// `messages`, and loading: hydration against the first history page in
// both orders, single-flight loads, older pages and dispose.

#include "features/messages/data/timeline_index.h"
#include "timeline_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// The sender decides which merge rules apply: bareStore() names `me` as the current user, so
// messages from "u-me" count as own and those from "u-peer" do not. The tests over a rig use
// rig.me and rig.bob instead.
const QString me = u"u-me"_s;
const QString peer = u"u-peer"_s;

// Builds the smallest stored message. Without a sequence the key is left out, not set to null, and
// there is no "clientId", "revision", "thread", "reactions" or "sender": a test that depends on
// one of these adds it, so what a case is about stands in the case itself.
Json serverJson(const QString &id, std::optional<std::int64_t> sequence, const QString &sender,
                const QString &text = u"hello"_s) {
    Json json = {
        {"id", toStd(id)},
        {"chatId", toStd(rigChat)},
        {"senderId", toStd(sender)},
        {"createdAt", "2026-01-01T10:00:00Z"},
        {"content", {{"type", "text"}, {"version", 1}, {"data", {{"text", toStd(text)}}}}}};
    if (sequence)
        json["sequence"] = *sequence;
    return json;
}

// The edit changes the JSON before it is parsed, so a case goes through Message::fromJson with its
// extra or replaced keys instead of setting fields on a finished Message. Without an edit the
// plain form is parsed.
Message server(const QString &id, std::optional<std::int64_t> sequence, const QString &sender,
               const std::function<void(Json &)> &edit = {}) {
    Json json = serverJson(id, sequence, sender);
    if (edit)
        edit(json);
    return Message::fromJson(json);
}

// An own row that has only its client id, which is also its row id. Its time lies in January 2027,
// later than the 2026 time of the server copies. The delivery state is set afterwards, so a failed
// row differs from a pending one in nothing else.
Message pendingRow(const QString &id, MessageDelivery delivery = MessageDelivery::pending) {
    Message row = Message::pending(std::nullopt, rigChat, id, fromEpochMillis(1'800'000'000'000),
                                   std::nullopt, std::nullopt, me, u"mine"_s);
    row.delivery = delivery;
    return row;
}

// Content of a deleted message. It takes the place of the whole "content" object, so no text of
// the earlier form is left in the JSON.
Json tombstone() {
    return Json{{"type", "tombstone"}, {"version", 1}, {"data", Json::object()}};
}

} // namespace

// Each test makes its own store, rig or index, so none depends on what another left behind and
// they can run alone. The tests of merging work on a bare store without requests; those of loading
// go through a TimelineRig.
class TestTimelineMerge : public QObject {
    Q_OBJECT

    std::unique_ptr<TimelineStore> bareStore() {
        // A store that knows only its chat and who the user is; the other inputs keep their
        // defaults. Tests over it must put messages in through TimelineStoreTestAccess, as there
        // is nothing set here to load from.
        TimelineStore::Inputs inputs;
        inputs.chatId = rigChat;
        inputs.currentUserId = [] { return me; };
        return std::make_unique<TimelineStore>(std::move(inputs));
    }

    // The ids in timeline order. Comparing the whole list checks the order and also that no
    // message is missing, left over or shown twice.
    static QStringList idsOf(const TimelineStore &store) {
        QStringList ids;
        for (const Message &message : store.messages())
            ids << message.id;
        return ids;
    }

private Q_SLOTS:
    // Each row gives the messages shown first, the batch adopted after them and the full list of
    // ids expected. An empty checkedId skips the look at the content; a checkedId with an empty
    // checkedText means that the message must be deleted.
    void mergeRules_data() {
        QTest::addColumn<std::vector<Message>>("before");
        QTest::addColumn<std::vector<Message>>("incoming");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("checkedId");
        QTest::addColumn<QString>("checkedText");

        // The row "cid-1" goes because an own message carries that client id. The checked text
        // tells the copies apart: the row said "mine", the server's copy says "hello", so the
        // stored content must win along with the id.
        QTest::newRow("own stored copy replaces the pending row of its client id")
            << std::vector<Message>{pendingRow(u"cid-1"_s)}
            << std::vector<Message>{server(u"m1"_s, 5, me,
                                           [](Json &j) { j["clientId"] = "cid-1"; })}
            << QStringList{u"m1"_s} << u"m1"_s << u"hello"_s;
        // Matching must not look at the delivery state. A send marked as failed can still have
        // been stored, and would otherwise stand in the timeline twice.
        QTest::newRow("own stored copy replaces a failed row too")
            << std::vector<Message>{pendingRow(u"cid-1"_s, MessageDelivery::failed)}
            << std::vector<Message>{server(u"m1"_s, 5, me,
                                           [](Json &j) { j["clientId"] = "cid-1"; })}
            << QStringList{u"m1"_s} << QString() << QString();
        // A client id binds only when the current user sent the message. Here the peer's m2 names
        // the own message m1; if the sender were not compared, a peer could make m1 vanish.
        QTest::newRow("a peer's client id naming a visible message hides nothing")
            << std::vector<Message>{server(u"m1"_s, 1, me)}
            << std::vector<Message>{server(u"m2"_s, 2, peer, [](Json &j) { j["clientId"] = "m1"; })}
            << QStringList{u"m1"_s, u"m2"_s} << u"m1"_s << u"hello"_s;
        // The same rule for a row not yet stored. The expected order also shows that a message
        // with a sequence stands before a row without one.
        QTest::newRow("a peer's client id naming an own pending row hides nothing")
            << std::vector<Message>{pendingRow(u"cid-1"_s)}
            << std::vector<Message>{server(u"m2"_s, 2, peer,
                                           [](Json &j) { j["clientId"] = "cid-1"; })}
            << QStringList{u"m2"_s, u"cid-1"_s} << QString() << QString();
        // Even an own client id removes only a local row or an earlier copy of the same send. m1
        // is a peer's stored message whose id merely equals the client id, so both stay.
        QTest::newRow("an own client id naming a stored message removes nothing")
            << std::vector<Message>{server(u"m1"_s, 1, peer)}
            << std::vector<Message>{server(u"m2"_s, 2, me, [](Json &j) { j["clientId"] = "m1"; })}
            << QStringList{u"m1"_s, u"m2"_s} << QString() << QString();
        // Both copies come in one batch into an empty store, so the link from "cid-1" to m1 has to
        // be known by the time m9 is merged. Had it been made only after the batch, both would
        // show.
        QTest::newRow("a second server id of one client id replaces the first")
            << std::vector<Message>{}
            << std::vector<Message>{server(u"m1"_s, 1, me,
                                           [](Json &j) { j["clientId"] = "cid-1"; }),
                                    server(u"m9"_s, 2, me,
                                           [](Json &j) { j["clientId"] = "cid-1"; })}
            << QStringList{u"m9"_s} << QString() << QString();
        // The incoming copy has revision 5 while the tombstone names none, so a comparison of
        // revisions alone would bring the text back. Deletion has to be checked first.
        QTest::newRow("a tombstone is never revived")
            << std::vector<Message>{server(u"m1"_s, 1, peer,
                                           [](Json &j) {
                                               j["content"] = tombstone();
                                               j["deletedAt"] = "2026-01-01T11:00:00Z";
                                           })}
            << std::vector<Message>{server(u"m1"_s, 1, peer, [](Json &j) { j["revision"] = 5; })}
            << QStringList{u"m1"_s} << u"m1"_s << QString();
        // Revision 2 is held and revision 1 arrives late. The text must stay "edited"; "hello"
        // would mean that an old copy undid the edit.
        QTest::newRow("a lower revision is ignored")
            << std::vector<Message>{server(u"m1"_s, 1, peer,
                                           [](Json &j) {
                                               j["revision"] = 2;
                                               j["content"]["data"]["text"] = "edited";
                                           })}
            << std::vector<Message>{server(u"m1"_s, 1, peer, [](Json &j) { j["revision"] = 1; })}
            << QStringList{u"m1"_s} << u"m1"_s << u"edited"_s;
        // Both copies say revision 2 and the text goes from "hello" to "again": only a strictly
        // lower revision is refused.
        QTest::newRow("an equal revision replaces")
            << std::vector<Message>{server(u"m1"_s, 1, peer, [](Json &j) { j["revision"] = 2; })}
            << std::vector<Message>{server(u"m1"_s, 1, peer,
                                           [](Json &j) {
                                               j["revision"] = 2;
                                               j["content"]["data"]["text"] = "again";
                                           })}
            << QStringList{u"m1"_s} << u"m1"_s << u"again"_s;
        // This row has the id m7 from the start, and the server copy carries no client id. The two
        // can meet only by id, and "mine" becomes "hello".
        QTest::newRow("the stored copy of a durable send replaces its row by id")
            << std::vector<Message>{Message::pendingCanonical(
                   rigChat, fromEpochMillis(1'800'000'000'000), u"m7"_s, std::nullopt, std::nullopt,
                   me, {.text = u"mine"_s})}
            << std::vector<Message>{server(u"m7"_s, 3, me)} << QStringList{u"m7"_s} << u"m7"_s
            << u"hello"_s;
    }

    void mergeRules() {
        QFETCH(std::vector<Message>, before);
        QFETCH(std::vector<Message>, incoming);
        QFETCH(QStringList, ids);
        QFETCH(QString, checkedId);
        QFETCH(QString, checkedText);
        auto store = bareStore();
        // The earlier messages are shown one at a time, while the incoming ones are adopted in a
        // single call, so rules between messages of one batch are covered too.
        for (Message &row : before)
            TimelineStoreTestAccess::show(*store, std::move(row));
        TimelineStoreTestAccess::adopt(*store, std::move(incoming));
        QCOMPARE(idsOf(*store), ids);
        if (!checkedId.isEmpty()) {
            const auto message = store->messageById(checkedId);
            QVERIFY(message);
            if (checkedText.isEmpty())
                QVERIFY(message->isDeleted());
            else
                QCOMPARE(message->content.display(), checkedText);
        }
    }

    // A later copy of a message can say less than the one held. A missing key means "not told" and
    // keeps the old value, while an explicit null means "none" and clears it.
    void mergeKeepsWhatTheServerFormLacks() {
        auto store = bareStore();
        const Json thread = {{"id", "t1"}, {"title", "Topic"}, {"replyCount", 3}};
        const Json reactions = {{"counts", {{"👍", 2}}}, {"currentUserReaction", "👍"}};
        TimelineStoreTestAccess::adopt(*store, {server(u"m1"_s, 1, peer, [&](Json &j) {
            j["thread"] = thread;
            j["reactions"] = reactions;
        })});
        // No "thread" key and reactions that do not say what the user chose.
        TimelineStoreTestAccess::adopt(*store, {server(u"m1"_s, 1, peer, [](Json &j) {
            // The count goes from 2 to 3 while the user's own choice is left out. The merge has to
            // take the new counts and keep the old choice, not swap the reactions as a whole.
            j["reactions"] = {{"counts", {{"👍", 3}}}};
        })});
        auto merged = store->messageById(u"m1"_s);
        QVERIFY(merged->thread);
        QCOMPARE(merged->thread->replyCount, 3);
        // The thread must be in `raw` as well as in the parsed field, or a message parsed again
        // from `raw` would have lost it.
        QVERIFY(parseJson(merged->raw)["thread"]["id"] == "t1");
        QCOMPARE(merged->reactions->countOf(u"👍"_s), 3);
        QCOMPARE(merged->reactions->currentUserReaction, std::optional<QString>(u"👍"_s));
        // An explicit null thread ends it.
        TimelineStoreTestAccess::adopt(
            *store, {server(u"m1"_s, 1, peer, [](Json &j) { j["thread"] = nullptr; })});
        // With null in place of a missing key the thread goes. Treating the two alike would fail
        // either here or in the checks above.
        QVERIFY(!store->messageById(u"m1"_s)->thread);
    }

    // Loaded messages hold the chat's id and a sender's texts once, and a
    // sender who changed name or picture shows the new ones from then on
    // while earlier messages keep what they came with.
    void repeatedTextsAreHeldOnceAndRenamesStayApart() {
        auto store = bareStore();
        // Gives an edit that adds the "sender" object. Name and picture are captured by value
        // because the returned function outlives the arguments it was made from.
        const auto withSender = [](const QString &name, const QString &avatar) {
            return [name, avatar](Json &j) {
                j["sender"] = {{"principalId", toStd(peer)},
                               {"displayName", toStd(name)},
                               {"avatarUrl", toStd(avatar)}};
            };
        };
        // m1 and m2 have the same sender texts, m3 changes only the name, m4 only the picture, and
        // m5 has no sender object at all. This way a change of one text is seen apart from a
        // change of the other.
        TimelineStoreTestAccess::adopt(
            *store, {server(u"m1"_s, 1, peer, withSender(u"Пётр"_s, u"https://a/1.png"_s)),
                     server(u"m2"_s, 2, peer, withSender(u"Пётр"_s, u"https://a/1.png"_s)),
                     server(u"m3"_s, 3, peer, withSender(u"Пётр И."_s, u"https://a/1.png"_s)),
                     server(u"m4"_s, 4, peer, withSender(u"Пётр И."_s, u"https://a/2.png"_s)),
                     server(u"m5"_s, 5, peer)});
        // Returns a copy of the message. Copies of a QString share its buffer, so the sharing
        // checks below still speak about the texts the store holds. The id must be in the
        // timeline, as the result is dereferenced unchecked.
        const auto m = [&](const QString &id) { return *store->messageById(id); };
        // isSharedWith asks for the same buffer; a comparison with == would also pass for two
        // equal texts held twice.
        QVERIFY(m(u"m2"_s).sender->displayName.isSharedWith(m(u"m1"_s).sender->displayName));
        QVERIFY(m(u"m2"_s).sender->avatarUrl->isSharedWith(*m(u"m1"_s).sender->avatarUrl));
        QVERIFY(m(u"m2"_s).chatId.isSharedWith(m(u"m1"_s).chatId));
        QVERIFY(m(u"m2"_s).senderId.isSharedWith(m(u"m2"_s).sender->id));
        // m5 brings only a sender id, yet shares it with the sender object of m4: the shared text
        // is found by the id, whether or not a sender object came along.
        QVERIFY(m(u"m5"_s).senderId.isSharedWith(m(u"m4"_s).sender->id));
        QCOMPARE(m(u"m1"_s).sender->displayName, u"Пётр"_s);
        QCOMPARE(m(u"m2"_s).sender->displayName, u"Пётр"_s);
        QCOMPARE(m(u"m3"_s).sender->displayName, u"Пётр И."_s);
        QCOMPARE(*m(u"m3"_s).sender->avatarUrl, u"https://a/1.png"_s);
        QCOMPARE(*m(u"m4"_s).sender->avatarUrl, u"https://a/2.png"_s);
        QVERIFY(!m(u"m5"_s).sender);
        QCOMPARE(m(u"m5"_s).senderId, peer);
        // An update of an earlier message keeps the name it carries.
        TimelineStoreTestAccess::adopt(
            *store, {server(u"m1"_s, 1, peer, withSender(u"Пётр"_s, u"https://a/1.png"_s))});
        QCOMPARE(m(u"m1"_s).sender->displayName, u"Пётр"_s);
        QCOMPARE(idsOf(*store), (QStringList{u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s, u"m5"_s}));
    }

    // One deletion has to reach three places: the message itself, the quote of it in m2 and the
    // reply being written. A place left out would go on showing text that was deleted.
    void deletionRedactsQuotesAndClearsTheReplyTarget() {
        auto store = bareStore();
        TimelineStoreTestAccess::adopt(
            *store, {server(u"m1"_s, 1, peer), server(u"m2"_s, 2, me, [](Json &j) {
                         j["replyTo"] = {{"messageId", "m1"},
                                         {"snapshot", {{"preview", "hello"}, {"senderName", "P"}}}};
                     })});
        TimelineStoreTestAccess::setReplyTarget(*store, *store->messageById(u"m1"_s));
        // The tombstone comes with a reaction count and without "deletedAt". The content type
        // alone has to start the clean-up, and the reactions are dropped even though the server
        // sent some.
        TimelineStoreTestAccess::adopt(*store, {server(u"m1"_s, 1, peer, [](Json &j) {
            j["content"] = tombstone();
            j["reactions"] = {{"counts", {{"👍", 1}}}};
        })});
        QVERIFY(!store->replyTarget());
        // The quote stays as a link to m1 but loses its preview and takes the type "tombstone", so
        // the reply can still show that it answered a message now deleted.
        const auto reply = store->messageById(u"m2"_s)->replyTo;
        QCOMPARE(reply->contentType, std::optional<QString>(u"tombstone"_s));
        QVERIFY(!reply->preview);
        QVERIFY(store->messageById(u"m1"_s)->reactions->isEmpty());
    }

    void equalPositionsKeepTheirOrder() {
        auto store = bareStore();
        // An album made in one millisecond: three unsequenced rows that compare
        // equal, then changes that re-sort the timeline around them.
        const Instant at = fromEpochMillis(1'800'000'000'000);
        // The ids are shown as a3, a1, a2, which is not their alphabetical order. A sort that
        // broke ties by id, or an unstable one, would therefore be noticed.
        for (const QString &id : {u"a3"_s, u"a1"_s, u"a2"_s})
            TimelineStoreTestAccess::show(
                *store, Message::pendingCanonical(rigChat, at, id, std::nullopt, std::nullopt, me,
                                                  {.text = id}));
        // m5 comes before m4 in the batch, so the timeline has to be sorted again and the three
        // equal rows pass through that sort.
        TimelineStoreTestAccess::adopt(*store,
                                       {server(u"m5"_s, 5, peer), server(u"m4"_s, 4, peer)});
        // Showing a1 again with another delivery state replaces it where it stands, between a3 and
        // a2. Taking it out and adding it at the end would give a3, a2, a1.
        TimelineStoreTestAccess::show(
            *store, store->messageById(u"a1"_s)->copyWith(MessageDelivery::failed));
        QCOMPARE(idsOf(*store), (QStringList{u"m4"_s, u"m5"_s, u"a3"_s, u"a1"_s, u"a2"_s}));
        // Now a1 gets sequence 6. It leaves the rows without one and goes behind m5, while a3 and
        // a2 keep their order; 6 is then the highest sequence shown.
        TimelineStoreTestAccess::adopt(*store, {server(u"a1"_s, 6, me)});
        QCOMPARE(idsOf(*store), (QStringList{u"m4"_s, u"m5"_s, u"a1"_s, u"a3"_s, u"a2"_s}));
        QCOMPARE(store->lastVisibleSequence(), 6);
    }

    // A window that held a long history and let most of it go, from either
    // end, holds room for what it keeps, not for all it once held.
    void anIndexThatLetsMostGoGivesItsRoomBack_data() {
        // The two ways of letting go use different calls: dropOldest takes 3700 messages in one
        // step, remove takes the same number singly from the newest end. Each has to give room
        // back by itself.
        QTest::addColumn<bool>("fromTheOldest");
        QTest::newRow("the oldest let go at once") << true;
        QTest::newRow("the newest let go one by one") << false;
    }

    void anIndexThatLetsMostGoGivesItsRoomBack() {
        QFETCH(bool, fromTheOldest);
        TimelineIndex index;
        constexpr int held = 4000;
        constexpr int kept = 300;
        for (int s = 1; s <= held; ++s)
            index.put(server(u"m%1"_s.arg(s), s, peer));
        // Without this the later check would prove little: the index must first have held room for
        // all 4000 before it can be seen to shrink.
        QVERIFY(index.capacity() >= std::size_t(held));
        if (fromTheOldest) {
            index.dropOldest(held - kept);
        } else {
            // Goes from 4000 down to 301, so 1 to 300 stay. Each removal must find its message,
            // also after the index has moved its content into less room.
            for (int s = held; s > kept; --s)
                QVERIFY(index.remove(u"m%1"_s.arg(s)));
        }
        QCOMPARE(index.size(), std::size_t(kept));
        // The bound is 4 * 300 = 1200, far below the 4000 once held. It leaves slack, because an
        // index that shrank to the exact size at each removal would copy its messages again and
        // again.
        QVERIFY2(index.capacity() <= std::size_t(4 * kept),
                 qPrintable(u"room for %1 messages"_s.arg(index.capacity())));
        // What is kept is still found and in order.
        const int first = fromTheOldest ? held - kept + 1 : 1;
        QCOMPARE(index.ordered().front().id, u"m%1"_s.arg(first));
        QCOMPARE(index.ordered().back().id, u"m%1"_s.arg(first + kept - 1));
        QVERIFY(index.find(u"m%1"_s.arg(first + 7)));
        QCOMPARE(*index.find(u"m%1"_s.arg(first + 7))->sequence, first + 7);
        QVERIFY(!index.contains(u"m%1"_s.arg(fromTheOldest ? first - 1 : first + kept)));
        // The index must still be usable after it shrank: the next message, 4001, is newer than
        // all that were kept and has to come last in both cases.
        index.put(server(u"m%1"_s.arg(held + 1), held + 1, peer));
        QCOMPARE(index.ordered().back().id, u"m%1"_s.arg(held + 1));
    }

    void hydrationComesFirstThenTheFirstPageMergesOverIt() {
        TimelineRig rig;
        const QStringList posted = rig.post(60);
        // A cached window of the 10 newest, and one the server never had.
        {
            // A first store is used only to get real messages for the cache. Its load is the one
            // history request counted below, and it must bring at least 10 messages for the window
            // to be cut from its end.
            auto &seed = rig.makeStore(false);
            awaitTask(seed.load());
            std::vector<Message> window(seed.messages().end() - 10, seed.messages().end());
            // Sequence 3 is older than the 50 messages of the first page, so that page says
            // nothing about it. It is appended last, out of order, and the store has to sort it.
            window.push_back(server(u"stale"_s, 3, rig.bob));
            awaitTask(rig.cache->remember(rigChat, window, u"e55"_s, systemClock()(), 55));
        }
        auto &store = rig.makeStore();
        awaitTask(store.hydrate());
        QCOMPARE(store.phase(), TimelinePhase::ready);
        // 10 cached messages and "stale" make 11. The request count is still the seed's 1, so
        // hydration asked the server for nothing, and the position is the 55 kept with the window.
        QCOMPARE(int(store.messages().size()), 11);
        QCOMPARE(rig.historyRequests(), 1);
        QCOMPARE(rig.position(), std::optional<std::int64_t>(55));
        awaitTask(store.load());
        // The page brings 50 messages, 10 of which the window already showed; with "stale" that
        // makes 51. The page is merged over the window and does not replace it, and the position
        // moves from 55 to 60.
        QCOMPARE(int(store.messages().size()), 51);
        QCOMPARE(store.messages().back().id, posted.last());
        // The cached window knows no older cursor: the first page still gives it.
        QVERIFY(store.hasOlder());
        QCOMPARE(rig.position(), std::optional<std::int64_t>(60));
    }

    void aFirstPageThatArrivedFirstWinsOverTheCache() {
        TimelineRig rig;
        rig.post(5);
        awaitTask(rig.cache->remember(rigChat, {server(u"stale"_s, 3, rig.bob)}, u"e3"_s,
                                      systemClock()(), 3));
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // Hydration that comes after the page must do nothing. If it still applied the window,
        // "stale" would appear among the 5 messages and the position would fall from 5 back to 3.
        awaitTask(store.hydrate());
        QCOMPARE(int(store.messages().size()), 5);
        QVERIFY(!store.holds(u"stale"_s));
        QCOMPARE(rig.position(), std::optional<std::int64_t>(5));
        // The page reached the cache: the next open shows it at once.
        QVERIFY(runUntil([&] {
            const auto window = awaitTask(rig.cache->read(rigChat));
            return window && window->messages.size() == 6 && window->sequence == 5;
        }));
    }

    void loadsJoinAndRunOnceMore() {
        TimelineRig rig;
        rig.post(3);
        auto &store = rig.makeStore(false);
        // All four loads are started before any is awaited, so the later three meet a request in
        // flight. They share a single further run, which makes 2 requests in place of 4.
        auto first = store.load();
        auto second = store.load();
        auto third = store.load();
        auto fourth = store.load();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        awaitTask(std::move(third));
        awaitTask(std::move(fourth));
        QVERIFY(runUntil([&] { return rig.historyRequests() == 2; }));
        // The count of 2 is reached before a third request could have shown itself; the wait gives
        // one time to appear.
        QTest::qWait(50);
        QCOMPARE(rig.historyRequests(), 2);
    }

    void olderPagesKeepTheCursorOnReload() {
        TimelineRig rig;
        rig.post(120);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        QVERIFY(store.hasOlder());
        // 120 messages come as 50, 50 and 20, so the second older page reaches the start of the
        // history.
        awaitTask(store.loadOlder());
        awaitTask(store.loadOlder());
        QCOMPARE(int(store.messages().size()), 120);
        QVERIFY(!store.hasOlder());
        // The reloaded first page names an older cursor of its own, since 70 messages lie before
        // it. Taking that cursor would reopen a walk already finished, so the store keeps the end
        // it had reached.
        awaitTask(store.load());
        QVERIFY(!store.hasOlder());
        QCOMPARE(int(store.messages().size()), 120);
        // The oldest message is already in the timeline, so the jump to it succeeds.
        QVERIFY(awaitTask(store.loadAround(store.messages().front().id)));
    }

    // A chat reopened from a cached window longer than a page: the first
    // older pages bring messages the window already shows. They are new to
    // the walk back, which goes on to the first message.
    void olderPagesUnderACachedWindowWalkOnToTheFirstMessage() {
        TimelineRig rig;
        const QStringList posted = rig.post(200);
        {
            // Three pages of 50 put 150 messages in the window, three times what the first page of
            // the next store will bring.
            auto &seed = rig.makeStore(false);
            awaitTask(seed.load());
            awaitTask(seed.loadOlder());
            awaitTask(seed.loadOlder());
            QCOMPARE(int(seed.messages().size()), 150);
            awaitTask(
                rig.cache->remember(rigChat, seed.messages(), u"e200"_s, systemClock()(), 200));
        }
        auto &store = rig.makeStore();
        awaitTask(store.hydrate());
        awaitTask(store.load());
        // The cache keeps a window of its own length, more than the page.
        QVERIFY(store.messages().size() > 50);
        // 200 messages are four pages, so 10 turns are plenty; the limit only keeps a store that
        // never reaches the end from hanging the test.
        for (int page = 0; page < 10 && store.hasOlder(); ++page)
            awaitTask(store.loadOlder());
        QVERIFY(!store.hasOlder());
        // No error may be set: messages known from the cache are not taken for a server repeating
        // itself. What counts as a repeat is what this walk itself has already received.
        QCOMPARE(store.error(), std::optional<QString>());
        QCOMPARE(store.messages().front().id, posted.first());
    }

    // Scrolling back asks older pages for as long as the store says there
    // are some: a server whose older cursors repeat, or whose older pages
    // bring nothing new, or never end, must not keep it asking. The walk
    // ends, and the store says the history is incomplete.
    void olderHistoryThatNeverEnds_data() {
        // The number of requests includes the first page. With "alternate" the cursors are o1, o2
        // and o1 again, seen at the third answer; "endless" takes the first page and the 5 older
        // ones allowed, 6 in all. Only the sound history ends without an error.
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("cut");
        QTest::newRow("the older cursor just used") << u"self"_s << 2 << true;
        QTest::newRow("older cursors alternating") << u"alternate"_s << 3 << true;
        QTest::newRow("the shown messages again") << u"same"_s << 2 << true;
        QTest::newRow("an empty older page") << u"empty"_s << 2 << true;
        QTest::newRow("older pages for ever") << u"endless"_s << 6 << true;
        QTest::newRow("a sound history") << u"sound"_s << 3 << false;
    }
    void olderHistoryThatNeverEnds() {
        QFETCH(QString, server);
        QFETCH(int, requests);
        QFETCH(bool, cut);
        TimelineRig rig;
        QList<Json> posted;
        for (int i = 0; i < 10; ++i)
            posted << rig.messages->post(rigChat, rig.bob, u"text%1"_s.arg(i));
        // The newest first: the first page holds message 9, the page at "oN"
        // message 9 - N.
        rig.backend.route(
            "GET", u"/v1/chats/c1/messages"_s, [server, posted](const RecordedRequest &request) {
                // No cursor means the first page, n = 0; otherwise the number behind the "o" is
                // used, so "o3" gives message 6 and names "o4" as older. The limit of 5 older
                // pages keeps n at 5 or below, inside the 10 messages posted.
                const QString at = request.query.queryItemValue(u"cursor"_s);
                const int n = at.isEmpty() ? 0 : at.mid(1).toInt();
                Json messages = Json::array({posted[9 - n]});
                Json older = toStd(u"o%1"_s.arg(n + 1));
                if (server == u"self"_s && n > 0)
                    older = toStd(at);
                else if (server == u"alternate"_s && n == 2)
                    older = "o1";
                else if (server == u"same"_s)
                    messages = Json::array({posted[9]});
                else if (server == u"empty"_s && n > 0)
                    messages = Json::array();
                else if (server == u"sound"_s && n == 2)
                    older = nullptr;
                return FakeResponse::json(200, {{"messages", messages}, {"olderCursor", older}});
            });
        // Five older pages are enough to tell a limit from a repeat, as the other broken servers
        // are caught after one or two. Delays of 1 to 4 ms keep the walk short.
        rig.olderPaging =
            PagingLimits{.maxPages = 5, .eagerPages = 2, .backoffBase = 1ms, .backoffCeiling = 4ms};
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        // As the conversation does while its top is in view.
        for (int i = 0; i < 30 && store.hasOlder(); ++i)
            awaitTask(store.loadOlder());
        QCOMPARE(rig.historyRequests(), requests);
        QVERIFY(!store.hasOlder());
        QVERIFY(!store.loadingOlder());
        // A walk cut short leaves an error, but the phase stays ready: the messages already loaded
        // are still good to show.
        QCOMPARE(store.error().has_value(), cut);
        QCOMPARE(store.phase(), TimelinePhase::ready);
    }

    void failuresAndDispose() {
        TimelineRig rig;
        rig.post(2);
        auto &store = rig.makeStore(false);
        // A refused token fails the first load, and the session must be reported invalid exactly
        // once.
        rig.token = u"expired"_s;
        awaitTask(store.load());
        QCOMPARE(store.phase(), TimelinePhase::failed);
        QCOMPARE(store.error(), std::optional<QString>(u"Сессия истекла"_s));
        QCOMPARE(rig.sessionInvalid, 1);
        // A valid token again, so that the next load would bring the 2 messages. With the old one
        // it would fail anyway, and the empty timeline below would say nothing about dispose.
        rig.token = rig.auth.issueSession(u"ann@velmorix.local"_s);
        // A history answer after dispose changes nothing and tells nobody.
        auto late = store.load();
        store.dispose();
        // Counted after dispose, so notifications from the failed load are left out and only what
        // the late answer causes could change the number.
        const int heard = rig.notifications;
        awaitTask(std::move(late));
        QTest::qWait(20);
        QVERIFY(store.messages().empty());
        QCOMPARE(rig.notifications, heard);
    }

    void aStoreFreedWithRequestsInFlightIsNeverTouched() {
        TimelineRig rig;
        rig.post(60);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        // Every kind of request in flight at once, then the store goes.
        Json gap = rig.frameOf(60);
        gap["id"] = "gap";
        gap["sequence"] = 70;
        rig.inject(gap);
        auto reload = store.load();
        auto older = store.loadOlder();
        auto around = store.loadAround(u"unknown"_s);
        auto pins = store.loadPins();
        auto sending = store.send(u"bye"_s, store.newClientId(), {}, false);
        // From here on `store` must not be used; only the tasks and the rig outlive it. Each task
        // still has to finish, and the jump and the send give an empty or false result instead of
        // waiting for a store that is gone.
        rig.closeStore();
        awaitTask(std::move(reload));
        awaitTask(std::move(older));
        QVERIFY(!awaitTask(std::move(around)));
        awaitTask(std::move(pins));
        QVERIFY(!awaitTask(std::move(sending)));
        QVERIFY(runUntil([&] { return rig.syncRequests() == 1; }));
        QTest::qWait(50);
    }

    void notificationsAreCoalesced() {
        TimelineRig rig;
        rig.post(3);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        // The load tells its own change first. Unless that is waited for, it would mix with the
        // changes counted below.
        QVERIFY(runUntil([&] { return rig.notifications > 0; }));
        const int before = rig.notifications;
        const Json frame = rig.frameOf(3);
        // The three events get ids of their own and the sequences 4, 5 and 6, directly after the 3
        // posted, so they are neither repeats nor a gap that would start a sync.
        for (int i = 0; i < 3; ++i) {
            Json again = frame;
            again["id"] = "x" + std::to_string(i);
            again["sequence"] = 4 + i;
            rig.inject(again);
        }
        // Nothing is told while the events are being taken in; the notification waits for the
        // event loop, and that is what lets three changes become one.
        QCOMPARE(rig.notifications, before);
        QVERIFY(runUntil([&] { return rig.notifications == before + 1; }));
        QTest::qWait(10);
        QCOMPARE(rig.notifications, before + 1);
    }
};

// Runs the tests with an event loop but no GUI, which the tasks, timers and queued notifications
// need. The .moc file is included below because the class with Q_OBJECT is declared in this source
// file.
QTEST_GUILESS_MAIN(TestTimelineMerge)
#include "test_timeline_merge.moc"
