// Message search as the user types and the context window around one
// message, against the messages fake.

#include "features/messages/data/message_context_store.h"
#include "features/messages/data/message_search_store.h"
#include "timeline_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// Short enough to keep the tests quick; the waits below are multiples of it.
constexpr auto debounce = 40ms;
// Has to name the same chat as rigChat, or the helpers below would find no requests.
const QString searchPath = u"/v1/chats/c1/messages/search"_s;

// The texts that really reached the backend, in order. Requests for further pages use the same
// path and would be listed too. Full decoding lets the result be compared with plain text.
QStringList searched(const TimelineRig &rig) {
    QStringList texts;
    for (const RecordedRequest &request : rig.backend.requestsTo("GET", searchPath))
        texts << request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded);
    return texts;
}

// The store keeps a plain pointer to the API and reads the token through a reference to the rig,
// so the rig must outlive it. The tests declare the rig first for that reason.
std::unique_ptr<MessageSearchStore> searchIn(TimelineRig &rig) {
    return std::make_unique<MessageSearchStore>(
        rig.api.get(), [&rig] { return rig.token; }, MessageSearchQuery{{}, rigChat}, debounce);
}

Json hit(const QString &id, const QString &text) {
    return Json{{"messageId", toStd(id)},
                {"chatId", toStd(rigChat)},
                {"createdAt", "2026-01-01T00:00:00Z"},
                {"contentType", "text"},
                {"snippet", {{"text", toStd(text)}, {"highlights", Json::array()}}}};
}

// A missing cursor reads as an empty string, so the first page of a search does not count as
// paging.
bool isPaging(const RecordedRequest &r) {
    return r.path == searchPath && !r.query.queryItemValue(u"cursor"_s).isEmpty();
}

} // namespace

// Each test builds its own TimelineRig and steers the backend through its intercept hook. A hook
// answers the requests the test is about and hands the rest to quietDeliveredReports. Answers need
// the event loop, so checks made right after a call see the state before the answer arrives.
class TestSearchAndContext : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the texts typed without a pause, the searches that should reach the backend
    // and the phase at the end. Blanks around the text are trimmed before its length is judged,
    // and at least two letters are needed.
    void typing_data() {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<MessageSearchPhase>("phase");
        QTest::newRow("one letter")
            << QStringList{u"h"_s} << QStringList{} << MessageSearchPhase::idle;
        QTest::newRow("one letter between blanks")
            << QStringList{u"  h "_s} << QStringList{} << MessageSearchPhase::idle;
        QTest::newRow("two letters between blanks")
            << QStringList{u" he "_s} << QStringList{u"he"_s} << MessageSearchPhase::ready;
        QTest::newRow("three letters in one pause")
            << QStringList{u"h"_s, u"he"_s, u"hel"_s} << QStringList{u"hel"_s}
            << MessageSearchPhase::ready;
        // Falling back below two letters also cancels the search that was waiting for its pause.
        QTest::newRow("back to one letter")
            << QStringList{u"he"_s, u"h"_s} << QStringList{} << MessageSearchPhase::idle;
    }

    void typing() {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, sent);
        QFETCH(MessageSearchPhase, phase);
        TimelineRig rig;
        // Two messages that match the "he" and "hel" rows alike, hence the two results expected
        // below.
        rig.post(2, u"hello "_s);
        auto search = searchIn(rig);
        for (const QString &text : typed)
            search->ask(text);
        // The phase changes as soon as the text is asked for, before the pause is over and before
        // a request goes out.
        if (!sent.isEmpty())
            QCOMPARE(search->phase(), MessageSearchPhase::searching);
        // In the idle rows the condition below holds at once. This wait of 160 ms gives an
        // unwanted request time to show up.
        QTest::qWait(int(debounce.count()) * 4);
        QVERIFY(runUntil([&] { return search->phase() != MessageSearchPhase::searching; }));
        QCOMPARE(searched(rig), sent);
        QCOMPARE(search->phase(), phase);
        QCOMPARE(search->results().size(), sent.isEmpty() ? 0u : 2u);
    }

    // The text changes while the first answer is on its way, and that answer must not replace the
    // newer one.
    void aStaleAnswerIsDroppedAndTheSameTextAsksNothing() {
        TimelineRig rig;
        // "ab" matches both messages and "abc" only the second, so the number of results tells
        // which answer was kept.
        rig.post(1, u"abx "_s);
        rig.post(1, u"abc "_s);
        auto search = searchIn(rig);
        rig.backend.intercept = [&](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.path == searchPath && r.query.queryItemValue(u"q"_s) == u"ab"_s)
                search->ask(u"abc"_s); // typed on while the first answer travels
            return TimelineRig::quietDeliveredReports(r);
        };
        search->ask(u"ab"_s);
        // Both searches must have gone out, otherwise there would be no late answer to drop.
        QVERIFY(runUntil([&] { return searched(rig).size() == 2; }));
        QVERIFY(runUntil([&] { return search->phase() == MessageSearchPhase::ready; }));
        QCOMPARE(search->results().size(), 1u);

        // Asking for the text already shown must neither notify listeners nor send a request.
        int notified = 0;
        connect(search.get(), &MessageSearchStore::changed, this, [&] { ++notified; });
        search->ask(u"abc"_s);
        QTest::qWait(int(debounce.count()) * 3);
        QCOMPARE(notified, 0);
        QCOMPARE(searched(rig).size(), 2);
    }

    void pagingMergesAndEndsOnAnExpiredCursor() {
        TimelineRig rig;
        // One message more than a page holds, so the first answer is full and still has a cursor.
        rig.post(MessagesApi::searchLimit + 1, u"hello "_s);
        auto search = searchIn(rig);
        search->ask(u"hello"_s);
        QVERIFY(runUntil([&] { return search->phase() == MessageSearchPhase::ready; }));
        QCOMPARE(int(search->results().size()), MessagesApi::searchLimit);
        QVERIFY(search->hasMore());
        const QString first = search->results().front().messageId;

        // Replaces the second page with one that repeats the first hit under a new text and adds
        // one unknown hit. Its cursor keeps hasMore() true, so the next loadMore() has something
        // to ask for.
        rig.backend.intercept = [&](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (!isPaging(r))
                return TimelineRig::quietDeliveredReports(r);
            return FakeResponse::json(
                200,
                Json{{"results", Json::array({hit(first, u"again"_s), hit(u"m-new"_s, u"new"_s)})},
                     {"nextCursor", "s:99"}});
        };
        awaitTask(search->loadMore());
        // The repeated hit is updated where it stood and only the new one is added at the end, so
        // the list grows by one and not by two.
        QCOMPARE(int(search->results().size()), MessagesApi::searchLimit + 1);
        QCOMPARE(search->results().front().messageId, first);
        QCOMPARE(search->results().front().snippet.text, u"again"_s);
        QCOMPARE(search->results().back().messageId, u"m-new"_s);
        QVERIFY(!search->loadingMore());

        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (isPaging(r))
                return FakeResponse::error(400, u"invalid_cursor"_s);
            return TimelineRig::quietDeliveredReports(r);
        };
        // An expired cursor ends the paging with a message, but the hits found so far stay and the
        // phase remains ready.
        awaitTask(search->loadMore());
        QCOMPARE(search->error(), std::optional(u"Дальше не листается — начните поиск заново"_s));
        QVERIFY(!search->hasMore());
        QCOMPARE(int(search->results().size()), MessagesApi::searchLimit + 1);
        QCOMPARE(search->phase(), MessageSearchPhase::ready);
    }

    void aFailedSearchIsRetriedAtOnce() {
        TimelineRig rig;
        rig.post(1, u"hello "_s);
        auto search = searchIn(rig);
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.path == searchPath)
                return FakeResponse::error(429, u"rate_limited"_s);
            return TimelineRig::quietDeliveredReports(r);
        };
        search->ask(u"hello"_s);
        QVERIFY(runUntil([&] { return search->phase() == MessageSearchPhase::failed; }));
        QVERIFY(search->error());
        QVERIFY(search->results().empty());
        // The backend must answer normally again before the retry, which sends its request without
        // waiting for the typing pause.
        rig.backend.intercept = TimelineRig::quietDeliveredReports;
        // The task is kept and not awaited yet. It runs up to its first suspension at once, so the
        // checks below can see the searching phase and the cleared error.
        auto retrying = search->retry();
        QCOMPARE(search->phase(), MessageSearchPhase::searching);
        QVERIFY(!search->error());
        awaitTask(std::move(retrying));
        QCOMPARE(search->phase(), MessageSearchPhase::ready);
        QCOMPARE(search->results().size(), 1u);
    }

    // Two queries are equal when both text and chat agree, and equal queries must hash alike to
    // work as keys. The length check counts characters after trimming: " a  " has one and is too
    // short, "ёж" has two.
    void queriesAreValues() {
        const MessageSearchQuery a{u"ab"_s, rigChat};
        QVERIFY(a == a.withText(u"ab"_s));
        QVERIFY(!(a == MessageSearchQuery{u"ab"_s, std::nullopt}));
        QCOMPARE(qHash(a), qHash(MessageSearchQuery{u"ab"_s, rigChat}));
        QVERIFY(!MessageSearchQuery{u" a  "_s}.isSearchable());
        QVERIFY(MessageSearchQuery{u"ёж"_s}.isSearchable());
    }

    void contextPhases() {
        TimelineRig rig;
        // The middle one of three messages, so its window has a neighbour on each side.
        const QString anchor = rig.post(3).at(1);
        MessageContextStore gone(
            rig.api.get(), rigChat, [&] { return rig.token; }, u"missing"_s);
        awaitTask(gone.load());
        // A message that is not there is a state of its own, not a failure, so no error is set.
        QCOMPARE(gone.phase(), MessageContextPhase::unavailable);
        QVERIFY(!gone.error());

        MessageContextStore context(
            rig.api.get(), rigChat, [&] { return rig.token; }, anchor);
        // Matches the history request by the end of its path, so other requests are still answered
        // as usual.
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.method == "GET" && r.path.endsWith(u"/messages"_s))
                return FakeResponse::error(500, u"internal"_s);
            return TimelineRig::quietDeliveredReports(r);
        };
        awaitTask(context.load());
        QCOMPARE(context.phase(), MessageContextPhase::failed);
        QVERIFY(context.error());
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.method == "GET" && r.path.endsWith(u"/messages"_s))
                return FakeResponse::error(401, u"unauthorized"_s);
            return TimelineRig::quietDeliveredReports(r);
        };
        // The same store is loaded again after each failure. An expired session gets its own text,
        // and the successful load at the end has to clear it.
        awaitTask(context.load());
        QCOMPARE(context.error(), std::optional(u"Сессия истекла"_s));
        rig.backend.intercept = TimelineRig::quietDeliveredReports;
        awaitTask(context.load());
        QCOMPARE(context.phase(), MessageContextPhase::ready);
        QVERIFY(!context.error());
        QCOMPARE(context.messages().size(), 3u);
    }

    // The anchor lies in the middle of 130 messages, so the first window leaves some on both
    // sides. Paging to each end must then give the whole chat in order, without gaps or repeats.
    void contextPagesToBothEnds() {
        TimelineRig rig;
        const QStringList ids = rig.post(130);
        MessageContextStore context(
            rig.api.get(), rigChat, [&] { return rig.token; }, ids[64]);
        awaitTask(context.load());
        QCOMPARE(int(context.messages().size()), MessagesApi::defaultHistoryLimit);
        QVERIFY(context.hasOlder() && context.hasNewer());
        while (context.hasOlder())
            awaitTask(context.loadOlder());
        while (context.hasNewer())
            awaitTask(context.loadNewer());
        QCOMPARE(int(context.messages().size()), 130);
        QCOMPARE(context.messages().front().id, ids.front());
        QCOMPARE(context.messages().back().id, ids.back());
        // At both ends the cursors are used up, so further calls must return without a request.
        const int requests = rig.historyRequests();
        awaitTask(context.loadOlder());
        awaitTask(context.loadNewer());
        QCOMPARE(rig.historyRequests(), requests);

        // A paging failure is silent and keeps the cursor.
        MessageContextStore again(
            rig.api.get(), rigChat, [&] { return rig.token; }, ids[64]);
        awaitTask(again.load());
        // Only requests with a cursor fail, so paging breaks while a plain load would still work.
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.method == "GET" && r.query.hasQueryItem(u"cursor"_s))
                return FakeResponse::error(500, u"internal"_s);
            return TimelineRig::quietDeliveredReports(r);
        };
        awaitTask(again.loadOlder());
        // The cursor is kept, so the same page can be asked for again later.
        QVERIFY(again.hasOlder());
        QVERIFY(!again.loadingOlder());
        QVERIFY(!again.error());
        QCOMPARE(again.phase(), MessageContextPhase::ready);
    }

    void aReloadDropsAPageOfTheOldWindow() {
        TimelineRig rig;
        const QStringList ids = rig.post(130);
        MessageContextStore context(
            rig.api.get(), rigChat, [&] { return rig.token; }, ids[64]);
        awaitTask(context.load());
        // Started but not awaited, so the page is still on its way when the window is loaded anew.
        auto older = context.loadOlder();
        awaitTask(context.load());
        // Waits until the late page has arrived. Had it been merged, the window would hold more
        // than defaultHistoryLimit messages.
        awaitTask(std::move(older));
        QCOMPARE(int(context.messages().size()), MessagesApi::defaultHistoryLimit);
        // Dropping the page must also clear the loading flag, or the store would look busy for
        // good.
        QVERIFY(!context.loadingOlder());
        QVERIFY(context.hasOlder());
    }
};

QTEST_GUILESS_MAIN(TestSearchAndContext)
#include "test_search_and_context.moc"
