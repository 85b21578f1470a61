/*
 * Keeps the rows in a hash map and the list order as a vector of pointers into that map, so a
 * change shifts pointers instead of sorting everything again. When the order cannot be adjusted in
 * place it is marked invalid, and the next read in order rebuilds it. The binary searches hold
 * only while rows still have the values they were sorted by, so a row is looked up before it is
 * overwritten or erased. The unread and mention totals follow the same changes.
 */
#include "chat_list_rows.h"

#include <algorithm>

namespace velmorix {
namespace {

bool rowBefore(const ChatListItem *a, const ChatListItem *b) {
    return ChatListItem::compare(*a, *b) < 0;
}

} // namespace

ChatRows ChatListRows::inOrder() const {
    ensureSorted();
    return ChatRows(&m_sorted);
}

const ChatListItem *ChatListRows::find(const QString &chatId) const {
    const auto it = m_items.find(chatId);
    return it == m_items.end() ? nullptr : &it->second;
}

void ChatListRows::countIn(const ChatListItem &row, int sign) {
    m_unreadTotal += sign * row.unreadCount();
    m_mentionTotal += sign * row.mentionCount();
}

void ChatListRows::recount() {
    m_unreadTotal = 0;
    m_mentionTotal = 0;
    for (const auto &[id, row] : m_items)
        countIn(row, 1);
}

void ChatListRows::ensureSorted() const {
    if (m_sortedValid)
        return;
    m_sorted.clear();
    m_sorted.reserve(m_items.size());
    for (const auto &[id, row] : m_items)
        m_sorted.push_back(&row);
    std::sort(m_sorted.begin(), m_sorted.end(), rowBefore);
    m_sortedValid = true;
}

void ChatListRows::put(ChatListItem row) {
    const auto found = m_items.find(row.id());
    if (found == m_items.end()) {
        const QString id = row.id();
        // Counted, and the id copied, before the move leaves `row` without its values.
        countIn(row, 1);
        const auto [at, inserted] = m_items.emplace(id, std::move(row));
        if (m_sortedValid) {
            const ChatListItem *added = &at->second;
            m_sorted.insert(std::lower_bound(m_sorted.begin(), m_sorted.end(), added, rowBefore),
                            added);
        }
        return;
    }
    const ChatListItem *kept = &found->second;
    countIn(found->second, -1);
    countIn(row, 1);
    if (!m_sortedValid) {
        found->second = std::move(row);
        return;
    }
    // Found by the old values, then moved by the new ones: only the rows
    // between the two places shift.
    const auto old = std::lower_bound(m_sorted.begin(), m_sorted.end(), kept, rowBefore);
    found->second = std::move(row);
    // A row that compares equal can make the search land on another entry; the order is then given
    // up and rebuilt at the next read.
    if (old == m_sorted.end() || *old != kept) {
        m_sortedValid = false;
        return;
    }
    // `kept` now has its new values and is the one entry that may be out of place, so both
    // searches leave it out of their range. In A B C D, moving D to the front finds `to` at 0 and
    // rotates to D A B C; moving A behind C gives B C A D.
    if (old != m_sorted.begin() && rowBefore(kept, *(old - 1))) {
        const auto to = std::lower_bound(m_sorted.begin(), old, kept, rowBefore);
        std::rotate(to, old, old + 1);
    } else if (old + 1 != m_sorted.end() && rowBefore(*(old + 1), kept)) {
        const auto to = std::lower_bound(old + 1, m_sorted.end(), kept, rowBefore);
        std::rotate(old, old + 1, to);
    }
}

std::optional<ChatListItem> ChatListRows::take(const QString &chatId) {
    const auto found = m_items.find(chatId);
    if (found == m_items.end())
        return std::nullopt;
    if (m_sortedValid) {
        const ChatListItem *gone = &found->second;
        // The pointer has to leave the order before the map erases the row it points to.
        const auto at = std::lower_bound(m_sorted.begin(), m_sorted.end(), gone, rowBefore);
        if (at != m_sorted.end() && *at == gone)
            m_sorted.erase(at);
        else
            m_sortedValid = false;
    }
    countIn(found->second, -1);
    std::optional<ChatListItem> removed(std::move(found->second));
    m_items.erase(found);
    return removed;
}

void ChatListRows::replaceAll(std::vector<ChatListItem> rows) {
    m_items.clear();
    m_sorted.clear();
    m_sortedValid = false;
    m_items.reserve(rows.size());
    for (ChatListItem &row : rows) {
        const QString id = row.id();
        m_items.insert_or_assign(id, std::move(row));
    }
    // Counted from the map, not while inserting: of two rows with one id the later wins, and
    // counting both would inflate the totals.
    recount();
}

void ChatListRows::replaceAllInOrder(std::vector<ChatListItem> rows) {
    m_items.clear();
    m_sorted.clear();
    m_items.reserve(rows.size());
    m_sorted.reserve(rows.size());
    bool ordered = true;
    for (ChatListItem &row : rows) {
        QString id = row.id();
        const auto [at, inserted] = m_items.insert_or_assign(std::move(id), std::move(row));
        // Each row must sort strictly after the one before it. An equal or earlier row, or a
        // repeated id that overwrites a row already placed, leaves the order to be rebuilt.
        if (!m_sorted.empty() && ChatListItem::compare(*m_sorted.back(), at->second) >= 0)
            ordered = false;
        if (inserted)
            m_sorted.push_back(&at->second);
        else
            ordered = false;
    }
    m_sortedValid = ordered;
    recount();
}

void ChatListRows::clear() {
    m_items.clear();
    m_sorted.clear();
    m_sortedValid = true;
    recount();
}

} // namespace velmorix
