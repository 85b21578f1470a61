/*
 * Puts picked files into the outbox as attachment operations and ends those operations when they
 * are cancelled or consumed. prepare assigns the attachment id and stages the file, and
 * enqueuePrepared then stores the operation that the executor will run. cancel and markConsumed
 * read the operation first, change its state and then release the staged file named in its
 * payload. The queue keeps no list of its own: the store holds the state, and the abort callback
 * reaches the running transfers.
 */
#include "durable_attachment_queue.h"

#include "core/diagnostics/caught_failure.h"
#include "core/errors.h"
#include "core/identity/uuid_v7.h"
#include "features/attachments/data/durable_attachment_payload.h"
#include "features/attachments/data/uploads_api.h"
#include "features/outbox/data/durable_outbox_store.h"

namespace velmorix {

using namespace Qt::StringLiterals;

namespace {

// The default stage: the file passes through unchanged. Taking it by value keeps it in the
// coroutine frame.
QCoro::Task<PickedFile> readWhereItLies(PickedFile file) {
    co_return file;
}

} // namespace

// An empty id maker or stage is replaced by a default. Abort and release may stay empty and are
// tested before use.
DurableAttachmentQueue::DurableAttachmentQueue(DurableOutboxStore *store, OutboxPartition partition,
                                               Abort abort, Options options)
    : m_store(store)
    , m_partition(std::move(partition))
    , m_abort(std::move(abort))
    , m_release(std::move(options.release))
    , m_newAttachmentId(options.newAttachmentId ? std::move(options.newAttachmentId)
                                                : [] { return newUuidV7(); })
    , m_stage(options.stage ? std::move(options.stage) : Stage(readWhereItLies)) {
}

DurableAttachmentQueue::DurableAttachmentQueue(DurableOutboxStore *store, OutboxPartition partition,
                                               Abort abort)
    : DurableAttachmentQueue(store, std::move(partition), std::move(abort), Options{}) {
}

QCoro::Task<PreparedDurableAttachment> DurableAttachmentQueue::prepare(PickedFile file) {
    const QString attachmentId = m_newAttachmentId();
    // The callable is copied into the frame, so it stays alive through the suspension even if the
    // queue does not.
    const Stage stage = m_stage;
    auto staging = stage(std::move(file));
    PickedFile staged = co_await std::move(staging);
    co_return PreparedDurableAttachment{attachmentId, std::move(staged)};
}

QCoro::Task<DurableOutboxOperation>
DurableAttachmentQueue::enqueuePrepared(PreparedDurableAttachment prepared,
                                        std::optional<QString> chatId) {
    const DurableAttachmentPayload payload = DurableAttachmentPayload::of(
        prepared.file, UploadsApi::messageAttachment, std::move(chatId));
    const Release release = m_release;
    // Copied up front with the release callback, so the handler needs nothing from the queue after
    // the await.
    const QString locator = prepared.file.locator;
    try {
        DurableOutboxStore *store = m_store;
        auto enqueued = store->enqueue(m_partition, OutboxKind::attachment, prepared.attachmentId,
                                       QString::fromUtf8(payload.encode()), payload.fingerprint());
        // Awaiting inside the try matters: returning the task unawaited would let a store error
        // miss the handler, and the staged file would remain.
        co_return co_await std::move(enqueued);
    } catch (...) {
        if (release)
            release(locator);
        throw;
    }
}

QCoro::Task<void> DurableAttachmentQueue::cancel(QString operationId) {
    DurableOutboxStore *store = m_store;
    const OutboxPartition partition = m_partition;
    const Abort abort = m_abort;
    const Release release = m_release;
    // Read before the cancellation, because the payload holds the locator needed for the release
    // at the end.
    const std::optional<DurableOutboxOperation> operation =
        co_await store->get(partition, operationId);
    // The transfer is stopped before the cancellation is stored and before the file it reads is
    // released.
    if (abort)
        abort(operationId);
    co_await store->cancel(partition, operationId);
    // An unknown id gives no operation and so nothing to release. The kind is checked because
    // another kind's payload would not have this form.
    if (operation && operation->kind == OutboxKind::attachment && release) {
        try {
            release(DurableAttachmentPayload::decode(operation->payload).locator);
        } catch (const FormatException &) {
            // The operation is cancelled all the same; only its staged file stays.
            recordCaughtFailure(u"attachments.release_skipped"_s, std::current_exception(),
                                {{u"step"_s, u"cancel"_s}});
        }
    }
}

QCoro::Task<void> DurableAttachmentQueue::markConsumed(QString operationId) {
    DurableOutboxStore *store = m_store;
    const OutboxPartition partition = m_partition;
    const Release release = m_release;
    const std::optional<DurableOutboxOperation> operation =
        co_await store->get(partition, operationId);
    // A repeated call finds the state consumed and returns here, so the file is not released
    // twice.
    if (!operation || operation->kind != OutboxKind::attachment ||
        operation->state != OutboxState::ready)
        co_return;
    // No lease owner is named, as the executor asks for no lease when it moves an operation to
    // ready.
    OutboxTransition options;
    options.progress = 1.0;
    co_await store->transition(partition, operationId, OutboxState::consumed, options);
    // Reached only after the transition succeeded; if the store throws, the operation keeps its
    // file.
    if (release) {
        try {
            release(DurableAttachmentPayload::decode(operation->payload).locator);
        } catch (const FormatException &) {
            // Consumed all the same; only its staged file stays.
            recordCaughtFailure(u"attachments.release_skipped"_s, std::current_exception(),
                                {{u"step"_s, u"consumed"_s}});
        }
    }
}

void DurableAttachmentQueue::releasePrepared(const PreparedDurableAttachment &) {
}

QCoro::Task<DurableAttachmentQueue::Finish> DurableAttachmentQueue::prepareShutdown() {
    DurableOutboxStore *store = m_store;
    const Abort abort = m_abort;
    const std::vector<DurableOutboxOperation> operations = co_await store->list(m_partition);
    for (const DurableOutboxOperation &operation : operations) {
        // The state is not looked at: the executor's abort ignores an operation without a running
        // transfer.
        if (operation.kind == OutboxKind::attachment && abort)
            abort(operation.operationId);
    }
    co_return Finish([] {});
}

} // namespace velmorix
