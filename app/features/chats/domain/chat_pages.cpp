/*
 * Builds the chat-list page, the catch-up page and a chat's read position from parsed JSON. The
 * list page requires its array and hands each object in it to ChatListItem, while the catch-up
 * page keeps its events as raw JSON and takes a missing array as no events. Cursors, sequences and
 * flags go through the chatjson readers, so a value of the wrong type there raises JsonTypeError
 * and no result comes out.
 */
#include "chat_pages.h"

#include "core/errors.h"
#include "features/chats/domain/json_reading.h"

namespace velmorix {

ChatListPage ChatListPage::fromJson(const Json &object) {
    // The overload below empties the rows it reads, so it gets a copy and the caller's value stays
    // whole.
    return fromJson(Json(object));
}

ChatListPage ChatListPage::fromJson(Json &&object) {
    // The check for the key comes first because operator[] on a mutable object would insert a null
    // "items".
    Json *items = object.is_object() && object.contains("items") ? &object["items"] : nullptr;
    if (!items || !items->is_array())
        throw FormatException("chat list response without items");
    ChatListPage page;
    page.items.reserve(items->size());
    // Moving a row out touches nothing but the array, so the cursors can still be read from
    // `object` afterwards. Entries that are not objects are skipped.
    for (Json &row : *items)
        if (row.is_object())
            page.items.push_back(ChatListItem::fromJson(std::move(row)));
    page.nextCursor = chatjson::text(object, "nextCursor");
    page.accountCursor = chatjson::text(object, "accountCursor");
    page.accountSequence = chatjson::integer(object, "accountSequence");
    return page;
}

ChatSyncPage ChatSyncPage::fromJson(const Json &object) {
    ChatSyncPage page;
    if (const Json *events = findField(object, "events"); events && events->is_array())
        for (const Json &event : *events)
            if (event.is_object())
                page.events.push_back(event);
    page.nextCursor = chatjson::text(object, "nextCursor");
    page.hasMore = chatjson::flag(object, "hasMore").value_or(false);
    page.resetRequired = chatjson::flag(object, "resetRequired").value_or(false);
    page.sequence = chatjson::integer(object, "sequence");
    return page;
}

ReadState ReadState::fromJson(const Json &object) {
    auto chatId = stringField(object, "chatId");
    if (!chatId || chatId->isEmpty())
        throw FormatException("read state without a chatId");
    ReadState state;
    state.chatId = std::move(*chatId);
    state.lastReadSequence = chatjson::integer(object, "lastReadSequence").value_or(0);
    state.unreadCount = chatjson::integer(object, "unreadCount").value_or(0);
    state.mentionCount = chatjson::integer(object, "mentionCount").value_or(0);
    return state;
}

QString ReadState::toString() const {
    return QStringLiteral("ReadState(%1, read to %2, %3 unread)")
        .arg(chatId)
        .arg(lastReadSequence)
        .arg(unreadCount);
}

} // namespace velmorix
