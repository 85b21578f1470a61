/*
 * Applies one timeline event to the state the store shows. applyEffect offers the event to the
 * membership, pin, receipt, reaction and thread handlers in turn, and reads it as a message only
 * when none of them claims it. The handlers here return true for an event of their own type even
 * when its version or payload is unusable, so true means claimed and not changed. The window's
 * message index is the shared state: reactions and threads are applied only to messages already in
 * it. The last two methods drop confirmed state and restart work after a reconnect.
 */
#include "timeline_store.h"

#include "core/errors.h"
#include "core/json_type_error.h"
#include "features/notifications/message_sounds.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// A payload that is an array, a string or null reads like an object without the key, so callers
// need only one null test.
const Json *member(const Json &object, std::string_view key) {
    return object.is_object() ? findField(object, key) : nullptr;
}

std::optional<QString> textMember(const Json &object, std::string_view key) {
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string &>());
}

// The message of a version 1 message event, sharing the event's JSON.
std::optional<Message> messageOf(const std::shared_ptr<const Json> &data, const QString &type,
                                 std::int64_t version) {
    // Any other version yields no message: a version 2 "message.created" is skipped instead of
    // being read with version 1 rules.
    if (version != 1 || (type != u"message.created" && type != u"message.updated"))
        return std::nullopt;
    const Json *message = member(*data, "message");
    if (!message || !message->is_object())
        return std::nullopt;
    try {
        // The aliasing constructor points at the nested message but owns the whole event document,
        // so the pointer stays valid after the event itself is gone and no JSON is copied here.
        return Message::fromJson(std::shared_ptr<const Json>(data, message));
    } catch (const FormatException &) {
    } catch (const JsonTypeError &) {
        // A frame is never allowed to stop the intake: a malformed message
        // only advances the position.
    }
    return std::nullopt;
}

} // namespace

void TimelineStore::applyEffect(const TimelineEvent &event, bool live) {
    // Evaluation stops at the first handler that claims the event, so at most one of them acts on
    // it.
    const bool handled = applyMembership(event) || applyPin(event) ||
                         m_readState->applyReceipt(event.type, *event.data) ||
                         applyReaction(event) || applyThread(event);
    if (handled)
        return;
    if (auto message = messageOf(event.data, event.type, event.version);
        message && message->chatId == m_context.chatId())
        applyMessageEvent(event, std::move(*message), live);
}

bool TimelineStore::applyMembership(const TimelineEvent &event) {
    if (event.type == u"member.membership_updated") {
        const auto userId = textMember(*event.data, "userId");
        const Json *guest = member(*event.data, "guest");
        // Only an explicit "guest": false makes the user a known member. A missing or non-boolean
        // value changes nothing, yet the event still counts as handled.
        if (!userId || !guest || !guest->is_boolean() || guest->get<bool>())
            return true;
        if (!m_knownMembers.contains(*userId)) {
            m_knownMembers.insert(*userId);
            notify();
        }
        // The signal is queued so that its receivers run from the event loop and not in the middle
        // of applying this event. The store may be disposed in between, hence the second check
        // inside the lambda; Qt drops the call if the store is destroyed first.
        if (*userId == currentUserId())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_context.disposed())
                        Q_EMIT standingChanged();
                },
                Qt::QueuedConnection);
        return true;
    }
    if (event.type == u"member.role_changed") {
        // A missing userId is an empty optional, which never equals a string, so such an event is
        // claimed without a signal.
        if (textMember(*event.data, "userId") == currentUserId())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_context.disposed())
                        Q_EMIT standingChanged();
                },
                Qt::QueuedConnection);
        return true;
    }
    return false;
}

bool TimelineStore::applyPin(const TimelineEvent &event) {
    if (event.type == u"message.pinned") {
        if (event.version != 1)
            return true;
        const Json *pin = member(*event.data, "pin");
        std::optional<PinnedMessage> read;
        try {
            // The pin may be nested under "pin" or be the payload itself. A "pin" that is present
            // but unreadable does not fall back to the outer object.
            read = PinnedMessage::tryFrom(pin ? *pin : *event.data);
        } catch (const JsonTypeError &) {
        }
        if (!read)
            return true;
        m_pinned->pinned(*read);
        return true;
    }
    if (event.type == u"message.unpinned") {
        if (event.version != 1)
            return true;
        const auto messageId = textMember(*event.data, "messageId");
        if (!messageId)
            return true;
        m_pinned->unpinned(*messageId);
        return true;
    }
    return false;
}

bool TimelineStore::applyReaction(const TimelineEvent &event) {
    if (event.type != u"reaction.updated")
        return false;
    if (event.version != 1)
        return true;
    const auto messageId = textMember(*event.data, "messageId");
    const Json *reactionsJson = member(*event.data, "reactions");
    if (!messageId || !reactionsJson)
        return true;
    std::optional<MessageReactions> reactions;
    try {
        reactions = MessageReactions::tryFrom(*reactionsJson);
    } catch (const JsonTypeError &) {
    }
    // Reactions to a message the window does not hold are dropped, since there is no row to show
    // them on.
    const Message *message = m_window->index().find(*messageId);
    if (!reactions || !message)
        return true;
    m_reactions->take(*messageId, *reactions);
    return true;
}

bool TimelineStore::applyThread(const TimelineEvent &event) {
    // The whole "thread." prefix is claimed, so an unknown type such as "thread.renamed" ends here
    // without effect.
    if (!event.type.startsWith(u"thread."))
        return false;
    const bool summary = event.type == u"thread.summary.updated";
    const bool lifecycle = event.type == u"thread.created" || event.type == u"thread.archived" ||
                           event.type == u"thread.unarchived";
    if ((!summary && !lifecycle) || event.version != 1)
        return true;
    // A summary event carries the root id beside the thread object, while a lifecycle event
    // carries it inside that object.
    const Json *threadJson = member(*event.data, "thread");
    std::optional<QString> rootId;
    // A root id that is not text names no message: nothing changes.
    if (summary)
        rootId = textMember(*event.data, "rootMessageId");
    else if (threadJson && threadJson->is_object())
        rootId = textMember(*threadJson, "rootMessageId");
    std::optional<MessageThread> thread;
    try {
        if (threadJson)
            thread = MessageThread::tryFrom(*threadJson);
    } catch (const JsonTypeError &) {
    }
    if (!rootId || !thread)
        return true;
    const Message *root = m_window->index().find(*rootId);
    if (!root)
        return true;
    // withThread builds the complete new message before put replaces the entry, so root must not
    // be used after this line.
    m_window->index().put(root->withThread(std::move(thread)));
    notify();
    return true;
}

void TimelineStore::applyMessageEvent(const TimelineEvent &event, Message message, bool live) {
    const bool created = event.type == u"message.created";
    // An update counts only for a message the window already holds; only a creation may add one.
    if (!created && !m_window->holdsMessage(message))
        return;
    if (!created)
        m_window->forgetFreshArrival(message.id);
    // Decided before the message is moved away below. Own messages, deleted ones and events
    // applied with live set to false stay silent.
    const bool sound =
        live && created && !message.isDeleted() && m_sounds && message.senderId != currentUserId();
    const QString id = message.id;
    m_window->adoptOne(std::move(message));
    if (sound)
        m_sounds->received(id);
}

void TimelineStore::forgetConfirmed() {
    m_edits->clear();
    m_window->forgetConfirmed();
    m_pinned->restart();
}

void TimelineStore::connectionRegained(bool becameReady) {
    if (becameReady) {
        m_readState->forgetDeliveryFailure();
        m_readState->reportDelivered();
    }
    // Only a timeline that is already ready is refreshed here. Neither task is awaited, so the
    // flush does not wait for the load to finish.
    if (m_window->phase() == TimelinePhase::ready)
        fireAndForget(m_window->load(), u"[timeline] load"_s);
    if (becameReady)
        fireAndForget(flush(), u"[timeline] flush"_s);
}

} // namespace velmorix
