// The message runtime over a real cache file and the messages fake: sends
// reach the server once and in order, commits and changes reach listeners
// synchronously, one drain at a time, and an orderly stop.

#include "message_outbox_rig.h"

#include "core/identity/uuid_v7.h"
#include "features/attachments/data/durable_attachment_executor.h"
#include "features/outbox/domain/outbox_errors.h"

#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Waits until the operation is enqueued, not until it is delivered. Tests that need delivery wait
// for the row's state themselves. Each call makes a new id, so sending the same text twice gives
// two operations.
DurableOutboxOperation sendText(MessageOutboxRuntime &runtime, const QString &chatId,
                                const QString &text) {
    return awaitTask(
        runtime.enqueue(chatId, newUuidV7(), systemNow(), MessageOutboxPayload::text(text)));
}

// Events without a message are skipped, while a message without a text adds an empty string. A
// message of the wrong shape therefore still shows up in the count and order that tests compare.
QStringList textsOf(const QList<Json> &events) {
    QStringList texts;
    for (const Json &event : events) {
        const Json data = event.value("data", Json::object());
        const Json *message = findField(data, "message");
        if (message)
            texts << stringField((*message)["content"]["data"], "text").value_or(QString());
    }
    return texts;
}

} // namespace

// Every slot builds its own rig, so database, backend and runtime start fresh. Waiting is done
// with runUntil inside QVERIFY, so a condition that is never met fails the test. Much of the setup
// order matters: listeners, scripted answers and timings are put in place before the wake they are
// meant to observe.
class TestMessageOutboxRuntime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendsArriveOnceInOrderAndListenersRunFirst() {
        MessageOutboxRig rig;
        MessageOutboxRuntime &runtime = rig.start();
        std::vector<std::vector<DurableOutboxOperation>> published;
        QStringList statesAtCommit;
        connect(&runtime, &MessageOutboxRuntime::changes, this,
                [&](const std::vector<DurableOutboxOperation> &operations) {
                    published.push_back(operations);
                });
        // The state is read from the database inside the signal, so it shows what was recorded at
        // the moment the listener ran, not what is recorded later.
        connect(&runtime, &MessageOutboxRuntime::commits, this,
                [&](const MessageOutboxCommit &commit) {
                    // The timeline adopts before the scheduler records "sent".
                    statesAtCommit << rig.stateOf(commit.operationId);
                });
        const auto first = sendText(runtime, u"c1"_s, u"один"_s);
        // The enqueue published at once, with the new operation.
        QVERIFY(!published.empty());
        // The new operation is the last entry of the published list.
        QCOMPARE(published.back().back().operationId, first.operationId);
        sendText(runtime, u"c1"_s, u"два"_s);
        sendText(runtime, u"c1"_s, u"три"_s);
        runtime.wake();
        // "sent" is recorded after the commit signal, so once three rows are sent all three
        // commits have been heard and the lists below are complete.
        QVERIFY(runUntil([&] {
            return rig.scalar(u"select count(*) from durable_outbox_operations where state = "
                              "'sent'"_s) == 3;
        }));
        QCOMPARE(textsOf(rig.messages->events(u"c1"_s)),
                 QStringList({u"один"_s, u"два"_s, u"три"_s}));
        // Three times "sending" proves that every commit reached its listener before the result
        // was recorded.
        QCOMPARE(statesAtCommit, QStringList({u"sending"_s, u"sending"_s, u"sending"_s}));
        // Sent operations are not published any more.
        QVERIFY(runUntil([&] { return published.back().empty(); }));
    }

    // The server stored the send but its answer was lost: the retry is
    // answered with the same message, which is stored once.
    void aLostAnswerIsRetriedIntoOneMessage() {
        MessageOutboxRig rig;
        MessageOutboxRuntime &runtime = rig.start();
        QStringList committed;
        connect(&runtime, &MessageOutboxRuntime::commits, this,
                [&](const MessageOutboxCommit &commit) { committed << commit.message.id; });
        // The backend applies the send and then drops the connection, so the client cannot tell it
        // from a send that never arrived.
        rig.messages->answerAppliedSends = FakeResponse::dropConnection();
        const auto op = sendText(runtime, u"c1"_s, u"однажды"_s);
        runtime.wake();
        // Two requests show that the retry took place while answers were still being lost.
        // Restoring the answers earlier could let the first attempt succeed and test nothing.
        QVERIFY(runUntil([&] {
            return rig.backend.requestsTo("POST", u"/v1/chats/c1/messages"_s).size() >= 2;
        }));
        rig.messages->answerAppliedSends.reset();
        QVERIFY(runUntil([&] { return rig.stateOf(op.operationId) == u"sent"; }));
        QCOMPARE(textsOf(rig.messages->events(u"c1"_s)), QStringList{u"однажды"_s});
        // One commit for two or more requests, and the id of the message is the resource id chosen
        // when the operation was enqueued. Repeating that id is what lets the server recognise the
        // retry.
        QCOMPARE(committed, QStringList{*op.resourceId});
    }

    void aCutAcceptedAnswerIsSentAgainIntoOneMessage() {
        MessageOutboxRig rig;
        MessageOutboxRuntime &runtime = rig.start();
        // The server stores each send, but the answer arrives cut off.
        rig.messages->answerAppliedSends = FakeResponse::raw(200, R"({"message":{"id":)");
        const auto first = sendText(runtime, u"c1"_s, u"первое"_s);
        const auto second = sendText(runtime, u"c1"_s, u"второе"_s);
        runtime.wake();
        // There are two operations, so a third request means that at least one of them was sent
        // again after a cut answer.
        QVERIFY(runUntil([&] {
            return rig.backend.requestsTo("POST", u"/v1/chats/c1/messages"_s).size() >= 3;
        }));
        QVERIFY(rig.stateOf(first.operationId) != u"failed");
        rig.messages->answerAppliedSends.reset();
        QVERIFY(runUntil([&] {
            return rig.stateOf(first.operationId) == u"sent" &&
                   rig.stateOf(second.operationId) == u"sent";
        }));
        // Each text appears once and in the order enqueued, although requests were repeated.
        QCOMPARE(textsOf(rig.messages->events(u"c1"_s)), (QStringList{u"первое"_s, u"второе"_s}));
    }

    // Intervals of one hour keep timed wakes and retries out of the test, so each new drain
    // counted below comes from an explicit call.
    void tenWakesWhileDrainingStartNoSecondDrain() {
        MessageOutboxRig rig;
        auto options = MessageOutboxRig::quickOptions();
        options.wakeInterval = 1h;
        options.scheduler.timings.backoffBase = 1h;
        options.scheduler.timings.backoffCeiling = 1h;
        MessageOutboxRuntime &runtime = rig.start(options);
        // The drain begun at start must be over first, or the wake below could join it and the
        // count would mean something else.
        QVERIFY(runUntil([&] { return !runtime.isDraining(); }));
        // The 300 ms delay holds the send open, so the ten wakes that follow land inside a running
        // drain.
        rig.messages->failSends = FakeResponse::empty(503).after(300ms);
        sendText(runtime, u"c1"_s, u"a"_s);
        runtime.wake();
        QVERIFY(runtime.isDraining());
        const int drains = runtime.drainsStarted();
        for (int i = 0; i < 10; ++i)
            runtime.wake();
        QCOMPARE(runtime.drainsStarted(), drains);
        QVERIFY(runUntil([&] { return !runtime.isDraining(); }));
        // The wakes left no further request behind: the failed send now waits for its one-hour
        // backoff.
        QCOMPARE(rig.backend.requestsTo("POST", u"/v1/chats/c1/messages"_s).size(), 1);
        runtime.wake();
        // A wake after the drain has ended does start a new one, so wakes are ignored just while a
        // drain runs.
        QCOMPARE(runtime.drainsStarted(), drains + 1);
    }

    // A listener may wake the runtime from inside a publish.
    void listenersMayWakeFromInside() {
        MessageOutboxRig rig;
        auto options = MessageOutboxRig::quickOptions();
        options.wakeInterval = 1h;
        MessageOutboxRuntime &runtime = rig.start(options);
        QVERIFY(runUntil([&] { return !runtime.isDraining(); }));
        // Publishing a change now calls wake directly, from inside the enqueue that published it.
        // The runtime must allow being entered again at that point.
        connect(&runtime, &MessageOutboxRuntime::changes, &runtime, &MessageOutboxRuntime::wake);
        sendText(runtime, u"c2"_s, u"изнутри"_s);
        // The message has to arrive once, so the nested wake neither blocks the send nor doubles
        // it.
        QVERIFY(runUntil([&] { return rig.messages->events(u"c2"_s).size() == 1; }));
    }

    void aRefusedWritePublishesNothing() {
        MessageOutboxRig rig;
        MessageOutboxRuntime &runtime = rig.start();
        int published = 0;
        connect(&runtime, &MessageOutboxRuntime::changes, this, [&] { ++published; });
        QVERIFY(runUntil([&] { return !runtime.isDraining(); }));
        // Starting up may publish too, so the count is cleared after the first drain to cover the
        // refused write alone.
        published = 0;
        // Fencing the partition makes the store refuse the next write, and the enqueue passes this
        // on as an exception.
        awaitTask(rig.store->fence(rig.partition));
        QVERIFY_THROWS_EXCEPTION(OutboxFencedException, sendText(runtime, u"c1"_s, u"x"_s));
        QCOMPARE(published, 0);
        // Nothing was stored either, so a timeline does not show an entry for a send that was
        // refused.
        QVERIFY(awaitTask(runtime.pendingForChat(u"c1"_s)).empty());
    }

    // Three outcomes are set up: a permanent failure and a cancelled operation in c1, and a sent
    // one in c2. Of these the failure alone is still shown, since the user has yet to see or act
    // on it.
    void pendingForChatKeepsWhatATimelineShows() {
        MessageOutboxRig rig;
        rig.messages->failSends = FakeResponse::error(400, u"invalid_request"_s);
        MessageOutboxRuntime &runtime = rig.start();
        const auto failed = sendText(runtime, u"c1"_s, u"отказ"_s);
        QVERIFY(runUntil([&] { return rig.stateOf(failed.operationId) == u"permanent_failure"; }));
        // The refusal must be lifted before the send to c2, or that one would fail permanently as
        // well.
        rig.messages->failSends.reset();
        const auto sent = sendText(runtime, u"c2"_s, u"ушло"_s);
        runtime.wake();
        QVERIFY(runUntil([&] { return rig.stateOf(sent.operationId) == u"sent"; }));
        // This operation goes straight into the store and is cancelled at once, without passing
        // through the runtime.
        const auto discarded = awaitTask(
            rig.store->enqueue(rig.partition, OutboxKind::message, newUuidV7(),
                               MessageOutboxPayload::text(u"y"_s).encode(), u"f"_s, u"c1"_s));
        awaitTask(rig.store->cancel(rig.partition, discarded.operationId));
        const auto pending = awaitTask(runtime.pendingForChat(u"c1"_s));
        QCOMPARE(pending.size(), std::size_t(1));
        QCOMPARE(pending.front().operationId, failed.operationId);
        // The server's own error code is kept with the row, so it can be shown next to the failed
        // message.
        QCOMPARE(pending.front().lastFailureCode, std::optional<QString>(u"invalid_request"_s));
        QVERIFY(awaitTask(runtime.pendingForChat(u"c2"_s)).empty());
    }

    void aCommitMarksItsUploadConsumedOnce() {
        MessageOutboxRig rig;
        MessageOutboxRuntime &runtime = rig.start();
        QStringList consumed;
        // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
        // frame, so the object must outlive each call. Here it is a named local instead of a
        // temporary.
        const auto mark = [&](QString id) -> QCoro::Task<void> {
            consumed << id;
            co_return;
        };
        // Enabled twice on purpose: a second call must not make each upload be reported twice.
        runtime.enableAttachmentConsumption(mark);
        runtime.enableAttachmentConsumption(mark);
        QVERIFY(runtime.consumesAttachments());
        try {
            // No upload executor is passed to start, so the upload is put into the store by hand
            // and moved to "ready" with SQL.
            const auto upload = awaitTask(rig.store->enqueue(rig.partition, OutboxKind::attachment,
                                                             newUuidV7(), u"{}"_s, u"f"_s));
            // Uploaded and waiting for its message.
            rig.db().execute(u"update durable_outbox_operations set state = 'ready' where "
                             "operation_id = ?1"_s,
                             {upload.operationId});
            // The last argument names the upload that the message depends on. When the message is
            // committed, this id is what the callback receives.
            const auto message = awaitTask(
                runtime.enqueue(u"c1"_s, newUuidV7(), systemNow(),
                                MessageOutboxPayload::text(u"с файлом"_s), {upload.operationId}));
            runtime.wake();
            QVERIFY(runUntil([&] { return rig.stateOf(message.operationId) == u"sent"; }));
            QCOMPARE(consumed, QStringList{upload.operationId});
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }

    // Through the one start-up path: the upload executor's transfers reach
    // the timelines, the runtime tells which run in this process, and
    // nothing is relayed once it is disposed.
    void transfersOfTheUploadExecutorAreRelayed() {
        // No file is transferred: the test emits the executor's signal itself. The executor is
        // created before start, which takes its address, and dispose runs while it still exists.
        MessageOutboxRig rig;
        UploadsApi uploads(rig.backend.baseUrl(), rig.client.get());
        DurableAttachmentExecutor executor(&uploads, rig.store.get(), rig.partition,
                                           u"app-outbox-worker-0"_s, [] { return std::nullopt; });
        MessageOutboxRuntime &runtime = rig.start(MessageOutboxRig::quickOptions(), &executor);
        QList<std::optional<double>> heard;
        connect(&runtime, &MessageOutboxRuntime::uploadProgress, this,
                [&](const QString &, std::optional<double> fraction) { heard << fraction; });
        Q_EMIT executor.transferProgress(u"a1"_s, 0.5);
        QCOMPARE(runtime.transferOf(u"a1"_s), std::optional<double>(0.5));
        QCOMPARE(runtime.transferOf(u"a2"_s), std::optional<double>());
        // A progress of nullopt ends the transfer, so the runtime forgets a1. Listeners hear the
        // nullopt as well, which tells them to stop showing progress.
        Q_EMIT executor.transferProgress(u"a1"_s, std::nullopt);
        QCOMPARE(runtime.transferOf(u"a1"_s), std::optional<double>());
        QCOMPARE(heard, (QList<std::optional<double>>{0.5, std::nullopt}));
        Q_EMIT executor.transferProgress(u"a1"_s, 0.2);
        awaitTask(runtime.dispose());
        // The last value heard was 0.2, so dispose itself clears the transfers that were still
        // running.
        QCOMPARE(runtime.transferOf(u"a1"_s), std::optional<double>());
        Q_EMIT executor.transferProgress(u"a1"_s, 0.7);
        // The three values heard are 0.5, nullopt and 0.2. The 0.7 came after dispose and was not
        // passed on.
        QCOMPARE(heard.size(), 3);
    }

    // Old finished rows go in small batches from the attach on.
    void finishedRowsArePrunedFromTheAttachOn() {
        // Five rows are marked as sent 30 hours ago before the runtime starts. With a batch of 2
        // they need at least three rounds (2, 2 and 1), so reaching zero shows that pruning
        // continues after its first batch.
        MessageOutboxRig rig;
        const auto oldTime = toEpochMillis(systemNow() - 30h);
        for (int i = 0; i < 5; ++i) {
            const auto op = awaitTask(
                rig.store->enqueue(rig.partition, OutboxKind::message, newUuidV7(),
                                   MessageOutboxPayload::text(u"old"_s).encode(), u"f"_s, u"c1"_s));
            // The age is written with SQL because a row enqueued now would be too recent to be
            // pruned.
            rig.db().execute(u"update durable_outbox_operations set state = 'sent', updated_at = "
                             "?1 where operation_id = ?2"_s,
                             {oldTime, op.operationId});
        }
        auto options = MessageOutboxRig::quickOptions();
        options.pruneBatch = 2;
        MessageOutboxRuntime &runtime = rig.start(options);
        QVERIFY(runUntil(
            [&] { return rig.scalar(u"select count(*) from durable_outbox_operations"_s) == 0; }));
        // Recent sends stay.
        const auto fresh = sendText(runtime, u"c1"_s, u"новое"_s);
        runtime.wake();
        QVERIFY(runUntil([&] { return rig.stateOf(fresh.operationId) == u"sent"; }));
        // The pause gives pruning time to remove the new row by mistake; the count of 1 shows that
        // it did not.
        QTest::qWait(200);
        QCOMPARE(rig.scalar(u"select count(*) from durable_outbox_operations"_s), 1);
    }

    void sessionFailurePausesUntilRenewed() {
        MessageOutboxRig rig;
        MessageOutboxRuntime &runtime = rig.start();
        // Without a token the send ends as a session failure before any request, and the scheduler
        // pauses instead of trying again and again.
        rig.token.reset();
        const auto op = sendText(runtime, u"c1"_s, u"после входа"_s);
        runtime.wake();
        QVERIFY(runUntil([&] { return rig.sessionFailures == 1; }));
        QVERIFY(runtime.scheduler()->isPaused());
        QTest::qWait(200);
        QCOMPARE(rig.backend.requestsTo("POST", u"/v1/chats/c1/messages"_s).size(), 0);
        // The token must be in place before sessionRenewed is called, since the resumed send reads
        // it and would otherwise fail in the same way.
        rig.token = rig.auth.issueSession(MessageOutboxRig::email);
        runtime.sessionRenewed();
        QVERIFY(runUntil([&] { return rig.stateOf(op.operationId) == u"sent"; }));
    }

    void disposeStopsInOrderAndClosesBothStreams() {
        MessageOutboxRig rig;
        MessageOutboxRuntime &runtime = rig.start();
        // The 200 ms delay keeps the request open long enough for dispose to begin while it is in
        // flight.
        rig.messages->failSends = FakeResponse::empty(503).after(200ms);
        const auto op = sendText(runtime, u"c1"_s, u"в пути"_s);
        runtime.wake();
        // Waiting for "sending" makes sure that dispose meets a running send and not one still in
        // the queue.
        QVERIFY(runUntil([&] { return rig.stateOf(op.operationId) == u"sending"; }));
        int published = 0;
        connect(&runtime, &MessageOutboxRuntime::changes, this, [&] { ++published; });
        awaitTask(runtime.dispose());
        // The send in flight recorded its outcome before dispose completed.
        QCOMPARE(rig.stateOf(op.operationId), u"retry_wait"_s);
        QVERIFY(runtime.isDisposed());
        QVERIFY(runtime.changesClosed());
        QVERIFY(runtime.transport()->isClosed());
        QVERIFY(runtime.scheduler()->isStopped());
        const int drains = runtime.drainsStarted();
        // Taken after dispose, so changes published while stopping are allowed and later ones are
        // not.
        const int before = published;
        // From here the server would accept the send. The row staying in "retry_wait" therefore
        // shows that nothing tried it, neither a timer during the pause nor the wake after it.
        rig.messages->failSends.reset();
        QTest::qWait(300);
        runtime.wake();
        QCOMPARE(runtime.drainsStarted(), drains);
        QCOMPARE(published, before);
        QCOMPARE(rig.stateOf(op.operationId), u"retry_wait"_s);
    }
};

// The core application made by this main supplies the event loop that timers, sockets and the
// awaited tasks run on.
QTEST_GUILESS_MAIN(TestMessageOutboxRuntime)
#include "test_message_outbox_runtime.moc"
