/*
 * Tracks which messages are picked, as a set for lookup and a list in picking order that must
 * change together. Selection begins with start, which drops any earlier picks, and ends through
 * exit or when toggle or reconcile removes the last id. Each real change emits changed() once.
 */
#include "message_selection.h"

namespace velmorix {

MessageSelection::MessageSelection(QObject *parent)
    : QObject(parent) {
}

bool MessageSelection::selectable(const Message &message) {
    return message.sequence.has_value() && message.delivery == MessageDelivery::stored &&
           !message.isDeleted() && !message.isSystem();
}

void MessageSelection::start(const Message &message) {
    if (!selectable(message))
        return;
    m_active = true;
    m_ids = {message.id};
    m_order = {message.id};
    Q_EMIT changed();
}

bool MessageSelection::toggle(const Message &message) {
    // False is kept for a pick refused by the limit; an ignored message also answers true.
    if (!m_active || !selectable(message))
        return true;
    // Removal comes before the limit check, so a full selection can still be reduced.
    if (m_ids.remove(message.id)) {
        m_order.removeOne(message.id);
        if (m_order.isEmpty())
            m_active = false;
        Q_EMIT changed();
        return true;
    }
    if (m_order.size() >= maxCount)
        return false;
    m_ids.insert(message.id);
    m_order.append(message.id);
    Q_EMIT changed();
    return true;
}

void MessageSelection::exit() {
    if (!m_active && m_ids.isEmpty())
        return;
    m_active = false;
    m_ids.clear();
    m_order.clear();
    Q_EMIT changed();
}

void MessageSelection::reconcile(const std::vector<Message> &messages) {
    if (!m_active)
        return;
    QSet<QString> keep;
    for (const Message &message : messages) {
        if (m_ids.contains(message.id) && selectable(message))
            keep.insert(message.id);
    }
    // The kept ids are a subset of the held ones, so equal sizes mean nothing was lost.
    if (keep.size() == m_ids.size())
        return;
    m_ids = keep;
    m_order.removeIf([&keep](const QString &id) { return !keep.contains(id); });
    if (m_order.isEmpty())
        m_active = false;
    Q_EMIT changed();
}

// The result follows the order of the given list, not the order of picking.
std::vector<Message> MessageSelection::ordered(const std::vector<Message> &messages) const {
    std::vector<Message> picked;
    for (const Message &message : messages) {
        if (m_ids.contains(message.id))
            picked.push_back(message);
    }
    return picked;
}

} // namespace velmorix
