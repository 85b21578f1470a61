/*
 * Presents a vector of row pointers as a sequence of rows: indexing and iteration go through the
 * pointer and give references, so nothing is copied until toVector is called. The view owns
 * neither the vector nor the rows, and a view without a vector behaves as an empty list.
 */
#pragma once

#include "features/chats/domain/chat_list_item.h"

#include <cstddef>
#include <iterator>
#include <vector>

namespace velmorix {

// The chat list in list order, read in place: a view over the store's rows
// that stays valid until the store changes.
class ChatRows final {
public:
    using Pointers = std::vector<const ChatListItem *>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ChatListItem;
        using difference_type = std::ptrdiff_t;
        using pointer = const ChatListItem *;
        using reference = const ChatListItem &;

        const_iterator() = default;
        explicit const_iterator(Pointers::const_iterator at)
            : m_at(at) {}
        reference operator*() const { return **m_at; }
        pointer operator->() const { return *m_at; }
        const_iterator &operator++() {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) {
            auto was = *this;
            ++m_at;
            return was;
        }
        // With the random access tag, std::distance uses this instead of stepping through the
        // rows.
        difference_type operator-(const const_iterator &other) const { return m_at - other.m_at; }
        bool operator==(const const_iterator &) const = default;

    private:
        Pointers::const_iterator m_at;
    };

    ChatRows() = default;
    explicit ChatRows(const Pointers *rows)
        : m_rows(rows) {}

    [[nodiscard]] std::size_t size() const { return m_rows ? m_rows->size() : 0; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Checks neither the index nor the vector: i must be below size(), which also rules out a view
    // without one.
    [[nodiscard]] const ChatListItem &operator[](std::size_t i) const { return *(*m_rows)[i]; }
    [[nodiscard]] const_iterator begin() const {
        // Value-initialised iterators compare equal, so begin() == end() holds without a vector
        // and a range loop does not run.
        return m_rows ? const_iterator(m_rows->cbegin()) : const_iterator();
    }
    [[nodiscard]] const_iterator end() const {
        return m_rows ? const_iterator(m_rows->cend()) : const_iterator();
    }
    // A copy of the rows, for callers that keep them past the next change.
    [[nodiscard]] std::vector<ChatListItem> toVector() const {
        std::vector<ChatListItem> rows;
        rows.reserve(size());
        for (const ChatListItem &row : *this)
            rows.push_back(row);
        return rows;
    }

private:
    const Pointers *m_rows = nullptr;
};

} // namespace velmorix
