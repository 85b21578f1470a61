// Selecting messages of an open chat and acting on them, and stepping
// through the hits of the in-chat search, against the messages fake.

#include "features/messages/presentation/conversation_search.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "features/messages/presentation/message_selection.h"
#include "features/messages/presentation/selection_flows.h"
#include "timeline_rig.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

// Lets a vector of messages travel in a QVariant, which the `messages` column of
// `selectionText_data` and its QFETCH rely on.
Q_DECLARE_METATYPE(std::vector<velmorix::Message>)

namespace {

// The text goes in twice, as the `text` field of the content data and as the plain string beside
// it. The sequence is 1 for whatever comes out of here, so a test that puts several messages in a
// store has to number them itself.
Message stored(const QString &id, const QString &sender = u"u1"_s, const QString &text = u"hi"_s) {
    Message message;
    message.id = id;
    message.chatId = rigChat;
    message.senderId = sender;
    message.sequence = 1;
    message.content = MessageContent(u"text"_s, 1, Json{{"text", toStd(text)}}, text);
    return message;
}

// Works on its own copy, so the caller's message keeps its old sender. The sender id is taken from
// `senderId`, which must be set beforehand.
Message named(Message message, const QString &name) {
    message.sender = MessageSender{message.senderId, name, std::nullopt, false};
    return message;
}

// Suspends for 30 ms before answering, which leaves a test time to look at the state in between or
// to close the search first. The timer lives in the coroutine frame and so survives the
// suspension.
QCoro::Task<bool> answerLater(bool result) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(30);
    co_await timer;
    co_return result;
}

// Flows over a rig's store, recording what they hand outside.
struct FlowsRig {
    // The callbacks hold `this` and a reference to the rig, so this object must stay where it was
    // built and the rig must outlive it. The timeline is looked up on each call, not captured
    // once.
    explicit FlowsRig(TimelineRig &rig, bool direct = false) {
        SelectionHost host;
        host.timeline = [&rig] { return rig.store.get(); };
        host.direct = [direct] { return direct; };
        // Reads the field at the time of the call, so a test can flip `moderates` halfway and see
        // the rights change.
        host.canModerate = [this] { return moderates; };
        host.toast = [this](const QString &text, AppToastTone tone) {
            toasts << text;
            tones << tone;
        };
        host.copyText = [this](const QString &text) { copied << text; };
        host.forwardMany = [this](const QStringList &ids) { forwarded << ids; };
        flows = std::make_unique<SelectionFlows>(&selection, std::move(host));
    }

    bool moderates = false;
    MessageSelection selection;
    // Holds a plain pointer to `selection`. Being declared after it, the flows are destroyed
    // first.
    std::unique_ptr<SelectionFlows> flows;
    QStringList toasts;
    // Runs parallel to `toasts`: the tone at an index belongs to the text at the same index.
    QList<AppToastTone> tones;
    QStringList copied;
    QList<QStringList> forwarded;
};

// Collects the last path segment of every DELETE for a message of chat c1, in the order the
// requests were recorded. It looks at requests and not at answers, so a deletion the backend
// refused is listed too.
QStringList deletedIds(const TimelineRig &rig) {
    QStringList ids;
    for (const RecordedRequest &request : rig.backend.requests()) {
        if (request.method == "DELETE" && request.path.startsWith(u"/v1/chats/c1/messages/"_s))
            ids << request.path.section(u'/', -1);
    }
    return ids;
}

// A search over the rig's chat whose jumps are recorded.
struct SearchRig {
    // The host callbacks refer back to this object and to the rig, with the same lifetime rule as
    // in FlowsRig.
    explicit SearchRig(TimelineRig &rig) {
        ConversationSearchHost host;
        host.makeStore = [&rig](MessageSearchQuery query) {
            return std::make_unique<MessageSearchStore>(
                rig.api.get(), [&rig] { return rig.token; }, std::move(query), 10ms);
        };
        host.chatId = [] { return rigChat; };
        // Stopping a jump moves the number on, and `scrollGeneration` reports the current one. A
        // jump that remembered 4 and now reads 5 can tell that it has been overtaken.
        host.stopJump = [this] { return ++generation; };
        host.scrollGeneration = [this] { return generation; };
        // Decides the route of a step: a hit listed in `loaded` is opened at once, any other goes
        // through `loadAround` first.
        host.isLoaded = [this](const QString &id) { return loaded.contains(id); };
        // `aroundAnswers` is copied when the load begins, so a test must set it before it steps.
        // Changing it later does not affect a load under way.
        host.loadAround = [this](QString) { return answerLater(aroundAnswers); };
        host.openOriginal = [this](const QString &id) { originals << id; };
        host.openContext = [this](const QString &id) { contexts << id; };
        search = std::make_unique<ConversationSearch>(std::move(host));
    }

    int generation = 0;
    QSet<QString> loaded;
    bool aroundAnswers = true;
    QStringList originals;
    QStringList contexts;
    std::unique_ptr<ConversationSearch> search;
};

} // namespace

class TestSelectionAndSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A toggle returns false when the limit refuses it. Outside selection mode it returns true and
    // leaves the selection inactive.
    void selectionHoldsAtMostAHundred() {
        MessageSelection selection;
        QVERIFY(selection.toggle(stored(u"x"_s))); // not selecting: nothing happens
        QVERIFY(!selection.active());
        selection.start(stored(u"m0"_s));
        // `start` has already taken m0, so the loop adds m1 to m99 and ends at exactly 100.
        for (int i = 1; i < MessageSelection::maxCount; ++i)
            QVERIFY(selection.toggle(stored(u"m"_s + QString::number(i))));
        QCOMPARE(selection.count(), 100);
        // Created after the filling, so it counts just the refused toggle that follows.
        QSignalSpy changed(&selection, &MessageSelection::changed);
        QVERIFY(!selection.toggle(stored(u"m100"_s)));
        QCOMPARE(changed.count(), 0);
        // At the limit a selected message can still be taken out: m5 leaves 99, then m100 fits and
        // makes 100 again. It comes last because ids are kept in the order of selection.
        QVERIFY(selection.toggle(stored(u"m5"_s)));
        QVERIFY(selection.toggle(stored(u"m100"_s)));
        QCOMPARE(selection.count(), 100);
        QCOMPARE(selection.ids().last(), u"m100"_s);
    }

    // Toggling off the one remaining message ends selection mode as well, so there is no active
    // selection with a count of zero.
    void deselectingTheLastLeavesSelection() {
        MessageSelection selection;
        selection.start(stored(u"m1"_s));
        QVERIFY(selection.toggle(stored(u"m1"_s)));
        QVERIFY(!selection.active());
        QCOMPARE(selection.count(), 0);
    }

    // `reconcile` gets the messages now loaded and drops the selected ones that are missing,
    // deleted or turned into tombstones.
    void reconcileDropsWhatCannotStaySelected() {
        MessageSelection selection;
        selection.start(stored(u"a"_s));
        selection.toggle(stored(u"b"_s));
        selection.toggle(stored(u"c"_s));
        Message deleted = stored(u"b"_s);
        // The default instant is enough: a message counts as deleted because the field is set,
        // whatever time it holds.
        deleted.deletedAt = Instant{};
        QSignalSpy changed(&selection, &MessageSelection::changed);
        // Unchanged: no notification.
        selection.reconcile({stored(u"a"_s), stored(u"b"_s), stored(u"c"_s)});
        QCOMPARE(changed.count(), 0);
        // "b" deleted, "c" no longer loaded.
        selection.reconcile({stored(u"a"_s), deleted});
        // Two messages were dropped in one pass, yet listeners are told once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(selection.ids(), QStringList{u"a"_s});
        // Here `deletedAt` stays unset, so the content type alone has to disqualify the message.
        // As "a" was the last one selected, selection mode ends with it.
        Message tombstone = stored(u"a"_s);
        tombstone.content = MessageContent(u"tombstone"_s, 1, Json::object(), QString());
        selection.reconcile({tombstone});
        QVERIFY(!selection.active());
        QCOMPARE(selection.count(), 0);
    }

    void selectionText_data() {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<std::vector<Message>>("messages");
        QTest::addColumn<QString>("expected");
        // Both messages have the same sender, which shows that the name is repeated above each
        // message and neighbours are not merged under one heading.
        const std::vector<Message> twoOfAnn{named(stored(u"1"_s, u"ann"_s, u"Первое"_s), u"Ann"_s),
                                            named(stored(u"2"_s, u"ann"_s, u"Второе"_s), u"Ann"_s)};
        QTest::newRow("group names each") << false << twoOfAnn << u"Ann:\nПервое\n\nAnn:\nВторое"_s;
        QTest::newRow("direct without names") << true << twoOfAnn << u"Первое\n\nВторое"_s;

        Message fallback = stored(u"3"_s);
        // The data has an empty `text`, so the copied text must come from the fallback string
        // instead.
        fallback.content = MessageContent(u"text"_s, 1, Json{{"text", ""}}, u"запасной"_s);
        Message snippet = stored(u"4"_s);
        // For a snippet just the source is expected in the result, without its title or language.
        snippet.content = MessageContent::fromSnippet(CodeSnippet{u"t"_s, u"cpp"_s, u"int x;"_s});
        Message empty = stored(u"5"_s);
        empty.content = MessageContent(u"text"_s, 1, Json::object(), QString());
        // An empty name must not leave a bare colon line above the text. The markup in the text is
        // copied as it stands.
        Message unnamed = named(stored(u"6"_s, u"bob"_s, u"<b>как есть</b>"_s), QString());
        QTest::newRow("fallback, snippet source, empty skipped, no blank name")
            << false << std::vector<Message>{fallback, snippet, empty, unnamed}
            << u"запасной\n\nint x;\n\n<b>как есть</b>"_s;
        QTest::newRow("nothing to copy") << false << std::vector<Message>{empty} << QString();
    }
    void selectionText() {
        QFETCH(bool, direct);
        QFETCH(std::vector<Message>, messages);
        QFETCH(QString, expected);
        // An absent result is compared as an empty string, which is how the "nothing to copy" row
        // states it.
        QCOMPARE(SelectionFlows::selectionText(messages, direct).value_or(QString()), expected);
    }

    // FlowsRig is built with its default of a group chat, hence the names in the copied text
    // further down.
    void actionsFollowWhatIsSelected() {
        TimelineRig rig;
        rig.messages->post(rigChat, rig.bob, u"от Боба"_s);
        rig.messages->post(rigChat, rig.me, u"моё"_s);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        FlowsRig ui(rig);
        const QString bobs = store.messages()[0].id;
        const QString mine = store.messages()[1].id;
        // Starts with the newer message and adds the older one afterwards, so selection order is
        // the reverse of timeline order and the copy below can tell them apart.
        ui.flows->start(mine);
        QVERIFY(ui.flows->canDelete());
        QCOMPARE(ui.flows->title(), u"Выбрано: 1"_s);
        ui.flows->toggle(bobs);
        QCOMPARE(ui.flows->title(), u"Выбрано: 2"_s);
        QVERIFY(!ui.flows->canDelete()); // another person's message
        ui.moderates = true;
        QVERIFY(ui.flows->canDelete());
        // Asking to delete what may not be deleted does nothing.
        ui.moderates = false;
        // `requestDelete` has to check the rights itself: with `moderates` off again and Bob's
        // message still selected, no confirmation may be asked for.
        QSignalSpy asked(ui.flows.get(), &SelectionFlows::deleteConfirmationRequested);
        ui.flows->requestDelete();
        QCOMPARE(asked.count(), 0);

        // Copy in a group: names, timeline order, then selection mode ends.
        ui.flows->copy();
        QCOMPARE(ui.copied, QStringList{u"Bob:\nот Боба\n\nAnn:\nмоё"_s});
        // Copying ended the selection, so the forward that follows has to start a new one.
        QVERIFY(!ui.selection.active());

        // Forward hands the ids in timeline order to the host.
        ui.flows->start(mine);
        ui.flows->toggle(bobs);
        ui.flows->forward();
        QCOMPARE(ui.forwarded.size(), 1);
        QCOMPARE(ui.forwarded[0], (QStringList{bobs, mine}));
        QVERIFY(!ui.selection.active());
    }

    void theHundredAndFirstIsRefusedWithAToast() {
        TimelineRig rig;
        auto &store = rig.makeStore(false);
        // Runs up to and including `maxCount`, giving 101 messages, m0 to m100, one more than may
        // be selected.
        for (int i = 0; i <= MessageSelection::maxCount; ++i) {
            Message message = stored(u"m"_s + QString::number(i));
            // Replaces the fixed sequence from `stored` with 1 to 101, one number per message.
            message.sequence = i + 1;
            TimelineStoreTestAccess::show(store, message);
        }
        FlowsRig ui(rig);
        ui.flows->start(u"m0"_s);
        for (int i = 1; i < MessageSelection::maxCount; ++i)
            QVERIFY(ui.flows->toggle(u"m"_s + QString::number(i)));
        QVERIFY(ui.toasts.isEmpty());
        // The refusal is the first thing to raise a toast. The hundred selections before it passed
        // silently.
        QVERIFY(!ui.flows->toggle(u"m100"_s));
        QCOMPARE(ui.toasts, QStringList{u"Не больше 100 сообщений за раз"_s});
        QCOMPARE(ui.tones, QList<AppToastTone>{AppToastTone::Caution});
    }

    // Goes through a declined and then a confirmed deletion of the same three messages.
    void deleteAsksThenDeletesInOrderAndCountsFailures() {
        TimelineRig rig;
        for (const QString &text : {u"один"_s, u"два"_s, u"три"_s})
            rig.messages->post(rigChat, rig.me, text);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        QStringList ids;
        for (const Message &message : store.messages())
            ids << message.id;
        FlowsRig ui(rig);
        // Selects in the order third, first, second, so that the later comparison with `ids`
        // proves timeline order and not selection order.
        ui.flows->start(ids[2]);
        ui.flows->toggle(ids[0]);
        ui.flows->toggle(ids[1]);
        QSignalSpy asked(ui.flows.get(), &SelectionFlows::deleteConfirmationRequested);
        ui.flows->requestDelete();
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked[0][0].toString(), u"Удалить сообщения (3)?"_s);
        QCOMPARE(asked[0][1].toString(),
                 u"Их больше не увидит никто в этом чате, и вернуть будет нельзя."_s);
        // Declining sends nothing and keeps the selection. The short wait gives the event loop a
        // chance to bring out a request that should not exist.
        ui.flows->answerDelete(false);
        QTest::qWait(20);
        QVERIFY(deletedIds(rig).isEmpty());
        QVERIFY(ui.selection.active());

        // The middle message fails, so the run has to go on past a failure to reach the third.
        const QString failing = ids[1];
        rig.backend.intercept =
            [failing](const RecordedRequest &request) -> std::optional<FakeResponse> {
            if (request.method == "DELETE" && request.path.endsWith(failing))
                return FakeResponse::error(500, u"internal"_s);
            return TimelineRig::quietDeliveredReports(request);
        };
        // The first question was answered with no, so it has to be asked again before a yes can
        // count.
        ui.flows->requestDelete();
        ui.flows->answerDelete(true);
        // Checked before the event loop runs again: selection mode ends on confirmation and does
        // not wait for the backend.
        QVERIFY(!ui.selection.active());
        // The toast reports the total of failures, so once it is there all three requests have
        // been made.
        QVERIFY(runUntil([&] { return !ui.toasts.isEmpty(); }));
        QCOMPARE(deletedIds(rig), ids); // timeline order, one after another
        QCOMPARE(ui.toasts, QStringList{u"Не удалось удалить: 1"_s});
        QCOMPARE(ui.tones, QList<AppToastTone>{AppToastTone::Failure});
    }

    // Once confirmed, the deletion finishes even if the view is disposed of, but it no longer
    // reports to that view.
    void aConfirmedDeleteOutlivesTheView() {
        TimelineRig rig;
        rig.messages->post(rigChat, rig.me, u"один"_s);
        rig.messages->post(rigChat, rig.me, u"два"_s);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        // Fails every deletion, which with a living view would end in a failure toast. That makes
        // the empty toast list at the end meaningful.
        rig.backend.intercept = [](const RecordedRequest &request) -> std::optional<FakeResponse> {
            if (request.method == "DELETE")
                return FakeResponse::error(500, u"internal"_s);
            return TimelineRig::quietDeliveredReports(request);
        };
        FlowsRig ui(rig);
        ui.flows->start(store.messages()[0].id);
        ui.flows->toggle(store.messages()[1].id);
        ui.flows->requestDelete();
        ui.flows->answerDelete(true);
        // Disposes before control returns to the event loop, while the deletions are still under
        // way.
        ui.flows->dispose();
        QVERIFY(runUntil([&] { return deletedIds(rig).size() == 2; }));
        // Leaves time after the second request for its answer to arrive and for a late toast to
        // show.
        QTest::qWait(50);
        QVERIFY(ui.toasts.isEmpty());
    }

    void theViewReconcilesARemoteDeletion() {
        TimelineRig rig;
        const Json posted = rig.messages->post(rigChat, rig.bob, u"скоро исчезнет"_s);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        ConversationViewState state;
        state.setChatKind(u"direct"_s);
        state.setTimeline(&store);
        // Comes after the chat kind and timeline are set, as QML completes a component once its
        // initial properties are in place.
        state.componentComplete();
        const QString id = fromStd(posted["id"].get<std::string>());
        state.startSelection(id);
        QVERIFY(state.selection()->active());
        // Bob deletes through a session of his own, so the view learns of it from the store and
        // not from an action of its own.
        const QString bobToken = rig.auth.issueSession(u"bob@velmorix.local"_s);
        awaitTask(rig.api->deleteMessage(rigChat, id, bobToken));
        // Passes on the chat's new sequence after the deletion. The store then catches up
        // asynchronously, hence the retrying check below.
        rig.injectSequence(rig.messages->chatSequence(rigChat));
        QTRY_VERIFY(!state.selection()->active());
        state.dispose();
    }

    void theHostCanAskForTheSearch() {
        TimelineRig rig;
        auto &store = rig.makeStore(false);
        ConversationViewState state;
        state.setTimeline(&store);
        // Set before the component is complete, so the request has to be kept until then and
        // carried out a little later.
        state.setOpenSearch(true);
        QSignalSpy opened(&state, &ConversationViewState::searchOpenedOnRequest);
        state.componentComplete();
        QVERIFY(!state.search()->isOpen()); // after the frame
        QTRY_VERIFY(state.search()->isOpen());
        QCOMPARE(opened.count(), 1);
        // Asking again while it is open changes nothing.
        state.setOpenSearch(false);
        // Going through false makes this a real change of the property, and still the search stays
        // open and the signal is not repeated.
        state.setOpenSearch(true);
        QTest::qWait(20);
        QVERIFY(state.search()->isOpen());
        QCOMPARE(opened.count(), 1);
        state.dispose();
    }

    void counter_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("hits");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<bool>("more");
        QTest::addColumn<QString>("expected");
        // The phase travels through the table as an int and is cast back in `counter`.
        const int ready = int(MessageSearchPhase::ready);
        QTest::newRow("one character") << ready << 0 << u"a"_s << -1 << false << QString();
        // The blanks around the query are not counted: " ab " is two characters, enough for a zero
        // to be shown, while a single character shows nothing.
        QTest::newRow("two characters") << ready << 0 << u" ab "_s << -1 << false << u"0"_s;
        QTest::newRow("count only") << ready << 12 << u"ab"_s << -1 << false << u"12"_s;
        // The cursor counts from zero and the display from one, so cursor 2 of 12 hits reads 3/12.
        // With -1 no position is shown.
        QTest::newRow("position") << ready << 12 << u"ab"_s << 2 << false << u"3/12"_s;
        QTest::newRow("more on the server") << ready << 30 << u"ab"_s << 2 << true << u"3/30+"_s;
        // While searching, the ellipsis replaces the position and the count, even though 30 hits
        // and a cursor are given.
        QTest::newRow("searching")
            << int(MessageSearchPhase::searching) << 30 << u"ab"_s << 2 << true << u"…"_s;
        QTest::newRow("failed") << int(MessageSearchPhase::failed) << 3 << u"ab"_s << 0 << false
                                << QString();
    }
    void counter() {
        QFETCH(int, phase);
        QFETCH(int, hits);
        QFETCH(QString, query);
        QFETCH(int, cursor);
        QFETCH(bool, more);
        QFETCH(QString, expected);
        QCOMPARE(searchCounter(MessageSearchPhase(phase), hits, query, cursor, more), expected);
    }

    void stepsThroughHitsNewestFirstAndPages() {
        TimelineRig rig;
        // 35 messages are more than the first page of 30 hits, so the second page brings the
        // remaining 5.
        const QStringList ids = rig.post(35, u"alpha "_s);
        SearchRig ui(rig);
        // Marks every message as loaded, so steps open their hit at once and `originals` can be
        // checked without waiting.
        for (const QString &id : ids)
            ui.loaded.insert(id);
        QSignalSpy focus(ui.search.get(), &ConversationSearch::focusRequested);
        ui.search->toggle();
        QVERIFY(ui.search->isOpen());
        QVERIFY(ui.search->hasStore());
        QCOMPARE(ui.search->store()->query().chatId, std::optional<QString>(rigChat));
        QTRY_COMPARE(focus.count(), 1);

        ui.search->ask(u"alpha"_s);
        QTRY_COMPARE(ui.search->counter(), u"30+"_s);
        QVERIFY(!ui.search->canStepNewer());
        const auto hits = ui.search->hits();
        // Equal times are allowed, since messages posted in quick succession may share one.
        for (std::size_t i = 1; i < hits.size(); ++i)
            QVERIFY(hits[i - 1].createdAt >= hits[i].createdAt);

        // Newer from no hit stays on the first.
        ui.search->step(-1);
        QCOMPARE(ui.search->index(), 0);
        QCOMPARE(ui.originals, QStringList{hits[0].messageId});
        ui.search->step(1);
        // The second hit is index 1, shown as 2, and the plus says that the server has more than
        // these 30.
        QCOMPARE(ui.search->counter(), u"2/30+"_s);
        QVERIFY(ui.search->canStepNewer());
        // The first step goes from index 1 to 0, and the second has nowhere to go and stays there.
        ui.search->step(-1);
        ui.search->step(-1);
        QCOMPARE(ui.search->index(), 0);

        // Past the last loaded hit: the next page is asked for, the cursor
        // stays on the last hit.
        for (int i = 0; i < 29; ++i)
            ui.search->step(1);
        QCOMPARE(ui.search->index(), 29);
        ui.search->step(1);
        QCOMPARE(ui.search->index(), 29);
        // The new page makes 30 + 5 = 35 hits and nothing is left on the server, so the plus goes.
        // The cursor still stands at index 29.
        QTRY_COMPARE(ui.search->counter(), u"30/35"_s);

        // A new query starts from no hit.
        ui.search->ask(u"alpha 3"_s);
        QTRY_COMPARE(ui.search->index(), -1);

        ui.search->toggle();
        QVERIFY(!ui.search->isOpen());
        QCOMPARE(ui.search->text(), QString());
        // Closing keeps the store and empties its query, along with the typed text and the
        // counter.
        QCOMPARE(ui.search->store()->query().text, QString());
        QCOMPARE(ui.search->counter(), QString());
    }

    void aHitOutsideTheWindowLoadsAroundItUnlessTheSearchCloses() {
        TimelineRig rig;
        // The ids are not put into `loaded`, so each step in this test has to load around its hit
        // first.
        rig.post(3, u"beta "_s);
        SearchRig ui(rig);
        ui.search->toggle();
        ui.search->ask(u"beta"_s);
        QTRY_COMPARE(ui.search->counter(), u"3"_s);

        ui.search->step(1);
        // The load takes 30 ms to answer, so nothing may be open directly after the step.
        QVERIFY(ui.originals.isEmpty());
        QTRY_COMPARE(ui.originals.size(), 1);

        // A load that answers false sends the hit to `openContext` in place of `openOriginal`.
        ui.aroundAnswers = false;
        ui.search->step(1);
        QTRY_COMPARE(ui.contexts.size(), 1);

        ui.aroundAnswers = true;
        ui.search->step(1);
        ui.search->toggle(); // closing stops the jump
        // Waits well past the 30 ms of the load, so a jump that had survived the closing would
        // have shown up in one of the two lists.
        QTest::qWait(80);
        QCOMPARE(ui.originals.size(), 1);
        QCOMPARE(ui.contexts.size(), 1);
    }
};

QTEST_MAIN(TestSelectionAndSearch)
#include "test_selection_and_search.moc"
