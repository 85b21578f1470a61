/*
 * Keeps the rows of messages the server has not confirmed yet in step with what is queued for
 * sending. With a durable runtime, its signals and one read of pending operations feed the same
 * merge, which adds rows or changes their state; a commit then replaces the row with the server's
 * message. Without the runtime, entries of the outbox cache become rows and are delivered one by
 * one. Two maps keyed by row id tie a row to its operation and its final failure, and retry and
 * discard rely on them. Since the store can go away during a wait, coroutines check it again
 * before touching members.
 */
#include "timeline_store.h"

#include "core/errors.h"
#include "features/attachments/data/durable_attachment_payload.h"
#include "features/cache/outbox_cache.h"
#include "features/messages/data/message_outbox_commit.h"
#include "features/messages/data/message_outbox_payload.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/outbox/data/durable_outbox_store.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// A file's bytes count as on their way until the last of them is handed
// over; then the server's completion and scan follow, which have no figure.
std::optional<double> shownProgress(std::optional<double> fraction) {
    // 0.4 stays 0.4, while 1.0 becomes none, so a full bar is not shown while the server still
    // works on the file.
    return fraction && *fraction < 1.0 ? fraction : std::nullopt;
}

// The attachment content with the given progress, or none when it already
// shows that.
std::optional<MessageContent> withUploadProgress(const MessageContent &content,
                                                 std::optional<double> progress) {
    // The change is made on a copy, since the row in the index still uses the content passed in.
    Json data = content.data();
    const auto shown = data.find("uploadProgress");
    // No key and no progress count as equal. A stored 0.4 equals an incoming 0.4, but a stored 0.4
    // with no progress differs, so the key is erased below; a stored value that is not a number
    // differs as well.
    const bool same = shown == data.end()
                          ? !progress
                          : progress && shown->is_number() && shown->get<double>() == *progress;
    if (same)
        return std::nullopt;
    if (progress)
        data["uploadProgress"] = *progress;
    else
        data.erase("uploadProgress");
    return MessageContent(content.type(), content.version(), std::move(data), content.fallback());
}

} // namespace

void TimelineStore::listenToDurableOutbox() {
    if (!m_durableOutbox)
        return;
    // Both arrive inside the runtime's own step, so a commit is adopted
    // before the scheduler records the operation as sent.
    m_commitSubscription = connect(
        m_durableOutbox.get(), &MessageOutboxRuntime::commits, this,
        [this](const MessageOutboxCommit &commit) {
            // Commits for other chats arrive here too. The check for a disposed store is in
            // adoptCommit itself.
            if (commit.message.chatId == m_context.chatId())
                adoptCommit(commit);
        },
        Qt::DirectConnection);
    m_changesSubscription = connect(
        m_durableOutbox.get(), &MessageOutboxRuntime::changes, this,
        [this](const std::vector<DurableOutboxOperation> &operations) {
            // The list is passed on whole: the merge filters messages by chat itself and also
            // needs the upload operations next to them.
            if (!m_context.disposed())
                restoreDurableOperations(operations);
        },
        Qt::DirectConnection);
    m_uploadSubscription = connect(
        m_durableOutbox.get(), &MessageOutboxRuntime::uploadProgress, this,
        [this](const QString &attachmentId, std::optional<double> fraction) {
            if (!m_context.disposed())
                showUploadProgress(attachmentId, fraction);
        },
        Qt::DirectConnection);
}

// Finds the newest unsent row that carries this attachment and puts a changed copy in its place.
// With no such row the report is dropped; a row rebuilt later asks the runtime for the current
// figure instead.
void TimelineStore::showUploadProgress(const QString &attachmentId,
                                       std::optional<double> fraction) {
    const std::string wanted = toStd(attachmentId);
    const std::vector<Message> &rows = m_window->index().ordered();
    // Own rows not yet on the server have no sequence: they close the order.
    for (auto row = rows.rbegin(); row != rows.rend() && !row->sequence; ++row) {
        // A stored row may still lack a sequence, so the loop's own condition is not enough to
        // leave it out.
        if (row->delivery == MessageDelivery::stored || !row->content.isAttachment())
            continue;
        const Json &data = row->content.data();
        const auto id = data.find("attachmentId");
        // The type is tested before get_ref, which throws when the value is not a string.
        if (id == data.end() || !id->is_string() || id->get_ref<const std::string &>() != wanted)
            continue;
        std::optional<MessageContent> content =
            withUploadProgress(row->content, shownProgress(fraction));
        // The row was found and already shows this figure, so the search ends without waking the
        // listeners.
        if (!content)
            return;
        // Putting a row may change the vector that the iterator walks, so the loop must not go on
        // after this; the method returns right after notifying.
        m_window->index().put(row->copyWith(row->delivery, std::move(content)));
        notify();
        return;
    }
}

// Swaps the unsent row for the message as the server holds it. The link to the operation and the
// failure go first, so when listeners are notified, retry finds no operation under this id and
// failureReason no old text.
void TimelineStore::adoptCommit(const MessageOutboxCommit &commit) {
    if (m_context.disposed())
        return;
    const QString id = commit.message.id;
    m_operationIds.remove(id);
    m_failures.remove(id);
    m_window->adoptOne(commit.message);
    if (m_onChatActivity)
        m_onChatActivity();
    if (m_sounds)
        m_sounds->sent(id);
    rememberOnDisk();
    notify();
}

// Merges the outbox's operations into the rows in two passes. The first collects uploads, because
// a message may stand in the list before the upload it depends on; the second adds a row for each
// unfinished message of this chat, or corrects the one that is there. Running it again with the
// same operations changes no row and notifies no one.
void TimelineStore::restoreDurableOperations(
    const std::vector<DurableOutboxOperation> &operations) {
    QSet<QString> rejectedUploads;
    // Holds pointers into the caller's vector, which works because nothing here waits and the map
    // ends with the call.
    QHash<QString, const DurableOutboxOperation *> uploads;
    for (const DurableOutboxOperation &operation : operations) {
        // Uploads are taken without looking at their chat; a message picks its own by attachment
        // id.
        if (operation.kind != OutboxKind::attachment || !operation.resourceId)
            continue;
        uploads.insert(*operation.resourceId, &operation);
        if (operation.state == OutboxState::permanentFailure &&
            operation.lastFailureCode == u"attachment_rejected"_s)
            rejectedUploads.insert(*operation.resourceId);
    }
    bool changed = false;
    for (const DurableOutboxOperation &operation : operations) {
        // An operation being cancelled is skipped along with finished ones, or a row that discard
        // has just removed would come back with the next change.
        if (operation.kind != OutboxKind::message || operation.chatId != m_context.chatId() ||
            operation.state == OutboxState::sent || operation.state == OutboxState::cancelled ||
            operation.state == OutboxState::cancelRequested)
            continue;
        // The key becomes the row's id, and the resource id wins over the older identity. With
        // neither, there is no id to show the row under.
        const std::optional<QString> key =
            operation.resourceId ? operation.resourceId : operation.legacyIdentity;
        if (!key)
            continue;
        const bool permanent = operation.state == OutboxState::permanentFailure;
        // Recorded again on each pass, also for rows that already exist, so that retry and discard
        // can reach the operation.
        m_operationIds.insert(*key, operation.operationId);
        // Only a permanent failure explicitly marked as not retryable is kept. canRetry reads a
        // missing entry as permission, so any other state has to remove an older one.
        if (permanent && operation.lastFailureRetryable == false)
            m_failures.insert(
                *key, Failure{operation.lastFailureCode, operation.lastFailureMessage, false});
        else
            m_failures.remove(*key);
        // The states left here fall into two: a permanent failure shows as failed, everything else
        // as pending, including an operation waiting for its next try.
        const MessageDelivery wanted =
            permanent ? MessageDelivery::failed : MessageDelivery::pending;
        const Message *row = m_window->index().find(*key);
        if (!row) {
            std::optional<MessageOutboxPayload> payload;
            try {
                // A payload that cannot be decoded costs only its own row; the loop goes on with
                // the next operation.
                payload = MessageOutboxPayload::decode(operation.payload,
                                                       operation.legacyIdentity.has_value());
            } catch (const FormatException &) {
                continue;
            }
            Message rebuilt;
            rebuilt.id = *key;
            rebuilt.chatId = m_context.chatId();
            rebuilt.senderId = currentUserId();
            rebuilt.sender = localSender();
            rebuilt.createdAt = operation.createdAt;
            rebuilt.delivery = wanted;
            const auto reply = payload->replyToMessageId()
                                   ? std::optional(MessageReply{*payload->replyToMessageId()})
                                   : std::nullopt;
            // In this switch, break leads on to the put below, while continue leaves the row out
            // and moves to the next operation.
            switch (payload->command()) {
            case MessageOutboxCommand::attachment: {
                // A file's message waits for its upload, which holds what the
                // person picked; without it there is nothing to show it by.
                const auto upload = uploads.constFind(payload->attachmentId());
                if (upload == uploads.constEnd())
                    continue;
                std::optional<DurableAttachmentPayload> file;
                try {
                    file = DurableAttachmentPayload::decode((*upload)->payload);
                } catch (const FormatException &) {
                    continue;
                }
                Attachment attachment =
                    provisionalAttachment(file->file(), payload->attachmentId());
                // A rejected file is marked at once, so a row rebuilt after a restart looks the
                // same as one that was on screen when the rejection came.
                if (rejectedUploads.contains(attachment.id))
                    attachment.scanStatus = ScanStatus::failed;
                // A row built in the middle of a transfer starts from the current figure instead
                // of staying blank until the next report: 0.4 is shown, 1.0 or no transfer gives
                // none.
                attachment.uploadProgress = shownProgress(
                    m_durableOutbox ? m_durableOutbox->transferOf(attachment.id) : std::nullopt);
                rebuilt.content = MessageContent::fromAttachment(
                    attachment, payload->caption().value_or(QString()),
                    payload->captionAnnotations(), payload->groupId());
                rebuilt.replyTo = reply;
                break;
            }
            case MessageOutboxCommand::forward:
                // The payload is shown as a placeholder text until the commit brings the real
                // content, and no reply is set for a forward.
                rebuilt.content = MessageContent::text(u"Пересылается…"_s);
                rebuilt.clientId = operation.legacyIdentity;
                break;
            case MessageOutboxCommand::gif:
                rebuilt.content = MessageContent(u"gif"_s, 1,
                                                 Json{{"provider", toStd(payload->provider())},
                                                      {"assetId", toStd(payload->assetId())}},
                                                 payload->fallback().value_or(QString()));
                rebuilt.replyTo = reply;
                break;
            case MessageOutboxCommand::snippet:
                rebuilt.content = MessageContent::fromSnippet(payload->snippet());
                rebuilt.replyTo = reply;
                break;
            default:
                rebuilt.content = MessageContent::text(payload->text(), payload->annotations());
                rebuilt.replyTo = reply;
                // Only operations with the older identity get a client id. The direct path of
                // retry refuses rows without one.
                if (operation.legacyIdentity)
                    rebuilt.clientId = key;
                break;
            }
            m_window->index().put(std::move(rebuilt));
            changed = true;
            continue;
        }
        // The server already holds this message (its commit or event came
        // first); the outbox only has not marked the operation sent yet.
        if (row->delivery == MessageDelivery::stored)
            continue;
        // Set when the upload was rejected but the row does not show it yet. Testing the row's own
        // statuses keeps a repeated signal from rewriting it each time.
        bool rejected = false;
        std::optional<Attachment> attachment;
        if (row->content.isAttachment())
            attachment = Attachment::tryFrom(row->content.data());
        if (attachment && rejectedUploads.contains(attachment->id) &&
            attachment->scanStatus != ScanStatus::failed &&
            attachment->status != UploadStatus::failed)
            rejected = true;
        // A rejected file must get through here even if the delivery state is already right, since
        // its content still has to change.
        if (row->delivery == wanted && !rejected)
            continue;
        std::optional<MessageContent> content;
        if (rejected) {
            Json data = row->content.data();
            // Only the scan status changes; type, version and fallback are carried over.
            data["scanStatus"] = "failed";
            content = MessageContent(row->content.type(), row->content.version(), std::move(data),
                                     row->content.fallback());
        }
        m_window->index().put(row->copyWith(wanted, std::move(content)));
        changed = true;
    }
    // One notification covers the whole batch, however many rows changed.
    if (changed)
        notify();
}

// Brings unsent rows back by one of two ways: the durable runtime if there is one, otherwise the
// cache, whose entries this store sends itself.
QCoro::Task<void> TimelineStore::restoreOutbox() {
    if (m_context.disposed())
        co_return;
    QPointer<TimelineStore> guard(this);
    if (m_durableOutbox) {
        // The local pointer keeps the runtime alive through the wait, even if the store is
        // destroyed meanwhile.
        const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
        auto read = runtime->pendingForChat(m_context.chatId());
        const std::vector<DurableOutboxOperation> operations = co_await std::move(read);
        if (!guard || m_context.disposed())
            co_return;
        restoreDurableOperations(operations);
        // Woken only after the rows are in place, because showUploadProgress drops a report that
        // finds no row.
        runtime->wake();
        co_return;
    }
    if (!m_outboxCache)
        co_return;
    const std::shared_ptr<OutboxCache> outboxCache = m_outboxCache;
    auto read = outboxCache->read(m_context.chatId());
    const std::vector<OutboxEntry> entries = co_await std::move(read);
    if (!guard || m_context.disposed() || entries.empty())
        co_return;
    std::vector<Message> queued;
    bool rebuilt = false;
    for (const OutboxEntry &entry : entries) {
        // A row already in the window is kept as it is and is not queued here, so it is not sent a
        // second time.
        if (m_window->index().contains(entry.clientId))
            continue;
        // The server already confirmed this client id and the entry is a leftover: it is dropped
        // from the cache instead of being sent again.
        if (m_window->confirmedClientId(entry.clientId)) {
            fireAndForget(outboxCache->forget(entry.clientId), u"[timeline] outbox cache"_s);
            continue;
        }
        Message row = pendingFrom(entry);
        m_window->index().put(row);
        rebuilt = true;
        // Both fields are needed for a forward. An unknown mode records no details, but the row
        // itself stays.
        if (entry.forwardMode && entry.forwardOf) {
            if (const auto mode = forwardModeFromWire(*entry.forwardMode))
                m_forwards.insert(entry.clientId, ForwardDetails{*mode, *entry.forwardOf});
        }
        if (entry.attachmentId)
            m_attachmentIds.insert(entry.clientId, *entry.attachmentId);
        // Failed entries are shown but not sent from here; they wait for retry or flush.
        if (!entry.failed)
            queued.push_back(std::move(row));
    }
    if (!rebuilt)
        co_return;
    // The rows appear before the first delivery starts, as the deliveries below run one after
    // another and may take long.
    notify();
    for (Message &row : queued) {
        if (!guard || m_context.disposed())
            co_return;
        // Waiting for each delivery before the next keeps the sends in the order in which the
        // cache listed them.
        co_await deliver(std::move(row));
    }
}

// Builds a row whose id is its client id, since there is no server id yet. An entry without text
// gives an empty text, and a failed one keeps its failed state.
Message TimelineStore::pendingFrom(const OutboxEntry &entry) const {
    Message row;
    row.id = entry.clientId;
    row.clientId = entry.clientId;
    row.chatId = m_context.chatId();
    row.senderId = currentUserId();
    row.createdAt = entry.createdAt;
    row.content = MessageContent::text(entry.text.value_or(QString()), entry.annotations);
    if (entry.replyTo)
        row.replyTo = MessageReply{*entry.replyTo};
    row.delivery = entry.failed ? MessageDelivery::failed : MessageDelivery::pending;
    return row;
}

std::optional<QString> TimelineStore::failureReason(const Message &message) const {
    const auto it = m_failures.constFind(message.id);
    if (it == m_failures.constEnd())
        return std::nullopt;
    // The outbox's own codes come with English texts; the user reads these.
    if (it->code == u"dependency_failed"_s)
        return u"Файл не отправлен"_s;
    if (it->code == u"invalid_local_payload"_s)
        return u"Сообщение не отправлено"_s;
    return it->reason;
}

// No recorded failure means retrying is allowed. The delivery state is not looked at here; retry
// checks that itself.
bool TimelineStore::canRetry(const Message &message) const {
    const auto it = m_failures.constFind(message.id);
    return it == m_failures.constEnd() || it->retryable;
}

// Sends a failed row again, through its durable operation if it has one and directly otherwise. On
// the durable path true means that the outbox took the retry, not that the message was sent; on
// the direct path the result is that of deliver.
QCoro::Task<bool> TimelineStore::retry(Message message) {
    if (message.delivery != MessageDelivery::failed || m_context.disposed())
        co_return false;
    const auto operation = m_operationIds.constFind(message.id);
    QPointer<TimelineStore> guard(this);
    if (!m_durableOutbox || operation == m_operationIds.constEnd()) {
        // A row the direct path would refuse stays failed instead of turning
        // pending with no request behind it.
        if (!sessionToken() || !message.clientId)
            co_return false;
        Message copy = message.copyWith(MessageDelivery::pending);
        m_window->index().put(copy);
        notify();
        co_return co_await deliver(std::move(copy));
    }
    if (!canRetry(message))
        co_return false;
    // Copied before the wait: the map may change meanwhile, which would leave the iterator
    // invalid.
    const QString operationId = *operation;
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    try {
        // The store is asked first and the row turns pending only afterwards, so a refusal leaves
        // the row failed, as it was.
        auto request = runtime->store()->retry(runtime->partition(), operationId);
        co_await std::move(request);
    } catch (const StateError &) {
        co_return false;
    }
    if (!guard || m_context.disposed())
        co_return false;
    // The row is pending before the runtime wakes; the other way round, a quick result could be
    // overwritten by this older copy.
    m_window->index().put(message.copyWith(MessageDelivery::pending));
    notify();
    runtime->wake();
    co_return true;
}

// Retries the failed rows in window order and stops at the first that is still failed. With A, B
// and C failed, if A turns pending and B fails again, C is left for a later flush.
QCoro::Task<void> TimelineStore::flush() {
    if (m_context.disposed() || m_flushing)
        co_return;
    // Keeps a second flush from retrying the same rows while this one waits.
    m_flushing = true;
    QPointer<TimelineStore> guard(this);
    std::vector<Message> failed;
    for (const Message &message : m_window->index().ordered()) {
        // Failed rows are copied out first, because each retry changes the index this loop walks.
        if (message.delivery == MessageDelivery::failed)
            failed.push_back(message);
    }
    std::exception_ptr error;
    try {
        for (Message &message : failed) {
            if (!guard || m_context.disposed())
                break;
            // Taken before the message is moved into retry, as the row is looked up again
            // afterwards.
            const QString id = message.id;
            co_await retry(std::move(message));
            if (!guard || m_context.disposed())
                break;
            const Message *after = m_window->index().find(id);
            if (after && after->delivery == MessageDelivery::failed)
                break;
        }
    } catch (...) {
        // Held until the flag is cleared; if it left from here, later flushes would return at
        // once.
        error = std::current_exception();
    }
    if (guard)
        m_flushing = false;
    if (error)
        std::rethrow_exception(error);
}

// Removes a failed row together with whatever could bring it back or send it. Pending and stored
// rows, and those no longer in the window, are ignored.
void TimelineStore::discard(const Message &message) {
    if (message.delivery != MessageDelivery::failed || !m_window->index().contains(message.id))
        return;
    m_window->index().remove(message.id);
    m_failures.remove(message.id);
    if (const auto operation = m_operationIds.constFind(message.id);
        operation != m_operationIds.constEnd()) {
        // Copied out because removing the entry invalidates the iterator.
        const QString operationId = *operation;
        m_operationIds.remove(message.id);
        if (m_durableOutbox)
            fireAndForget(
                m_durableOutbox->store()->cancel(m_durableOutbox->partition(), operationId),
                u"[timeline] discard"_s);
    }
    if (message.clientId) {
        m_forwards.remove(*message.clientId);
        m_attachmentIds.remove(*message.clientId);
        // Without this, the next restoreOutbox on the cache path would rebuild the row.
        if (m_outboxCache)
            fireAndForget(m_outboxCache->forget(*message.clientId), u"[timeline] outbox cache"_s);
    }
    notify();
}

} // namespace velmorix
