/*
 * Keeps one chat's messages sorted and reachable by id. Two parallel vectors hold the messages and
 * their sort keys, and a hash maps each id to its key rather than to a position, so insertions
 * need no renumbering: a lookup goes from id to key, then by binary search to the index. Changes
 * must therefore touch the vectors at the same index and keep the hash and the client id counts in
 * step. The second class pairs a list with a hash of list iterators to forget its oldest ids
 * first.
 */
#include "timeline_index.h"

#include <algorithm>

namespace velmorix {

// Sequenced messages sort before unsequenced ones, whatever their times: sequence 12 gives {false,
// 12, arrival}, which precedes any {true, time, arrival}. The arrival number breaks ties and makes
// each key unique.
TimelineIndex::Key TimelineIndex::keyOf(const Message &message, std::uint64_t arrival) {
    if (message.sequence)
        return Key{false, *message.sequence, arrival};
    return Key{true, message.createdAt.time_since_epoch().count(), arrival};
}

// For a stored key this is its exact position, as no two keys are equal; for a new key it is the
// place to insert it. It relies on m_order staying sorted.
std::size_t TimelineIndex::indexOf(const Key &key) const {
    return std::size_t(std::lower_bound(m_order.begin(), m_order.end(), key) - m_order.begin());
}

// The pointer reaches into m_ordered, so a later put, remove, dropOldest or clear can leave it
// dangling.
const Message *TimelineIndex::find(const QString &id) const {
    const auto it = m_keys.constFind(id);
    if (it == m_keys.constEnd())
        return nullptr;
    return &m_ordered[indexOf(*it)];
}

std::vector<QString> TimelineIndex::idsByArrival() const {
    std::vector<std::pair<std::uint64_t, QString>> arrivals;
    arrivals.reserve(m_ordered.size());
    for (std::size_t i = 0; i < m_ordered.size(); ++i)
        arrivals.emplace_back(m_order[i].arrival, m_ordered[i].id);
    std::sort(arrivals.begin(), arrivals.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<QString> ids;
    ids.reserve(arrivals.size());
    for (auto &entry : arrivals)
        ids.push_back(std::move(entry.second));
    return ids;
}

// The lookup creates a missing entry at 0. An entry must go once it falls to 0, because
// hasClientId tests presence and not the number: with two messages under one client id, removing
// the first leaves 1 and the id is still reported.
void TimelineIndex::countClientId(const Message &message, int delta) {
    if (!message.clientId)
        return;
    int &count = m_clientIds[*message.clientId];
    count += delta;
    if (count <= 0)
        m_clientIds.remove(*message.clientId);
}

// Swaps equal strings for the copies already held, relying on QString's implicit sharing; the
// values themselves do not change.
void TimelineIndex::shareRepeatedText(Message &message) {
    // A chat has few senders; a server naming a new one with every message
    // costs a dictionary that starts over.
    constexpr qsizetype maxSenders = 1024;
    if (m_chatId.isNull())
        m_chatId = message.chatId;
    else if (message.chatId == m_chatId)
        message.chatId = m_chatId;
    if (message.sender) {
        const auto known = m_senders.constFind(message.sender->id);
        // A sender whose details differ from the held ones falls to the other branch and replaces
        // them, so later messages share the newer version.
        if (known != m_senders.constEnd() && *known == message.sender) {
            message.sender = *known;
        } else {
            if (m_senders.size() >= maxSenders)
                m_senders.clear();
            m_senders.insert(message.sender->id, message.sender);
        }
        if (message.senderId == message.sender->id)
            message.senderId = message.sender->id;
    } else if (const auto known = m_senders.constFind(message.senderId);
               known != m_senders.constEnd()) {
        message.senderId = (*known)->id;
    }
}

void TimelineIndex::put(Message message) {
    shareRepeatedText(message);
    const auto existing = m_keys.constFind(message.id);
    if (existing != m_keys.constEnd()) {
        // Copied, because the hash entry is overwritten below while the old key is still needed to
        // find the message.
        const Key oldKey = *existing;
        // Reusing the arrival number keeps the message's place among equals and in idsByArrival. A
        // message of arrival 7 that gains sequence 40 goes from {true, time, 7} to {false, 40, 7}
        // and moves ahead of the unsequenced ones.
        const Key newKey = keyOf(message, oldKey.arrival);
        std::size_t at = indexOf(oldKey);
        countClientId(m_ordered[at], -1);
        countClientId(message, +1);
        // Neither key is smaller, so they are equal and the message can be replaced where it
        // stands.
        if (!(oldKey < newKey) && !(newKey < oldKey)) {
            m_ordered[at] = std::move(message);
            return;
        }
        // The old entry leaves both vectors before the new place is sought. With sequences 10, 20,
        // 30 and 10 becoming 25, searching first would give 2, which after the erase lies behind
        // 30; searching afterwards gives 1.
        m_ordered.erase(m_ordered.begin() + std::ptrdiff_t(at));
        m_order.erase(m_order.begin() + std::ptrdiff_t(at));
        at = indexOf(newKey);
        m_keys.insert(message.id, newKey);
        m_order.insert(m_order.begin() + std::ptrdiff_t(at), newKey);
        // The move comes last, since the id is still read for the hash above.
        m_ordered.insert(m_ordered.begin() + std::ptrdiff_t(at), std::move(message));
        return;
    }
    const Key key = keyOf(message, ++m_arrivals);
    countClientId(message, +1);
    m_keys.insert(message.id, key);
    // The newest end first: live messages land there.
    const std::size_t at = m_order.empty() || m_order.back() < key ? m_order.size() : indexOf(key);
    m_order.insert(m_order.begin() + std::ptrdiff_t(at), key);
    m_ordered.insert(m_ordered.begin() + std::ptrdiff_t(at), std::move(message));
}

bool TimelineIndex::remove(const QString &id) {
    const auto it = m_keys.constFind(id);
    if (it == m_keys.constEnd())
        return false;
    const std::size_t at = indexOf(*it);
    countClientId(m_ordered[at], -1);
    m_ordered.erase(m_ordered.begin() + std::ptrdiff_t(at));
    m_order.erase(m_order.begin() + std::ptrdiff_t(at));
    // Erased through the iterator, so `id` is not read again once the message it may belong to is
    // gone.
    m_keys.erase(it);
    releaseSpare();
    return true;
}

void TimelineIndex::releaseSpare() {
    // A window that held a long history and let most of it go keeps the
    // arrays sized for all of it: a whole chat paged back and returned held
    // megabytes for a few hundred messages. Given back once a quarter is in
    // use, so removals one at a time reallocate only as often as growth did.
    constexpr std::size_t keptSpare = 256;
    // With a capacity of 1000 the vectors shrink at 249 messages but not at 250. m_order follows
    // the decision made for m_ordered.
    if (m_ordered.capacity() > keptSpare && m_ordered.size() < m_ordered.capacity() / 4) {
        m_ordered.shrink_to_fit();
        m_order.shrink_to_fit();
    }
    if (m_keys.capacity() > qsizetype(keptSpare) && m_keys.size() < m_keys.capacity() / 4)
        m_keys.squeeze();
}

// Oldest means the front of the order, so sequenced messages go before unsequenced ones. The
// counts and keys are released while the messages are still there to read, then one range erase
// shifts the rest a single time.
void TimelineIndex::dropOldest(std::size_t count) {
    count = std::min(count, m_ordered.size());
    for (std::size_t i = 0; i < count; ++i) {
        countClientId(m_ordered[i], -1);
        m_keys.remove(m_ordered[i].id);
    }
    m_ordered.erase(m_ordered.begin(), m_ordered.begin() + std::ptrdiff_t(count));
    m_order.erase(m_order.begin(), m_order.begin() + std::ptrdiff_t(count));
    releaseSpare();
}

// m_arrivals keeps counting, while the chat id and senders are dropped so that the next put adopts
// its own.
void TimelineIndex::clear() {
    m_ordered = {};
    m_order = {};
    m_keys.clear();
    m_clientIds.clear();
    m_chatId.clear();
    m_senders.clear();
}

bool CappedIdSet::add(const QString &id) {
    if (m_index.contains(id))
        return false;
    // The empty check ends the loop for a limit of zero or less; the new id is then still added
    // and is the one id held.
    while (int(m_order.size()) >= m_limit && !m_order.empty()) {
        m_index.remove(m_order.front());
        m_order.pop_front();
    }
    m_order.push_back(id);
    // A list iterator stays valid while other ids come and go, which lets remove unlink an id
    // without a search.
    m_index.insert(id, std::prev(m_order.end()));
    return true;
}

bool CappedIdSet::remove(const QString &id) {
    const auto it = m_index.constFind(id);
    if (it == m_index.constEnd())
        return false;
    m_order.erase(*it);
    m_index.erase(it);
    return true;
}

void CappedIdSet::clear() {
    m_order.clear();
    m_index.clear();
}

} // namespace velmorix
