// Forwarding: the dialog's store, a drop on a chat row and the destination
// timeline's pending forward, against the messages fake.

#include "features/chats/domain/chat_list_item.h"
#include "features/messages/data/forward_store.h"
#include "timeline_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

const QString other = u"c2"_s;

// Reads the command ids in the order the requests were recorded. Attempts that failed or were
// dropped are included, as the backend records requests and not results.
QStringList forwardIds(const TimelineRig &rig, const QString &chat) {
    QStringList ids;
    for (const RecordedRequest &request :
         rig.backend.requestsTo("POST", u"/v1/chats/"_s + chat + u"/messages/forward"_s))
        ids << fromStd(Json::parse(request.body.toStdString())["clientId"].get<std::string>());
    return ids;
}

// Counts messages created in the chat by whatever means, so rigChat starts at 1 because of the
// source note: one forward into it gives 2, while the first into c2 gives 1.
int forwardedInto(const TimelineRig &rig, const QString &chat) {
    int count = 0;
    for (const Json &event : rig.messages->events(chat))
        if (event["type"] == "message.created")
            ++count;
    return count;
}

struct ForwardRig : TimelineRig {
    ForwardRig() {
        membership.setChat(other, {me, bob});
        source = post(1, u"note"_s).first();
    }

    // Needs a made and loaded timeline, since the source message is looked up there and
    // dereferenced. With no open callback the store has no timeline to hand the forward to and
    // posts it itself.
    std::unique_ptr<ForwardStore> dialog(ForwardStore::OpenTimeline open = {}) {
        auto found = store->messageById(source);
        return std::make_unique<ForwardStore>(
            api.get(), *found, [this] { ++sessionInvalid; }, [this] { return token; }, rigChat,
            std::move(open));
    }

    // Answers each forward request with the given response until called with nullopt, which lets
    // them reach the fake again.
    void failForwards(std::optional<FakeResponse> response) {
        if (!response) {
            backend.intercept = quietDeliveredReports;
            return;
        }
        backend.intercept = [response](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.path.endsWith(u"/messages/forward"_s))
                return *response;
            return quietDeliveredReports(r);
        };
    }

    QString source;
};

} // namespace

class TestForwarding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modesFollowTheDestination() {
        ForwardRig rig;
        awaitTask(rig.makeStore().load());
        auto dialog = rig.dialog();
        using Modes = std::vector<ForwardMode>;
        QCOMPARE(dialog->availableModes(), (Modes{ForwardMode::anonymous, ForwardMode::copy}));
        QVERIFY(!dialog->canSend());
        // Attributed is not on offer without a destination, so the choice is ignored and the mode
        // stays as it was.
        dialog->chooseMode(ForwardMode::attributed); // no destination yet
        QCOMPARE(dialog->mode(), ForwardMode::anonymous);

        dialog->chooseDestination(rigChat);
        QCOMPARE(dialog->availableModes(),
                 (Modes{ForwardMode::attributed, ForwardMode::anonymous, ForwardMode::copy}));
        dialog->chooseMode(ForwardMode::attributed);
        QCOMPARE(dialog->mode(), ForwardMode::attributed);
        dialog->chooseDestination(other);
        QCOMPARE(dialog->mode(), ForwardMode::anonymous);
        dialog->chooseMode(ForwardMode::attributed);
        QCOMPARE(dialog->mode(), ForwardMode::anonymous);
        QCOMPARE(describe(dialog->phase()), u"ForwardPhase.editing"_s);
    }

    void aRetryOfTheSameChoiceKeepsItsCommand() {
        ForwardRig rig;
        awaitTask(rig.makeStore().load());
        auto dialog = rig.dialog();
        dialog->chooseDestination(other);
        // A dropped connection leaves open whether the command arrived, so a retry has to repeat
        // its clientId. There may be more requests than sends, hence at least two, all with one
        // id.
        rig.failForwards(FakeResponse::dropConnection());
        QVERIFY(!awaitTask(dialog->send()));
        QCOMPARE(dialog->phase(), ForwardPhase::failed);
        QVERIFY(dialog->error());
        QVERIFY(!awaitTask(dialog->send()));
        QStringList ids = forwardIds(rig, other);
        QVERIFY(ids.size() >= 2);
        QCOMPARE(ids.count(ids.first()), ids.size());

        // Another mode is another command.
        dialog->chooseMode(ForwardMode::copy);
        QCOMPARE(dialog->phase(), ForwardPhase::editing);
        QVERIFY(!dialog->error());
        rig.failForwards(std::nullopt);
        QVERIFY(awaitTask(dialog->send()));
        QCOMPARE(dialog->phase(), ForwardPhase::sent);
        QVERIFY(forwardIds(rig, other).last() != ids.first());
        // Of all the attempts so far just the last was stored, so the dropped ones left nothing
        // behind.
        QCOMPARE(forwardedInto(rig, other), 1);

        // A refusal that will not change starts afresh.
        dialog->chooseMode(ForwardMode::anonymous);
        // A 404 is an answer, so nothing is in doubt and the next try is a new command: the last
        // two ids differ even though the choice is the same.
        rig.failForwards(FakeResponse::error(404, u"source_message_not_found"_s));
        QVERIFY(!awaitTask(dialog->send()));
        QVERIFY(!awaitTask(dialog->send()));
        ids = forwardIds(rig, other);
        QVERIFY(ids[ids.size() - 1] != ids[ids.size() - 2]);
    }

    void aRefusedAttributionFallsBackAndALostSessionSaysSo() {
        ForwardRig rig;
        awaitTask(rig.makeStore().load());
        auto dialog = rig.dialog();
        dialog->chooseDestination(rigChat);
        dialog->chooseMode(ForwardMode::attributed);
        rig.failForwards(FakeResponse::error(403, u"forward_mode_not_allowed"_s));
        // The refusal concerns the mode, so the store moves off attributed by itself and still
        // reports the error.
        QVERIFY(!awaitTask(dialog->send()));
        QCOMPARE(dialog->mode(), ForwardMode::anonymous);
        QVERIFY(dialog->error());

        rig.failForwards(FakeResponse::error(401, u"unauthorized"_s));
        QVERIFY(!awaitTask(dialog->send()));
        QCOMPARE(dialog->error(), std::optional(u"Сессия истекла"_s));
        QCOMPARE(rig.sessionInvalid, 1);
        // Without a token send() has to stop before the network. The failure is lifted as well, so
        // a request would go through and be counted if one were made.
        rig.token.reset();
        rig.failForwards(std::nullopt);
        const qsizetype sent = forwardIds(rig, rigChat).size();
        QVERIFY(!awaitTask(dialog->send()));
        QCOMPARE(forwardIds(rig, rigChat).size(), sent);
    }

    void anOpenDestinationShowsTheForwardPending() {
        ForwardRig rig;
        // With an outbox running, send() succeeds once the operation is queued, which is why the
        // row below is still pending. The direct timeline test further down runs without one.
        rig.startOutbox();
        auto &timeline = rig.makeStore();
        awaitTask(timeline.load());
        auto dialog = rig.dialog(
            [&](const QString &chatId) { return chatId == rigChat ? &timeline : nullptr; });
        dialog->chooseDestination(rigChat);
        dialog->chooseMode(ForwardMode::attributed);
        const std::size_t before = timeline.messages().size();
        QVERIFY(awaitTask(dialog->send()));
        QCOMPARE(dialog->phase(), ForwardPhase::sent);
        QCOMPARE(timeline.messages().size(), before + 1);
        const Message row = timeline.messages().back();
        QCOMPARE(row.delivery, MessageDelivery::pending);
        QCOMPARE(row.content.display(), u"note0"_s);
        QCOMPARE(row.forward->mode, ForwardMode::attributed);
        QCOMPARE(row.forward->originalSenderName, std::optional(u"Bob"_s));
        QVERIFY(runUntil([&] { return forwardedInto(rig, rigChat) == 2; }));

        // A refused enqueue shows nothing and says so.
        const std::size_t stored = rig.operations().size();
        const std::size_t shown = timeline.messages().size();
        rig.database->connection().execute(u"pragma query_only = on"_s);
        dialog->chooseMode(ForwardMode::copy);
        QVERIFY(!awaitTask(dialog->send()));
        QCOMPARE(dialog->error(), std::optional(u"Не удалось отправить"_s));
        rig.database->connection().execute(u"pragma query_only = off"_s);
        QCOMPARE(rig.operations().size(), stored);
        QCOMPARE(timeline.messages().size(), shown);
    }

    void aDirectTimelineDeliversAndSkipsWhatIsGone() {
        ForwardRig rig;
        auto &timeline = rig.makeStore();
        awaitTask(timeline.load());
        // Copied by value, since the forwards below add to the list this pointer leads into.
        const Message source = *timeline.messageById(rig.source);
        QVERIFY(awaitTask(timeline.forward(source, ForwardMode::copy)));
        QCOMPARE(forwardedInto(rig, rigChat), 2);
        const Message copy = timeline.messages().back();
        QCOMPARE(copy.delivery, MessageDelivery::stored);
        // A copy may come without forward data or with the copy mode in it; in neither case may
        // the original sender's name show.
        QVERIFY(!copy.forward || copy.forward->mode == ForwardMode::copy);
        QVERIFY(!copy.forward || !copy.forward->originalSenderName);

        // Taken, and shown failed when the server refuses it.
        rig.failForwards(FakeResponse::error(409, u"message_not_forwardable"_s));
        // True means the timeline took the forward, not that the server did: the refusal shows in
        // the row.
        QVERIFY(awaitTask(timeline.forward(source, ForwardMode::anonymous)));
        QCOMPARE(timeline.messages().back().delivery, MessageDelivery::failed);
        QCOMPARE(timeline.messages().back().forward->mode, ForwardMode::anonymous);
        rig.failForwards(std::nullopt);

        // Refused before anything is sent. The fake accepts forwards again here, so the unchanged
        // count of 2 shows that none was made.
        const Message tombstone = source.copyWith(
            MessageDelivery::stored, MessageContent(u"tombstone"_s, 1, Json::object(), {}));
        QVERIFY(!awaitTask(timeline.forward(tombstone, ForwardMode::anonymous)));
        QCOMPARE(forwardedInto(rig, rigChat), 2);
    }

    void dropsOnAChatRow() {
        ForwardRig rig;
        auto &timeline = rig.makeStore();
        awaitTask(timeline.load());
        DroppedForward drop(
            rig.api.get(), [&] { return rig.token; },
            [&](const QString &chatId) { return chatId == rigChat ? &timeline : nullptr; },
            [&] { ++rig.sessionInvalid; });
        const ChatListItem row =
            ChatListItem::fromJson(Json{{"id", toStd(other)}, {"title", "Команда"}});
        // The answer is the notice to show, with the row's title in it; nullopt means there is
        // nothing to say.
        QCOMPARE(awaitTask(drop.to(row, DraggedMessage{rig.source, rigChat, u"a.pdf"_s})),
                 std::optional(u"Отправлено в «Команда»"_s));
        QCOMPARE(forwardedInto(rig, other), 1);

        // Not open, or not loaded there: nothing at all.
        QCOMPARE(awaitTask(drop.to(row, DraggedMessage{rig.source, other, {}})), std::nullopt);
        QCOMPARE(awaitTask(drop.to(row, DraggedMessage{u"missing"_s, rigChat, {}})), std::nullopt);

        rig.failForwards(FakeResponse::error(409, u"message_not_forwardable"_s));
        // A refusal gives a text too, so the check pins only that it is there and doesn't read as
        // success.
        const auto refused = awaitTask(drop.to(row, DraggedMessage{rig.source, rigChat, {}}));
        QVERIFY(refused && !refused->isEmpty() && !refused->startsWith(u"Отправлено"_s));
        QCOMPARE(forwardedInto(rig, other), 1);
    }
};

// A QCoreApplication is enough, as no window or visual item is created.
QTEST_GUILESS_MAIN(TestForwarding)
#include "test_forwarding.moc"
