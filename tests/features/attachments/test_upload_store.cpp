/*
 * Drives AttachmentUploadStore along its two paths: straight upload to a fake backend, and
 * hand-over to a durable queue that writes outbox operations. A test offers files with
 * takeOrLetGo, may then change the token, hold the PUT or cancel, and lets takeForSend finish. It
 * compares what that returned with what stays in uploads(), where failed files remain with their
 * error. The callbacks given to the store write into the fixture's members, so delays,
 * revalidations and released locators can be checked afterwards without real waiting.
 */
#include "core/identity/uuid_v7.h"
#include "features/attachments/data/attachment_upload_store.h"
#include "features/attachments/data/durable_attachment_payload.h"
#include "features/attachments/data/picked_bytes.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/outbox/outbox_store_rig.h"
#include "support/await_task.h"
#include "uploads_rig.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

// Qt Test runs all the tests on one object, so whatever the callbacks record outlives a test
// unless init clears it. Stores are locals of the tests: they are gone before cleanup frees the
// rig whose api they point to.
class TestUploadStore : public QObject {
    Q_OBJECT
    std::unique_ptr<test::UploadsRig> m_rig;
    // The store asks for the token through a lambda, so a test can change it between taking a file
    // and sending it. An empty optional means there is no session.
    std::optional<QString> m_token = u"tok"_s;
    std::vector<Micros> m_delays;
    int m_revalidations = 0;
    QStringList m_released;

    AttachmentUploadStore::Environment environment() {
        AttachmentUploadStore::Environment env;
        // Notes the wait asked for and finishes at once, which lets a polling schedule of many
        // seconds run in no time. The outer lambda is no coroutine, so the delay is recorded as
        // soon as it is called.
        env.delay = [this](Micros d) -> QCoro::Task<void> {
            m_delays.push_back(d);
            return QCoro::Task<void>([]() -> QCoro::Task<void> { co_return; }());
        };
        env.release = [this](const QString &locator) { m_released << locator; };
        return env;
    }
    // Without a queue the store uploads by itself; with one it enqueues instead. The lambdas hold
    // this, so the store must not outlive the fixture.
    std::unique_ptr<AttachmentUploadStore>
    makeStore(std::shared_ptr<DurableAttachmentQueue> queue = {}) {
        return std::make_unique<AttachmentUploadStore>(
            &m_rig->api, u"chat-1"_s, std::move(queue), [this] { ++m_revalidations; },
            [this] { return m_token; }, environment());
    }
    // An upload without an error gives a null string, which keeps the positions in step with the
    // files offered.
    static QStringList errors(const QList<PendingUpload> &uploads) {
        QStringList texts;
        for (const auto &u : uploads)
            texts << u.error.value_or(QString());
        return texts;
    }

private Q_SLOTS:
    void init() {
        m_rig = std::make_unique<test::UploadsRig>();
        m_token = u"tok"_s;
        m_delays.clear();
        m_revalidations = 0;
        m_released.clear();
    }
    void cleanup() { m_rig.reset(); }

    // Refused files are listed in the order offered, each with its own error, and the call still
    // returns true. The size limit is inclusive: 100'000'000 bytes pass and 100'000'001 do not,
    // while 0 bytes are refused as empty.
    void refusalsInOrder() {
        auto store = makeStore();
        PickedFile empty{u"e.pdf"_s, 0, u"application/pdf"_s, u"/x"_s, {}, {}};
        PickedFile huge{u"h.pdf"_s, 100'000'001, u"application/pdf"_s, u"/x"_s, {}, {}};
        PickedFile svg{u"s.svg"_s, 5, u"image/svg+xml"_s, u"/x"_s, {}, {}};
        PickedFile pathless{u"p.pdf"_s, 5, u"application/pdf"_s, QString(), {}, {}};
        PickedFile limit{u"l.pdf"_s, 100'000'000, u"application/pdf"_s, u"/x"_s, {}, {}};
        QVERIFY(store->takeOrLetGo({empty, huge, svg, pathless, limit}));
        const auto uploads = store->uploads();
        QCOMPARE(errors(uploads),
                 (QStringList{u"Пустой файл отправить нельзя"_s, u"Файл больше 100 МБ"_s,
                              u"Такой тип файла отправить нельзя"_s, u"Не удалось прочитать файл"_s,
                              QString()}));
        QCOMPARE(uploads.last().phase, UploadPhase::preparing);
        QVERIFY(!uploads.first().isRetryable);
        QVERIFY(store->canRequestSend());
        // The last file was the one that could be sent. With it gone the four refused entries
        // remain, and they do not make a send possible.
        store->cancel(uploads.last().id);
        QVERIFY(!store->canRequestSend());
        // A take that finds nothing to send must leave listeners alone, so the spy starts after
        // the cancel, which may itself report a change.
        QSignalSpy changes(store.get(), &AttachmentUploadStore::changed);
        QVERIFY(test::awaitTask(store->takeForSend()).empty());
        QCOMPARE(changes.count(), 0);
    }

    // With no session the store keeps nothing: the call returns false, the list stays empty, and
    // the file's locator goes to release so that its owner can give it up.
    void filesAfterTheSessionAreLetGo() {
        auto store = makeStore();
        m_token.reset();
        QVERIFY(!store->takeOrLetGo({m_rig->file(u"a.pdf"_s, "x")}));
        QVERIFY(store->uploads().isEmpty());
        QCOMPARE(m_released.size(), 1);
    }

    void photographsAndDrops() {
        PickedBytes stash(m_rig->dir.filePath(u"cache"_s));
        AttachmentUploadStore::Environment env = environment();
        // The store gets a plain pointer, so the stash is declared first and destroyed last.
        env.stash = &stash;
        AttachmentUploadStore store(
            &m_rig->api, u"chat-1"_s, nullptr, {}, [this] { return m_token; }, env);
        QVERIFY(!store.attachPhotograph({}));
        QVERIFY(!store.attachDropped({}));
        QVERIFY(store.attachPhotograph("png bytes"));
        QCOMPARE(store.uploads().first().file.name, u"Фото.png"_s);
        // Photograph bytes have no file of their own; they are written into the stash folder. A
        // dropped file keeps the locator it came with.
        QVERIFY(store.uploads().first().file.locator.startsWith(*stash.folder()));
        const PickedFile dropped = m_rig->file(u"d.pdf"_s, "pdf");
        QVERIFY(store.attachDropped({{dropped.locator, std::nullopt}}));
        QCOMPARE(store.uploads().last().file, dropped);
        m_token.reset();
        QVERIFY(!store.attachPhotograph("png bytes"));
        QVERIFY(!store.attachDropped({{dropped.locator, std::nullopt}}));
        QCOMPARE(store.uploads().size(), 2);
        // The token is back, so the refusal that follows can come from dispose alone.
        m_token = u"tok"_s;
        store.dispose();
        QVERIFY(!store.attachPhotograph("png bytes"));
    }

    // One take covers both files and returns when each has an outcome. The file that passes the
    // scan is handed over and leaves the list; the one that fails stays behind with an error that
    // a retry cannot cure.
    void directPathAwaitsBothFiles() {
        m_rig->uploads.setScanPolls(2);
        auto store = makeStore();
        QVERIFY(store->takeOrLetGo(
            {m_rig->file(u"ok.pdf"_s, "hello"), m_rig->file(u"eicar.pdf"_s, "bad!")}));
        const auto sent = test::awaitTask(store->takeForSend());
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent.front().file.name, u"ok.pdf"_s);
        QVERIFY(sent.front().isSendable());
        QCOMPARE(sent.front().attachment->scanStatus, ScanStatus::ready);
        QCOMPARE(m_rig->uploads.storedBytes(sent.front().attachment->id), QByteArray("hello"));
        const auto left = store->uploads();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().error,
                 std::optional<QString>(u"Файл не прошёл проверку безопасности"_s));
        QVERIFY(!left.first().isRetryable);
        QCOMPARE(m_delays.size(), std::size_t(4)); // two polls each
        // Release is called for the file that was sent. The rejected one is still listed, so its
        // locator is still held.
        QCOMPARE(m_released, QStringList{sent.front().file.locator});
    }

    void scanThatStaysPendingGivesUpAfterElevenPolls() {
        // Far more polls than the store is willing to make, so the scan cannot finish first.
        m_rig->uploads.setScanPolls(1000);
        auto store = makeStore();
        store->takeOrLetGo({m_rig->file(u"slow.pdf"_s, "x")});
        QVERIFY(test::awaitTask(store->takeForSend()).empty());
        const auto upload = store->uploads().first();
        QCOMPARE(upload.error, std::optional<QString>(u"Файл ещё обрабатывается на сервере"_s));
        QVERIFY(upload.isRetryable);
        QCOMPARE(m_delays.size(), std::size_t(11));
        Micros total{0};
        for (Micros d : m_delays)
            total += d;
        QCOMPARE(total, Micros(std::chrono::milliseconds(44900)));
        // The waits lie between the calls: eleven delays separate twelve completions. The growing
        // total of 44.9 s above pins the whole schedule, not just its length.
        QCOMPARE(m_rig->uploads.completions(upload.attachment->id), 12);
    }

    void cancelDuringThePut() {
        m_rig->uploads.setHoldPuts(true);
        auto store = makeStore();
        store->takeOrLetGo({m_rig->file(u"big.pdf"_s, QByteArray(4096, 'x'))});
        const QString id = store->uploads().first().id;
        bool uploading = false;
        // Connected after the file was taken, so the flag tells of changes made from the send
        // onwards.
        connect(store.get(), &AttachmentUploadStore::changed, this, [&] { uploading = true; });
        auto taking = store->takeForSend();
        // The cancel has to land while the PUT is open. Waiting until the backend has seen the
        // request guarantees that; cancelling sooner would test a different moment.
        QVERIFY(test::runUntil([&] { return m_rig->requestsTo("PUT", u"/storage"_s) == 1; }));
        store->cancel(id);
        QVERIFY(test::awaitTask(std::move(taking)).empty());
        QVERIFY(store->uploads().isEmpty());
        // The trailing slash picks out the complete calls, as creation posts to /v1/uploads
        // itself. A cancelled transfer must not be completed.
        QCOMPARE(m_rig->requestsTo("POST", u"/v1/uploads/"_s), 0);
        QVERIFY(uploading);
    }

    // The session can be lost after a file was accepted. A missing token and a token the server
    // refuses give different errors, and over both sends revalidation is asked for once.
    void noSessionAndRefusedSession() {
        auto store = makeStore();
        store->takeOrLetGo({m_rig->file(u"a.pdf"_s, "x")});
        m_token.reset();
        QVERIFY(test::awaitTask(store->takeForSend()).empty());
        QCOMPARE(
            store->uploads().first().error,
            std::optional<QString>(u"Нет соединения с аккаунтом. Попробуйте отправить ещё раз"_s));
        m_token = u"stale"_s;
        store->takeOrLetGo({m_rig->file(u"b.pdf"_s, "x")});
        QVERIFY(test::awaitTask(store->takeForSend()).empty());
        QCOMPARE(store->uploads().last().error, std::optional<QString>(u"Сессия истекла"_s));
        QCOMPARE(m_revalidations, 1);
    }

    void disposeEndsAWaitingTake() {
        m_rig->uploads.setHoldPuts(true);
        auto store = makeStore();
        store->takeOrLetGo({m_rig->file(u"a.pdf"_s, "x")});
        auto taking = store->takeForSend();
        QVERIFY(test::runUntil([&] { return m_rig->requestsTo("PUT", u"/storage"_s) == 1; }));
        // The held PUT gets no answer, so dispose itself has to end the take, with an empty
        // result. The store is destroyed after that, when no coroutine is using it any more.
        store->dispose();
        QVERIFY(test::awaitTask(std::move(taking)).empty());
        store.reset();
    }

    // Durable path.

    void durableTakeEnqueuesUnderAUuidV7() {
        // The queue takes a raw pointer to the outbox store, so the rig comes first and is
        // destroyed last.
        test::OutboxStoreRig outbox;
        auto queue =
            std::make_shared<DurableAttachmentQueue>(outbox.store.get(), outbox.partition, nullptr);
        auto store = makeStore(queue);
        PickedFile picture = m_rig->file(u"p.png"_s, "png", u"image/png"_s);
        // The dimensions are set so that the comparison with the decoded payload covers the
        // optional members too.
        picture.width = 3;
        picture.height = 2;
        store->takeOrLetGo({picture});
        const auto sent = test::awaitTask(store->takeForSend());
        QCOMPARE(sent.size(), std::size_t(1));
        const PendingUpload &upload = sent.front();
        QVERIFY(upload.operationId);
        // The upload is returned while still preparing: enqueueing moves no bytes, and the backend
        // has seen no request by the end. The attachment's id and download URL are therefore made
        // locally.
        QCOMPARE(upload.phase, UploadPhase::preparing);
        const Attachment &attachment = *upload.attachment;
        QVERIFY(isCanonicalUuidV7(attachment.id));
        QCOMPARE(attachment.downloadUrl, u"/v1/attachments/"_s + attachment.id + u"/download"_s);
        QCOMPARE(attachment.localLocator, std::optional<QString>(picture.locator));
        const auto operation = outbox.get(*upload.operationId);
        QCOMPARE(operation.kind, OutboxKind::attachment);
        QCOMPARE(operation.state, OutboxState::queued);
        QCOMPARE(operation.resourceId, std::optional<QString>(attachment.id));
        // The chat is named in the payload and not on the operation itself.
        QVERIFY(!operation.chatId);
        const auto payload = DurableAttachmentPayload::decode(operation.payload);
        QCOMPARE(payload.chatId, std::optional<QString>(u"chat-1"_s));
        QCOMPARE(payload.file(), picture);
        QCOMPARE(operation.fingerprint, payload.fingerprint());
        QVERIFY(store->uploads().isEmpty());
        QVERIFY(m_rig->backend.requests().isEmpty());
    }

    void cancelWhileEnqueueingLeavesACancelledOperation() {
        test::OutboxStoreRig outbox;
        // Staging that waits for the test, as a copy to a slow disk would.
        bool staged = false;
        DurableAttachmentQueue::Options options;
        options.stage = [&staged](PickedFile file) -> QCoro::Task<PickedFile> {
            // A coroutine lambda's captures die with the lambda object, while its parameters are
            // kept in the coroutine frame. The file and the flag's address are therefore passed as
            // arguments.
            return [](PickedFile file, bool *staged) -> QCoro::Task<PickedFile> {
                while (!*staged)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                co_return file;
            }(std::move(file), &staged);
        };
        auto queue = std::make_shared<DurableAttachmentQueue>(outbox.store.get(), outbox.partition,
                                                              nullptr, options);
        auto store = makeStore(queue);
        store->takeOrLetGo({m_rig->file(u"a.pdf"_s, "x")});
        const QString id = store->uploads().first().id;
        auto taking = store->takeForSend();
        store->cancel(id);
        // Staging ends only after the cancel is in, so the operation is written for an upload
        // nobody wants. It must end up cancelled in the outbox, not queued. Awaiting the take
        // without setting the flag would leave the loop spinning.
        staged = true;
        QVERIFY(test::awaitTask(std::move(taking)).empty());
        const auto operations = test::awaitTask(outbox.store->list(outbox.partition));
        QCOMPARE(operations.size(), std::size_t(1));
        QCOMPARE(operations.front().state, OutboxState::cancelled);
    }

    void durableEnqueueFailureMarksTheUpload() {
        test::OutboxStoreRig outbox;
        DurableAttachmentQueue::Options options;
        // An id that is no version 7 UUID makes the enqueue fail. The upload then stays listed and
        // may be tried again.
        options.newAttachmentId = [] { return u"not-v7"_s; };
        auto queue = std::make_shared<DurableAttachmentQueue>(outbox.store.get(), outbox.partition,
                                                              nullptr, options);
        auto store = makeStore(queue);
        store->takeOrLetGo({m_rig->file(u"a.pdf"_s, "x")});
        QVERIFY(test::awaitTask(store->takeForSend()).empty());
        QCOMPARE(store->uploads().first().error,
                 std::optional<QString>(u"Не удалось поставить файл в очередь"_s));
        QVERIFY(store->uploads().first().isRetryable);
    }
};

// No GUI is needed, so a core application runs the event loop. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestUploadStore)
#include "test_upload_store.moc"
