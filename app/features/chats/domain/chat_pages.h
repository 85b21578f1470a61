#pragma once

#include "core/json.h"
#include "features/chats/domain/chat_list_item.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmorix {

// One page of GET /v1/chats, with the account's catch-up position at the
// time of the page.
struct ChatListPage {
    std::vector<ChatListItem> items;
    std::optional<QString> nextCursor;
    std::optional<QString> accountCursor;
    std::optional<std::int64_t> accountSequence;

    // `items` must be an array ("chat list response without items"); a row
    // that fails fails the page.
    [[nodiscard]] static ChatListPage fromJson(const Json &object);
    // As above, taking the rows over without copying them.
    [[nodiscard]] static ChatListPage fromJson(Json &&object);
};

// One page of the chat-list catch-up: account events as the realtime
// connection delivers them.
struct ChatSyncPage {
    std::vector<Json> events;
    std::optional<QString> nextCursor;
    bool hasMore = false;
    bool resetRequired = false;
    std::optional<std::int64_t> sequence;

    [[nodiscard]] static ChatSyncPage fromJson(const Json &object);
};

// The read position of one chat after a read.
struct ReadState {
    QString chatId;
    std::int64_t lastReadSequence = 0;
    std::int64_t unreadCount = 0;
    std::int64_t mentionCount = 0;

    // Raises FormatException("read state without a chatId").
    [[nodiscard]] static ReadState fromJson(const Json &object);
    // "ReadState(<chat>, read to <n>, <unread> unread)"
    [[nodiscard]] QString toString() const;
};

} // namespace velmorix
