/*
 * Sends edits and deletions of single messages and settles their results. Each request marks its
 * message as busy, notifies, awaits the server and then either hands the returned copy to the
 * adopt hook or records the failure for settling after the handlers. The mark is removed and a
 * second notice sent once the result is settled, unless the timeline was disposed or this object
 * destroyed during the wait. Edit ids outlive a refused request, so a retry can reuse them.
 */
#include "timeline_edits.h"

#include "core/identity/random_client_id.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_context.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

Json annotationsIn(const MessageContent &content) {
    const Json *annotations = findField(content.data(), "annotations");
    return annotations && annotations->is_object() ? *annotations : Json::object();
}

// How a failed request is settled once the coroutine is out of its handler.
enum class Settle { none, conflict, gone, sessionInvalid, refused, foreign };

} // namespace

TimelineEdits::TimelineEdits(TimelineContext &context, Hooks hooks)
    : m_context(context)
    , m_hooks(std::move(hooks)) {
}

void TimelineEdits::clear() {
    m_deleting.clear();
    m_editing.clear();
    m_editIds.clear();
}

// Serialising to JSON keeps the parts apart whatever the text contains. Base revision 3, text "hi"
// and one mention of u1 from 0 to 2 give [3,"hi",[["u1",0,2]]].
QString TimelineEdits::editFingerprint(std::int64_t baseRevision, const QString &text,
                                       const std::vector<MentionSpan> &mentions) {
    Json spans = Json::array();
    for (const MentionSpan &span : mentions)
        spans.push_back(Json::array({toStd(span.userId), span.start, span.end}));
    return fromStd(Json::array({baseRevision, toStd(text), std::move(spans)}).dump());
}

// Returns the id already kept for this message and fingerprint, or makes and stores a new one.
// Changing the text, and later returning to it, finds the first id again.
QString TimelineEdits::editIdFor(const QString &messageId, const QString &fingerprint) {
    QHash<QString, QString> &ids = m_editIds[messageId];
    if (const auto it = ids.constFind(fingerprint); it != ids.constEnd())
        return *it;
    const QString id = randomClientId();
    ids.insert(fingerprint, id);
    return id;
}

// Compares position by position, so the same mentions in another order count as different.
bool TimelineEdits::sameMentions(const Message &message, const std::vector<MentionSpan> &mentions) {
    const std::vector<MentionSpan> current = mentionsOf(message.content);
    if (current.size() != mentions.size())
        return false;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (current[i].userId != mentions[i].userId || current[i].start != mentions[i].start ||
            current[i].end != mentions[i].end)
            return false;
    }
    return true;
}

QCoro::Task<EditOutcome>
TimelineEdits::editMessage(Message message, std::vector<MentionSpan> mentions, QString text) {
    const QString trimmed = text.trimmed();
    const auto token = m_context.sessionToken();
    // The early return looks the same to the caller as a finished edit: no error and no conflict.
    // A second call for a message still being edited ends here too.
    if (m_context.disposed() || !token || trimmed.isEmpty() ||
        (trimmed == message.content.display() && sameMentions(message, mentions)) ||
        m_editing.contains(message.id))
        co_return EditOutcome{};
    m_editing.insert(message.id);
    m_context.notify();

    const std::int64_t base = message.revision;
    const QString editId = editIdFor(message.id, editFingerprint(base, trimmed, mentions));
    // Only the mentions are rebuilt; the message's existing link preview setting is carried over,
    // as the new payload would otherwise lose it.
    auto annotations =
        withLinkPreviewSuppressed(mentionAnnotationsPayload(mentions),
                                  linkPreviewSuppressedIn(annotationsIn(message.content)));
    // The object can be destroyed while the coroutine is suspended. The guard has to be tested
    // before any member is touched, m_context included.
    QPointer<TimelineEdits> guard(this);
    Settle settle = Settle::none;
    QString failureText;
    std::exception_ptr foreign;
    try {
        // Called inside the try, so the exception api() throws when the interface is gone is
        // settled as a refusal like other request failures.
        auto request = m_context.api().edit(m_context.chatId(), message.id, editId, base, trimmed,
                                            std::move(annotations), *token);
        Message edited = co_await std::move(request);
        if (!guard || m_context.disposed())
            co_return EditOutcome{};
        m_hooks.adopt({std::move(edited)});
        m_editIds.remove(message.id);
        m_editing.remove(message.id);
        m_context.notify();
        co_return EditOutcome{};
    } catch (const MessagesEditConflictException &e) {
        settle = Settle::conflict;
        failureText = e.message();
    } catch (const MessagesGoneException &e) {
        settle = Settle::gone;
        failureText = e.message();
    } catch (const MessagesSessionInvalidException &e) {
        settle = Settle::sessionInvalid;
        failureText = e.message();
    } catch (const MessagesApiException &e) {
        // The base class is caught after its subclasses; placed first, it would take conflicts,
        // gone messages and session failures as well.
        settle = Settle::refused;
        failureText = e.message();
    } catch (...) {
        settle = Settle::foreign;
        // Kept so that the busy mark is removed before the exception reaches the caller.
        foreign = std::current_exception();
    }
    if (!guard || m_context.disposed()) {
        if (foreign)
            std::rethrow_exception(foreign);
        co_return EditOutcome{failureText, false};
    }
    switch (settle) {
    case Settle::conflict:
    case Settle::gone:
        // The kept ids belong to a message state that no longer holds, so they are dropped. Other
        // failures keep them for a retry.
        m_editIds.remove(message.id);
        m_hooks.reload(u"[timeline] reload after edit"_s);
        break;
    case Settle::sessionInvalid:
        m_context.sessionInvalid();
        break;
    default:
        break;
    }
    // The hook or the session callback just run may have destroyed this object, so the guard is
    // tested again.
    if (!guard)
        co_return EditOutcome{failureText, false};
    m_editing.remove(message.id);
    m_context.notify();
    if (foreign)
        std::rethrow_exception(foreign);
    co_return EditOutcome{failureText, settle == Settle::conflict};
}

QCoro::Task<std::optional<QString>> TimelineEdits::deleteMessage(Message message) {
    const auto token = m_context.sessionToken();
    // Pending and failed messages are turned away without a request, as is a second deletion of
    // the same message; the caller gets none, as on success.
    if (m_context.disposed() || !token || message.delivery == MessageDelivery::pending ||
        message.delivery == MessageDelivery::failed || m_deleting.contains(message.id))
        co_return std::nullopt;
    m_deleting.insert(message.id);
    m_context.notify();

    QPointer<TimelineEdits> guard(this);
    Settle settle = Settle::none;
    QString failureText;
    std::exception_ptr foreign;
    try {
        auto request = m_context.api().deleteMessage(m_context.chatId(), message.id, *token);
        Message deleted = co_await std::move(request);
        if (!guard || m_context.disposed())
            co_return std::nullopt;
        m_hooks.adopt({std::move(deleted)});
        m_deleting.remove(message.id);
        m_context.notify();
        co_return std::nullopt;
    } catch (const MessagesGoneException &e) {
        settle = Settle::gone;
        failureText = e.message();
    } catch (const MessagesSessionInvalidException &e) {
        settle = Settle::sessionInvalid;
        failureText = e.message();
    } catch (const MessagesApiException &e) {
        settle = Settle::refused;
        failureText = e.message();
    } catch (...) {
        settle = Settle::foreign;
        foreign = std::current_exception();
    }
    if (!guard || m_context.disposed()) {
        if (foreign)
            std::rethrow_exception(foreign);
        co_return failureText;
    }
    // Only a message that is gone triggers a reload; other refusals leave the timeline as it is
    // and just return their text.
    if (settle == Settle::gone)
        m_hooks.reload(u"[timeline] reload after delete"_s);
    else if (settle == Settle::sessionInvalid)
        m_context.sessionInvalid();
    if (!guard)
        co_return failureText;
    m_deleting.remove(message.id);
    m_context.notify();
    if (foreign)
        std::rethrow_exception(foreign);
    co_return failureText;
}

} // namespace velmorix
