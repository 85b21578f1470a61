// Edits, deletions, reactions and pins of the timeline store against the
// messages fake: optimistic changes, their rollbacks and the failure texts.

#include "timeline_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

using Access = TimelineStoreTestAccess;

const QString thumbs = u"👍"_s;

// The bodies come in the order the requests were recorded. Parsing runs with exceptions off, so a
// body that is not JSON becomes a discarded value instead of ending the test with a throw.
QList<Json> bodiesTo(const TimelineRig &rig, const QByteArray &method, const QString &path) {
    QList<Json> bodies;
    for (const RecordedRequest &request : rig.backend.requestsTo(method, path))
        bodies << Json::parse(request.body.toStdString(), nullptr, false);
    return bodies;
}

// The chat id is written into the path, so it must stay the one the rig posts to; otherwise the
// checks that nothing was sent would pass for the wrong reason.
QString messagePath(const QString &id, const QString &rest = {}) {
    return u"/v1/chats/c1/messages/"_s + id + rest;
}

// Fails every request of that method whose path ends so, until cleared.
void failRequests(TimelineRig &rig, const QByteArray &method, const QString &pathEnd,
                  std::optional<FakeResponse> response) {
    // Clearing puts the rig's own interceptor back instead of leaving none, so delivery reports
    // are handled as before.
    if (!response) {
        rig.backend.intercept = TimelineRig::quietDeliveredReports;
        return;
    }
    // The lambda captures copies because it is kept in the rig and called long after this function
    // has returned. Setting it replaces the previous interceptor, so one failure rule is in force
    // at a time.
    rig.backend.intercept = [method, pathEnd,
                             response](const RecordedRequest &r) -> std::optional<FakeResponse> {
        if (r.method == method && r.path.endsWith(pathEnd))
            return *response;
        return TimelineRig::quietDeliveredReports(r);
    };
}

} // namespace

// Each case prepares messages on the rig's fake, loads a store and awaits its tasks. It then
// compares three things: the answer of the task, the store's view of the message and the requests
// the backend recorded. Where an outcome depends on timing, an interceptor changes state while a
// request is under way.
class TestTimelineActions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anEditKeepsItsIdUntilSettled() {
        TimelineRig rig;
        const QString id = fromStd(rig.messages->post(rigChat, rig.me, u"hello"_s)["id"]);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        const Message original = *store.messageById(id);

        // The same text, spaces aside, is nothing to save.
        QCOMPARE(awaitTask(store.editMessage(original, {}, u"  hello "_s)), EditOutcome{});
        QVERIFY(bodiesTo(rig, "PATCH", messagePath(id)).isEmpty());

        // A dropped connection leaves it open whether the save arrived. A retry must therefore
        // carry the same edit id, so that the server can recognise it as the same edit.
        failRequests(rig, "PATCH", id, FakeResponse::dropConnection());
        // Two failures in a row show that the id also survives a repeated retry, and that the
        // message does not stay marked as being edited.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const EditOutcome outcome = awaitTask(store.editMessage(original, {}, u"hi"_s));
            QVERIFY(outcome.error);
            QVERIFY(!outcome.conflict);
            QVERIFY(!store.isEditing(original));
        }
        failRequests(rig, "PATCH", id, std::nullopt);
        QCOMPARE(awaitTask(store.editMessage(original, {}, u"hi"_s)), EditOutcome{});
        // Read again after the save, because the next edit has to start from revision 1, not from
        // the revision of `original`.
        const Message edited = *store.messageById(id);
        QCOMPARE(edited.content.display(), u"hi"_s);
        QCOMPARE(edited.revision, 1);
        QCOMPARE(awaitTask(store.editMessage(edited, {}, u"hi there"_s)), EditOutcome{});

        const auto bodies = bodiesTo(rig, "PATCH", messagePath(id));
        // Qt may resend a request whose kept-alive connection dropped: the
        // same body, so the count is at least one per save.
        QVERIFY(bodies.size() >= 4);
        // The three saves of "hi", two failed and one accepted, share one id. The bound i + 1 <
        // size leaves out the last body, which belongs to "hi there" and is checked separately.
        for (qsizetype i = 1; i + 1 < bodies.size(); ++i)
            QVERIFY(bodies[i]["editId"] == bodies[0]["editId"]);
        QVERIFY(bodies.last()["editId"] != bodies[0]["editId"]);
        // The expected revision comes from the message passed in: `edited` has revision 1.
        QVERIFY(bodies.last()["expectedRevision"] == 1);
    }

    void aConflictReloadsAndAllowsTheNextSave() {
        TimelineRig rig;
        const QString id = fromStd(rig.messages->post(rigChat, rig.me, u"draft"_s)["id"]);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        const Message stale = *store.messageById(id);
        // This save raises the message's revision on the server, while the copy in `stale` keeps
        // the old one. Using that copy again is what provokes the conflict.
        QCOMPARE(awaitTask(store.editMessage(stale, {}, u"first"_s)), EditOutcome{});
        const int loads = rig.historyRequests();
        const EditOutcome outcome = awaitTask(store.editMessage(stale, {}, u"second"_s));
        QVERIFY(outcome.conflict);
        QVERIFY(outcome.error && !outcome.error->isEmpty());
        QVERIFY(!store.isEditing(stale));
        // The reload is not part of the awaited edit, so the request count is compared with the
        // one taken before the conflict until it grows.
        QVERIFY(runUntil([&] { return rig.historyRequests() > loads; }));
        // The retry starts from the store's current message. With `stale` it would name the
        // outdated revision again.
        QCOMPARE(awaitTask(store.editMessage(*store.messageById(id), {}, u"second"_s)),
                 EditOutcome{});
        QCOMPARE(store.messageById(id)->content.display(), u"second"_s);
    }

    void theFingerprintIsACompactArray() {
        // Only what makes an edit the same edit, in a form stable across runs.
        TimelineRig rig;
        const QString id = fromStd(rig.messages->post(rigChat, rig.me, u"x"_s)["id"]);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // A refusal keeps the edit id in the store, so its key can be read afterwards.
        failRequests(rig, "PATCH", id, FakeResponse::error(403, u"message_edit_forbidden"_s));
        const Message message = *store.messageById(id);
        // The span starts at 0 and is 4 long, which covers "@Bob" including the sign.
        const MentionSpan bob{rig.bob, 0, 4, u"Bob"_s};
        const EditOutcome outcome = awaitTask(store.editMessage(message, {bob}, u"@Bob \"hi\""_s));
        QVERIFY(outcome.error);
        const auto ids = Access::editIds(store, id);
        QCOMPARE(ids.size(), 1);
        // The key holds a leading 0, the text with its quotes escaped, and the mention as id,
        // start 0 and length 4. The display name "Bob" is not part of it, and there is no white
        // space between the elements, so equal edits give equal strings.
        QCOMPARE(ids.keys().first(), u"[0,\"@Bob \\\"hi\\\"\",[[\""_s + rig.bob + u"\",0,4]]]"_s);
    }

    void deletionsTurnRowsIntoTombstonesOrSayWhyNot() {
        TimelineRig rig;
        const QString own = fromStd(rig.messages->post(rigChat, rig.me, u"mine"_s)["id"]);
        const QString theirs = rig.post(1).first();
        auto &store = rig.makeStore();
        awaitTask(store.load());

        // A message without a server id, known by its local id alone. Deleting it succeeds both
        // while pending and as failed, and sends no request, since the server has nothing to
        // delete.
        Message unsent = Message::pending(std::nullopt, rigChat, u"local-1"_s, Instant{}, {}, {},
                                          rig.me, u"unsent"_s);
        Access::show(store, unsent);
        QCOMPARE(awaitTask(store.deleteMessage(unsent)), std::nullopt);
        QCOMPARE(awaitTask(store.deleteMessage(unsent.copyWith(MessageDelivery::failed))),
                 std::nullopt);
        QVERIFY(rig.backend.requestsTo("DELETE", messagePath(u"local-1"_s)).isEmpty());

        // Someone else's message: the task answers with a text, and the row must be neither left
        // as deleting nor turned into a tombstone.
        const auto refused = awaitTask(store.deleteMessage(*store.messageById(theirs)));
        QVERIFY(refused && !refused->isEmpty());
        QVERIFY(!store.isDeleting(*store.messageById(theirs)));
        QVERIFY(!store.messageById(theirs)->content.isTombstone());

        QCOMPARE(awaitTask(store.deleteMessage(*store.messageById(own))), std::nullopt);
        // The row stays in the store after the deletion and can still be found by id; its content
        // is what changes.
        QVERIFY(store.messageById(own)->content.isTombstone());
        QVERIFY(!store.isDeleting(*store.messageById(own)));
    }

    void onlyTheLatestToggleIsApplied() {
        TimelineRig rig;
        const QString id = rig.post(1).first();
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // The task is kept, not awaited. The reaction must show as soon as react() returns, before
        // any answer has arrived.
        auto first = store.react(id, thumbs);
        QCOMPARE(store.messageById(id)->reactions->currentUserReaction,
                 std::optional<QString>(thumbs));
        // The same emoji again takes the reaction back, while the first request has not been
        // awaited yet.
        auto second = store.react(id, thumbs);
        QVERIFY(!store.messageById(id)->reactions->currentUserReaction);
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        const auto reactions = store.messageById(id)->reactions;
        QVERIFY(!reactions->currentUserReaction);
        QVERIFY(!reactions->countOf(thumbs));
        // Two calls end at a single reaction revision, so the answer to the first toggle does not
        // count as a state of its own.
        QCOMPARE(Access::reactionRevisions(store, id), 1);
    }

    void aRealtimeStateDuringAToggleWins() {
        TimelineRig rig;
        const QString id = rig.post(1).first();
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // Makes the interceptor act on the first reaction request only; a resent one would
        // otherwise add the realtime change a second time.
        bool raced = false;
        rig.backend.intercept = [&](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (!raced && r.method == "PUT" && r.path.endsWith(u"/reaction"_s)) {
                raced = true;
                // Bob's reaction is stored and its sequence injected before the PUT gets its
                // answer. The interceptor then lets the request through to the fake, so that
                // answer arrives after a state the store has been told about.
                rig.messages->react(rigChat, id, rig.bob, u"🔥"_s);
                rig.injectSequence(rig.messages->chatSequence(rigChat));
            }
            return TimelineRig::quietDeliveredReports(r);
        };
        awaitTask(store.react(id, thumbs));
        const auto reactions = store.messageById(id)->reactions;
        QCOMPARE(reactions->countOf(u"🔥"_s), std::optional<std::int64_t>(1));
        QVERIFY(!reactions->countOf(thumbs)); // the answer counted it: dropped
        QCOMPARE(Access::reactionRevisions(store, id), 1);
    }

    void aRefusedToggleIsRolledBack() {
        TimelineRig rig;
        const QString id = rig.post(1).first();
        // Set directly on the fake, which bypasses the store's check against the catalogue and
        // gives the user a reaction the store would not offer.
        rig.messages->react(rigChat, id, rig.me, u"🦄"_s); // no longer offered
        auto &store = rig.makeStore();
        awaitTask(store.load());
        const auto before = store.messageById(id)->reactions;
        QCOMPARE(before->currentUserReaction, std::optional<QString>(u"🦄"_s));

        failRequests(rig, "PUT", u"/reaction"_s,
                     FakeResponse::error(422, u"invalid_reaction"_s, u"no"_s));
        awaitTask(store.react(id, thumbs));
        // The whole reaction state is compared, so the rollback must restore the counts as well as
        // the user's own choice.
        QCOMPARE(store.messageById(id)->reactions, before);
        QVERIFY(store.error());
        // A failed toggle leaves an error text, but the timeline stays usable and does not fall
        // into a failed phase.
        QCOMPARE(store.phase(), TimelinePhase::ready);
        failRequests(rig, "PUT", u"/reaction"_s, std::nullopt);

        // An emoji outside the catalogue is only ever taken back.
        awaitTask(store.react(id, u"🦀"_s));
        // The one PUT is the refused thumbs toggle from before; the unknown emoji has added none.
        QCOMPARE(rig.backend.requestsTo("PUT", messagePath(id, u"/reaction"_s)).size(), 1);
        // This emoji is the user's current reaction again after the rollback, so the call means
        // taking it back. That is allowed outside the catalogue and goes out as a DELETE.
        awaitTask(store.react(id, u"🦄"_s));
        QCOMPARE(rig.backend.requestsTo("DELETE", messagePath(id, u"/reaction"_s)).size(), 1);
        QVERIFY(!store.messageById(id)->reactions->currentUserReaction);
        QVERIFY(!store.messageById(id)->reactions->countOf(u"🦄"_s));
    }

    void rowsThatCannotBeReactedTo() {
        TimelineRig rig;
        const QString own = fromStd(rig.messages->post(rigChat, rig.me, u"gone"_s)["id"]);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        QCOMPARE(awaitTask(store.deleteMessage(*store.messageById(own))), std::nullopt);
        Access::show(store, Message::pending(std::nullopt, rigChat, u"local-1"_s, Instant{}, {}, {},
                                             rig.me, u"unsent"_s));
        // Covers a tombstone and a message that was never sent. For both, canReactTo() refuses,
        // and calling react() anyway must still finish.
        for (const QString &id : {own, u"local-1"_s}) {
            QVERIFY(!store.canReactTo(*store.messageById(id)));
            awaitTask(store.react(id, thumbs));
        }
        QVERIFY(rig.backend.requestsTo("PUT", messagePath(own, u"/reaction"_s)).isEmpty());
        QCOMPARE(store.reactionChoices(), ReactionCatalogue::defaultReactions());
    }

    void pinsAndTheirFailures() {
        TimelineRig rig;
        // Of the 51 messages the first 50 are pinned straight on the fake, which fills the chat's
        // limit. ids[50] is the one left over to run into it.
        const QStringList ids = rig.post(51);
        for (int i = 0; i < 50; ++i)
            rig.messages->pinMessage(rigChat, ids[i], rig.bob);
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // Pins are loaded by a call of their own. The checks on isPinned() and on the skipped
        // request need this list.
        awaitTask(store.loadPins());
        QCOMPARE(int(store.pins().size()), 50);

        // Already pinned: nothing to do, nothing sent.
        QCOMPARE(awaitTask(store.pin(*store.messageById(ids[49]))), std::nullopt);
        QVERIFY(rig.backend.requestsTo("PUT", messagePath(ids[49], u"/pin"_s)).isEmpty());

        QCOMPARE(awaitTask(store.pin(*store.messageById(ids[50]))),
                 std::optional(u"Больше пятидесяти закреплённых в один чат нельзя"_s));
        // The refused pin must not remain in the store, whatever was shown while the request ran.
        QVERIFY(!store.isPinned(ids[50]));

        // Replaces the interceptor for unpin requests. The server's code is turned into a text for
        // the user, and the message must count as pinned again.
        failRequests(rig, "DELETE", u"/pin"_s, FakeResponse::error(409, u"message_not_pinnable"_s));
        QCOMPARE(awaitTask(store.unpinById(ids[0])),
                 std::optional(u"Это сообщение нельзя закрепить"_s));
        QVERIFY(store.isPinned(ids[0]));

        failRequests(rig, "DELETE", u"/pin"_s, FakeResponse::error(401, u"unauthorized"_s));
        QCOMPARE(awaitTask(store.unpin(*store.messageById(ids[1]))),
                 std::optional(u"Сессия истекла"_s));
        QVERIFY(store.isPinned(ids[1]));
        // An unauthorized answer does two things: it returns the session text and reports the
        // invalid session once.
        QCOMPARE(rig.sessionInvalid, 1);
        failRequests(rig, "DELETE", u"/pin"_s, std::nullopt);

        // This removal brings the count from 50 to 49, which makes room for pinning the same
        // message again below.
        QCOMPARE(awaitTask(store.unpinById(ids[2])), std::nullopt);
        QVERIFY(!store.isPinned(ids[2]));

        // Every call is a command of its own.
        QCOMPARE(awaitTask(store.pin(*store.messageById(ids[2]))), std::nullopt);
        QVERIFY(store.isPinned(ids[2]));
        const auto unpins = bodiesTo(rig, "DELETE", messagePath(ids[2], u"/pin"_s));
        const auto pins = bodiesTo(rig, "PUT", messagePath(ids[2], u"/pin"_s));
        QCOMPARE(pins.size(), 1);
        // Pinning and unpinning the same message carry different command ids, so neither can be
        // taken for a repeat of the other.
        QVERIFY(pins[0]["commandId"] != unpins[0]["commandId"]);

        // Without a token the call gives the same text as after a 401, and the pin is left alone.
        rig.token.reset();
        QCOMPARE(awaitTask(store.unpinById(ids[3])), std::optional(u"Сессия истекла"_s));
        QVERIFY(store.isPinned(ids[3]));
    }

    void aHardResetDropsAPinAnswer() {
        TimelineRig rig;
        const QString id = rig.post(1).first();
        auto &store = rig.makeStore();
        awaitTask(store.load());
        // The interceptor runs while the pin request is under way, so raising the generation there
        // makes the coming refusal belong to an older one.
        rig.backend.intercept = [&](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.method != "PUT")
                return TimelineRig::quietDeliveredReports(r);
            Access::bumpPinsGeneration(store);
            return FakeResponse::error(409, u"message_not_pinnable"_s);
        };
        // The refusal belongs to a state that is gone: no text, no rollback.
        QCOMPARE(awaitTask(store.pin(*store.messageById(id))), std::nullopt);
        // The pin set when the command began is still there, because an outdated refusal must not
        // undo anything in the newer state.
        QVERIFY(store.isPinned(id));
    }
};

// No case opens a window, so an application without a GUI is enough; it still provides the event
// loop that the tasks and requests need.
QTEST_GUILESS_MAIN(TestTimelineActions)
#include "test_timeline_actions.moc"
