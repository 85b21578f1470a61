/*
 * Sends the user's own messages from one chat and keeps the row that shows each send in step with
 * its fate. m_durableOutbox decides the path. With it, the payload is enqueued first, the pending
 * row follows once the enqueue is accepted, and the runtime is woken to deliver. Without it, the
 * row appears first and deliver() calls the messages API itself, with m_attachmentIds and
 * m_forwards telling it what kind of send the row stands for. The reply target is taken before the
 * first await, so a second send cannot reuse it. After an await, the store is used only once its
 * guard and the disposed flag have been checked.
 */
#include "timeline_store.h"

#include "core/diagnostics/diagnostic_record.h"
#include "core/identity/random_client_id.h"
#include "core/identity/uuid_v7.h"
#include "features/cache/outbox_cache.h"
#include "features/messages/data/message_outbox_payload.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/domain/message_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Gives a short type name for the diagnostics, such as MessagesApiException for
// velmorix::MessagesApiException. The pointer must not be null, as rethrowing a null exception_ptr
// is undefined; the callers here pass current_exception() from inside a handler. Anything not
// derived from std::exception has no type to read here and becomes "unknown".
QString typeNameOf(const std::exception_ptr &failure) {
    const std::type_info *type = nullptr;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        // typeid on a reference to a polymorphic class gives the thrown type, not std::exception.
        // The type_info has static lifetime, so the pointer stays good after the handler ends.
        type = &typeid(e);
    } catch (...) {
        return u"unknown"_s;
    }
    int status = 0;
    char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type->name());
    // __cxa_demangle allocates its result with malloc, so free and not delete releases it. On
    // failure the pointer is null, which free accepts.
    std::free(demangled);
    return name.section(u"::"_s, -1);
}

// Annotations that are missing or not an object come back as an empty object, so deliver() can
// read fields from the result without another check.
Json annotationsOf(const MessageContent &content) {
    const Json *annotations = findField(content.data(), "annotations");
    return annotations && annotations->is_object() ? *annotations : Json::object();
}

} // namespace

// Keeps a direct send from going ahead of older sends of the same chat that still wait. True means
// the caller must stop, and the error is then already set and announced. With a durable outbox, or
// with no hook to ask, it lets the send through.
bool TimelineStore::overtakesWaitingSends() {
    if (m_durableOutbox || !m_olderSendsWaiting || !m_olderSendsWaiting(m_context.chatId()))
        return false;
    m_window->setError(
        QStringLiteral("Более ранние сообщения этого чата ещё ждут отправки: кэш на диске "
                       "сейчас недоступен для записи"));
    notify();
    return true;
}

// Version 7 UUIDs begin with a millisecond timestamp, so ids made for the durable outbox sort
// roughly by creation time; the direct path takes a random id.
QString TimelineStore::newClientId() const {
    return m_durableOutbox ? newUuidV7() : randomClientId();
}

// A row gets a sender only when a name is known: no resolver, no name or a name of spaces alone
// all give nullopt. The name is trimmed, so " Ann " is shown as "Ann".
std::optional<MessageSender> TimelineStore::localSender() const {
    const QString me = currentUserId();
    const auto name = m_nameOf ? m_nameOf(me) : std::nullopt;
    if (!name || name->trimmed().isEmpty())
        return std::nullopt;
    return MessageSender{me, name->trimmed(), std::nullopt, false};
}

// Copies the quote's type and text as they are now. The pending row therefore shows its quote even
// if the target leaves the window; a later deletion of the target is handled by
// TimelineWindow::redactQuotesOf.
MessageReply TimelineStore::replySnapshot(const Message &target) const {
    return MessageReply{target.id, m_nameOf ? m_nameOf(target.senderId) : std::nullopt,
                        target.content.type(), target.content.display()};
}

// Keeps a copy of the message, not a pointer into the index. Choosing the same target twice or
// choosing a deleted message changes nothing and notifies nobody.
void TimelineStore::replyTo(const Message &message) {
    if ((m_replyTarget && m_replyTarget->id == message.id) || message.deletedAt ||
        message.content.isTombstone())
        return;
    m_replyTarget = message;
    notify();
}

void TimelineStore::cancelReply() {
    if (!m_replyTarget)
        return;
    m_replyTarget.reset();
    notify();
}

// Restores a target from its id alone, so it works only while that message is loaded. A target
// already chosen wins, and a message deleted in the meantime is not restored.
void TimelineStore::restoreReplyTo(const QString &messageId) {
    if (m_replyTarget)
        return;
    const Message *message = m_window->index().find(messageId);
    if (!message || message->deletedAt || message->content.isTombstone())
        return;
    m_replyTarget = *message;
    notify();
}

std::optional<Message> TimelineStore::takeReplyTarget() {
    std::optional<Message> target = std::move(m_replyTarget);
    // Moving from an optional leaves it engaged with a moved-from message, so without this reset
    // the composer would still appear to have a target.
    m_replyTarget.reset();
    return target;
}

void TimelineStore::putBackReplyTarget(std::optional<Message> target) {
    // A target the user chose while the write was refused stays.
    if (!m_context.disposed() && target && !m_replyTarget)
        m_replyTarget = std::move(target);
}

// Records the exception's type name and, when there is one, the SQLite code; the exception's own
// text is left out. The write is not awaited, so the refused send returns without waiting for the
// diagnostics.
void TimelineStore::logRefusedWrite(const std::exception_ptr &failure) {
    DiagnosticFacts facts{{u"error"_s, typeNameOf(failure)}};
    if (const auto code = sqliteCodeOf(failure))
        facts.emplace_back(u"sqlite"_s, *code);
    fireAndForget(DiagnosticRecord::write(u"outbox.write_refused"_s, std::move(facts)),
                  u"[timeline] diagnostics"_s);
}

// Shows the row of an accepted durable send and ties its id to the outbox operation. The row goes
// straight into the index, so the merge rules of TimelineWindow do not apply, and the check below
// has to protect a stored copy.
void TimelineStore::showOwn(const QString &id, Message row, const QString &operationId) {
    // The commit may have been adopted first: the server's copy stays.
    if (const Message *present = m_window->index().find(id);
        present && present->delivery == MessageDelivery::stored)
        return;
    m_operationIds.insert(id, operationId);
    m_window->index().put(std::move(row));
    m_window->markFreshArrival(id);
    notify();
}

// The result means different things on the two paths: with the durable outbox, true says the
// message was accepted for delivery; without it, true says the server answered and its copy was
// adopted. Parameters are taken by value because the coroutine uses them after it has been
// suspended.
QCoro::Task<bool> TimelineStore::send(QString text, QString clientId,
                                      std::vector<MentionSpan> mentions, bool suppressLinkPreview) {
    const QString trimmed = sendableText(text);
    // overtakesWaitingSends() stands last because it sets a visible error, which should appear
    // only when the send could otherwise go ahead. The reply target is taken after this line, so a
    // send refused here leaves it in the composer.
    if (trimmed.isEmpty() || !sessionToken() || m_context.disposed() || overtakesWaitingSends())
        co_return false;
    std::optional<Message> target = takeReplyTarget();
    const std::optional<MessageReply> snapshot =
        target ? std::optional(replySnapshot(*target)) : std::nullopt;
    // The same mentions are built in two forms: local goes into the row on screen, wire into the
    // outbox payload. The direct path uses only local, as deliver() rebuilds the wire form from
    // the row.
    auto local = withLinkPreviewSuppressed(mentionAnnotationsLocal(mentions), suppressLinkPreview);
    auto wire = withLinkPreviewSuppressed(mentionAnnotationsPayload(mentions), suppressLinkPreview);

    if (!m_durableOutbox) {
        Message row = Message::pending(std::move(local), m_context.chatId(), clientId, now(),
                                       snapshot, localSender(), currentUserId(), trimmed);
        // The row is copied into the index because deliver() needs its own. It is shown and cached
        // before the request starts, so a failed request has a row to mark.
        m_window->index().put(row);
        notify();
        rememberSend(row);
        co_return co_await deliver(std::move(row));
    }

    // The store can be destroyed during the await. The guard then turns null, while the local
    // shared_ptr keeps the runtime alive until the enqueue returns.
    QPointer<TimelineStore> guard(this);
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    std::optional<DurableOutboxOperation> operation;
    try {
        MessageOutboxPayload payload = MessageOutboxPayload::text(
            trimmed, std::move(wire), target ? std::optional(target->id) : std::nullopt);
        auto enqueue = runtime->enqueue(m_context.chatId(), clientId, now(), std::move(payload));
        operation = co_await std::move(enqueue);
    } catch (...) {
        // No row exists yet, so a refused write leaves nothing in the timeline. The reply target
        // goes back, and false tells the caller that the text was not taken.
        logRefusedWrite(std::current_exception());
        if (guard)
            putBackReplyTarget(std::move(target));
        co_return false;
    }
    // Accepted: the outbox delivers it whether or not this store is still open.
    if (!guard || m_context.disposed())
        co_return true;
    // The time comes from the stored operation and not from a second now(), so the row and the
    // outbox agree on when the message was made.
    Message row = Message::pendingCanonical(m_context.chatId(), operation->createdAt, clientId,
                                            snapshot, localSender(), currentUserId(),
                                            {.annotations = std::move(local), .text = trimmed});
    showOwn(clientId, std::move(row), operation->operationId);
    runtime->wake();
    co_return true;
}

// Puts up a pending attachment row without sending or enqueuing anything. The returned id is the
// row's key: pass it to sendAttachment() as existingId to go on with the send, or to
// failPendingAttachment() to give up. The reply target is used up here and lives on in the row.
QString TimelineStore::beginAttachmentSend(Attachment attachment, std::optional<QString> caption,
                                           std::vector<MentionSpan> mentions,
                                           std::optional<QString> albumId, bool suppressLinkPreview,
                                           QString clientId) {
    // With the durable outbox the row gets a new id and the clientId argument is not used, so
    // callers must keep the returned value.
    const QString rowId = m_durableOutbox ? newUuidV7() : clientId;
    const std::optional<Message> target = takeReplyTarget();
    std::optional<MessageReply> snapshot =
        target ? std::optional(replySnapshot(*target)) : std::nullopt;
    auto local = withLinkPreviewSuppressed(mentionAnnotationsLocal(mentions), suppressLinkPreview);
    // Only one arm of the conditional runs, so moving the same values in both is sound. A missing
    // caption stays missing in the canonical form but becomes an empty string in the other.
    Message row = m_durableOutbox ? Message::pendingCanonical(m_context.chatId(), now(), rowId,
                                                              std::move(snapshot), localSender(),
                                                              currentUserId(),
                                                              {.annotations = std::move(local),
                                                               .attachment = std::move(attachment),
                                                               .groupId = std::move(albumId),
                                                               .text = std::move(caption)})
                                  : Message::pending(std::move(local), m_context.chatId(), rowId,
                                                     now(), std::move(snapshot), localSender(),
                                                     currentUserId(), caption.value_or(QString()),
                                                     std::move(attachment), std::move(albumId));
    m_window->index().put(std::move(row));
    notify();
    return rowId;
}

// Sends an attachment, either for a row that beginAttachmentSend() put up or as a new message. As
// in send(), true means accepted by the outbox on the durable path and answered by the server on
// the direct one.
QCoro::Task<bool>
TimelineStore::sendAttachment(Attachment attachment, std::optional<QString> caption,
                              std::vector<MentionSpan> mentions, std::optional<QString> dependsOn,
                              std::optional<QString> albumId, std::optional<QString> existingId,
                              bool suppressLinkPreview, QString clientId) {
    if (!sessionToken() || m_context.disposed())
        co_return false;
    // Null when no id was given or the row is no longer loaded; the send then goes on as for a new
    // message. The pointer is used only before the first await, since the index can change during
    // it.
    const Message *existingRow = existingId ? m_window->index().find(*existingId) : nullptr;
    if (overtakesWaitingSends()) {
        // The row is already on screen, so it must turn to failed here or it would stay pending
        // with nothing sending it.
        if (existingRow)
            markFailed(*existingRow);
        co_return false;
    }
    std::optional<MessageReply> reply;
    // An existing row carries the reply chosen when it was put up. The composer's present target
    // belongs to the next message and is left alone.
    if (existingRow) {
        reply = existingRow->replyTo;
    } else if (const std::optional<Message> target = takeReplyTarget()) {
        reply = replySnapshot(*target);
    }
    auto local = withLinkPreviewSuppressed(mentionAnnotationsLocal(mentions), suppressLinkPreview);
    auto wire = withLinkPreviewSuppressed(mentionAnnotationsPayload(mentions), suppressLinkPreview);

    if (!m_durableOutbox) {
        // Keeps the creation time of the row it replaces, so finishing the upload does not give
        // the message a later time.
        Message row =
            Message::pending(std::move(local), m_context.chatId(), clientId,
                             existingRow ? existingRow->createdAt : now(), reply, localSender(),
                             currentUserId(), caption.value_or(QString()), attachment, albumId);
        // Must come before rememberSend() and deliver(), which both look the attachment up by
        // client id. Without the entry, deliver() would take the row for a text.
        m_attachmentIds.insert(clientId, attachment.id);
        m_window->index().put(row);
        notify();
        rememberSend(row);
        co_return co_await deliver(std::move(row));
    }

    // Reusing the row's id makes the put() below replace that row instead of adding a second one.
    const QString id = existingId.value_or(newUuidV7());
    QPointer<TimelineStore> guard(this);
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    try {
        // The attachment, caption and album id are copied into the payload, not moved, because the
        // row built after the await needs them again.
        MessageOutboxPayload payload = MessageOutboxPayload::attachment(
            attachment.id, MessageContent::fromAttachment(attachment).type(), caption,
            std::move(wire), albumId, reply ? std::optional(reply->messageId) : std::nullopt);
        std::vector<QString> dependencies;
        if (dependsOn)
            dependencies.push_back(*dependsOn);
        auto enqueue = runtime->enqueue(m_context.chatId(), id, now(), std::move(payload),
                                        std::move(dependencies));
        const DurableOutboxOperation operation = co_await std::move(enqueue);
        if (!guard || m_context.disposed())
            co_return true;
        Message row = Message::pendingCanonical(m_context.chatId(), operation.createdAt, id,
                                                std::move(reply), localSender(), currentUserId(),
                                                {.annotations = std::move(local),
                                                 .attachment = std::move(attachment),
                                                 .groupId = std::move(albumId),
                                                 .text = std::move(caption)});
        m_operationIds.insert(id, operation.operationId);
        m_window->index().put(std::move(row));
        notify();
        runtime->wake();
        co_return true;
    } catch (...) {
        // Whatever refused the enqueue, the row below shows the send as failed
        // and the person can send it again.
    }
    // The row is looked up afresh, as it may have been replaced or dropped during the await.
    if (guard && !m_context.disposed()) {
        if (const Message *row = m_window->index().find(id))
            markFailed(*row);
    }
    co_return false;
}

void TimelineStore::failPendingAttachment(const QString &rowId) {
    if (const Message *row = m_window->index().find(rowId))
        markFailed(*row);
}

// Common tail of sendGif() and sendSnippet(). The callers have checked that the outbox exists, and
// payload and content must describe the same message, as one is sent and the other shown. The
// whole target is passed, not just its id, so that a refused write can put it back.
QCoro::Task<bool> TimelineStore::sendDurable(MessageOutboxPayload payload,
                                             std::optional<Message> target,
                                             Message::CanonicalOptions content) {
    const QString id = newUuidV7();
    std::optional<MessageReply> snapshot =
        target ? std::optional(replySnapshot(*target)) : std::nullopt;
    QPointer<TimelineStore> guard(this);
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_durableOutbox;
    std::optional<DurableOutboxOperation> operation;
    try {
        auto enqueue = runtime->enqueue(m_context.chatId(), id, now(), std::move(payload));
        operation = co_await std::move(enqueue);
    } catch (...) {
        // As for a text: the composer keeps the selection and the target.
        logRefusedWrite(std::current_exception());
        if (guard)
            putBackReplyTarget(std::move(target));
        co_return false;
    }
    // The operation is already stored, so a closed store changes only what can be shown, not the
    // result.
    if (!guard || m_context.disposed())
        co_return true;
    Message row =
        Message::pendingCanonical(m_context.chatId(), operation->createdAt, id, std::move(snapshot),
                                  localSender(), currentUserId(), std::move(content));
    showOwn(id, std::move(row), operation->operationId);
    runtime->wake();
    co_return true;
}

// GIFs go only through the durable outbox; without one the call returns false. All checks come
// before the reply target is taken, so a refusal leaves the composer as it was.
QCoro::Task<bool> TimelineStore::sendGif(QString assetId, QString fallback, QString provider) {
    if (!sessionToken() || !m_durableOutbox || m_context.disposed() || provider.isEmpty() ||
        assetId.isEmpty())
        co_return false;
    std::optional<Message> target = takeReplyTarget();
    // Read before target is moved into sendDurable() below, which needs the whole message.
    const std::optional<QString> replyId = target ? std::optional(target->id) : std::nullopt;
    MessageOutboxPayload payload = MessageOutboxPayload::gif(provider, assetId, fallback, replyId);
    Message::CanonicalOptions content{
        .content = MessageContent::gifSelection(assetId, fallback, provider)};
    auto sending = sendDurable(std::move(payload), std::move(target), std::move(content));
    co_return co_await std::move(sending);
}

QCoro::Task<bool> TimelineStore::sendSnippet(CodeSnippet snippet) {
    if (!sessionToken() || !m_durableOutbox || m_context.disposed() ||
        snippet.title.trimmed().isEmpty() || snippet.source.trimmed().isEmpty() ||
        !MessageContent::snippetTitleFits(snippet.title))
        co_return false;
    std::optional<Message> target = takeReplyTarget();
    const std::optional<QString> replyId = target ? std::optional(target->id) : std::nullopt;
    // The snippet goes through MessageContent once, and its title and language are read back from
    // the result. Payload and row are both built from these values, so they cannot differ. The
    // source is kept as written, and a language absent from the result becomes an empty string.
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

// Sends one row straight to the API and settles it: on success the server's copy takes its place,
// on an API refusal it is marked failed. The row must carry a client id, which is also the key to
// what m_forwards and m_attachmentIds know about it.
QCoro::Task<bool> TimelineStore::deliver(Message row) {
    const auto token = sessionToken();
    if (!token || !row.clientId)
        co_return false;
    const QString clientId = *row.clientId;
    // Both lookups copy their values out, so changes to the maps during the request cannot touch
    // them. A forward is tested first, then the lack of an attachment id makes the row a text.
    const auto forward = m_forwards.constFind(clientId) != m_forwards.constEnd()
                             ? std::optional(m_forwards.value(clientId))
                             : std::nullopt;
    const auto attachmentId = m_attachmentIds.contains(clientId)
                                  ? std::optional(m_attachmentIds.value(clientId))
                                  : std::nullopt;
    const std::optional<QString> replyId =
        row.replyTo ? std::optional(row.replyTo->messageId) : std::nullopt;
    QPointer<TimelineStore> guard(this);
    enum class Refusal { none, replyGone, attachmentGone, sessionInvalid, other };
    Refusal refusal = Refusal::none;
    QString refusalText;
    try {
        std::optional<Message> answer;
        if (forward) {
            auto request = api().forward(m_context.chatId(), clientId, forward->sourceMessageId,
                                         forward->mode, *token);
            answer = co_await std::move(request);
        } else if (!attachmentId) {
            // Mentions and the link preview choice are read back from the row and not passed in,
            // so the row and the two maps are all that this method needs.
            const Json annotations = annotationsOf(row.content);
            auto wire =
                withLinkPreviewSuppressed(mentionAnnotationsPayload(mentionsOf(row.content)),
                                          linkPreviewSuppressedIn(annotations));
            auto request = api().sendText(m_context.chatId(), clientId, row.content.display(),
                                          std::move(wire), replyId, *token);
            answer = co_await std::move(request);
        } else {
            const auto caption = row.content.caption();
            const std::optional<QString> captionText =
                caption ? std::optional(caption->text) : std::nullopt;
            const Json captionAnnotations =
                caption && caption->annotations ? *caption->annotations : Json::object();
            auto wire = withLinkPreviewSuppressed(
                mentionAnnotationsPayload(mentionsIn(captionText, captionAnnotations)),
                linkPreviewSuppressedIn(captionAnnotations));
            auto request = api().sendAttachment(m_context.chatId(), clientId, *attachmentId,
                                                row.content.type(), row.content.groupId(),
                                                captionText, std::move(wire), replyId, *token);
            answer = co_await std::move(request);
        }
        if (!guard || m_context.disposed())
            co_return false;
        // The entries go only after the server has answered. After most failures they stay, so
        // another deliver() of the row would take the same route.
        m_forwards.remove(clientId);
        m_attachmentIds.remove(clientId);
        if (m_outboxCache)
            fireAndForget(m_outboxCache->forget(clientId), u"[timeline] outbox cache"_s);
        m_window->index().remove(row.id);
        m_window->adoptOne(std::move(*answer));
        if (m_onChatActivity)
            m_onChatActivity();
        notify();
        co_return true;
    } catch (const MessagesReplyGoneException &e) {
        // The handlers only note what happened. The specific kinds come ahead of the general
        // MessagesApiException, and the steps shared by all of them follow once, after the try.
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
        // The quote is dropped from the row before it is marked failed, so the failed copy and its
        // cache entry have no reply either, and sending that row again passes no reply id.
        if (const Message *loaded = m_window->index().find(row.id))
            m_window->index().put(loaded->withoutReply());
        m_window->setError(refusalText);
        break;
    case Refusal::attachmentGone:
        // Removed ahead of markFailed(), whose rememberSend() reads this map: the cache entry then
        // names no attachment that is gone.
        m_attachmentIds.remove(clientId);
        m_window->setError(refusalText);
        break;
    default:
        break;
    }
    // Looked up again because the reply case above may have just replaced the row; the failed copy
    // must come from the new one.
    if (const Message *loaded = m_window->index().find(row.id))
        markFailed(*loaded);
    // Reported last, when the row is already marked failed and its cache write has been started.
    if (refusal == Refusal::sessionInvalid)
        m_context.sessionInvalid();
    co_return false;
}

// The argument may be a reference into the index itself, so the row is found by id and copied
// before put() replaces it. A row that has left the index is ignored, not brought back.
void TimelineStore::markFailed(const Message &message) {
    const Message *loaded = m_window->index().find(message.id);
    if (!loaded)
        return;
    Message copy = loaded->copyWith(MessageDelivery::failed);
    m_window->index().put(copy);
    rememberSend(copy);
    notify();
}

// Writes the row to the outbox cache together with what the row itself does not hold: the
// attachment id and the forward's mode and source. deliver() forgets the entry on success. Rows
// without a client id are skipped, and the write is not awaited.
void TimelineStore::rememberSend(const Message &row) {
    if (!m_outboxCache || !row.clientId)
        return;
    const QString &clientId = *row.clientId;
    const auto attachmentId = m_attachmentIds.contains(clientId)
                                  ? std::optional(m_attachmentIds.value(clientId))
                                  : std::nullopt;
    // Mode and source are set together or stay empty together, so an entry never describes half a
    // forward.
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

// Returns nullopt when there is no session or no API to ask. Errors from the request itself are
// not caught here and reach the caller.
QCoro::Task<std::optional<LinkPreviewMetadata>> TimelineStore::previewLink(QString url) {
    const auto token = sessionToken();
    if (!token || m_context.disposed() || !m_context.hasApi())
        co_return std::nullopt;
    auto request = api().previewLink(*token, url);
    co_return co_await std::move(request);
}

} // namespace velmorix
