#pragma once

#include "features/realtime/socket_event.h"

#include <QSet>
#include <QString>

#include <deque>
#include <vector>

namespace velmorix {

// The account events the chat list has applied lately, by id, and those it
// holds back while a load or a catch-up runs. Both are bounded: an id older
// than the remembered ones reads as new, and past the holding limit the held
// events go (the catch-up reads them again from the account cursor, so
// nothing is lost, and a list that a refused session left syncing stops
// growing).
class ChatEventBuffer final {
public:
    [[nodiscard]] bool seen(const QString &eventId) const { return m_seenIds.contains(eventId); }
    void noteSeen(const QString &eventId);
    void forgetSeen();

    void hold(const SocketEvent &event);
    [[nodiscard]] int held() const { return int(m_held.size()); }
    void dropHeld() { m_held.clear(); }
    // The held events by sequence (stable for equal ones); none are held
    // afterwards.
    [[nodiscard]] std::vector<SocketEvent> takeHeldInOrder();

    void clear();

private:
    QSet<QString> m_seenIds;
    std::deque<QString> m_seenOrder;
    std::vector<SocketEvent> m_held;
};

} // namespace velmorix
