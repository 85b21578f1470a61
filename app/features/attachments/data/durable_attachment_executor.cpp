/*
 * Carries one attachment operation of the outbox from its stored payload to an attachment that a
 * message can use. execute checks the operation, token and payload; run then obtains a grant,
 * sends the bytes, completes the upload and hands over to finishCompleted. If the API recovers an
 * earlier upload instead, finishRecovered takes over and no bytes are sent. State and progress are
 * stored under this worker's lease, while transferProgress informs listeners in the process. The
 * executor may be destroyed while a run is suspended, so the steps check a QPointer before they
 * use members again.
 */
#include "durable_attachment_executor.h"

#include "core/async.h"
#include "core/errors.h"
#include "features/attachments/data/durable_attachment_payload.h"
#include "features/outbox/data/durable_outbox_store.h"

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

OutboxFailed failure(const QString &code, const QString &message, bool retryable,
                     std::optional<Micros> retryAfter = std::nullopt) {
    return OutboxFailed{code, message, retryable, retryAfter};
}

OutboxFailed sessionInvalid() {
    return failure(u"session_invalid"_s, u"Session renewal is required"_s, true);
}

OutboxFailed grantExpired() {
    return failure(u"upload_grant_expired"_s, u"Upload grant expired"_s, true);
}

// Asks for another run in one second. That run goes through createOrRecover again, so waiting for
// the server needs no polling loop here.
OutboxFailed processing() {
    return failure(u"attachment_processing"_s, u"Attachment is still processing"_s, true,
                   std::chrono::seconds(1));
}

// Either failed status is final: both finish methods turn it into a failure that is not retried.
bool isRejected(const Attachment &a) {
    return a.status == UploadStatus::failed || a.scanStatus == ScanStatus::failed;
}

// Ready to hand to a message. A video whose playable rendition will never
// exist goes out as a plain file rather than waiting for ever.
bool isSendable(const Attachment &a) {
    if (a.isReadyForConsumption())
        return true;
    const bool noPlayback =
        a.playbackStatus == PreviewStatus::failed || a.playbackStatus == PreviewStatus::unsupported;
    // With upload and scan ready and playback unsupported, a video whose preview failed may go
    // out, but one whose preview is pending still waits, because that state can change.
    return a.isVideo() && noPlayback && a.status == UploadStatus::ready &&
           a.scanStatus == ScanStatus::ready && a.previewStatus != PreviewStatus::pending;
}

} // namespace

// The API and the store are borrowed, not owned, and must outlive the runs that use them.
DurableAttachmentExecutor::DurableAttachmentExecutor(UploadsApi *uploads, DurableOutboxStore *store,
                                                     OutboxPartition partition, QString leaseOwner,
                                                     TokenGetter token, Environment environment,
                                                     QObject *parent)
    : QObject(parent)
    , m_uploads(uploads)
    , m_store(store)
    , m_partition(std::move(partition))
    , m_leaseOwner(std::move(leaseOwner))
    , m_token(std::move(token))
    , m_environment(std::move(environment)) {
}

DurableAttachmentExecutor::DurableAttachmentExecutor(UploadsApi *uploads, DurableOutboxStore *store,
                                                     OutboxPartition partition, QString leaseOwner,
                                                     TokenGetter token, QObject *parent)
    : DurableAttachmentExecutor(uploads, store, std::move(partition), std::move(leaseOwner),
                                std::move(token), Environment{}, parent) {
}

DurableAttachmentExecutor::~DurableAttachmentExecutor() {
    // A suspended run holds its own shared_ptr to the transport, so the object outlives the hash
    // that is about to go.
    for (const auto &transport : std::as_const(m_transports))
        transport->cancel();
}

void DurableAttachmentExecutor::abort(const QString &operationId) {
    // take removes the entry before the cancel and gives null for an unknown id, so a second abort
    // does nothing. The run later finds that the entry no longer matches its transport and leaves
    // the hash alone.
    if (auto transport = m_transports.take(operationId))
        transport->cancel();
}

// Turns the expected exceptions of a run into results that say whether a retry makes sense.
// Exceptions of other types leave through the task to the caller.
QCoro::Task<OutboxTransportResult>
DurableAttachmentExecutor::execute(DurableOutboxOperation operation) {
    // The resource id is the attachment id, and run dereferences it without a further check.
    if (operation.kind != OutboxKind::attachment || !operation.resourceId ||
        operation.resourceId->isEmpty())
        co_return failure(u"invalid_attachment_operation"_s, u"Attachment operation is invalid"_s,
                          false);
    // Read anew for each attempt, so a retry after session_invalid picks up a renewed token. One
    // attempt uses the same token for creating and completing.
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token || token->isEmpty())
        co_return sessionInvalid();
    // The decoded value is dropped, as run decodes again. Testing it here turns a broken payload
    // into a final failure; the handlers below do not catch FormatException.
    try {
        (void)DurableAttachmentPayload::decode(operation.payload);
    } catch (const FormatException &) {
        co_return failure(u"invalid_local_payload"_s, u"Attachment metadata is unavailable"_s,
                          false);
    }
    try {
        auto running = run(std::move(operation), *token);
        co_return co_await std::move(running);
    } catch (const UploadCancelledException &) {
        // A cancelled transfer is not reported as a failure: DurableAttachmentQueue::cancel, for
        // one, records the cancellation in the store itself.
        co_return OutboxManagedSuccess{};
    } catch (const UploadsSessionInvalidException &) {
        co_return sessionInvalid();
    } catch (const UploadNotVerifiedException &) {
        co_return failure(u"upload_verification_pending"_s, u"Upload must be reconciled"_s, true);
    } catch (const UploadsApiException &e) {
        // The server's code wins, then the HTTP status as text, then a fixed name. Without a code,
        // status 503 gives "503"; without either, the result is "attachment_api".
        const QString code =
            e.code().value_or(e.status() ? QString::number(*e.status()) : u"attachment_api"_s);
        co_return failure(code, e.message(), e.retryable(), e.retryAfter());
    }
}

QCoro::Task<OutboxTransportResult> DurableAttachmentExecutor::run(DurableOutboxOperation operation,
                                                                  QString token) {
    // Becomes null when the executor is destroyed. After a co_await it must be tested before any
    // member is used; the locals live in the coroutine frame and stay valid.
    QPointer<DurableAttachmentExecutor> guard(this);
    const DurableAttachmentPayload payload = DurableAttachmentPayload::decode(operation.payload);
    const QString attachmentId = *operation.resourceId;
    UploadsApi *uploads = m_uploads;
    // The attachment id was fixed before the operation was stored, so repeating this call after an
    // interruption refers to the same attachment and can return the finished upload.
    UploadCreateResult created = co_await uploads->createOrRecover(
        attachmentId, payload.fileName, payload.contentType, payload.size, payload.purpose, token);
    if (!guard)
        co_return OutboxManagedSuccess{};
    if (auto *recovered = std::get_if<UploadLifecycleRecovered>(&created)) {
        auto finishing = finishRecovered(operation, recovered->attachment);
        co_return co_await std::move(finishing);
    }
    const UploadGrant grant = std::get<UploadGrantIssued>(created).upload;
    // The operation is stored under its own attachment id, so bytes sent under another id could
    // not be matched to it. A retry is not offered.
    if (grant.id != attachmentId)
        co_return failure(u"attachment_identity_mismatch"_s,
                          u"Server returned a different attachment identity"_s, false);
    // Checked before the state changes or a transport exists. The failure is retryable, and the
    // next run asks for a grant again.
    if (grant.isExpiredAt(m_environment.clock()))
        co_return grantExpired();

    // Progress goes back to 0 because an interrupted PUT starts over from the first byte.
    co_await transitionTo(operation, OutboxState::uploading, 0.0);
    if (!guard)
        co_return OutboxManagedSuccess{};
    Q_EMIT transferProgress(attachmentId, 0.0);

    const std::shared_ptr<UploadTransport> transport = m_environment.transports();
    const QString operationId = operation.operationId;
    // Registered before the PUT starts, so that abort can find the transfer from its first moment.
    m_transports.insert(operationId, transport);
    const Clock clock = m_environment.clock;
    const Micros interval = m_environment.progressInterval;
    const std::int64_t size = payload.size;
    // Shared, so that copies of the callback still throttle against one last write time. It is
    // empty at first, which lets the first report through.
    auto lastWrite = std::make_shared<std::optional<Instant>>();
    // Captures values and the guard rather than this, because the transport may call back after
    // the executor is gone.
    auto progress = [guard, operationId, attachmentId, clock, interval, size,
                     lastWrite](std::int64_t total) {
        if (!guard)
            return;
        const Instant now = clock();
        const bool atEnd = total >= size;
        // With an interval of 250 ms and a write at 0 ms, a report at 100 ms is dropped and one at
        // 250 ms passes. A report that reaches the full size passes regardless of time.
        if (!atEnd && *lastWrite && now - **lastWrite < interval)
            return;
        *lastWrite = now;
        // decode refuses sizes below 1, so the divisor is not zero. 500 of 2000 bytes give 0.25,
        // and a total beyond the size is held at 1.0.
        const double fraction = std::clamp(double(total) / double(size), 0.0, 1.0);
        // The transfer does not wait for the store; writeProgress swallows its own errors.
        fireAndForget(guard->writeProgress(operationId, fraction), u"[outbox] progress"_s);
        Q_EMIT guard->transferProgress(attachmentId, fraction);
    };

    bool alreadyStored = false;
    try {
        auto put = transport->put(payload.file(), grant.headers, progress, grant.uploadUrl);
        co_await std::move(put);
    } catch (const UploadTransportException &e) {
        // The entry is removed only if it is still this run's transport. After an abort it is
        // gone, and another run of the same operation may have put its own there.
        if (guard && m_transports.value(operationId) == transport)
            m_transports.remove(operationId);
        if (guard)
            Q_EMIT transferProgress(attachmentId, std::nullopt);
        const int status = e.statusCode().value_or(0);
        // Both statuses are taken to mean that storage already holds the object, so the run goes
        // on to complete. The flag carries that decision out of the handler, where co_await is not
        // allowed.
        if (status == 409 || status == 412) {
            alreadyStored = true;
        } else if (status == 401 || status == 403) {
            // Storage refused the grant, not the session, so the result asks for a new grant
            // instead of a new sign-in.
            co_return grantExpired();
        } else if (e.retryable()) {
            co_return failure(u"upload_transport"_s, u"Attachment upload failed"_s, true);
        } else {
            co_return failure(u"local_file_unavailable"_s,
                              u"The selected file is no longer readable"_s, false);
        }
    } catch (...) {
        if (guard && m_transports.value(operationId) == transport)
            m_transports.remove(operationId);
        if (guard)
            Q_EMIT transferProgress(attachmentId, std::nullopt);
        throw;
    }
    if (!guard)
        co_return OutboxManagedSuccess{};
    // When the bytes were already stored, the handler above has removed the entry and sent the
    // closing signal, so neither is repeated.
    if (!alreadyStored && m_transports.value(operationId) == transport)
        m_transports.remove(operationId);
    if (!alreadyStored)
        Q_EMIT transferProgress(attachmentId, std::nullopt);

    // Stored before the request, so the outbox shows that the bytes are done even if complete
    // fails.
    co_await transitionTo(operation, OutboxState::completing, 1.0);
    if (!guard)
        co_return OutboxManagedSuccess{};
    const Attachment attachment = co_await uploads->complete(attachmentId, token);
    if (!guard)
        co_return OutboxManagedSuccess{};
    auto finishing = finishCompleted(operation, attachment);
    co_return co_await std::move(finishing);
}

QCoro::Task<OutboxTransportResult>
DurableAttachmentExecutor::finishCompleted(DurableOutboxOperation operation,
                                           Attachment attachment) {
    QPointer<DurableAttachmentExecutor> guard(this);
    if (isRejected(attachment))
        co_return failure(u"attachment_rejected"_s, u"Attachment failed security processing"_s,
                          false);
    // This state is stored even when the attachment is sendable at once; if it is not, the
    // operation rests here until the next run.
    co_await transitionTo(operation, OutboxState::processing, 1.0);
    if (!guard)
        co_return OutboxManagedSuccess{};
    if (!isSendable(attachment))
        co_return processing();
    // The result is written before the state becomes ready, so whoever sees a ready operation
    // finds its attachment. The write also names the lease owner, and the move to ready requests
    // no new lease.
    co_await persistResult(operation, attachment);
    if (!guard)
        co_return OutboxManagedSuccess{};
    co_await transitionTo(operation, OutboxState::ready, 1.0);
    co_return OutboxManagedSuccess{};
}

QCoro::Task<OutboxTransportResult>
DurableAttachmentExecutor::finishRecovered(DurableOutboxOperation operation,
                                           Attachment attachment) {
    QPointer<DurableAttachmentExecutor> guard(this);
    if (isRejected(attachment))
        co_return failure(u"attachment_rejected"_s, u"Attachment failed security processing"_s,
                          false);
    // An upload that finished earlier goes straight to ready, without passing through uploading or
    // completing again.
    if (isSendable(attachment)) {
        co_await persistResult(operation, attachment);
        if (!guard)
            co_return OutboxManagedSuccess{};
        co_await transitionTo(operation, OutboxState::ready, 1.0);
        co_return OutboxManagedSuccess{};
    }
    co_await transitionTo(operation, OutboxState::processing, 1.0);
    co_return processing();
}

QCoro::Task<void> DurableAttachmentExecutor::transitionTo(DurableOutboxOperation operation,
                                                          OutboxState state, double progress) {
    const Instant now = m_environment.clock();
    OutboxTransition options;
    options.expectedLeaseOwner = m_leaseOwner;
    options.progress = progress;
    options.now = now;
    // Working states renew the lease from now, by 30 seconds by default. Ready leaves the new
    // lease unset, since no worker has to hold the operation any longer.
    if (state != OutboxState::ready) {
        options.leaseOwner = m_leaseOwner;
        options.leaseExpiresAt = now + m_environment.leaseDuration;
    }
    DurableOutboxStore *store = m_store;
    co_await store->transition(m_partition, operation.operationId, state, options);
}

QCoro::Task<void> DurableAttachmentExecutor::persistResult(DurableOutboxOperation operation,
                                                           Attachment attachment) {
    DurableOutboxStore *store = m_store;
    const QString result = QString::fromUtf8(dumpJson(attachment.toJson()));
    co_await store->updateResult(m_partition, operation.operationId, result, m_leaseOwner,
                                 m_environment.clock());
}

QCoro::Task<void> DurableAttachmentExecutor::writeProgress(QString operationId, double progress) {
    DurableOutboxStore *store = m_store;
    const Instant now = m_environment.clock();
    // Each progress write also extends the lease, so an upload longer than one lease keeps it as
    // long as reports arrive and are stored.
    const Instant leaseEnd = now + m_environment.leaseDuration;
    try {
        co_await store->updateProgress(m_partition, operationId, m_leaseOwner, progress, leaseEnd,
                                       now);
    } catch (...) {
        // A lost progress line costs nothing: the next one or the end
        // state carries on.
    }
}

} // namespace velmorix
