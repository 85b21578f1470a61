/*
 * Remembers recent event ids to recognise repeats, and parks events until they can be applied in
 * sequence order.
 */
#include "chat_event_buffer.h"

#include <algorithm>
#include <cstddef>

namespace velmorix {
namespace {

constexpr std::size_t rememberedIds = 500;
constexpr std::size_t holdingLimit = 5000;

} // namespace

void ChatEventBuffer::noteSeen(const QString &eventId) {
    m_seenIds.insert(eventId);
    m_seenOrder.push_back(eventId);
    // The 501st id pushes out the first. An id noted twice sits twice in the order, and leaves the
    // set when its older entry goes.
    while (m_seenOrder.size() > rememberedIds) {
        m_seenIds.remove(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
}

void ChatEventBuffer::forgetSeen() {
    m_seenIds.clear();
    m_seenOrder.clear();
}

void ChatEventBuffer::hold(const SocketEvent &event) {
    if (m_held.size() >= holdingLimit)
        m_held.clear();
    m_held.push_back(event);
}

std::vector<SocketEvent> ChatEventBuffer::takeHeldInOrder() {
    std::vector<SocketEvent> drained = std::move(m_held);
    m_held.clear();
    std::stable_sort(drained.begin(), drained.end(),
                     [](const SocketEvent &x, const SocketEvent &y) {
                         // Events without a sequence count as 0.
                         return x.sequence().value_or(0) < y.sequence().value_or(0);
                     });
    return drained;
}

void ChatEventBuffer::clear() {
    forgetSeen();
    m_held.clear();
}

} // namespace velmorix
