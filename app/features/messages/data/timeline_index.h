#pragma once

#include "features/messages/domain/message.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <list>
#include <vector>

namespace velmorix {

// The loaded messages of one timeline, by id and in timeline order at once:
// reading the order costs nothing, and a message that lands at the newest
// end (the common case) is placed without moving the others. Messages that
// compare equal keep the order in which their ids were first added.
class TimelineIndex final {
public:
    [[nodiscard]] bool empty() const { return m_ordered.empty(); }
    [[nodiscard]] std::size_t size() const { return m_ordered.size(); }
    [[nodiscard]] bool contains(const QString &id) const { return m_keys.contains(id); }
    // Whether a loaded message carries this client id.
    [[nodiscard]] bool hasClientId(const QString &clientId) const {
        return m_clientIds.contains(clientId);
    }
    [[nodiscard]] const Message *find(const QString &id) const;
    // In timeline order (Message::compare).
    [[nodiscard]] const std::vector<Message> &ordered() const { return m_ordered; }
    // Ids in the order they were first added.
    [[nodiscard]] std::vector<QString> idsByArrival() const;

    // Inserts, or replaces the message with the same id (which keeps its
    // place among equals). The chat's id and a sender already loaded are
    // taken from the messages held, so their texts are held once.
    void put(Message message);
    bool remove(const QString &id);
    // Removes the `count` oldest messages at once.
    void dropOldest(std::size_t count);
    void clear();
    // How many messages the index has room for without growing.
    [[nodiscard]] std::size_t capacity() const { return m_ordered.capacity(); }

private:
    struct Key {
        bool unsequenced = false;
        std::int64_t primary = 0; // the sequence, or creation time in microseconds
        std::uint64_t arrival = 0;

        friend bool operator<(const Key &a, const Key &b) {
            if (a.unsequenced != b.unsequenced)
                return !a.unsequenced;
            if (a.primary != b.primary)
                return a.primary < b.primary;
            return a.arrival < b.arrival;
        }
    };

    [[nodiscard]] static Key keyOf(const Message &message, std::uint64_t arrival);
    [[nodiscard]] std::size_t indexOf(const Key &key) const;
    void countClientId(const Message &message, int delta);
    void shareRepeatedText(Message &message);
    void releaseSpare();

    std::vector<Message> m_ordered;
    std::vector<Key> m_order; // parallel to m_ordered
    QHash<QString, Key> m_keys;
    QHash<QString, int> m_clientIds;
    std::uint64_t m_arrivals = 0;
    // Every message of a chat arrives with the chat's id and its sender's
    // id, name and picture as texts of its own: kept, they cost more than
    // the message's own text. These are the copies the others share.
    QString m_chatId;
    QHash<QString, MessagePart<MessageSender>> m_senders;
};

// An insertion-ordered set of ids holding at most `limit`: adding to a full
// set drops its oldest id first.
class CappedIdSet final {
public:
    explicit CappedIdSet(int limit)
        : m_limit(limit) {}

    [[nodiscard]] bool contains(const QString &id) const { return m_index.contains(id); }
    [[nodiscard]] int size() const { return int(m_index.size()); }
    // False when the id was already there (its place is kept).
    bool add(const QString &id);
    bool remove(const QString &id);
    void clear();

private:
    int m_limit;
    std::list<QString> m_order;
    QHash<QString, std::list<QString>::iterator> m_index;
};

} // namespace velmorix
