/*
 * Keeps the list of files attached to a chat's draft and carries each one from choice to a
 * sendable attachment. Chosen files are checked and listed; with a durable queue they are prepared
 * at once, and without one they are uploaded only when a send takes them. takeForSend marks its
 * candidates as taken, waits for them through one of these two routes, and returns the finished
 * ones while failed ones stay in the list. Coroutines may resume after an upload was cancelled or
 * the store destroyed, so they look the entry up again by id after waiting. Changes to the list go
 * through notify, which wakes waiting sends and emits changed.
 */
#include "attachment_upload_store.h"

#include "core/identity/random_client_id.h"
#include "features/attachments/data/attachment_picker.h"
#include "features/attachments/data/picked_bytes.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

QCoro::Task<void> sleepFor(Micros duration) {
    // The cast drops fractions of a millisecond, so 1500 microseconds sleep for 1 ms.
    co_await QCoro::sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
}

// Waits for the preparation to end and then releases its copy. The queue is held by shared_ptr in
// the coroutine, so this still works after the store is gone.
QCoro::Task<void> releaseWhenPrepared(SharedResult<PreparedDurableAttachment> work,
                                      std::shared_ptr<DurableAttachmentQueue> queue) {
    try {
        const PreparedDurableAttachment prepared = co_await work;
        queue->releasePrepared(prepared);
    } catch (...) {
        // A preparation that failed has no prepared copy to release.
    }
}

const QString scanPendingText = u"Файл ещё обрабатывается на сервере"_s;

} // namespace

AttachmentUploadStore::AttachmentUploadStore(UploadsApi *uploads, QString chatId,
                                             std::shared_ptr<DurableAttachmentQueue> queue,
                                             Revalidate revalidate, TokenGetter token,
                                             Environment environment, QObject *parent)
    : QObject(parent)
    , m_uploads(uploads)
    , m_chatId(std::move(chatId))
    , m_queue(std::move(queue))
    , m_revalidate(std::move(revalidate))
    , m_token(std::move(token))
    , m_environment(std::move(environment)) {
    // Only the members the caller left empty get platform defaults, so single parts can be
    // replaced one by one.
    if (!m_environment.transports)
        m_environment.transports = platformUploadTransports();
    if (!m_environment.newId)
        m_environment.newId = [] { return randomClientId(); };
    if (!m_environment.delay)
        m_environment.delay = [](Micros duration) { return sleepFor(duration); };
    if (!m_environment.stash)
        m_environment.stash = &PickedBytes::shared();
    if (!m_environment.release) {
        // The stash pointer is captured instead of this, so the release function does not depend
        // on the store.
        PickedBytes *stash = m_environment.stash;
        m_environment.release = [stash](const QString &locator) { stash->release(locator); };
    }
    // QGuiApplication::clipboard() needs a GUI application; under a plain QCoreApplication the
    // clipboard stays null and the reader returns no files.
    if (!m_environment.clipboard && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_environment.clipboard = QGuiApplication::clipboard();
}

AttachmentUploadStore::AttachmentUploadStore(UploadsApi *uploads, QString chatId,
                                             std::shared_ptr<DurableAttachmentQueue> queue,
                                             Revalidate revalidate, TokenGetter token,
                                             QObject *parent)
    : AttachmentUploadStore(uploads, std::move(chatId), std::move(queue), std::move(revalidate),
                            std::move(token), Environment{}, parent) {
}

AttachmentUploadStore::~AttachmentUploadStore() {
    dispose();
}

// Taken uploads are hidden while a send waits for them. They are still in m_list, and those that
// fail show up again once their mark is removed.
QList<PendingUpload> AttachmentUploadStore::uploads() const {
    QList<PendingUpload> visible;
    for (const PendingUpload &upload : m_list) {
        if (!m_taken.contains(upload.id))
            visible.append(upload);
    }
    return visible;
}

bool AttachmentUploadStore::canRequestSend() const {
    return std::any_of(m_list.begin(), m_list.end(), [this](const PendingUpload &upload) {
        return upload.phase != UploadPhase::failed && !m_taken.contains(upload.id);
    });
}

bool AttachmentUploadStore::hasSession() const {
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    return token && !token->isEmpty();
}

QCoro::Task<void> AttachmentUploadStore::attach(AttachmentKind kind) {
    QPointer<AttachmentUploadStore> guard(this);
    PlatformAttachmentPicker *picker = m_environment.picker;
    if (!picker)
        co_return;
    std::vector<PickedFile> files;
    try {
        // The kind and picker are used before the first suspension; after it, guard decides
        // whether this store may still be touched.
        auto picking = picker->pick(kind);
        files = co_await std::move(picking);
    } catch (const std::exception &) {
        co_return;
    }
    if (guard)
        (void)takeOrLetGo(std::move(files));
}

bool AttachmentUploadStore::attachFromClipboard() {
    PlatformClipboardAttachments clipboard(*m_environment.stash);
    // The clipboard is read before the session is checked, so a pasted picture may already be
    // stashed; takeOrLetGo releases it if the store cannot accept it.
    return takeOrLetGo(clipboard.read(m_environment.clipboard));
}

bool AttachmentUploadStore::attachDropped(std::vector<DroppedItem> items) {
    if (m_disposed || items.empty() || !hasSession())
        return false;
    return takeOrLetGo(PlatformDroppedAttachments::read(items));
}

bool AttachmentUploadStore::attachPhotograph(QByteArray png) {
    // Checked before stashing, so a refused photograph writes no file.
    if (m_disposed || png.isEmpty() || !hasSession())
        return false;
    const auto file = PlatformCameraAttachments(*m_environment.stash).fromPhotograph(png);
    if (!file)
        return false;
    return takeOrLetGo({*file});
}

// Returns true when the files were handed to the list, even if each was refused there and is shown
// as failed. False means there was nothing to take, or no usable session, in which case the files
// are released.
bool AttachmentUploadStore::takeOrLetGo(std::vector<PickedFile> files) {
    if (files.empty())
        return false;
    if (!m_disposed && hasSession()) {
        take(files);
        return true;
    }
    for (const PickedFile &file : files)
        releaseStash(file);
    return false;
}

std::optional<QString> AttachmentUploadStore::refusalOf(const PickedFile &file) const {
    if (file.size <= 0)
        return u"Пустой файл отправить нельзя"_s;
    // The limit is inclusive: a file of exactly maxBytes passes and one byte more is refused.
    if (file.size > maxBytes)
        return u"Файл больше 100 МБ"_s;
    if (file.isBlocked())
        return u"Такой тип файла отправить нельзя"_s;
    if (file.locator.isEmpty())
        return u"Не удалось прочитать файл"_s;
    return std::nullopt;
}

void AttachmentUploadStore::take(const std::vector<PickedFile> &files) {
    for (const PickedFile &file : files) {
        PendingUpload upload;
        upload.id = m_environment.newId();
        upload.file = file;
        if (const auto refusal = refusalOf(file)) {
            // A refused file is still listed, so its reason can be shown. It is not retryable,
            // because the same file would be refused again.
            upload.phase = UploadPhase::failed;
            upload.error = refusal;
            upload.isRetryable = false;
            m_list.append(upload);
            continue;
        }
        m_list.append(upload);
        // The entry must be in the list before this call, since prepare finds its file by id.
        // Without a queue nothing starts here; takeDirect begins the transfer.
        if (m_queue)
            prepare(upload.id);
    }
    // One notification covers the whole batch.
    notify();
}

void AttachmentUploadStore::prepare(const QString &uploadId) {
    const PendingUpload *upload = current(uploadId);
    // An upload has at most one preparation at a time, so a second call while one is recorded does
    // nothing.
    if (!m_queue || !upload || m_preparations.contains(uploadId))
        return;
    // The serial tells apart successive preparations of the same upload, so that a late watcher
    // cannot drop a newer one.
    const quint64 serial = ++m_preparationSerial;
    // The result is shared because several coroutines may await it: the watcher, takeDurable, and
    // the release after a cancel.
    auto work = SharedResult<PreparedDurableAttachment>::start(m_queue->prepare(upload->file));
    m_preparations.insert(uploadId, Preparation{work, serial});
    fireAndForget(watchPreparation(uploadId, serial, work), u"[outbox] staging"_s);
}

QCoro::Task<void>
AttachmentUploadStore::watchPreparation(QString uploadId, quint64 serial,
                                        SharedResult<PreparedDurableAttachment> work) {
    QPointer<AttachmentUploadStore> guard(this);
    bool failed = false;
    try {
        (void)co_await work;
    } catch (...) {
        failed = true;
    }
    // A successful preparation stays in m_preparations for takeDurable to use; only a failure is
    // handled here.
    if (!failed || !guard)
        co_return;
    const auto it = m_preparations.constFind(uploadId);
    // The entry may have been cancelled, taken or replaced by a preparation with another serial
    // while this one ran.
    if (it == m_preparations.constEnd() || it->serial != serial)
        co_return;
    m_preparations.remove(uploadId);
    if (isLive(uploadId))
        fail(uploadId, u"Не удалось подготовить файл к отправке"_s, true);
}

QCoro::Task<std::vector<PendingUpload>> AttachmentUploadStore::takeForSend() {
    QList<QString> candidates;
    for (const PendingUpload &upload : std::as_const(m_list)) {
        if (upload.phase != UploadPhase::failed && !m_taken.contains(upload.id))
            candidates.append(upload.id);
    }
    if (candidates.isEmpty())
        co_return {};
    // The marks are set before the first suspension, so a second takeForSend in the meantime finds
    // no candidates among these and cannot send them twice.
    for (const QString &id : std::as_const(candidates))
        m_taken.insert(id);
    notify();
    if (m_queue) {
        auto durable = takeDurable(candidates);
        co_return co_await std::move(durable);
    }
    auto direct = takeDirect(candidates);
    co_return co_await std::move(direct);
}

QCoro::Task<std::vector<PendingUpload>>
AttachmentUploadStore::takeDirect(QList<QString> candidates) {
    QPointer<AttachmentUploadStore> guard(this);
    for (const QString &id : std::as_const(candidates)) {
        const PendingUpload *upload = current(id);
        // Each upload runs on its own, so the transfers overlap. An upload already past the
        // preparing phase is not started again.
        if (upload && upload->phase == UploadPhase::preparing)
            fireAndForget(run(id), u"[upload] direct"_s);
    }
    // A cancelled upload is no longer found and a failed one is settled, so neither holds up the
    // send.
    const auto waiting = [this, &candidates] {
        return std::any_of(candidates.begin(), candidates.end(), [this](const QString &id) {
            const PendingUpload *upload = current(id);
            return upload && !upload->isSendable() && upload->phase != UploadPhase::failed;
        });
    };
    // Each wake-up only says that something changed, so the condition is tested again. guard comes
    // first because the other two tests read the store.
    while (guard && !m_disposed && waiting()) {
        ChangeAwaiter change{this};
        co_await change;
    }
    if (!guard)
        co_return {};
    std::vector<PendingUpload> result;
    for (const QString &id : std::as_const(candidates)) {
        const PendingUpload *upload = current(id);
        if (!upload)
            continue;
        const auto attachment = upload->messageAttachment();
        // Failed uploads are passed over here and stay in the list, where they become visible
        // again below.
        if (!attachment || !(upload->operationId || upload->isSendable()))
            continue;
        // The copy is made before remove, after which the pointer into m_list is no longer valid.
        result.push_back(upload->copyWith({.attachment = attachment}));
        remove(id);
    }
    for (const QString &id : std::as_const(candidates))
        m_taken.remove(id);
    for (const PendingUpload &upload : result) {
        // The server now has the file's content, so the local stash is no longer needed for
        // uploads without a queued operation.
        if (!upload.operationId)
            releaseStash(upload.file);
    }
    notify();
    co_return result;
}

QCoro::Task<std::vector<PendingUpload>>
AttachmentUploadStore::takeDurable(QList<QString> candidates) {
    QPointer<AttachmentUploadStore> guard(this);
    // Local copies of the queue and chat id let the loop finish or undo an operation after the
    // store has been destroyed.
    const std::shared_ptr<DurableAttachmentQueue> queue = m_queue;
    const QString chatId = m_chatId;
    std::vector<PendingUpload> result;
    for (const QString &id : std::as_const(candidates)) {
        if (!guard || !current(id))
            continue;
        const PickedFile file = current(id)->file;
        std::optional<DurableOutboxOperation> operation;
        bool failed = false;
        try {
            // watchPreparation may have dropped a failed preparation while an earlier candidate
            // was awaited; a new attempt is then made.
            if (!m_preparations.contains(id))
                prepare(id);
            const SharedResult<PreparedDurableAttachment> work = m_preparations.value(id).work;
            const PreparedDurableAttachment prepared = co_await work;
            auto enqueued = queue->enqueuePrepared(prepared, chatId);
            operation = co_await std::move(enqueued);
        } catch (...) {
            failed = true;
        }
        // The operation is in the queue now, so the entry leaves the list and goes out with its
        // operation id and a provisional attachment. An absent resource id becomes an empty
        // string.
        if (guard && !m_disposed && !failed && current(id)) {
            m_preparations.remove(id);
            PendingUpload taken;
            taken.id = id;
            taken.operationId = operation->operationId;
            taken.file = file;
            taken.attachment =
                provisionalAttachment(file, operation->resourceId.value_or(QString()));
            result.push_back(taken);
            remove(id);
            continue;
        }
        // The queue accepted the file but its upload is gone, so the operation is cancelled;
        // otherwise a file the user removed would still be sent.
        if (!failed) {
            // Cancelled or disposed while the operation was being made.
            try {
                auto cancelled = queue->cancel(operation->operationId);
                co_await std::move(cancelled);
            } catch (...) {
                failed = true;
            }
        }
        if (failed && guard) {
            // Dropping the preparation lets a later prepare start afresh instead of being turned
            // away as a duplicate.
            m_preparations.remove(id);
            if (const PendingUpload *upload = current(id))
                replace(upload->copyWith({.phase = UploadPhase::failed,
                                          .error = u"Не удалось поставить файл в очередь"_s,
                                          .isRetryable = true}));
        }
    }
    // Operations queued before the store went away are still reported to the caller.
    if (!guard)
        co_return result;
    for (const QString &id : std::as_const(candidates))
        m_taken.remove(id);
    notify();
    co_return result;
}

// Takes one upload through grant, transfer, completion and scan. Its failures are written to the
// entry instead of being thrown, because takeDirect waits on the phase and not on this task.
QCoro::Task<void> AttachmentUploadStore::run(QString uploadId) {
    QPointer<AttachmentUploadStore> guard(this);
    // The token is read once and used for every request of this run.
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token || token->isEmpty()) {
        fail(uploadId, u"Нет соединения с аккаунтом. Попробуйте отправить ещё раз"_s, true);
        co_return;
    }
    UploadsApi *uploads = m_uploads;
    try {
        const PendingUpload *start = current(uploadId);
        if (!start)
            co_return;
        const PickedFile file = start->file;
        std::optional<Attachment> attachment = start->attachment;
        // An upload that already has an attachment skips the grant and the transfer and goes
        // straight to the scan.
        if (!attachment) {
            const UploadGrant grant =
                co_await uploads->createGrant(file.mimeType, file.name, file.size, *token);
            if (!guard || !isLive(uploadId))
                co_return;
            replace(current(uploadId)->copyWith({.phase = UploadPhase::uploading}));
            const std::shared_ptr<UploadTransport> transport = m_environment.transports();
            // Registered before the transfer starts, so that cancel and dispose can stop it.
            m_transports.insert(uploadId, transport);
            auto progress = [guard, uploadId](std::int64_t total) {
                if (!guard || !guard->isLive(uploadId))
                    return;
                const PendingUpload *upload = guard->current(uploadId);
                // A progress report that arrives after the phase has moved on must not overwrite
                // the final byte count.
                if (upload->phase == UploadPhase::uploading)
                    guard->replace(upload->copyWith({.sentBytes = total}));
            };
            try {
                auto put = transport->put(file, grant.headers, progress, grant.uploadUrl);
                co_await std::move(put);
            } catch (...) {
                // Only this run's own transport is removed. After cancel the map no longer holds
                // it, and the comparison fails.
                if (guard && m_transports.value(uploadId) == transport)
                    m_transports.remove(uploadId);
                // Thrown on so that the outer handlers choose the text and whether a retry is
                // offered.
                throw;
            }
            if (!guard)
                co_return;
            if (m_transports.value(uploadId) == transport)
                m_transports.remove(uploadId);
            if (!isLive(uploadId))
                co_return;
            // Progress reports may stop short of the end, so the full size is set here.
            replace(current(uploadId)->copyWith(
                {.phase = UploadPhase::finishing, .sentBytes = file.size}));
            const Attachment completed = co_await uploads->complete(grant.id, *token);
            if (!guard || !isLive(uploadId))
                co_return;
            // Stored before the scan wait, so the entry keeps its server attachment even if the
            // scan does not settle in time.
            replace(current(uploadId)->copyWith({.attachment = completed}));
            attachment = completed;
        }
        auto scanning = awaitScan(uploadId, *token, *attachment);
        const std::optional<Attachment> settled = co_await std::move(scanning);
        // No value means that awaitScan has already marked the failure, or that the upload is
        // gone.
        if (!settled || !guard || !isLive(uploadId))
            co_return;
        // Settled only means no longer pending, so a rejected scan also arrives here and must be
        // told apart.
        if (settled->status == UploadStatus::ready && settled->scanStatus == ScanStatus::ready)
            replace(current(uploadId)->copyWith(
                {.phase = UploadPhase::ready, .sentBytes = file.size, .attachment = settled}));
        else
            fail(uploadId, u"Файл не прошёл проверку безопасности"_s, false);
    } catch (const UploadCancelledException &) {
        // Cancelled on purpose: cancel() has already removed the upload.
    } catch (const UploadsSessionInvalidException &e) {
        if (guard) {
            // Retrying with the same session would fail again, so no retry is offered and the
            // account check is started instead.
            fail(uploadId, e.message(), false);
            if (!m_disposed && m_revalidate)
                m_revalidate();
        }
    } catch (const UploadsApiException &e) {
        if (guard)
            fail(uploadId, e.message(), e.retryable());
    } catch (const UploadTransportException &e) {
        if (guard)
            fail(uploadId, e.retryable() ? u"Файл не загрузился"_s : u"Не удалось прочитать файл"_s,
                 e.retryable());
    } catch (...) {
        // An answer that broke in another way (a wrongly typed member, say)
        // must still end the upload, or a waiting takeForSend would hang.
        if (guard)
            fail(uploadId, u"Сервер вернул неполный ответ"_s, true);
    }
}

// Asks the server again until the scan, and for pictures and videos the preview too, is no longer
// pending. Returns no value when time runs out or the upload is gone.
QCoro::Task<std::optional<Attachment>>
AttachmentUploadStore::awaitScan(QString uploadId, QString token, Attachment attachment) {
    QPointer<AttachmentUploadStore> guard(this);
    const auto settled = [](const Attachment &a) {
        return a.scanStatus != ScanStatus::pending &&
               (!(a.isImage() || a.isVideo()) || a.previewStatus != PreviewStatus::pending);
    };
    if (settled(attachment))
        co_return attachment;
    const auto delay = m_environment.delay;
    UploadsApi *uploads = m_uploads;
    // Pauses double from 0.7 s up to 5 s: 0.7, 1.4, 2.8, then 5 each time. The sum is 39.9 s after
    // ten pauses, still under the limit, so an eleventh brings it to 44.9 s before giving up.
    // Request time is not counted.
    Micros waited{0};
    Micros step = std::chrono::milliseconds(700);
    const Micros limit = std::chrono::seconds(40);
    const Micros longest = std::chrono::seconds(5);
    while (true) {
        if (settled(attachment))
            co_return attachment;
        if (waited >= limit) {
            fail(uploadId, scanPendingText, true);
            co_return std::nullopt;
        }
        auto pause = delay(step);
        co_await std::move(pause);
        if (!guard || !isLive(uploadId))
            co_return std::nullopt;
        waited += step;
        step = std::min(step * 2, longest);
        const QString attachmentId = attachment.id;
        // Calling complete again for the same attachment returns its current state, which makes it
        // the polling request.
        attachment = co_await uploads->complete(attachmentId, token);
        if (!guard || !isLive(uploadId))
            co_return std::nullopt;
        replace(current(uploadId)->copyWith({.attachment = attachment}));
    }
}

void AttachmentUploadStore::cancel(const QString &uploadId) {
    const PendingUpload *upload = current(uploadId);
    if (!upload)
        return;
    // Copied because remove invalidates the pointer, while the file and operation id are needed
    // afterwards.
    const PendingUpload removed = *upload;
    // Removed first, so that coroutines resuming from the steps below find the upload no longer
    // live.
    remove(uploadId);
    if (m_preparations.contains(uploadId)) {
        const Preparation preparation = m_preparations.take(uploadId);
        // A running preparation is not interrupted; its copy is released once it finishes.
        if (m_queue)
            fireAndForget(releaseWhenPrepared(preparation.work, m_queue), u"[outbox] release"_s);
    }
    // Without an operation id the transfer and the stash are still this store's to end; otherwise
    // the queue owns the work and is asked to cancel it.
    if (!removed.operationId) {
        if (auto transport = m_transports.take(uploadId))
            transport->cancel();
        releaseStash(removed.file);
    } else if (m_queue) {
        fireAndForget(m_queue->cancel(*removed.operationId), u"[outbox] cancel"_s);
    }
    notify();
}

void AttachmentUploadStore::dispose() {
    if (m_disposed)
        return;
    // Set before anything is stopped, so that callbacks and resumed coroutines see a store that is
    // closing.
    m_disposed = true;
    // notify does nothing once disposed, so waiting sends must be woken directly or they would
    // stay suspended.
    resumeWaiters();
    // The map is emptied before the loop, because cancelling a transport may lead back into code
    // that changes m_transports.
    const auto transports = std::exchange(m_transports, {});
    for (const auto &transport : transports)
        transport->cancel();
    for (const PendingUpload &upload : std::as_const(m_list)) {
        releaseStash(upload.file);
        if (m_preparations.contains(upload.id)) {
            const Preparation preparation = m_preparations.take(upload.id);
            if (m_queue)
                fireAndForget(releaseWhenPrepared(preparation.work, m_queue),
                              u"[outbox] release"_s);
        }
    }
    m_list.clear();
}

// The pointer leads into m_list and holds only until the list changes, so callers look it up again
// after a suspension or removal.
const PendingUpload *AttachmentUploadStore::current(const QString &uploadId) const {
    for (const PendingUpload &upload : m_list) {
        if (upload.id == uploadId)
            return &upload;
    }
    return nullptr;
}

bool AttachmentUploadStore::isLive(const QString &uploadId) const {
    return !m_disposed && current(uploadId) != nullptr;
}

void AttachmentUploadStore::replace(const PendingUpload &upload) {
    // An id no longer in the list is ignored, so a late update cannot bring a cancelled upload
    // back.
    for (PendingUpload &entry : m_list) {
        if (entry.id == upload.id) {
            entry = upload;
            notify();
            return;
        }
    }
}

void AttachmentUploadStore::remove(const QString &uploadId) {
    // Does not notify; the callers do so once their whole change is complete.
    m_list.removeIf([&uploadId](const PendingUpload &upload) { return upload.id == uploadId; });
}

void AttachmentUploadStore::fail(const QString &uploadId, const QString &text, bool retryable) {
    // Does nothing for an upload that was cancelled meanwhile, which lets error handlers call it
    // without checking first.
    if (const PendingUpload *upload = current(uploadId))
        replace(upload->copyWith(
            {.phase = UploadPhase::failed, .error = text, .isRetryable = retryable}));
}

void AttachmentUploadStore::releaseStash(const PickedFile &file) const {
    // Refused files may have an empty locator, and there is nothing to release for them.
    if (!file.locator.isEmpty() && m_environment.release)
        m_environment.release(file.locator);
}

void AttachmentUploadStore::notify() {
    if (m_disposed)
        return;
    resumeWaiters();
    Q_EMIT changed();
}

// Waiters resume from the event loop, never inside the change that woke
// them, so that a resumed takeForSend sees a settled store.
void AttachmentUploadStore::resumeWaiters() {
    // The list is swapped out, so each handle is resumed once and a waiter that suspends again
    // joins a new list.
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto handle : waiters)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace velmorix
