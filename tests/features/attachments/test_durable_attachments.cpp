/*
 * Takes attachment uploads through the durable outbox, from a picked file to a ready, cancelled or
 * failed operation, against a fake backend and a store on disk. The queue writes operations to the
 * store, the scheduler claims those that are due, and the executor asks for a grant, sends the
 * bytes and reports back. Test clocks stand in for waiting, so a retry runs once the clock is
 * advanced and another pass made. The same program also serves as its own child process: with an
 * environment variable set, main() runs an outbox worker that one test kills in the middle of an
 * upload.
 */
#include "core/errors.h"
#include "core/identity/uuid_v7.h"
#include "features/attachments/data/durable_attachment_executor.h"
#include "features/attachments/data/durable_attachment_payload.h"
#include "features/attachments/data/durable_attachment_queue.h"
#include "features/attachments/data/durable_attachments.h"
#include "features/cache/cache_fixtures.h"
#include "features/outbox/data/outbox_scheduler.h"
#include "features/outbox/outbox_store_rig.h"
#include "support/await_task.h"
#include "uploads_rig.h"

#include <QProcess>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Holds the folder of the store to work on. Its mere presence is what makes main() take the
// child's path.
constexpr const char *childVariable = "VELMORIX_UPLOAD_CHILD";
constexpr const char *childBackendVariable = "VELMORIX_UPLOAD_CHILD_BACKEND";

// Runs the outbox of the partition in the given folder against the given
// backend until killed.
int runUploadChild(int argc, char **argv) {
    // Created before the first awaitTask(), since the database and network work below needs an
    // event loop.
    QCoreApplication app(argc, argv);
    const QString directory = qEnvironmentVariable(childVariable);
    const QUrl backend(qEnvironmentVariable(childBackendVariable));
    auto database =
        test::awaitTask(CacheDatabase::open(locatorIn([directory] { return directory; })));
    // No usable database in the folder: leave with a non-zero code, as there is nothing to run.
    if (!database)
        return 2;
    DurableOutboxStore store(database);
    // These three ids have to select the partition the parent enqueued into, or the child would
    // find no operation to claim.
    const auto partition = test::awaitTask(store.resume(u"subject"_s, u"u1"_s, u"w1"_s));
    WorkspaceScopedClient client(backend, [] { return u"w1"_s; });
    UploadsApi uploads(backend, &client);
    // Built without an Environment, so it uses the executor's defaults, not a test clock. The
    // worker name is the one the parent later reads as lease owner.
    DurableAttachmentExecutor executor(&uploads, &store, partition, u"child-worker"_s,
                                       [] { return u"tok"_s; });
    OutboxScheduler scheduler({}, partition, &store, &executor, u"child-worker"_s);
    (void)test::awaitTask(scheduler.tick());
    // tick() returns while the upload is still running, so the loop has to go on for the transfer
    // to proceed. Nothing here ends it; the parent kills the process.
    return QCoreApplication::exec();
}

// The real transport, remembering the operation's state as each PUT starts.
class WatchedTransport final : public UploadTransport {
public:
    WatchedTransport(std::function<void()> onPut)
        : m_onPut(std::move(onPut)) {}
    QCoro::Task<void> put(PickedFile file, GrantHeaders headers, Progress progress,
                          QString uploadUrl) override {
        // Runs before the inner transport is started, so the state it records is the one stored
        // before any byte is sent.
        m_onPut();
        // The wrapper adds no handling of its own: the inner task is awaited and its failure
        // passes through to the executor unchanged.
        auto running = m_inner.put(std::move(file), std::move(headers), std::move(progress),
                                   std::move(uploadUrl));
        co_await std::move(running);
    }
    // Has to reach the inner transport, because cancelling is what ends a PUT the fake is holding
    // open.
    void cancel() override { m_inner.cancel(); }

private:
    std::function<void()> m_onPut;
    IoUploadTransport m_inner;
};

} // namespace

// Every test starts with new rigs and a newly built executor, queue and scheduler. These are
// linked by raw pointers and callbacks, which is why build() creates them in that order and
// cleanup() takes them down in reverse.
class TestDurableAttachments : public QObject {
    Q_OBJECT
    std::unique_ptr<test::UploadsRig> m_uploads;
    std::unique_ptr<test::OutboxStoreRig> m_outbox;
    std::unique_ptr<DurableAttachmentExecutor> m_executor;
    std::unique_ptr<DurableAttachmentQueue> m_queue;
    std::unique_ptr<OutboxScheduler> m_scheduler;
    // Read through a callback each time the executor wants a token, so resetting it in a test acts
    // on workers already built.
    std::optional<QString> m_token = u"tok"_s;
    // One entry for each PUT started, in order: the state the store held at that moment.
    QStringList m_statesAtPut;
    // Locators the queue gave up. The callback only notes them, so the staged files stay on disk
    // for the tests.
    QStringList m_released;
    int m_sessionInvalid = 0;

    // Wires the three parts as one worker. Executor and scheduler get the same owner name and
    // share the store, the partition and the outbox rig's clock.
    void build(const QString &owner = u"app-outbox-worker-0"_s) {
        DurableAttachmentExecutor::Environment env;
        env.clock = m_outbox->clock.clock();
        // A factory, not a single transport: each call makes a new object, so cancelling one
        // upload cannot touch another.
        env.transports = [this]() -> std::shared_ptr<UploadTransport> {
            return std::make_shared<WatchedTransport>([this] {
                // Looks at the last operation listed, which suits tests that have one upload
                // running. The list cannot be empty here, since a PUT belongs to an operation
                // already stored.
                const auto operations = test::awaitTask(m_outbox->store->list(m_outbox->partition));
                m_statesAtPut << persisted(operations.back().state);
            });
        };
        m_executor = std::make_unique<DurableAttachmentExecutor>(
            &m_uploads->api, m_outbox->store.get(), m_outbox->partition, owner,
            [this] { return m_token; }, env);
        DurableAttachmentQueue::Options options;
        options.release = [this](const QString &locator) { m_released << locator; };
        // The raw pointer is captured by value, so the queue's abort callback must not run once
        // the executor is gone; cleanup() resets the queue first.
        DurableAttachmentExecutor *executor = m_executor.get();
        m_queue = std::make_unique<DurableAttachmentQueue>(
            m_outbox->store.get(), m_outbox->partition,
            [executor](const QString &id) { executor->abort(id); }, options);
        OutboxScheduler::Options schedulerOptions;
        schedulerOptions.clock = m_outbox->clock.clock();
        // No random share in the retry delays, so advancing the clock by a fixed amount is enough
        // to make a retry due on every run.
        schedulerOptions.jitter = [] { return 0.0; };
        m_scheduler = std::make_unique<OutboxScheduler>([this] { ++m_sessionInvalid; },
                                                        m_outbox->partition, m_outbox->store.get(),
                                                        m_executor.get(), owner, schedulerOptions);
    }

    // Two steps, as in use: prepare() deals with the file and enqueuePrepared() writes the
    // operation, here for one fixed chat. No upload starts until the scheduler ticks.
    DurableOutboxOperation enqueue(const PickedFile &file) {
        const auto prepared = test::awaitTask(m_queue->prepare(file));
        return test::awaitTask(m_queue->enqueuePrepared(prepared, u"chat-1"_s));
    }
    // One full round: tick() claims what is due and waitForIdle() waits for those executions to
    // end. An operation left in retryWait is not run again until the clock is advanced and another
    // pass made. With PUTs held this would not return, so those tests call tick() alone.
    void pass() {
        (void)test::awaitTask(m_scheduler->tick());
        test::awaitTask(m_scheduler->waitForIdle());
    }
    DurableOutboxOperation state(const QString &id) { return m_outbox->get(id); }
    // Counts the upload grants asked for under one attachment id. A body without the field falls
    // back to an empty string and is not counted.
    int grantsFor(const QString &attachmentId) const {
        int count = 0;
        for (const auto &r : m_uploads->backend.requestsTo("POST", u"/v1/uploads"_s))
            count += r.json().value("attachmentId", "") == toStd(attachmentId) ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    void init() {
        m_uploads = std::make_unique<test::UploadsRig>();
        m_outbox = std::make_unique<test::OutboxStoreRig>();
        m_token = u"tok"_s;
        m_statesAtPut.clear();
        m_released.clear();
        m_sessionInvalid = 0;
        // Comes last because it takes pointers and clocks from the rigs created above.
        build();
    }
    // The scheduler points at the executor and the store, and the queue's callback points at the
    // executor, so users go before what they use and the rigs go last.
    void cleanup() {
        m_scheduler.reset();
        m_queue.reset();
        m_executor.reset();
        m_outbox.reset();
        m_uploads.reset();
    }

    void payloadAndFingerprint() {
        // Given by position: file name, content type, size, locator, width, height, purpose, chat
        // id.
        DurableAttachmentPayload payload{
            u"отчёт \"1\".pdf"_s, u"application/pdf"_s,    12,          u"/a/b"_s, std::nullopt,
            std::nullopt,         u"message_attachment"_s, std::nullopt};
        // The stored text is compared byte by byte: the field order is fixed, absent values are
        // written as null, quotes are escaped and Cyrillic stays as plain UTF-8.
        QCOMPARE(payload.encode(),
                 QByteArray("{\"fileName\":\"отчёт \\\"1\\\".pdf\",\"contentType\":"
                            "\"application/pdf\",\"size\":12,\"locator\":\"/a/b\","
                            "\"width\":null,\"height\":null,\"purpose\":"
                            "\"message_attachment\",\"chatId\":null}"));
        // What identifies an upload is name, type, size and purpose. The locator, the dimensions
        // and the chat are left out.
        const QByteArray canonical =
            "{\"fileName\":\"отчёт \\\"1\\\".pdf\",\"contentType\":"
            "\"application/pdf\",\"size\":12,\"purpose\":\"message_attachment\"}";
        QCOMPARE(payload.fingerprint(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex()));
        // Changes three of the fields outside the canonical text, so the fingerprint has to stay
        // the same. The same object then checks the round trip, with its height still absent.
        DurableAttachmentPayload elsewhere = payload;
        elsewhere.locator = u"/c"_s;
        elsewhere.width = 4;
        elsewhere.chatId = u"x"_s;
        QCOMPARE(elsewhere.fingerprint(), payload.fingerprint());
        QCOMPARE(DurableAttachmentPayload::decode(QString::fromUtf8(elsewhere.encode())),
                 elsewhere);
    }

    void invalidPayloads_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString invalid = u"invalid attachment outbox payload"_s;
        // Valid apart from the missing size, which each row adds, so a row goes wrong in one
        // respect only.
        const QString base =
            u"\"fileName\":\"a\",\"contentType\":\"t\",\"locator\":\"/a\",\"purpose\":\"p\""_s;
        // Well-formed JSON of the wrong kind and text that does not parse at all give the same
        // message.
        QTest::newRow("array") << u"[]"_s << u"attachment outbox payload is not an object"_s;
        QTest::newRow("garbage") << u"{"_s << u"attachment outbox payload is not an object"_s;
        QTest::newRow("size 0") << u"{"_s + base + u",\"size\":0}"_s << invalid;
        QTest::newRow("width 0") << u"{"_s + base + u",\"size\":1,\"width\":0}"_s << invalid;
        // Written out in full because the base already has a proper locator; the size is valid, so
        // only the type of the locator can cause the refusal.
        QTest::newRow("numeric locator")
            << u"{\"fileName\":\"a\",\"contentType\":\"t\",\"locator\":5,\"purpose\":\"p\",\"size\":1}"_s
            << invalid;
        QTest::newRow("no purpose")
            << u"{\"fileName\":\"a\",\"contentType\":\"t\",\"locator\":\"/a\",\"size\":1}"_s
            << invalid;
    }
    void invalidPayloads() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            (void)DurableAttachmentPayload::decode(text);
            // Reached only if decode() accepted the text; without it a row that throws nothing
            // would pass.
            QFAIL("decoded");
        } catch (const FormatException &e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    void everyStateAndTheResult() {
        // With one scan poll the fake still reports the file as processing after the first run, so
        // the operation needs a second one to become ready.
        m_uploads->uploads.setScanPolls(1);
        const auto op = enqueue(m_uploads->file(u"a.pdf"_s, "bytes"));
        pass();
        QCOMPARE(m_statesAtPut, QStringList{u"uploading"_s});
        auto after = state(op.operationId);
        // Waiting for the scan is a retry and not a failure of the upload: the bytes are in
        // storage by now, as the check below shows.
        QCOMPARE(after.state, OutboxState::retryWait);
        QCOMPARE(after.lastFailureCode, std::optional<QString>(u"attachment_processing"_s));
        QCOMPARE(m_uploads->uploads.storedBytes(*op.resourceId), QByteArray("bytes"));
        m_outbox->clock.advance(1s);
        pass();
        after = state(op.operationId);
        QCOMPARE(after.state, OutboxState::ready);
        QCOMPARE(after.progress, std::optional<double>(1.0));
        // The lease is given back with the final state; one left behind would make the operation
        // look as if it were still being worked on.
        QVERIFY(!after.leaseOwner);
        // The stored result has to read back as an attachment under the id chosen at enqueue time.
        const Attachment result = Attachment::fromJson(parseJson(after.resultJson->toUtf8()));
        QCOMPARE(result.id, *op.resourceId);
        QVERIFY(result.isReadyForConsumption());
        // One grant request in each of the two passes, both under the same attachment id.
        QCOMPARE(grantsFor(*op.resourceId), 2);
        // Consumption: only a ready operation, and its staged file goes.
        test::awaitTask(m_queue->markConsumed(op.operationId));
        QCOMPARE(state(op.operationId).state, OutboxState::consumed);
        QCOMPARE(m_released.size(), 1);
    }

    // An operation whose payload no longer reads still cancels; its staged
    // file cannot be named, so it stays, and the log says so.
    void aStagedFileThatCannotBeNamedIsRecorded() {
        test::DiagnosticsCapture diagnostics;
        // Written straight to the store, because the queue would not produce a payload such as "{"
        // that fails to parse.
        const auto op = test::awaitTask(m_outbox->store->enqueue(
            m_outbox->partition, OutboxKind::attachment, newUuidV7(), u"{"_s, u"f"_s));
        test::awaitTask(m_queue->cancel(op.operationId));
        QCOMPARE(state(op.operationId).state, OutboxState::cancelled);
        QVERIFY(m_released.isEmpty());
        // QTRY_COMPARE keeps the event loop running for a while, so the event may arrive after
        // cancel() has finished.
        QTRY_COMPARE(
            diagnostics.events(),
            QStringList{u"attachments.release_skipped step=cancel error=FormatException"_s});
    }

    void markConsumedLeavesAProcessingOperation() {
        // Five polls are more than one pass uses up, so the operation is sure to be waiting when
        // it is marked.
        m_uploads->uploads.setScanPolls(5);
        const auto op = enqueue(m_uploads->file(u"a.pdf"_s, "bytes"));
        pass();
        // Has no effect on an operation that is not ready: it keeps its state and its staged file,
        // which a retry may still need.
        test::awaitTask(m_queue->markConsumed(op.operationId));
        QCOMPARE(state(op.operationId).state, OutboxState::retryWait);
        QVERIFY(m_released.isEmpty());
    }

    void storageConflictMeansStored() {
        const auto op = enqueue(m_uploads->file(u"a.pdf"_s, "bytes"));
        // Stored by an earlier run whose answer was lost.
        m_uploads->uploads.failNextPuts(409, 1, true);
        pass();
        // The conflict is read as "these bytes are already there", so the operation goes on to
        // ready within the same pass, with no retry.
        QCOMPARE(state(op.operationId).state, OutboxState::ready);
        // The trailing slash leaves out the grant request, which is posted to /v1/uploads itself,
        // and counts the single call made beneath it.
        QCOMPARE(m_uploads->requestsTo("POST", u"/v1/uploads/"_s), 1);
    }

    // A 403 from storage is taken to mean that the grant no longer holds, not that the file is
    // refused. The retry asks for a new grant but keeps the attachment id, so the grants counted
    // for that id come to two.
    void forbiddenStorageRetriesUnderTheSameId() {
        const auto op = enqueue(m_uploads->file(u"a.pdf"_s, "bytes"));
        m_uploads->uploads.failNextPuts(403);
        pass();
        auto after = state(op.operationId);
        QCOMPARE(after.state, OutboxState::retryWait);
        QCOMPARE(after.lastFailureCode, std::optional<QString>(u"upload_grant_expired"_s));
        m_outbox->clock.advance(2s);
        pass();
        QCOMPARE(state(op.operationId).state, OutboxState::ready);
        QCOMPARE(grantsFor(*op.resourceId), 2);
    }

    // What a chat shows of a running upload: every PUT starts at 0, one cut
    // short ends without the bytes all handed over, and the next run starts
    // over from 0 and reaches 1 before it ends.
    void eachTransferReportsFromZeroToItsEnd() {
        QList<std::optional<double>> seen;
        QStringList ids;
        // The lambda writes to locals of this test. That holds because cleanup() destroys the
        // executor, and the connection with it, before another test runs.
        connect(m_executor.get(), &DurableAttachmentExecutor::transferProgress, this,
                [&](const QString &id, std::optional<double> fraction) {
                    ids << id;
                    seen << fraction;
                });
        // Large enough that the body need not go out in a single step, which leaves room for
        // reports between 0 and 1.
        const auto op = enqueue(m_uploads->file(u"a.pdf"_s, QByteArray(300'000, 'x')));
        m_uploads->uploads.failNextPuts(403);
        pass();
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen.first(), std::optional<double>(0.0));
        // An empty fraction marks the end of a transfer, whether it succeeded or not.
        QCOMPARE(seen.last(), std::optional<double>());
        // Marks where the first run's reports stop, so the second run can be judged alone.
        const qsizetype firstRun = seen.size();
        m_outbox->clock.advance(2s);
        pass();
        QCOMPARE(state(op.operationId).state, OutboxState::ready);
        const QList<std::optional<double>> second = seen.mid(firstRun);
        QCOMPARE(second.first(), std::optional<double>(0.0));
        QCOMPARE(second.last(), std::optional<double>());
        QCOMPARE(second[second.size() - 2], std::optional<double>(1.0));
        // Leaves out the first report, already checked, and the last, which is empty. In between
        // each value must be present and not below the one before, so the shown progress never
        // jumps back.
        for (qsizetype i = 1; i + 1 < second.size(); ++i)
            QVERIFY(second[i] && *second[i] >= *second[i - 1]);
        // Reports carry the attachment's id, not the operation's, and it stays the same across the
        // retry.
        QCOMPARE(ids, QStringList(ids.size(), *op.resourceId));
        // Storage that holds the bytes already ends the transfer all the same.
        seen.clear();
        const auto recovered = enqueue(m_uploads->file(u"b.pdf"_s, "bytes"));
        m_uploads->uploads.failNextPuts(409, 1, true);
        pass();
        QCOMPARE(state(recovered.operationId).state, OutboxState::ready);
        QCOMPARE(seen.first(), std::optional<double>(0.0));
        QCOMPARE(seen.last(), std::optional<double>());
    }

    // The states are kept as int in the table and cast back for the comparison. Two rows end for
    // good, as trying again would not help; the other two wait for a retry.
    void failures_data() {
        QTest::addColumn<int>("case_");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("state");
        QTest::newRow("rejected") << 0 << u"attachment_rejected"_s
                                  << int(OutboxState::permanentFailure);
        QTest::newRow("no file") << 1 << u"local_file_unavailable"_s
                                 << int(OutboxState::permanentFailure);
        QTest::newRow("storage down") << 2 << u"upload_transport"_s << int(OutboxState::retryWait);
        QTest::newRow("no session") << 3 << u"session_invalid"_s << int(OutboxState::retryWait);
    }
    void failures() {
        QFETCH(int, case_);
        QFETCH(QString, code);
        QFETCH(int, state);
        // The name alone makes case 0: the fake backend rejects eicar.pdf, while the content is
        // the same harmless text in every row.
        PickedFile file = m_uploads->file(case_ == 0 ? u"eicar.pdf"_s : u"a.pdf"_s, "bytes");
        // Removed before it is enqueued, yet enqueue() still succeeds; the loss shows when the
        // executor wants to read the file.
        if (case_ == 1)
            QFile::remove(file.locator);
        if (case_ == 2)
            m_uploads->uploads.failNextPuts(503);
        if (case_ == 3)
            m_token.reset();
        const auto op = enqueue(file);
        pass();
        // `this->` is needed because the fetched column `state` hides the method of that name.
        const auto after = this->state(op.operationId);
        QCOMPARE(int(after.state), state);
        QCOMPARE(after.lastFailureCode, std::optional<QString>(code));
        // Only a missing session is reported to the owner; a rejected file, a lost file or a
        // storage outage must not end it.
        QCOMPARE(m_sessionInvalid, case_ == 3 ? 1 : 0);
    }

    void videoWithoutPlaybackGoesOutAsAFile() {
        // An AVI is not playable: its playback stays unsupported.
        const auto op = enqueue(m_uploads->file(u"clip.avi"_s, "frames", u"video/x-msvideo"_s));
        pass();
        QCOMPARE(state(op.operationId).state, OutboxState::ready);
    }

    void cancelDuringThePut() {
        // Held PUTs get no answer, so the transfer stays open until something cancels it.
        m_uploads->uploads.setHoldPuts(true);
        const auto op = enqueue(m_uploads->file(u"a.pdf"_s, QByteArray(1000, 'x')));
        (void)test::awaitTask(m_scheduler->tick());
        // Cancelling before the PUT has reached the backend would test an operation that is not
        // yet sending.
        QVERIFY(test::runUntil([&] { return m_uploads->requestsTo("PUT", u"/storage"_s) == 1; }));
        QCOMPARE(m_executor->runningTransfers(), 1);
        // The queue cancels the stored operation and calls the executor's abort() through the
        // callback set in build().
        test::awaitTask(m_queue->cancel(op.operationId));
        // Returns only because the abort ended the held PUT; a transfer still running would keep
        // the scheduler busy.
        test::awaitTask(m_scheduler->waitForIdle());
        QCOMPARE(state(op.operationId).state, OutboxState::cancelled);
        QCOMPARE(m_executor->runningTransfers(), 0);
        QCOMPARE(m_released.size(), 1);
    }

    void sessionEndDuringThePut() {
        m_uploads->uploads.setHoldPuts(true);
        const auto op = enqueue(m_uploads->file(u"a.pdf"_s, QByteArray(1000, 'x')));
        (void)test::awaitTask(m_scheduler->tick());
        QVERIFY(test::runUntil([&] { return m_uploads->requestsTo("PUT", u"/storage"_s) == 1; }));
        // The root's order: take the finishing step, fence, stop, finish.
        const auto finish = test::awaitTask(m_queue->prepareShutdown());
        // prepareShutdown() has already stopped the transfer, before the partition is fenced.
        QCOMPARE(m_executor->runningTransfers(), 0);
        test::awaitTask(m_outbox->store->fence(m_outbox->partition));
        m_scheduler->stop();
        test::awaitTask(m_scheduler->waitForIdle());
        finish();
        // Unlike cancel(), the end of a session gives up no staged file: the user did not drop the
        // upload.
        QVERIFY(m_released.isEmpty());
        // Once fenced, the partition's handle no longer reads its operations, so a late worker
        // cannot act on them.
        QVERIFY(!test::awaitTask(m_outbox->store->get(m_outbox->partition, op.operationId)));
    }

    void theRootsReleaseOrderAbortsBeforeTheFence() {
        // As the composition root wires a partition: its executor reads the
        // system clock.
        m_uploads->clock.set(systemNow());
        m_outbox->clock.set(systemNow());
        // Builds executor and queue through the factory and not through build(), so the wiring of
        // abort between them is tested too. The members made in init() stay idle here.
        auto built =
            makeDurableAttachments(&m_uploads->api, m_outbox->store.get(), m_outbox->partition,
                                   u"app-outbox-worker-0"_s, [this] { return m_token; });
        OutboxScheduler::Options options;
        options.clock = m_outbox->clock.clock();
        OutboxScheduler runtime({}, m_outbox->partition, m_outbox->store.get(),
                                built.executor.get(), u"app-outbox-worker-0"_s, options);
        m_uploads->uploads.setHoldPuts(true);
        const auto prepared =
            test::awaitTask(built.queue->prepare(m_uploads->file(u"a.pdf"_s, "bytes")));
        (void)test::awaitTask(built.queue->enqueuePrepared(prepared, std::nullopt));
        (void)test::awaitTask(runtime.tick());
        QVERIFY(test::runUntil([&] { return built.executor->runningTransfers() == 1; }));
        // Captured as a pointer by value: the callback below has to reach the scheduler of this
        // test and not a copy.
        OutboxScheduler *scheduler = &runtime;
        // Takes the queue, a way to stop the scheduler and a flag, and does the whole release. The
        // callback returns the waiting task and does not await it itself, so no coroutine depends
        // on the lambda's captures.
        test::awaitTask(releasePartition(
            m_outbox->store.get(), m_outbox->partition, built.queue,
            [scheduler]() -> QCoro::Task<void> {
                scheduler->stop();
                return scheduler->waitForIdle();
            },
            true));
        // The PUT is still held by the fake, so reaching zero shows that the release aborted the
        // transfer and did not wait for it.
        QCOMPARE(built.executor->runningTransfers(), 0);
        QCOMPARE(runtime.executionsInFlight(), 0);
        // The fence took effect: this partition handle is no longer the current one.
        QVERIFY(!test::awaitTask(m_outbox->store->isLatest(m_outbox->partition)));
    }

    void aProcessKilledMidUploadIsTakenOverAfterItsLease() {
        m_uploads->clock.set(systemNow());
        m_outbox->clock.set(systemNow());
        m_uploads->uploads.setHoldPuts(true);
        // Enqueued by the parent, which does not tick yet, so the child is the one to claim it.
        const auto op = enqueue(m_uploads->file(u"a.pdf"_s, QByteArray(100'000, 'k')));
        QProcess child;
        // Starts from the parent's own environment, so the child still finds its libraries, and
        // adds the two variables.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), m_outbox->dir.path());
        environment.insert(QString::fromLatin1(childBackendVariable),
                           m_uploads->backend.baseUrl().toString());
        child.setProcessEnvironment(environment);
        // Starts this same test program; main() sees the variable and runs the worker instead of
        // the tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // The long limit allows for a whole process to start, open the database and get a grant
        // before its PUT shows up.
        QVERIFY(test::runUntil([&] { return m_uploads->requestsTo("PUT", u"/storage"_s) == 1; },
                               std::chrono::seconds(60)));
        // Read through the parent's store on the same folder: what the child wrote is visible here
        // while it is still running.
        auto during = state(op.operationId);
        QCOMPARE(during.state, OutboxState::uploading);
        QCOMPARE(during.leaseOwner, std::optional<QString>(u"child-worker"_s));
        child.kill(); // SIGKILL: the transfer just stops
        QVERIFY(child.waitForFinished());
        // The takeover needs a PUT that gets its answer; the child's own request died with it.
        m_uploads->uploads.setHoldPuts(false);
        // The child stamped its lease with the real clock, which has moved on
        // while it started.
        m_outbox->clock.set(systemNow());
        // Both rigs have to agree on the time, since the worker goes by one clock and the fake
        // backend by the other.
        m_uploads->clock.set(systemNow());
        // A dead process cannot give its lease back, so until the lease runs out this pass has to
        // leave the operation alone.
        pass();
        QCOMPARE(state(op.operationId).state, OutboxState::uploading); // still leased
        // Moves past the end of the lease, after which another worker may claim the operation.
        m_outbox->clock.advance(std::chrono::seconds(31));
        m_uploads->clock.advance(std::chrono::seconds(31));
        pass();
        QCOMPARE(state(op.operationId).state, OutboxState::ready);
        QCOMPARE(m_uploads->uploads.storedBytes(*op.resourceId), QByteArray(100'000, 'k'));
        // One grant asked for by the child and one by the worker that took over, both for the id
        // fixed at enqueue time, so no second attachment appears.
        QCOMPARE(grantsFor(*op.resourceId), 2);
    }

    void grantForAnotherIdIsRefused() {
        // Replaces the fake's answer with a grant for the id "other", whatever id was asked for.
        m_uploads->backend.route(
            "POST", u"/v1/uploads"_s,
            test::FakeResponse::json(
                201, Json{{"upload", {{"id", "other"}, {"uploadUrl", "https://s.example/x"}}}}));
        const auto op = enqueue(m_uploads->file(u"a.pdf"_s, "bytes"));
        pass();
        QCOMPARE(state(op.operationId).lastFailureCode,
                 std::optional<QString>(u"attachment_identity_mismatch"_s));
        // Final and not retried: sending the bytes under a foreign id would tie them to another
        // attachment.
        QCOMPARE(state(op.operationId).state, OutboxState::permanentFailure);
    }
};

// Written by hand in place of a QTEST macro, because the choice between worker and tests has to
// come first.
int main(int argc, char **argv) {
    // Decided before the application object below exists: runUploadChild() creates its own, and a
    // process may have only one at a time.
    if (qEnvironmentVariableIsSet(childVariable))
        return runUploadChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestDurableAttachments test;
    // Records the source path for Qt Test's data lookup, which the QTEST_MAIN macros would
    // otherwise do.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_durable_attachments.moc"
