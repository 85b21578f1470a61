#include "message_selection.h"

namespace velmorix {

MessageSelection::MessageSelection(QObject *parent)
    : QObject(parent) {
}

bool MessageSelection::selectable(const Message &message) {
    return message.delivery == MessageDelivery::stored && !message.isDeleted() &&
           !message.isSystem();
}

void MessageSelection::start(const Message &message) {
    if (!selectable(message))
        return;
    m_active = true;
    m_ids = {message.id};
    Q_EMIT changed();
}

bool MessageSelection::toggle(const Message &message) {
    if (!selectable(message))
        return false;
    if (!m_ids.remove(message.id))
        m_ids.insert(message.id);
    Q_EMIT changed();
    return true;
}

void MessageSelection::clear() {
    if (!m_active && m_ids.isEmpty())
        return;
    m_active = false;
    m_ids.clear();
    Q_EMIT changed();
}

} // namespace velmorix
