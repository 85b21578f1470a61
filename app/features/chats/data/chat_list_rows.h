#pragma once

#include "features/chats/data/chat_rows.h"
#include "features/chats/domain/chat_list_item.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmorix {

// The chat list's rows by chat id, with the list order and the unread and
// mention totals kept as rows come and go: bindings read them on every
// change, and a walk or a sort over a long list each time shows.
class ChatListRows final {
public:
    using Map = std::unordered_map<QString, ChatListItem>;

    ChatListRows() = default;
    ChatListRows(const ChatListRows &) = delete;
    ChatListRows &operator=(const ChatListRows &) = delete;

    // The rows in list order; valid until the next change.
    [[nodiscard]] ChatRows inOrder() const;
    [[nodiscard]] const Map &byId() const { return m_items; }
    [[nodiscard]] const ChatListItem *find(const QString &chatId) const;
    [[nodiscard]] bool contains(const QString &chatId) const { return find(chatId) != nullptr; }
    [[nodiscard]] std::size_t size() const { return m_items.size(); }
    [[nodiscard]] bool empty() const { return m_items.empty(); }
    [[nodiscard]] std::int64_t unreadTotal() const { return m_unreadTotal; }
    [[nodiscard]] std::int64_t mentionTotal() const { return m_mentionTotal; }

    // Adds or replaces a row; the order moves only the rows between its old
    // and its new place.
    void put(ChatListItem row);
    std::optional<ChatListItem> take(const QString &chatId);
    // Every row anew; the order is made when it is next read.
    void replaceAll(std::vector<ChatListItem> rows);
    // Every row anew from rows that come in list order (a cache's): the order
    // is taken as it goes in, and made anew only when they were not in order.
    void replaceAllInOrder(std::vector<ChatListItem> rows);
    void clear();

private:
    void countIn(const ChatListItem &row, int sign);
    void recount();
    void ensureSorted() const;

    // Node storage keeps the rows' addresses for the sorted view.
    Map m_items;
    std::int64_t m_unreadTotal = 0;
    std::int64_t m_mentionTotal = 0;
    mutable std::vector<const ChatListItem *> m_sorted;
    mutable bool m_sortedValid = true;
};

} // namespace velmorix
