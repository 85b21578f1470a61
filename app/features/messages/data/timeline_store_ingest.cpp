/*
 * Puts the chat's realtime events in sequence order and applies them to the timeline. onEvent lets
 * through only frames of this chat, and ingest drops repeats, applies the next event in line or
 * buffers one that came too early. drainBuffer later applies whatever has become contiguous. Both
 * go through applyEvent, which runs the handlers and then moves m_chatPosition on even when the
 * payload was unusable, so a malformed event cannot block those behind it.
 */
#include "timeline_store.h"

#include "core/errors.h"
#include "core/json_type_error.h"
#include "features/notifications/message_sounds.h"
#include "features/realtime/socket_event.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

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
    // A different version or type is not an error: the event simply has no message and applyEvent
    // still moves the position past it.
    if (version != 1 || (type != u"message.created" && type != u"message.updated"))
        return std::nullopt;
    const Json *message = member(*data, "message");
    if (!message || !message->is_object())
        return std::nullopt;
    try {
        return Message::fromJson(std::shared_ptr<const Json>(data, message));
    } catch (const FormatException &) {
    } catch (const JsonTypeError &) {
        // A frame is never allowed to stop the intake: a malformed message
        // only advances the position.
    }
    return std::nullopt;
}

} // namespace

TimelineStore::Event TimelineStore::fromChatEvent(ChatEvent event) {
    // The JSON is moved into a shared immutable document, so a message read from it later can
    // share it without a copy.
    return Event{std::move(event.id), std::move(event.type), event.version, event.sequence,
                 std::make_shared<const Json>(std::move(event.data))};
}

void TimelineStore::onEvent(const SocketEvent &frame) {
    if (m_disposed)
        return;
    const auto scopeType = frame.scopeType();
    if (!scopeType || *scopeType != u"chat")
        return;
    const auto scopeId = frame.scopeId();
    if (!scopeId || *scopeId != m_chatId)
        return;
    auto id = frame.id();
    const auto sequence = frame.sequence();
    // Without an id a repeat cannot be recognised, and without a sequence the event has no place
    // in the order, so such a frame is dropped.
    if (!id || !sequence)
        return;
    const Json &data = frame.data();
    // A frame without a version counts as version 1, the version the pin, reaction, thread and
    // message handlers accept.
    ingest(Event{std::move(*id), frame.type(), frame.version().value_or(1), *sequence,
                 frame.sharedMember(&data)});
}

void TimelineStore::ingest(Event event) {
    if (m_seenEventIds.contains(event.id))
        return;
    if (m_chatPosition) {
        const std::int64_t position = *m_chatPosition;
        // With the position at 10, an event numbered 10 or lower is already covered. Its id is
        // remembered so that a repeat stops at the first check.
        if (event.sequence <= position) {
            remember(event.id);
            return;
        }
        // With the position at 10, event 12 shows that 11 is missing, so it waits and recovery
        // starts. During a recovery or history load even event 11 waits, and no second recovery is
        // started.
        if (m_recovering || m_loadingHistory || event.sequence > position + 1) {
            m_buffer.push_back(std::move(event));
            if (!m_recovering && !m_loadingHistory)
                startRecovery();
            return;
        }
        applyEvent(event, true);
        notifyLive();
        return;
    }
    // With no position known yet there is nothing to compare with, so events wait. In unsequenced
    // mode the event is applied as it comes, and applyEvent then sets a position, so later events
    // take the ordered branch above.
    if (!m_unsequenced) {
        m_buffer.push_back(std::move(event));
        return;
    }
    applyEvent(event, true);
    notifyLive();
}

// Returns true when a gap still holds events back. With the position at 5 and 8, 6, 10, 7
// buffered, the sort gives 6, 7, 8, 10: the first three are applied, 10 stays, and the result is
// true.
bool TimelineStore::drainBuffer() {
    if (m_buffer.empty())
        return false;
    // Events of equal sequence keep their arrival order, so the first one is applied and the
    // second then falls under the position and is only remembered.
    std::stable_sort(m_buffer.begin(), m_buffer.end(),
                     [](const Event &a, const Event &b) { return a.sequence < b.sequence; });
    std::vector<Event> stayed;
    for (Event &event : m_buffer) {
        if (!m_chatPosition) {
            stayed.push_back(std::move(event));
        } else if (event.sequence <= *m_chatPosition) {
            remember(event.id);
        } else if (event.sequence == *m_chatPosition + 1) {
            // applyEvent moves m_chatPosition, so the next event in the loop is compared with the
            // new value and one pass applies a whole run.
            applyEvent(event, true);
        } else {
            stayed.push_back(std::move(event));
        }
    }
    m_buffer = std::move(stayed);
    // Without a position, or in unsequenced mode, waiting events are not reported as a gap.
    return !m_buffer.empty() && m_chatPosition && !m_unsequenced;
}

void TimelineStore::remember(const QString &eventId) {
    m_seenEventIds.add(eventId);
}

void TimelineStore::applyEvent(const Event &event, bool live) {
    const bool handled = applyMembership(event) || applyPin(event) || applyReceipt(event) ||
                         applyReaction(event) || applyThread(event);
    if (!handled) {
        if (auto message = messageOf(event.data, event.type, event.version);
            message && message->chatId == m_chatId)
            applyMessageEvent(event, std::move(*message), live);
    }
    // The position moves only after the handlers have run, and the disk copy is requested last so
    // that it follows both the change and the new position.
    m_chatPosition = event.sequence;
    remember(event.id);
    rememberOnDisk();
}

bool TimelineStore::applyMembership(const Event &event) {
    if (event.type == u"member.membership_updated") {
        const auto userId = textMember(*event.data, "userId");
        const Json *guest = member(*event.data, "guest");
        // A guest, or an event that does not clearly say otherwise, is not added to the known
        // members, but the event is still claimed.
        if (!userId || !guest || !guest->is_boolean() || guest->get<bool>())
            return true;
        if (!m_knownMembers.contains(*userId)) {
            m_knownMembers.insert(*userId);
            notify();
        }
        // Queued so that receivers do not run while the event is half applied and the position has
        // not moved yet.
        if (*userId == currentUserId())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_disposed)
                        Q_EMIT standingChanged();
                },
                Qt::QueuedConnection);
        return true;
    }
    if (event.type == u"member.role_changed") {
        if (textMember(*event.data, "userId") == currentUserId())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_disposed)
                        Q_EMIT standingChanged();
                },
                Qt::QueuedConnection);
        return true;
    }
    return false;
}

bool TimelineStore::applyPin(const Event &event) {
    if (event.type == u"message.pinned") {
        if (event.version != 1)
            return true;
        const Json *pin = member(*event.data, "pin");
        std::optional<PinnedMessage> read;
        try {
            read = PinnedMessage::tryFrom(pin ? *pin : *event.data);
        } catch (const JsonTypeError &) {
        }
        if (!read)
            return true;
        // While this set exists it collects the id of each message whose pin an event changes. An
        // unpin is noted below even if no pin was held.
        if (m_pinsTouched)
            m_pinsTouched->insert(read->messageId);
        m_pins.insert(read->messageId, *read);
        notify();
        return true;
    }
    if (event.type == u"message.unpinned") {
        if (event.version != 1)
            return true;
        const auto messageId = textMember(*event.data, "messageId");
        if (!messageId)
            return true;
        if (m_pinsTouched)
            m_pinsTouched->insert(*messageId);
        // Removing a pin that was not held changes nothing on screen, so no notification is sent.
        if (m_pins.remove(*messageId))
            notify();
        return true;
    }
    return false;
}

bool TimelineStore::applyReaction(const Event &event) {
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
    const Message *message = m_byId.find(*messageId);
    if (!reactions || !message)
        return true;
    // The new reactions are laid over those already held. The replacement is built before put
    // runs, so message must not be used afterwards.
    m_byId.put(message->withReactions(reactions->over(message->reactions)));
    // The count rises with each applied update, so a value read earlier shows whether reactions
    // have changed since.
    ++m_reactionRevisions[*messageId];
    notify();
    return true;
}

bool TimelineStore::applyThread(const Event &event) {
    if (!event.type.startsWith(u"thread."))
        return false;
    const bool summary = event.type == u"thread.summary.updated";
    const bool lifecycle = event.type == u"thread.created" || event.type == u"thread.archived" ||
                           event.type == u"thread.unarchived";
    // Unknown thread types and versions are claimed and ignored.
    if ((!summary && !lifecycle) || event.version != 1)
        return true;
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
    const Message *root = m_byId.find(*rootId);
    if (!root)
        return true;
    m_byId.put(root->withThread(std::move(thread)));
    notify();
    return true;
}

void TimelineStore::applyMessageEvent(const Event &event, Message message, bool live) {
    const bool created = event.type == u"message.created";
    // adoptOne inserts a message it does not find, so without this check an edit of an old message
    // outside the loaded history would appear as a lone row.
    if (!created && !holdsMessage(message))
        return;
    if (!created)
        m_firstShowings.remove(message.id);
    // Computed before the move below. Buffered events are also applied with live set to true, so a
    // peer's new message can sound when the buffer is drained.
    const bool sound =
        live && created && !message.isDeleted() && m_sounds && message.senderId != currentUserId();
    const QString id = message.id;
    adoptOne(std::move(message));
    if (sound)
        m_sounds->received(id);
}

} // namespace velmorix
