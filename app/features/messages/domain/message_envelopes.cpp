/*
 * Reads history pages, recovery pages and single chat events from JSON into typed values. A
 * missing required member fails the whole envelope with a FormatException, while a malformed
 * receipt or event payload is dropped and the rest kept. Recovery pages build their entries
 * through ChatEvent::fromJson, and an event's payload stays raw JSON until message() is asked for
 * it.
 */
#include "message_envelopes.h"

#include "core/errors.h"
#include "features/chats/domain/json_reading.h"

namespace velmorix {

// Both marks must be integers: a half-filled receipt gives none, so a missing mark is never
// mistaken for 0.
std::optional<PeerReceipt> PeerReceipt::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    const Json *delivered = findField(value, "lastDeliveredSequence");
    const Json *read = findField(value, "lastReadSequence");
    if (!delivered || !read || !delivered->is_number_integer() || !read->is_number_integer())
        return std::nullopt;
    const auto deliveredSequence = intField(value, "lastDeliveredSequence");
    const auto readSequence = intField(value, "lastReadSequence");
    if (!deliveredSequence || !readSequence)
        return std::nullopt;
    return PeerReceipt{*deliveredSequence, *readSequence};
}

MessagePage MessagePage::fromJson(const Json &object) {
    const Json *messages = object.is_object() ? findField(object, "messages") : nullptr;
    if (!messages || !messages->is_array())
        throw FormatException("history response without messages");
    MessagePage page;
    page.messages.reserve(messages->size());
    for (const Json &element : *messages) {
        // Elements that are not objects are skipped, so the page can hold fewer messages than the
        // array had entries.
        if (element.is_object())
            page.messages.push_back(Message::fromJson(element));
    }
    page.olderCursor = chatjson::text(object, "olderCursor");
    page.newerCursor = chatjson::text(object, "newerCursor");
    page.chatCursor = chatjson::text(object, "chatCursor");
    page.chatSequence = chatjson::integer(object, "chatSequence");
    if (const Json *receipt = findField(object, "peerReceipt"))
        page.peerReceipt = PeerReceipt::tryFrom(*receipt);
    return page;
}

ChatEvent ChatEvent::fromJson(const Json &object) {
    // Throws on each call, and the dereferences further down rely on it never returning.
    const auto fail = [] { throw FormatException("chat event without an id, type or sequence"); };
    if (!object.is_object())
        fail();
    const auto id = stringField(object, "id");
    const auto type = stringField(object, "type");
    const Json *version = findField(object, "version");
    const Json *sequence = findField(object, "sequence");
    if (!id || !type || (version && !version->is_number_integer()) || !sequence ||
        !sequence->is_number_integer())
        fail();
    // An absent version counts as 1, whereas one that is present but not an integer has already
    // failed above.
    const auto versionNumber =
        version ? intField(object, "version") : std::optional<std::int64_t>(1);
    const auto sequenceNumber = intField(object, "sequence");
    if (!versionNumber || !sequenceNumber)
        fail();
    ChatEvent event;
    event.id = *id;
    event.type = *type;
    event.version = *versionNumber;
    event.sequence = *sequenceNumber;
    // Any other kind of "data" leaves the default empty object, which gives message() an object to
    // search.
    if (const Json *data = findField(object, "data"); data && data->is_object())
        event.data = *data;
    return event;
}

std::optional<Message> ChatEvent::message() const {
    if (version != 1 || (type != u"message.created" && type != u"message.updated"))
        return std::nullopt;
    const Json *message = findField(data, "message");
    if (!message || !message->is_object())
        return std::nullopt;
    // A malformed message becomes none here, unlike in MessagePage::fromJson, so the event keeps
    // its id and sequence for the caller.
    try {
        return Message::fromJson(*message);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

ChatRecoveryPage ChatRecoveryPage::fromJson(const Json &object) {
    const Json *events = object.is_object() ? findField(object, "events") : nullptr;
    const auto nextCursor = object.is_object() ? stringField(object, "nextCursor") : std::nullopt;
    if (!events || !events->is_array() || !nextCursor)
        throw FormatException("recovery response without events or cursor");
    ChatRecoveryPage page;
    page.resetRequired = chatjson::flag(object, "resetRequired").value_or(false);
    page.resetReason = chatjson::text(object, "resetReason");
    page.events.reserve(events->size());
    for (const Json &element : *events) {
        // One malformed event object throws out of the loop and discards the page with its cursor,
        // so a caller never gets nextCursor for a partly read page.
        if (element.is_object())
            page.events.push_back(ChatEvent::fromJson(element));
    }
    page.nextCursor = *nextCursor;
    // An absent sequence becomes 0 and cannot be told from a sent 0.
    page.sequence = chatjson::integer(object, "sequence").value_or(0);
    page.hasMore = chatjson::flag(object, "hasMore").value_or(false);
    return page;
}

} // namespace velmorix
