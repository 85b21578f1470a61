// The forward dialog's state over a ForwardStore, the message context
// screen's state owning its store, and what a search result row shows.

#include "features/messages/presentation/forward_dialog_state.h"
#include "features/messages/presentation/highlighted_snippet.h"
#include "features/messages/presentation/message_context_screen_state.h"
#include "timeline_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

// QTest::addColumn and QFETCH pass values through Qt's meta-type system, so the two column types
// of snippetSpans_data are declared to it. The macro has to stand at global scope, outside the
// namespace below.
Q_DECLARE_METATYPE(velmorix::MessageSnippet)
Q_DECLARE_METATYPE(std::vector<velmorix::SnippetSpan>)

namespace {

const QString other = u"c2"_s;

QStringList titles(const QVariantList &rows) {
    QStringList list;
    for (const QVariant &row : rows)
        list << row.toMap()[u"title"_s].toString();
    return list;
}

QStringList modeNames(const QVariantList &modes) {
    QStringList list;
    for (const QVariant &mode : modes)
        list << mode.toMap()[u"label"_s].toString();
    return list;
}

// A forward dialog over one message of rigChat, with three chats to choose from. The store is
// declared before the state, so it is destroyed after it and the state's raw pointer stays valid
// to the end. The callbacks refer to the rig, which has to outlive this object.
struct ForwardUi {
    explicit ForwardUi(TimelineRig &rig) {
        rig.membership.setChat(other, {rig.me, rig.bob});
        rig.post(1, u"пересылаемое"_s);
        auto &timeline = rig.makeStore(false);
        awaitTask(timeline.load());
        store = std::make_unique<ForwardStore>(
            rig.api.get(), timeline.messages().front(), [] {}, [&rig] { return rig.token; },
            rigChat);
        state.setStore(store.get());
        // The order matters to the tests: c2 is row 1 while no search is set, and the two other
        // titles contain the searched word in different cases and positions.
        state.setChats({{rigChat, u"Команда релиза"_s, Instant{}},
                        {other, u"Дизайн"_s, Instant{}},
                        {u"c3"_s, u"Релизные заметки"_s, Instant{}}});
    }

    std::unique_ptr<ForwardStore> store;
    ForwardDialogState state;
};

std::unique_ptr<MessageContextStore> contextOf(TimelineRig &rig, const QString &anchor) {
    return std::make_unique<MessageContextStore>(
        rig.api.get(), rigChat, [&rig] { return rig.token; }, anchor);
}

QStringList idsOf(const ContextMessagesModel &model) {
    QStringList ids;
    for (const auto &row : model.rows())
        ids << row.messageId;
    return ids;
}

// Counts what the backend has recorded so far, the first load included, so the paging test
// compares with an earlier count instead of a fixed number.
int contextRequests(const TimelineRig &rig) {
    return int(rig.backend.requestsTo("GET", u"/v1/chats/c1/messages"_s).size());
}

} // namespace

class TestForwardAndContext : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void forwardSearchKeepsTheChoice() {
        TimelineRig rig;
        ForwardUi ui(rig);
        // post() appends the message's index to the prefix, so the first one ends in 0.
        QCOMPARE(ui.state.quote(), u"пересылаемое0"_s);
        QVERIFY(!ui.state.canSend());
        ui.state.choose(other);
        QVERIFY(ui.state.canSend());

        ui.state.setSearchText(u"  РЕЛИЗ "_s);
        QCOMPARE(titles(ui.state.rows()),
                 (QStringList{u"Команда релиза"_s, u"Релизные заметки"_s}));
        // Hidden by the search, still chosen.
        QVERIFY(ui.state.canSend());
        ui.state.setSearchText(u"нет такого"_s);
        QVERIFY(ui.state.rows().isEmpty());
        ui.state.setSearchText(QString());
        QCOMPARE(ui.state.rows().size(), 3);
        // Row 1 is c2 again once the search is empty, and it still carries the choice made before
        // it was filtered out.
        QVERIFY(ui.state.rows()[1].toMap()[u"chosen"_s].toBool());
    }

    void attributionOnlyForTheSourceChat() {
        TimelineRig rig;
        ForwardUi ui(rig);
        ui.state.choose(rigChat);
        QCOMPARE(modeNames(ui.state.modes()),
                 (QStringList{u"С автором"_s, u"Без автора"_s, u"Как своё"_s}));
        ui.state.chooseMode(u"attributed"_s);
        QCOMPARE(ui.store->mode(), ForwardMode::attributed);
        // Moving to another chat takes the attributed mode off the list, so a choice of it can't
        // stand: the store falls back to anonymous, which is then the first entry and marked
        // chosen.
        ui.state.choose(other);
        QCOMPARE(modeNames(ui.state.modes()), (QStringList{u"Без автора"_s, u"Как своё"_s}));
        QCOMPARE(ui.store->mode(), ForwardMode::anonymous);
        QVERIFY(ui.state.modes()[0].toMap()[u"chosen"_s].toBool());
    }

    void aFailedForwardKeepsTheDialogOpen() {
        TimelineRig rig;
        ForwardUi ui(rig);
        QSignalSpy sent(&ui.state, &ForwardDialogState::sent);
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.path.endsWith(u"/messages/forward"_s))
                return FakeResponse::error(403, u"forward_forbidden"_s, u"Нельзя"_s);
            return TimelineRig::quietDeliveredReports(r);
        };
        ui.state.choose(other);
        ui.state.send();
        // Read before the event loop runs again: send() marks the state as sending at once, and
        // canSend() is false meanwhile, so a second click can't start another forward.
        QVERIFY(ui.state.sending());
        QVERIFY(!ui.state.canSend());
        QTRY_VERIFY(!ui.state.error().isEmpty());
        QVERIFY(!ui.state.sending());
        QVERIFY(ui.state.canSend());
        QCOMPARE(sent.count(), 0);

        rig.backend.intercept = TimelineRig::quietDeliveredReports;
        ui.state.chooseMode(u"copy"_s);
        QVERIFY(ui.state.error().isEmpty()); // another choice clears it
        ui.state.send();
        QTRY_COMPARE(sent.count(), 1);
    }

    void contextSplitsAtTheAnchorAndPagesAtBothEnds() {
        TimelineRig rig;
        // Anchoring at 80 of 160 leaves enough on both sides that the first load reaches neither
        // end, which the hasOlder and hasNewer check depends on.
        const QStringList ids = rig.post(160);
        MessageContextScreenState state;
        state.setSelfId(rig.me);
        state.adopt(contextOf(rig, ids[80]));
        QCOMPARE(state.phase(), u"loading"_s);
        state.componentComplete();
        QTRY_COMPARE(state.phase(), u"ready"_s);
        QVERIFY(state.hasOlder() && state.hasNewer());
        const QStringList older = idsOf(*state.older());
        const QStringList newer = idsOf(*state.newer());
        // The anchor opens the newer list rather than closing the older one: with ids[80] as the
        // anchor, newer starts at 80 and older ends at 79, so the two meet without overlapping.
        QCOMPARE(newer.first(), ids[80]);
        QCOMPARE(older.last(), ids[79]);
        QVERIFY(state.newer()->rows().front().highlighted);
        QVERIFY(!state.older()->rows().back().highlighted);
        QCOMPARE(state.newer()->rows().front().frame[u"border"_s].toString(), u"highlighted"_s);

        // Far from both ends: nothing; near the top and the end: one page
        // each, added at the ends without redrawing the rows in view.
        QSignalSpy olderReset(state.older(), &QAbstractItemModel::modelReset);
        QSignalSpy newerReset(state.newer(), &QAbstractItemModel::modelReset);
        QSignalSpy olderAdded(state.older(), &QAbstractItemModel::rowsInserted);
        const int before = contextRequests(rig);
        state.onScroll(500, 500);
        // Gives a wrongly started request time to reach the backend; compared at once, the count
        // would be unchanged either way.
        QTest::qWait(20);
        QCOMPARE(contextRequests(rig), before);
        // Both distances are now near enough, so one request goes out for each end: before + 2.
        // The rows arrive later than the requests, hence the separate waits on the two lists.
        state.onScroll(200, 150);
        QTRY_COMPARE(contextRequests(rig), before + 2);
        QTRY_VERIFY(idsOf(*state.older()).size() > older.size());
        QTRY_VERIFY(idsOf(*state.newer()).size() > newer.size());
        QCOMPARE(idsOf(*state.older()).last(), ids[79]);
        QCOMPARE(olderReset.count() + newerReset.count(), 0);
        QCOMPARE(olderAdded.count(), 1);
        // The arguments of rowsInserted are parent, first and last, so index 1 is the first new
        // row.
        QCOMPARE(olderAdded[0][1].toInt(), 0); // at the top
    }

    // System messages read as the timeline's Russian notices, never as the
    // server's English fallback.
    void contextShowsSystemMessagesAsNotices() {
        TimelineRig rig;
        // The same person is actor and subject, which the expected notice words as joining, not as
        // one member adding another.
        const Json bob = {{"userId", toStd(rig.bob)}, {"displayName", "Боб"}};
        rig.messages->postContent(
            rigChat, QString(),
            Json{{"type", "system"},
                 {"version", 1},
                 {"data", {{"event", "member_added"}, {"actor", bob}, {"subject", bob}}},
                 {"fallback", "Боб joined the group"}});
        rig.messages->postContent(rigChat, QString(),
                                  Json{{"type", "system"},
                                       {"version", 1},
                                       {"data", {{"event", "something_new"}}},
                                       {"fallback", "Something new happened"}});
        const QStringList ids = rig.post(3);
        MessageContextScreenState state;
        state.setSelfId(rig.me);
        // ids holds just the three texts, so the anchor is text1 and the older side covers both
        // system messages and text0. The something_new event leaves no row at all: three messages,
        // two texts.
        state.adopt(contextOf(rig, ids[1]));
        state.componentComplete();
        QTRY_COMPARE(state.phase(), u"ready"_s);
        QStringList texts;
        for (const auto &row : state.older()->rows())
            texts << row.text;
        QCOMPARE(texts, QStringList({u"Боб присоединился(ась) к группе"_s, u"text0"_s}));
    }

    void contextFailureRetriesAndAnUnknownAnchorIsUnavailable() {
        TimelineRig rig;
        const QStringList ids = rig.post(3);
        MessageContextScreenState gone;
        // An anchor the backend does not know ends in unavailable, a phase kept apart from failed,
        // which the server error below leads to.
        gone.adopt(contextOf(rig, u"missing"_s));
        gone.componentComplete();
        QTRY_COMPARE(gone.phase(), u"unavailable"_s);

        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.method == "GET" && r.path.endsWith(u"/messages"_s))
                return FakeResponse::error(500, u"internal"_s);
            return TimelineRig::quietDeliveredReports(r);
        };
        MessageContextScreenState state;
        state.adopt(contextOf(rig, ids[1]));
        state.componentComplete();
        QTRY_COMPARE(state.phase(), u"failed"_s);
        QVERIFY(!state.errorText().isEmpty());
        rig.backend.intercept = TimelineRig::quietDeliveredReports;
        // The retry reuses the same store and anchor. load() sets the phase back to loading before
        // it returns, so the next line needs no waiting.
        state.load();
        QCOMPARE(state.phase(), u"loading"_s);
        QTRY_COMPARE(state.phase(), u"ready"_s);
        QCOMPARE(idsOf(*state.newer()).first(), ids[1]);
    }

    void closingTheScreenDropsALatePage() {
        TimelineRig rig;
        const QStringList ids = rig.post(3);
        auto state = std::make_unique<MessageContextScreenState>();
        bool asked = false;
        rig.backend.intercept = [&asked](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.method == "GET" && r.path.endsWith(u"/messages"_s)) {
                asked = true;
                FakeResponse slow = FakeResponse::error(500, u"internal"_s);
                slow.delay = 100ms;
                return slow;
            }
            return TimelineRig::quietDeliveredReports(r);
        };
        state->adopt(contextOf(rig, ids[1]));
        state->componentComplete();
        // A QPointer turns null when its object is deleted, which tells disposal from deletion:
        // after dispose() the store still exists and stays in loading, and it goes only with the
        // state.
        QPointer<MessageContextStore> store = state->store();
        state->dispose();
        state->dispose(); // the one owner disposes once
        QVERIFY(store);
        QCOMPARE(store->phase(), MessageContextPhase::loading);
        state.reset();
        QVERIFY(!store);
        // The late answer finds nobody (and is awaited: a busy machine may
        // take a while to deliver it).
        QVERIFY(test::runUntil([&] { return asked; }));
        // Five times the reply's delay of 100 ms, so the answer normally falls inside this wait.
        QTest::qWait(500);
        // A store handed to a closed screen goes at once.
        MessageContextScreenState closed;
        closed.dispose();
        auto late = contextOf(rig, ids[1]);
        QPointer<MessageContextStore> lateStore = late.get();
        closed.adopt(std::move(late));
        QVERIFY(!lateStore);
        QVERIFY(!closed.store());
    }

    // Ranges are half-open: {0, 3} marks characters 0, 1 and 2. Touching ranges stay two spans, as
    // {2, 5} and {5, 8} give cde and fgh, and no empty span is expected before a range at 0 or
    // after one that ends at 10.
    void snippetSpans_data() {
        QTest::addColumn<MessageSnippet>("snippet");
        QTest::addColumn<std::vector<SnippetSpan>>("spans");
        const QString text = u"abcdefghij"_s;
        QTest::newRow("none") << MessageSnippet{text, {}}
                              << std::vector<SnippetSpan>{{text, false}};
        QTest::newRow("at the start")
            << MessageSnippet{text, {{0, 3}}}
            << std::vector<SnippetSpan>{{u"abc"_s, true}, {u"defghij"_s, false}};
        QTest::newRow("adjacent") << MessageSnippet{text, {{2, 5}, {5, 8}}}
                                  << std::vector<SnippetSpan>{{u"ab"_s, false},
                                                              {u"cde"_s, true},
                                                              {u"fgh"_s, true},
                                                              {u"ij"_s, false}};
        QTest::newRow("at the end")
            << MessageSnippet{text, {{7, 10}}}
            << std::vector<SnippetSpan>{{u"abcdefg"_s, false}, {u"hij"_s, true}};
    }
    void snippetSpans() {
        QFETCH(MessageSnippet, snippet);
        QFETCH(std::vector<SnippetSpan>, spans);
        // The qualified name is needed, as the plain one would find this slot of the same name.
        QVERIFY(velmorix::snippetSpans(snippet) == spans);
    }

    void snippetItemDropsRangesOutsideItsText() {
        HighlightedSnippet item;
        item.setText(u"короткий"_s);
        // The text has 8 characters. {0, 3} is kept; {2, 5} begins inside it, {6, 40} runs past
        // the end and {5, 4} ends before it begins, so those three are dropped.
        item.setHighlights(
            {QVariantList{0, 3}, QVariantList{2, 5}, QVariantList{6, 40}, QVariantList{5, 4}});
        QCOMPARE(item.highlights(), (QVariantList{QVariantList{0, 3}}));
    }

    // Day and month keep two digits, the year does not: it is the remainder by 100 without
    // padding, so 2007 gives 7 and 2000 gives 0.
    void shortDates_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("2026") << QDate(2026, 3, 5) << u"05.03.26"_s;
        QTest::newRow("2007") << QDate(2007, 3, 5) << u"05.03.7"_s;
        QTest::newRow("2000") << QDate(2000, 12, 31) << u"31.12.0"_s;
    }
    void shortDates() {
        QFETCH(QDate, date);
        QFETCH(QString, text);
        QCOMPARE(searchShortDate(QDateTime(date, QTime(23, 59))), text);
    }
};

QTEST_MAIN(TestForwardAndContext)
#include "test_forward_and_context.moc"
