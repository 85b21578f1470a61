/*
 * Sends one chat's outgoing messages and keeps their rows in the timeline up to date, along one of
 * two paths. With a durable outbox, an operation is stored first, the row is shown under the same
 * id, and the runtime's signals later confirm, fail or rebuild it. Without one, the row is shown
 * at once, saved in the outbox cache where there is one, and sent by deliver(). Rows live in the
 * window's index; the maps here add what a row lacks: operation ids, permanent failures, forward
 * sources and attachment ids. The chosen reply target is taken by the next send and handed back if
 * the outbox refuses it.
 */
#include "timeline_sends.h"

#include "core/diagnostics/caught_failure.h"
#include "core/errors.h"
#include "core/identity/random_client_id.h"
#include "core/identity/uuid_v7.h"
#include "features/cache/outbox_cache.h"
#include "features/messages/data/message_outbox_commit.h"
#include "features/messages/data/message_outbox_payload.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_context.h"
#include "features/messages/data/timeline_pending_rows.h"
#include "features/messages/data/timeline_window.h"
#include "features/messages/domain/message_text.h"
#include "features/notifications/message_sounds.h"
#include "features/outbox/data/durable_outbox_store.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Missing annotations, or ones that are not an object, become an empty object, so callers can read
// fields without a test.
Json annotationsOf(const MessageContent &content) {
    const Json *annotations = findField(content.data(), "annotations");
    return annotations && annotations->is_object() ? *annotations : Json::object();
}

} // namespace

TimelineSends::TimelineSends(TimelineContext &context, TimelineWindow &window, Inputs inputs)
    : m_context(context)
    , m_window(window)
    , m_durableOutbox(std::move(inputs.durableOutbox))
    , m_outboxCache(std::move(inputs.outboxCache))
    , m_nameOf(std::move(inputs.nameOf))
    , m_onChatActivity(std::move(inputs.onChatActivity))
    , m_olderSendsWaiting(std::move(inputs.olderSendsWaiting))
    , m_sounds(inputs.sounds) {
    // Last, because it connects to m_durableOutbox, which must already hold its value.
    listenToDurableOutbox();
}

void TimelineSends::dispose() {
    // Ends the signals while the object still exists. The emptied handles let a second call pass
    // without effect.
    for (auto *subscription :
         {&m_commitSubscription, &m_changesSubscription, &m_uploadSubscription}) {
        disconnect(*subscription);
        *subscription = {};
    }
}

void TimelineSends::deleted(const QString &id) {
    if (m_replyTarget && m_replyTarget->id == id)
        m_replyTarget.reset();
}

// The direct path would send a new message ahead of older ones still waiting. A true result has
// already set the error text and notified, so callers just give up. With a durable outbox this
// test does not apply.
bool TimelineSends::overtakesWaitingSends() {
    if (m_durableOutbox || !m_olderSendsWaiting || !m_olderSendsWaiting(m_context.chatId()))
        return false;
    m_window.setError(
        QStringLiteral("Более ранние сообщения этого чата ещё ждут отправки: кэш на диске "
                       "сейчас недоступен для записи"));
    m_context.notify();
    return true;
}

QString TimelineSends::newClientId() const {
    // In the durable path this id names both the outbox entry and the row; in the direct path it
    // is the client id sent with the request.
    return m_durableOutbox ? newUuidV7() : randomClientId();
}

std::optional<MessageSender> TimelineSends::localSender() const {
    const QString me = m_context.currentUserId();
    const auto name = m_nameOf ? m_nameOf(me) : std::nullopt;
    // A blank name counts as unknown: the row then has no sender details rather than an empty
    // name.
    if (!name || name->trimmed().isEmpty())
        return std::nullopt;
    return MessageSender{me, name->trimmed(), std::nullopt, false};
}

// The reply carries its own copy of name, type and text, so the quote does not need the target to
// stay loaded.
MessageReply TimelineSends::replySnapshot(const Message &target) const {
    return MessageReply{target.id, m_nameOf ? m_nameOf(target.senderId) : std::nullopt,
                        target.content.type(), target.content.display()};
}

void TimelineSends::replyTo(const Message &message) {
    // Choosing the same message again changes nothing and notifies nobody. Deleted messages cannot
    // be answered.
    if ((m_replyTarget && m_replyTarget->id == message.id) || message.deletedAt ||
        message.content.isTombstone())
        return;
    m_replyTarget = message;
    m_context.notify();
}

void TimelineSends::cancelReply() {
    if (!m_replyTarget)
        return;
    m_replyTarget.reset();
    m_context.notify();
}

// Gives way to a target chosen already, and works only for a message the window has loaded.
void TimelineSends::restoreReplyTo(const QString &messageId) {
    if (m_replyTarget)
        return;
    const Message *message = m_window.index().find(messageId);
    if (!message || message->deletedAt || message->content.isTombstone())
        return;
    m_replyTarget = *message;
    m_context.notify();
}

std::optional<Message> TimelineSends::takeReplyTarget() {
    std::optional<Message> target = std::move(m_replyTarget);
    // Moving from an optional leaves it engaged with an emptied message inside, so without the
    // reset a hollow target would remain.
    m_replyTarget.reset();
    return target;
}

void TimelineSends::putBackReplyTarget(std::optional<Message> target) {
    // A target the user chose while the write was refused stays.
    if (!m_context.disposed() && target && !m_replyTarget)
        m_replyTarget = std::move(target);
}

void TimelineSends::showOwn(const QString &id, Message row, const QString &operationId) {
    // The commit may have been adopted first: the server's copy stays.
    if (const Message *present = m_window.index().find(id);
        present && present->delivery == MessageDelivery::stored)
        return;
    m_operationIds.insert(id, operationId);
    m_window.index().put(std::move(row));
    m_window.markFreshArrival(id);
    m_context.notify();
}

QCoro::Task<bool> TimelineSends::send(QString text, QString clientId,
                                      std::vector<MentionSpan> mentions, bool suppressLinkPreview) {
    const QString trimmed = sendableText(text);
    // overtakesWaitingSends() stands last because it shows an error, which should not appear for
    // empty text or without a session. The reply target is taken after all tests, so a refused
    // call leaves it in place.
    if (trimmed.isEmpty() || !m_context.sessionToken() || m_context.disposed() ||
        overtakesWaitingSends())
        co_return false;
    std::optional<Message> target = takeReplyTarget();
    const std::optional<MessageReply> snapshot =
        target ? std::optional(replySnapshot(*target)) : std::nullopt;
    // Two forms of the same mentions: local goes into the row on screen, wire into the request or
    // the stored payload.
    auto local = withLinkPreviewSuppressed(mentionAnnotationsLocal(mentions), suppressLinkPreview);
    auto wire = withLinkPreviewSuppressed(mentionAnnotationsPayload(mentions), suppressLinkPreview);

    if (!m_durableOutbox) {
        Message row =
            Message::pending(std::move(local), m_context.chatId(), clientId, m_context.now(),
                             snapshot, localSender(), m_context.currentUserId(), trimmed);
        m_window.index().put(row);
        m_context.notify();
        // Saved before the request starts, so that restoreOutbox() can find the message if the
        // application ends in between.
        rememberSend(row);
        co_return co_await deliver(std::move(row));
    }

    QPointer<TimelineSends> guard(this);
    // An own reference keeps the runtime alive across the await even if this object goes away.
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    std::optional<DurableOutboxOperation> operation;
    try {
        MessageOutboxPayload payload = MessageOutboxPayload::text(
            trimmed, std::move(wire), target ? std::optional(target->id) : std::nullopt);
        // The row appears only once the operation is stored. Until then the composer's text is not
        // lost: a refusal gives false and the reply target goes back.
        auto enqueue =
            runtime->enqueue(m_context.chatId(), clientId, m_context.now(), std::move(payload));
        operation = co_await std::move(enqueue);
    } catch (...) {
        recordCaughtFailure(u"outbox.write_refused"_s, std::current_exception());
        if (guard)
            putBackReplyTarget(std::move(target));
        co_return false;
    }
    // Accepted: the outbox delivers it whether or not this store is still open.
    if (!guard || m_context.disposed())
        co_return true;
    // Takes the time from the stored operation, as restoreDurableOperations() does, so a row
    // rebuilt after a restart keeps its place.
    Message row = Message::pendingCanonical(m_context.chatId(), operation->createdAt, clientId,
                                            snapshot, localSender(), m_context.currentUserId(),
                                            {.annotations = std::move(local), .text = trimmed});
    showOwn(clientId, std::move(row), operation->operationId);
    // Asked for last, when the row and its operation id are in place for the signals that follow.
    runtime->wake();
    co_return true;
}

// Shows the row before anything is sent and returns its id. Pass that id as existingId to
// sendAttachment() once the attachment can go out, or to failPendingAttachment() if it cannot.
QString TimelineSends::beginAttachmentSend(Attachment attachment, std::optional<QString> caption,
                                           std::vector<MentionSpan> mentions,
                                           std::optional<QString> albumId, bool suppressLinkPreview,
                                           QString clientId) {
    // In the direct path the client id is the row id as well, so sendAttachment() with the same
    // client id replaces this row instead of adding another.
    const QString rowId = m_durableOutbox ? newUuidV7() : clientId;
    const std::optional<Message> target = takeReplyTarget();
    std::optional<MessageReply> snapshot =
        target ? std::optional(replySnapshot(*target)) : std::nullopt;
    auto local = withLinkPreviewSuppressed(mentionAnnotationsLocal(mentions), suppressLinkPreview);
    Message row = m_durableOutbox
                      ? Message::pendingCanonical(m_context.chatId(), m_context.now(), rowId,
                                                  std::move(snapshot), localSender(),
                                                  m_context.currentUserId(),
                                                  {.annotations = std::move(local),
                                                   .attachment = std::move(attachment),
                                                   .groupId = std::move(albumId),
                                                   .text = std::move(caption)})
                      : Message::pending(std::move(local), m_context.chatId(), rowId,
                                         m_context.now(), std::move(snapshot), localSender(),
                                         m_context.currentUserId(), caption.value_or(QString()),
                                         std::move(attachment), std::move(albumId));
    m_window.index().put(std::move(row));
    m_context.notify();
    return rowId;
}

QCoro::Task<bool>
TimelineSends::sendAttachment(Attachment attachment, std::optional<QString> caption,
                              std::vector<MentionSpan> mentions, std::optional<QString> dependsOn,
                              std::optional<QString> albumId, std::optional<QString> existingId,
                              bool suppressLinkPreview, QString clientId) {
    if (!m_context.sessionToken() || m_context.disposed())
        co_return false;
    // Points into the index, so it is read only before the first put() and the first await.
    const Message *existingRow = existingId ? m_window.index().find(*existingId) : nullptr;
    if (overtakesWaitingSends()) {
        // The row is already on screen; without this it would stay pending with nothing under way.
        if (existingRow)
            markFailed(*existingRow);
        co_return false;
    }
    std::optional<MessageReply> reply;
    if (existingRow) {
        // beginAttachmentSend() has taken the target already. One chosen since then is meant for
        // another message and is left alone.
        reply = existingRow->replyTo;
    } else if (const std::optional<Message> target = takeReplyTarget()) {
        reply = replySnapshot(*target);
    }
    auto local = withLinkPreviewSuppressed(mentionAnnotationsLocal(mentions), suppressLinkPreview);
    auto wire = withLinkPreviewSuppressed(mentionAnnotationsPayload(mentions), suppressLinkPreview);

    if (!m_durableOutbox) {
        // Keeps the creation time of the shown row, so replacing it does not move it in the order.
        Message row = Message::pending(std::move(local), m_context.chatId(), clientId,
                                       existingRow ? existingRow->createdAt : m_context.now(),
                                       reply, localSender(), m_context.currentUserId(),
                                       caption.value_or(QString()), attachment, albumId);
        // Must precede rememberSend() and deliver(), which both look the id up. Without it the row
        // would be saved without its file and sent as plain text.
        m_attachmentIds.insert(clientId, attachment.id);
        m_window.index().put(row);
        m_context.notify();
        rememberSend(row);
        co_return co_await deliver(std::move(row));
    }

    // The id of the shown row becomes the id of the outbox entry, so its commit later lands on
    // that same row.
    const QString id = existingId.value_or(newUuidV7());
    QPointer<TimelineSends> guard(this);
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    try {
        // The payload gets copies of caption and album id, because the row further down moves the
        // originals away.
        MessageOutboxPayload payload = MessageOutboxPayload::attachment(
            attachment.id, MessageContent::fromAttachment(attachment).type(), caption,
            std::move(wire), albumId, reply ? std::optional(reply->messageId) : std::nullopt);
        std::vector<QString> dependencies;
        if (dependsOn)
            dependencies.push_back(*dependsOn);
        auto enqueue = runtime->enqueue(m_context.chatId(), id, m_context.now(), std::move(payload),
                                        std::move(dependencies));
        const DurableOutboxOperation operation = co_await std::move(enqueue);
        // The operation is stored, so the send counts as accepted even though there is no view
        // left to show it in.
        if (!guard || m_context.disposed())
            co_return true;
        Message row =
            Message::pendingCanonical(m_context.chatId(), operation.createdAt, id, std::move(reply),
                                      localSender(), m_context.currentUserId(),
                                      {.annotations = std::move(local),
                                       .attachment = std::move(attachment),
                                       .groupId = std::move(albumId),
                                       .text = std::move(caption)});
        m_operationIds.insert(id, operation.operationId);
        m_window.index().put(std::move(row));
        m_context.notify();
        runtime->wake();
        co_return true;
    } catch (...) {
        // Whatever refused the enqueue, the row below shows the send as failed
        // and the person can send it again.
    }
    if (guard && !m_context.disposed()) {
        // Finds the row that beginAttachmentSend() put up. Without one there is nothing to mark,
        // and the false result alone tells of the failure.
        if (const Message *row = m_window.index().find(id))
            markFailed(*row);
    }
    co_return false;
}

void TimelineSends::failPendingAttachment(const QString &rowId) {
    if (const Message *row = m_window.index().find(rowId))
        markFailed(*row);
}

// The common second half of sendGif() and sendSnippet(). The payload already names the reply;
// target comes along to build the quote in the row and to be handed back when the outbox refuses.
QCoro::Task<bool> TimelineSends::sendDurable(MessageOutboxPayload payload,
                                             std::optional<Message> target,
                                             Message::CanonicalOptions content) {
    const QString id = newUuidV7();
    std::optional<MessageReply> snapshot =
        target ? std::optional(replySnapshot(*target)) : std::nullopt;
    QPointer<TimelineSends> guard(this);
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    std::optional<DurableOutboxOperation> operation;
    try {
        auto enqueue =
            runtime->enqueue(m_context.chatId(), id, m_context.now(), std::move(payload));
        operation = co_await std::move(enqueue);
    } catch (...) {
        // As for a text: the composer keeps the selection and the target.
        recordCaughtFailure(u"outbox.write_refused"_s, std::current_exception());
        if (guard)
            putBackReplyTarget(std::move(target));
        co_return false;
    }
    if (!guard || m_context.disposed())
        co_return true;
    Message row =
        Message::pendingCanonical(m_context.chatId(), operation->createdAt, id, std::move(snapshot),
                                  localSender(), m_context.currentUserId(), std::move(content));
    showOwn(id, std::move(row), operation->operationId);
    runtime->wake();
    co_return true;
}

QCoro::Task<bool> TimelineSends::sendGif(QString assetId, QString fallback, QString provider) {
    // There is no direct path for this kind: without the durable outbox it is refused before the
    // reply target is touched.
    if (!m_context.sessionToken() || !m_durableOutbox || m_context.disposed() ||
        provider.isEmpty() || assetId.isEmpty())
        co_return false;
    std::optional<Message> target = takeReplyTarget();
    const std::optional<QString> replyId = target ? std::optional(target->id) : std::nullopt;
    MessageOutboxPayload payload = MessageOutboxPayload::gif(provider, assetId, fallback, replyId);
    Message::CanonicalOptions content{
        .content = MessageContent::gifSelection(assetId, fallback, provider)};
    auto sending = sendDurable(std::move(payload), std::move(target), std::move(content));
    co_return co_await std::move(sending);
}

QCoro::Task<bool> TimelineSends::sendSnippet(CodeSnippet snippet) {
    if (!m_context.sessionToken() || !m_durableOutbox || m_context.disposed() ||
        snippet.title.trimmed().isEmpty() || snippet.source.trimmed().isEmpty() ||
        !MessageContent::snippetTitleFits(snippet.title))
        co_return false;
    std::optional<Message> target = takeReplyTarget();
    const std::optional<QString> replyId = target ? std::optional(target->id) : std::nullopt;
    // Title and language are read back from the built content, so the row and the payload carry
    // the same values. A missing language becomes an empty string, and the source stays as it was
    // written.
    const MessageContent written = MessageContent::fromSnippet(snippet);
    const CodeSnippet normalised{stringField(written.data(), "title").value_or(snippet.title),
                                 stringField(written.data(), "language").value_or(QString()),
                                 snippet.source};
    MessageOutboxPayload payload = MessageOutboxPayload::snippet(normalised, replyId);
    // Named before the await: a braced temporary inside it is destroyed twice.
    Message::CanonicalOptions content{.snippet = normalised};
    auto sending = sendDurable(std::move(payload), std::move(target), std::move(content));
    co_return co_await std::move(sending);
}

// The direct path's request for one row, used by first sends, retries and restored entries alike.
// It works from the row and the two maps alone, since the arguments of the original call are no
// longer known on a retry. On success the row gives way to the server's message; on an API refusal
// it is marked failed.
QCoro::Task<bool> TimelineSends::deliver(Message row) {
    const auto token = m_context.sessionToken();
    if (!token || !row.clientId)
        co_return false;
    const QString clientId = *row.clientId;
    // Copied out of the maps, which may change while the request is under way.
    const auto forward = m_forwards.constFind(clientId) != m_forwards.constEnd()
                             ? std::optional(m_forwards.value(clientId))
                             : std::nullopt;
    const auto attachmentId = m_attachmentIds.contains(clientId)
                                  ? std::optional(m_attachmentIds.value(clientId))
                                  : std::nullopt;
    const std::optional<QString> replyId =
        row.replyTo ? std::optional(row.replyTo->messageId) : std::nullopt;
    QPointer<TimelineSends> guard(this);
    enum class Refusal { none, replyGone, attachmentGone, sessionInvalid, other };
    Refusal refusal = Refusal::none;
    QString refusalText;
    try {
        std::optional<Message> answer;
        // Tested first, because a forwarded row can hold any kind of content, and only the entry
        // in m_forwards tells that it must go out as a forward.
        if (forward) {
            auto request = m_context.api().forward(m_context.chatId(), clientId,
                                                   forward->sourceMessageId, forward->mode, *token);
            answer = co_await std::move(request);
        } else if (!attachmentId) {
            // The wire form is rebuilt from the annotations in the row, including the choice to
            // suppress the link preview.
            const Json annotations = annotationsOf(row.content);
            auto wire =
                withLinkPreviewSuppressed(mentionAnnotationsPayload(mentionsOf(row.content)),
                                          linkPreviewSuppressedIn(annotations));
            auto request =
                m_context.api().sendText(m_context.chatId(), clientId, row.content.display(),
                                         std::move(wire), replyId, *token);
            answer = co_await std::move(request);
        } else {
            const auto caption = row.content.caption();
            const std::optional<QString> captionText =
                caption ? std::optional(caption->text) : std::nullopt;
            // A caption has annotations of its own, apart from those of a text message; without a
            // caption they are an empty object.
            const Json captionAnnotations =
                caption && caption->annotations ? *caption->annotations : Json::object();
            auto wire = withLinkPreviewSuppressed(
                mentionAnnotationsPayload(mentionsIn(captionText, captionAnnotations)),
                linkPreviewSuppressedIn(captionAnnotations));
            auto request = m_context.api().sendAttachment(
                m_context.chatId(), clientId, *attachmentId, row.content.type(),
                row.content.groupId(), captionText, std::move(wire), replyId, *token);
            answer = co_await std::move(request);
        }
        if (!guard || m_context.disposed())
            co_return false;
        // Nothing may remain for a delivered message: a leftover cache entry would be read again
        // by the next restoreOutbox().
        m_forwards.remove(clientId);
        m_attachmentIds.remove(clientId);
        if (m_outboxCache)
            fireAndForget(m_outboxCache->forget(clientId), u"[timeline] outbox cache"_s);
        // The pending row goes before the server's copy is adopted. The two may have different
        // ids, and both would then be on show.
        m_window.index().remove(row.id);
        m_window.adoptOne(std::move(*answer));
        if (m_onChatActivity)
            m_onChatActivity();
        m_context.notify();
        co_return true;
    } catch (const MessagesReplyGoneException &e) {
        refusal = Refusal::replyGone;
        refusalText = e.message();
    } catch (const MessagesAttachmentGoneException &e) {
        refusal = Refusal::attachmentGone;
        refusalText = e.message();
    } catch (const MessagesSessionInvalidException &) {
        refusal = Refusal::sessionInvalid;
    } catch (const MessagesApiException &) {
        refusal = Refusal::other;
    }
    if (!guard || m_context.disposed())
        co_return false;
    switch (refusal) {
    case Refusal::replyGone:
        // The quoted message is gone, so the same request would be refused again. Without the
        // reply, a retry can go through.
        if (const Message *loaded = m_window.index().find(row.id))
            m_window.index().put(loaded->withoutReply());
        m_window.setError(refusalText);
        break;
    case Refusal::attachmentGone:
        m_attachmentIds.remove(clientId);
        m_window.setError(refusalText);
        break;
    default:
        break;
    }
    // Looked up anew, so the failed row and the copy saved with it include the change made above.
    if (const Message *loaded = m_window.index().find(row.id))
        markFailed(*loaded);
    // Left to the end because it runs outside code; no member is used after it.
    if (refusal == Refusal::sessionInvalid)
        m_context.sessionInvalid();
    co_return false;
}

void TimelineSends::markFailed(const Message &message) {
    const Message *loaded = m_window.index().find(message.id);
    if (!loaded)
        return;
    // Works on a fresh copy of the indexed row, not on the argument, which may be older. The copy
    // is also needed because loaded points into the index that put() changes.
    Message copy = loaded->copyWith(MessageDelivery::failed);
    m_window.index().put(copy);
    // Saves the failed state, so that after a restart restoreOutbox() shows the row as failed
    // instead of sending it by itself.
    rememberSend(copy);
    m_context.notify();
}

// Writes or renews the cache entry of a direct send. The forward source and the attachment id are
// stored too, because the row does not hold them and deliver() needs them after a restart. Rows
// without a client id are skipped.
void TimelineSends::rememberSend(const Message &row) {
    if (!m_outboxCache || !row.clientId)
        return;
    const QString &clientId = *row.clientId;
    const auto attachmentId = m_attachmentIds.contains(clientId)
                                  ? std::optional(m_attachmentIds.value(clientId))
                                  : std::nullopt;
    std::optional<QString> mode;
    std::optional<QString> source;
    if (const auto it = m_forwards.constFind(clientId); it != m_forwards.constEnd()) {
        mode = toWire(it->mode);
        source = it->sourceMessageId;
    }
    fireAndForget(m_outboxCache->remember(outboxEntryFor(row, attachmentId, m_context.chatId(),
                                                         std::move(mode), std::move(source))),
                  u"[timeline] outbox cache"_s);
}

QCoro::Task<bool> TimelineSends::forward(Message message, ForwardMode mode) {
    if (!m_context.sessionToken() || m_context.disposed() || message.isDeleted() ||
        message.content.isTombstone())
        co_return false;
    const bool durable = m_durableOutbox != nullptr;
    const QString id = durable ? newUuidV7() : randomClientId();
    const Instant createdAt = m_context.now();
    Message row =
        Message::pendingCanonical(m_context.chatId(), createdAt, id, std::nullopt, localSender(),
                                  m_context.currentUserId(), {.content = message.content});
    // deliver() refuses a row without a client id, and the maps are keyed by it.
    if (!durable)
        row.clientId = id;
    // A plain copy bears no sign of being forwarded. The original sender's name is filled in for
    // the attributed mode alone.
    if (mode != ForwardMode::copy) {
        MessageForward details;
        details.mode = mode;
        if (mode == ForwardMode::attributed && m_nameOf)
            details.originalSenderName = m_nameOf(message.senderId);
        row.forward = details;
    }

    if (!durable) {
        // Entered before the row is saved and delivered; both steps read the source and the mode
        // from here.
        m_forwards.insert(id, ForwardDetails{mode, message.id});
        m_window.index().put(row);
        m_window.markFreshArrival(id);
        m_context.notify();
        rememberSend(row);
        // Taken once shown: a failed delivery stays as a failed row to retry.
        auto delivering = deliver(std::move(row));
        co_await std::move(delivering);
        co_return true;
    }

    QPointer<TimelineSends> guard(this);
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    std::optional<DurableOutboxOperation> operation;
    try {
        // Only the source id and the mode are stored, not the content: the row on screen has its
        // own copy for display.
        MessageOutboxPayload payload = MessageOutboxPayload::forward(message.id, mode);
        auto enqueue = runtime->enqueue(m_context.chatId(), id, createdAt, std::move(payload));
        operation = co_await std::move(enqueue);
    } catch (...) {
        // Not shown: a forward that is not stored would be lost at a restart.
        recordCaughtFailure(u"outbox.write_refused"_s, std::current_exception());
        co_return false;
    }
    if (!guard || m_context.disposed())
        co_return true;
    showOwn(id, std::move(row), operation->operationId);
    runtime->wake();
    co_return true;
}

// Called once, from the constructor. The signals come from a runtime shared with other chats, so
// each handler has to pick out what concerns this one.
void TimelineSends::listenToDurableOutbox() {
    if (!m_durableOutbox)
        return;
    // Both arrive inside the runtime's own step, so a commit is adopted
    // before the scheduler records the operation as sent.
    m_commitSubscription = connect(
        m_durableOutbox.get(), &MessageOutboxRuntime::commits, this,
        [this](const MessageOutboxCommit &commit) {
            if (commit.message.chatId == m_context.chatId())
                adoptCommit(commit);
        },
        Qt::DirectConnection);
    m_changesSubscription = connect(
        m_durableOutbox.get(), &MessageOutboxRuntime::changes, this,
        [this](const std::vector<DurableOutboxOperation> &operations) {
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

void TimelineSends::showUploadProgress(const QString &attachmentId,
                                       std::optional<double> fraction) {
    // Converted once, because the rows' data holds its strings in the standard library's form.
    const std::string wanted = toStd(attachmentId);
    const std::vector<Message> &rows = m_window.index().ordered();
    // Own rows not yet on the server have no sequence: they close the order.
    for (auto row = rows.rbegin(); row != rows.rend() && !row->sequence; ++row) {
        if (row->delivery == MessageDelivery::stored || !row->content.isAttachment())
            continue;
        const Json &data = row->content.data();
        const auto id = data.find("attachmentId");
        if (id == data.end() || !id->is_string() || id->get_ref<const std::string &>() != wanted)
            continue;
        std::optional<MessageContent> content =
            withUploadProgress(row->content, shownUploadProgress(fraction));
        // No new content means nothing to show, so the row stays and nobody is notified.
        if (!content)
            return;
        // Changes the list this loop walks over, so the iterators are finished here and the
        // function returns right after.
        m_window.index().put(row->copyWith(row->delivery, std::move(content)));
        m_context.notify();
        return;
    }
}

void TimelineSends::adoptCommit(const MessageOutboxCommit &commit) {
    if (m_context.disposed())
        return;
    const QString id = commit.message.id;
    // The message is no longer an operation that could be retried or cancelled, and an earlier
    // failure has lost its meaning.
    m_operationIds.remove(id);
    m_failures.remove(id);
    // Replaces the pending row, which was shown under the same id, with the server's message.
    m_window.adoptOne(commit.message);
    if (m_onChatActivity)
        m_onChatActivity();
    if (m_sounds)
        m_sounds->sent(id);
    m_window.rememberOnDisk();
    m_context.notify();
}

// Brings the rows in line with the given operations, both after a restart and on each change the
// runtime signals. Missing rows are rebuilt, existing ones change state, and stored ones are left
// alone. Operations that are not in the list have no effect on their rows.
void TimelineSends::restoreDurableOperations(
    const std::vector<DurableOutboxOperation> &operations) {
    const DurableUploads uploads = DurableUploads::of(operations);
    const std::function<std::optional<double>(const QString &)> transferOf =
        [runtime = m_durableOutbox](const QString &attachmentId) {
            return runtime ? runtime->transferOf(attachmentId) : std::nullopt;
        };
    bool changed = false;
    for (const DurableOutboxOperation &operation : operations) {
        // The list may hold other chats and other kinds. Sent operations are covered by their
        // commit, and a cancelled one must not bring back a row the user discarded.
        if (operation.kind != OutboxKind::message || operation.chatId != m_context.chatId() ||
            operation.state == OutboxState::sent || operation.state == OutboxState::cancelled ||
            operation.state == OutboxState::cancelRequested)
            continue;
        // The row's id: the resource id, or the older identity when there is none. Without either,
        // no row can be matched.
        const std::optional<QString> key =
            operation.resourceId ? operation.resourceId : operation.legacyIdentity;
        if (!key)
            continue;
        const bool permanent = operation.state == OutboxState::permanentFailure;
        m_operationIds.insert(*key, operation.operationId);
        // Only a failure marked as not retryable is recorded. Any other state removes the entry,
        // so an operation that failed for good and was then revived can be retried again.
        if (permanent && operation.lastFailureRetryable == false)
            m_failures.insert(
                *key, Failure{operation.lastFailureCode, operation.lastFailureMessage, false});
        else
            m_failures.remove(*key);
        // Each state short of a permanent failure looks the same to the user, including one
        // waiting for its next attempt.
        const MessageDelivery wanted =
            permanent ? MessageDelivery::failed : MessageDelivery::pending;
        const Message *row = m_window.index().find(*key);
        if (!row) {
            Message base;
            base.id = *key;
            base.chatId = m_context.chatId();
            base.senderId = m_context.currentUserId();
            base.sender = localSender();
            base.createdAt = operation.createdAt;
            base.delivery = wanted;
            // The payload may not yield a row; such an operation is passed over and the others
            // still appear.
            std::optional<Message> rebuilt =
                pendingRowOf(std::move(base), operation, uploads, transferOf);
            if (!rebuilt)
                continue;
            m_window.index().put(std::move(*rebuilt));
            changed = true;
            continue;
        }
        // The server already holds this message (its commit or event came
        // first); the outbox only has not marked the operation sent yet.
        if (row->delivery == MessageDelivery::stored)
            continue;
        bool rejected = false;
        std::optional<Attachment> attachment;
        if (row->content.isAttachment())
            attachment = Attachment::tryFrom(row->content.data());
        // Looks for a rejection the row does not show yet. Once its scan status says failed the
        // test is false, so repeated signals do not rewrite the row and notify again.
        if (attachment && uploads.rejected.contains(attachment->id) &&
            attachment->scanStatus != ScanStatus::failed &&
            attachment->status != UploadStatus::failed)
            rejected = true;
        if (row->delivery == wanted && !rejected)
            continue;
        std::optional<MessageContent> content;
        if (rejected) {
            // Edits a copy of the data and builds new content around it, keeping type, version and
            // fallback.
            Json data = row->content.data();
            data["scanStatus"] = "failed";
            content = MessageContent(row->content.type(), row->content.version(), std::move(data),
                                     row->content.fallback());
        }
        m_window.index().put(row->copyWith(wanted, std::move(content)));
        changed = true;
    }
    // One notification covers the whole list, however many rows changed.
    if (changed)
        m_context.notify();
}

// Brings unsent messages back into the window. The durable path only redraws them and wakes the
// runtime, which does the sending; the direct path has to send them itself.
QCoro::Task<void> TimelineSends::restoreOutbox() {
    if (m_context.disposed())
        co_return;
    QPointer<TimelineSends> guard(this);
    if (m_durableOutbox) {
        const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
        auto read = runtime->pendingForChat(m_context.chatId());
        const std::vector<DurableOutboxOperation> operations = co_await std::move(read);
        if (!guard || m_context.disposed())
            co_return;
        restoreDurableOperations(operations);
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
        // A row already in the window is newer than its saved entry and may be under way now, so
        // it is neither replaced nor sent twice.
        if (m_window.index().contains(entry.clientId))
            continue;
        // The server's copy is in the window, so the send did succeed and only its entry was left
        // over. Sending it again would be a repeat.
        if (m_window.confirmedClientId(entry.clientId)) {
            fireAndForget(outboxCache->forget(entry.clientId), u"[timeline] outbox cache"_s);
            continue;
        }
        Message row = pendingRowOf(entry, m_context.chatId(), m_context.currentUserId());
        m_window.index().put(row);
        rebuilt = true;
        if (entry.forwardMode && entry.forwardOf) {
            // Refills the maps that deliver() and rememberSend() read, as they are empty after a
            // restart.
            if (const auto mode = forwardModeFromWire(*entry.forwardMode))
                m_forwards.insert(entry.clientId, ForwardDetails{*mode, *entry.forwardOf});
        }
        if (entry.attachmentId)
            m_attachmentIds.insert(entry.clientId, *entry.attachmentId);
        // Failed entries are shown but not sent; they wait for retry() or flush().
        if (!entry.failed)
            queued.push_back(std::move(row));
    }
    if (!rebuilt)
        co_return;
    m_context.notify();
    for (Message &row : queued) {
        if (!guard || m_context.disposed())
            co_return;
        // Awaited one by one, so the messages go out in the order the entries were read.
        co_await deliver(std::move(row));
    }
}

std::optional<QString> TimelineSends::failureReason(const Message &message) const {
    // Holds an entry only for failures that cannot be retried; for the rest there is no reason to
    // give.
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

bool TimelineSends::canRetry(const Message &message) const {
    const auto it = m_failures.constFind(message.id);
    // No entry counts as retryable, which covers direct sends and passing failures.
    return it == m_failures.constEnd() || it->retryable;
}

// Sends a failed row again, through the outbox when an operation is known for it and through
// deliver() otherwise. The second also serves rows without an operation while a durable outbox is
// present.
QCoro::Task<bool> TimelineSends::retry(Message message) {
    if (message.delivery != MessageDelivery::failed || m_context.disposed())
        co_return false;
    const auto operation = m_operationIds.constFind(message.id);
    QPointer<TimelineSends> guard(this);
    if (!m_durableOutbox || operation == m_operationIds.constEnd()) {
        // A row the direct path would refuse stays failed instead of turning
        // pending with no request behind it.
        if (!m_context.sessionToken() || !message.clientId)
            co_return false;
        Message copy = message.copyWith(MessageDelivery::pending);
        m_window.index().put(copy);
        m_context.notify();
        co_return co_await deliver(std::move(copy));
    }
    if (!canRetry(message))
        co_return false;
    // Copied, because the iterator into m_operationIds may not outlive the await.
    const QString operationId = *operation;
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    try {
        auto request = runtime->store()->retry(runtime->partition(), operationId);
        co_await std::move(request);
    } catch (const StateError &) {
        co_return false;
    }
    if (!guard || m_context.disposed())
        co_return false;
    // Turned pending only after the store has accepted, and before the wake that gets the
    // operation moving.
    m_window.index().put(message.copyWith(MessageDelivery::pending));
    m_context.notify();
    runtime->wake();
    co_return true;
}

// Retries the failed rows of the window in their order. m_flushing turns away a second call while
// one is running, which would send the same rows twice.
QCoro::Task<void> TimelineSends::flush() {
    if (m_context.disposed() || m_flushing)
        co_return;
    m_flushing = true;
    QPointer<TimelineSends> guard(this);
    // Copies, because each retry changes the index and would upset a loop over it.
    std::vector<Message> failed;
    for (const Message &message : m_window.index().ordered()) {
        if (message.delivery == MessageDelivery::failed)
            failed.push_back(message);
    }
    std::exception_ptr error;
    try {
        for (Message &message : failed) {
            if (!guard || m_context.disposed())
                break;
            const QString id = message.id;
            co_await retry(std::move(message));
            if (!guard || m_context.disposed())
                break;
            // Stops at the first row that is failed again. Of A, B and C, if A goes through and B
            // fails, C is not tried, so it does not overtake B.
            const Message *after = m_window.index().find(id);
            if (after && after->delivery == MessageDelivery::failed)
                break;
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared after an exception as well, or no later flush would run.
    if (guard)
        m_flushing = false;
    if (error)
        std::rethrow_exception(error);
}

// Drops a failed row for good. Rows in any other state are left alone, since a pending one may be
// on its way already.
void TimelineSends::discard(const Message &message) {
    if (message.delivery != MessageDelivery::failed || !m_window.index().contains(message.id))
        return;
    m_window.index().remove(message.id);
    m_failures.remove(message.id);
    if (const auto operation = m_operationIds.constFind(message.id);
        operation != m_operationIds.constEnd()) {
        // Copied first, as removing the entry ends the iterator.
        const QString operationId = *operation;
        m_operationIds.remove(message.id);
        // Removing the row is not enough: as long as the operation lives, the next change signal
        // would rebuild it.
        if (m_durableOutbox)
            fireAndForget(
                m_durableOutbox->store()->cancel(m_durableOutbox->partition(), operationId),
                u"[timeline] discard"_s);
    }
    if (message.clientId) {
        m_forwards.remove(*message.clientId);
        m_attachmentIds.remove(*message.clientId);
        // Likewise for the direct path, where restoreOutbox() would bring the message back from
        // its entry.
        if (m_outboxCache)
            fireAndForget(m_outboxCache->forget(*message.clientId), u"[timeline] outbox cache"_s);
    }
    m_context.notify();
}

} // namespace velmorix
