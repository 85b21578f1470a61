// Sends and pending sends of the timeline store over the real durable
// outbox (cache file, scheduler, transport) against the messages fake, and
// the direct path without an outbox.

#include "core/identity/uuid_v7.h"
#include "features/attachments/data/durable_attachment_executor.h"
#include "features/cache/cache_fixtures.h"
#include "features/messages/data/message_outbox_payload.h"
#include "timeline_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

using Access = TimelineStoreTestAccess;

const Message *rowOf(const TimelineStore &store, const QString &id) {
    for (const Message &message : store.messages())
        if (message.id == id)
            return &message;
    return nullptr;
}

int storedTexts(TimelineRig &rig, const QString &text) {
    int count = 0;
    for (const Json &event : rig.messages->events(rigChat)) {
        if (event["type"] == "message.created" &&
            event["data"]["message"]["content"]["data"].value("text", "") == toStd(text))
            ++count;
    }
    return count;
}

std::optional<Attachment> attachmentIn(const TimelineStore &store, const QString &rowId) {
    const Message *row = rowOf(store, rowId);
    return row ? Attachment::tryFrom(row->content.data()) : std::nullopt;
}

} // namespace

class TestTimelineSending : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aDurableSendShowsAtOnceAndTheCommitReplacesIt() {
        TimelineRig rig;
        const QString quoted = rig.post(1, u"question"_s).first();
        rig.startOutbox();
        auto &store = rig.makeStore();
        awaitTask(store.hydrate());
        awaitTask(store.load());
        store.replyTo(*store.messageById(quoted));
        QVERIFY(!awaitTask(store.send(u"   "_s, store.newClientId(), {}, false)));
        QVERIFY(store.replyTarget()); // a refused blank text keeps the target
        const QString id = store.newClientId();
        QVERIFY(isCanonicalUuidV7(id));
        QVERIFY(awaitTask(store.send(u"  answer  "_s, id, {}, false)));
        QVERIFY(!store.replyTarget());
        const Message *row = rowOf(store, id);
        QVERIFY(row);
        QCOMPARE(row->delivery, MessageDelivery::pending);
        QVERIFY(!row->clientId);
        QCOMPARE(row->content.display(), u"answer"_s);
        QCOMPARE(row->replyTo->messageId, quoted);
        QCOMPARE(row->replyTo->senderName, std::optional<QString>(u"Bob"_s));
        QCOMPARE(row->sender->displayName, u"Ann"_s);
        QVERIFY(store.takeFreshArrival(id));
        QVERIFY(runUntil([&] {
            const Message *now = rowOf(store, id);
            return now && now->delivery == MessageDelivery::stored;
        }));
        QCOMPARE(store.messageById(id)->sequence, std::optional<std::int64_t>(2));
        QCOMPARE(storedTexts(rig, u"answer"_s), 1);
        QVERIFY(rig.chatActivity >= 1);
        QCOMPARE(int(store.messages().size()), 2);
    }

    void aRefusedEnqueueKeepsTheTargetAndSaysWhy() {
        DiagnosticsCapture diagnostics;
        TimelineRig rig;
        const QString quoted = rig.post(1).first();
        rig.startOutbox();
        auto &store = rig.makeStore();
        awaitTask(store.load());
        store.replyTo(*store.messageById(quoted));
        rig.database->connection().execute(u"pragma query_only = on"_s);
        QVERIFY(!awaitTask(store.send(u"lost?"_s, store.newClientId(), {}, false)));
        QCOMPARE(store.replyTarget()->id, quoted);
        QCOMPARE(int(store.messages().size()), 1);
        // A GIF is handled alike.
        QVERIFY(!awaitTask(store.sendGif(u"a1"_s, u"GIF"_s, u"tenor"_s)));
        QCOMPARE(store.replyTarget()->id, quoted);
        // The timeline's own cache write, refused alike, may be recorded too.
        const auto refusals = [&] {
            QStringList lines = diagnostics.events();
            lines.removeIf([](const QString &line) { return line.startsWith(u"cache."_s); });
            return lines;
        };
        QVERIFY(runUntil([&] { return refusals().size() == 2; }));
        for (const QString &line : refusals())
            QCOMPARE(line, u"outbox.write_refused error=SqliteException sqlite=8"_s);
        rig.database->connection().execute(u"pragma query_only = off"_s);
    }

    void aTransientFailureStaysPendingAPermanentOneFails() {
        TimelineRig rig;
        rig.startOutbox();
        auto &store = rig.makeStore();
        awaitTask(store.load());
        rig.messages->failSends = FakeResponse::error(503, u"unavailable"_s);
        const QString waiting = store.newClientId();
        QVERIFY(awaitTask(store.send(u"later"_s, waiting, {}, false)));
        QVERIFY(runUntil([&] {
            const auto ops = rig.operations();
            return !ops.empty() && ops.front().state == OutboxState::retryWait;
        }));
        QTest::qWait(30);
        QCOMPARE(rowOf(store, waiting)->delivery, MessageDelivery::pending);
        QVERIFY(!store.failureReason(*rowOf(store, waiting)));
        // Only a failed row can be discarded: a pending one stays, and so
        // does its operation.
        store.discard(*rowOf(store, waiting));
        QVERIFY(store.holds(waiting));
        QCOMPARE(rowOf(store, waiting)->delivery, MessageDelivery::pending);
        QCOMPARE(rig.operations().front().state, OutboxState::retryWait);
        awaitTask(store.restoreOutbox());
        QCOMPARE(rowOf(store, waiting)->delivery, MessageDelivery::pending);

        // A refusal the server will not change its mind about.
        awaitTask(rig.outboxStore->cancel(*rig.partition, rig.operations().front().operationId));
        rig.messages->failSends = FakeResponse::error(400, u"validation_failed"_s, u"Too long"_s);
        const QString refused = store.newClientId();
        QVERIFY(awaitTask(store.send(u"too long"_s, refused, {}, false)));
        QVERIFY(runUntil([&] {
            const Message *row = rowOf(store, refused);
            return row && row->delivery == MessageDelivery::failed;
        }));
        const Message failed = *rowOf(store, refused);
        QVERIFY(store.failureReason(failed));
        QVERIFY(!store.failureReason(failed)->isEmpty());
        QVERIFY(!store.canRetry(failed));
        QVERIFY(!awaitTask(store.retry(failed)));
        const auto sends = [&] {
            return rig.backend.requestsTo("POST", u"/v1/chats/c1/messages"_s).size();
        };
        const auto before = sends();
        QTest::qWait(150);
        QCOMPARE(sends(), before);
        store.discard(failed);
        QVERIFY(!store.holds(refused));
        QVERIFY(runUntil([&] {
            for (const auto &op : rig.operations())
                if (op.resourceId == refused)
                    return op.state == OutboxState::cancelled ||
                           op.state == OutboxState::cancelRequested;
            return false;
        }));
    }

    void pendingSendsComeBackAfterARestart() {
        TimelineRig rig;
        const QString source = rig.post(1).first();
        rig.token.reset(); // signed out: nothing leaves, everything waits
        rig.startOutbox();
        {
            auto &store = rig.makeStore();
            rig.token = u"offline"_s; // a send needs a session, the server does not see it
            QVERIFY(awaitTask(store.send(u"first"_s, store.newClientId(), {}, false)));
            rig.token.reset();
            awaitTask(rig.runtime->enqueue(
                rigChat, newUuidV7(), systemClock()(),
                MessageOutboxPayload::forward(source, ForwardMode::attributed)));
        }
        rig.closeStore();
        rig.stopOutbox();
        rig.startOutbox();
        auto &store = rig.makeStore();
        awaitTask(store.hydrate());
        QCOMPARE(int(store.messages().size()), 2);
        for (const Message &row : store.messages())
            QCOMPARE(row.delivery, MessageDelivery::pending);
        QCOMPARE(store.messages().front().content.display(), u"first"_s);
        QCOMPARE(store.messages().back().content.display(), u"Пересылается…"_s);
        // Signed in again: both reach the server once, the rows turn stored.
        rig.token = rig.auth.issueSession(u"ann@velmorix.local"_s);
        rig.runtime->sessionRenewed();
        QVERIFY(runUntil([&] {
            return std::all_of(
                store.messages().begin(), store.messages().end(),
                [](const Message &m) { return m.delivery == MessageDelivery::stored; });
        }));
        QCOMPARE(storedTexts(rig, u"first"_s), 1);
    }

    // The app stopped while a file waited for its upload, with a text typed
    // after it: after the restart the file shows as a pending row in its
    // place among the texts, drawn from the file the upload holds, and still
    // does once that upload was given up.
    void aFileWaitingForItsUploadComesBackAfterARestart() {
        TimelineRig rig;
        rig.token.reset(); // signed out: nothing leaves, everything waits
        rig.startOutbox();
        const Instant start = systemClock()();
        awaitTask(rig.runtime->enqueue(rigChat, newUuidV7(), start,
                                       MessageOutboxPayload::text(u"before"_s)));
        const WaitingFile file = attachWaitingFile(rig, start + 1ms, u"/home/ann/отчёт.pdf"_s);
        awaitTask(rig.runtime->enqueue(rigChat, newUuidV7(), start + 5ms,
                                       MessageOutboxPayload::text(u"after"_s)));
        const auto reopen = [&rig]() -> TimelineStore & {
            rig.closeStore();
            rig.stopOutbox();
            rig.startOutbox();
            auto &store = rig.makeStore();
            awaitTask(store.hydrate());
            return store;
        };
        {
            auto &store = reopen();
            QCOMPARE(int(store.messages().size()), 3);
            QCOMPARE(store.messages()[0].content.display(), u"before"_s);
            QCOMPARE(store.messages()[1].id, file.rowId);
            QCOMPARE(store.messages()[2].content.display(), u"after"_s);
            const Message &row = store.messages()[1];
            QCOMPARE(row.delivery, MessageDelivery::pending);
            QCOMPARE(row.senderId, rig.me);
            QCOMPARE(row.content.type(), u"file"_s);
            const std::optional<Attachment> shown = attachmentIn(store, file.rowId);
            QVERIFY(shown);
            QCOMPARE(shown->id, file.attachmentId);
            QCOMPARE(shown->fileName, u"отчёт.pdf"_s);
            QCOMPARE(shown->byteSize, std::int64_t(99'000'000));
            QCOMPARE(shown->localLocator, std::optional<QString>(file.locator));
            QCOMPARE(shown->scanStatus, ScanStatus::pending);
            // The stored progress of a cut transfer is not a running one.
            QVERIFY(!shown->uploadProgress);
            QVERIFY(row.content.data()["caption"]["text"] == Json("к четвергу"));
        }
        // Given up: the upload is no longer among the unfinished work, yet
        // its message still shows the file.
        awaitTask(rig.outboxStore->cancel(*rig.partition, file.upload.operationId));
        auto &store = reopen();
        QCOMPARE(int(store.messages().size()), 3);
        QCOMPARE(store.messages()[1].id, file.rowId);
        QCOMPARE(attachmentIn(store, file.rowId)->fileName, u"отчёт.pdf"_s);
    }

    // While this process uploads the file its row shows how far the bytes
    // got, a transfer that starts over shows 0 again, and a chat opened
    // mid-transfer shows it at once.
    void aFileRowFollowsItsRunningUpload() {
        TimelineRig rig;
        rig.token.reset();
        rig.startOutbox();
        UploadsApi uploads(rig.backend.baseUrl(), rig.client.get());
        DurableAttachmentExecutor executor(&uploads, rig.outboxStore.get(), *rig.partition,
                                           u"test-worker"_s, [] { return std::nullopt; });
        rig.runtime->relayTransfers(&executor);
        const WaitingFile file = attachWaitingFile(rig, systemClock()(), u"/tmp/отчёт.pdf"_s);
        auto &store = rig.makeStore();
        awaitTask(store.hydrate());
        QVERIFY(attachmentIn(store, file.rowId));
        const auto progress = [&] { return attachmentIn(store, file.rowId)->uploadProgress; };
        QVERIFY(!progress());

        const struct {
            std::optional<double> reported;
            std::optional<double> shown;
        } steps[] = {
            {0.0, 0.0},                   // the PUT starts
            {0.4, 0.4},                   // part of the bytes are on their way
            {std::nullopt, std::nullopt}, // cut off
            {0.0, 0.0},                   // started over from the first byte
            {1.0, std::nullopt},          // all handed over: the server's turn
        };
        for (const auto &step : steps) {
            const int before = rig.notifications;
            Q_EMIT executor.transferProgress(file.attachmentId, step.reported);
            QCOMPARE(progress(), step.shown);
            QTRY_VERIFY(rig.notifications > before);
            QCOMPARE(rowOf(store, file.rowId)->delivery, MessageDelivery::pending);
        }
        // Another attachment's transfer leaves this row alone.
        const int before = rig.notifications;
        Q_EMIT executor.transferProgress(newUuidV7(), 0.5);
        QTest::qWait(20);
        QCOMPARE(rig.notifications, before);

        Q_EMIT executor.transferProgress(file.attachmentId, 0.25);
        auto &reopened = rig.makeStore();
        awaitTask(reopened.hydrate());
        QCOMPARE(attachmentIn(reopened, file.rowId)->uploadProgress, std::optional<double>(0.25));
    }

    void flushStopsAtTheFirstRowThatStaysFailed() {
        TimelineRig rig;
        auto &store = rig.makeStore();
        awaitTask(store.load());
        rig.messages->failSends = FakeResponse::error(500, u"boom"_s);
        for (const QString &text : {u"one"_s, u"two"_s})
            QVERIFY(!awaitTask(store.send(text, store.newClientId(), {}, false)));
        const auto sends = [&] {
            return rig.backend.requestsTo("POST", u"/v1/chats/c1/messages"_s).size();
        };
        const auto before = sends();
        auto running = store.flush();
        awaitTask(store.flush()); // a second flush while one runs does nothing
        awaitTask(std::move(running));
        QCOMPARE(sends(), before + 1);
        rig.messages->failSends.reset();
        awaitTask(store.flush());
        for (const Message &row : store.messages())
            QCOMPARE(row.delivery, MessageDelivery::stored);
        QCOMPARE(storedTexts(rig, u"one"_s) + storedTexts(rig, u"two"_s), 2);
    }

    void otherChatsChangesLeaveThisTimelineAlone() {
        TimelineRig rig;
        rig.startOutbox();
        auto &store = rig.makeStore();
        awaitTask(store.hydrate());
        const int heard = rig.notifications;
        awaitTask(rig.runtime->enqueue(u"c-other"_s, newUuidV7(), systemClock()(),
                                       MessageOutboxPayload::text(u"elsewhere"_s)));
        QTest::qWait(20);
        QVERIFY(store.messages().empty());
        QCOMPARE(rig.notifications, heard);
    }

    void theDirectPathSendsAndFailsWithoutAnOutbox() {
        TimelineRig rig;
        auto &store = rig.makeStore();
        awaitTask(store.load());
        QVERIFY(!awaitTask(store.sendGif(u"a1"_s, u"GIF"_s, u"tenor"_s)));
        const QString id = store.newClientId();
        QVERIFY(!isCanonicalUuidV7(id));
        QVERIFY(awaitTask(store.send(u"direct"_s, id, {}, false)));
        QCOMPARE(int(store.messages().size()), 1);
        QCOMPARE(store.messages().front().clientId, std::optional<QString>(id));
        QCOMPARE(store.messages().front().delivery, MessageDelivery::stored);
        rig.messages->failSends = FakeResponse::error(500, u"boom"_s);
        const QString failing = store.newClientId();
        QVERIFY(!awaitTask(store.send(u"broken"_s, failing, {}, false)));
        QCOMPARE(store.messageById(failing)->delivery, MessageDelivery::failed);
        // Without a session a retry would send nothing: the row stays failed.
        rig.token.reset();
        QVERIFY(!awaitTask(store.retry(*store.messageById(failing))));
        QCOMPARE(store.messageById(failing)->delivery, MessageDelivery::failed);
        rig.token = rig.auth.issueSession(u"ann@velmorix.local"_s);
        rig.messages->failSends.reset();
        QVERIFY(awaitTask(store.retry(*store.messageById(failing))));
        QCOMPARE(int(store.messages().size()), 2);
        QCOMPARE(storedTexts(rig, u"broken"_s), 1);
    }

    // Without the outbox, while the chat's older messages wait in a cache
    // file that cannot be written: a newer send would overtake them. It is
    // refused, nothing goes out and the person is told; once they have gone
    // out it is sent.
    void aNewerSendWaitsBehindOlderOnesTheCacheHolds() {
        TimelineRig rig;
        auto &store = rig.makeStore();
        awaitTask(store.load());
        rig.olderSendsWaiting = true;
        rig.backend.clearRequests();
        QVERIFY(!awaitTask(store.send(u"newer"_s, store.newClientId(), {}, false)));
        QVERIFY(store.messages().empty());
        QVERIFY(store.error() && store.error()->contains(u"ждут отправки"_s));
        QVERIFY(rig.backend.requestsTo("POST", u"/v1/chats/c1/messages"_s).isEmpty());

        rig.olderSendsWaiting = false;
        QVERIFY(awaitTask(store.send(u"newer"_s, store.newClientId(), {}, false)));
        QCOMPARE(storedTexts(rig, u"newer"_s), 1);
    }
};

QTEST_GUILESS_MAIN(TestTimelineSending)
#include "test_timeline_sending.moc"
