/*
 * Holds the push inbox for an object tree and finds it again by walking up the parents.
 */
#include "push_scope.h"

#include "push_inbox.h"

namespace velmorix {

PushScope::PushScope(PushInbox *inbox, QObject *parent)
    : QObject(parent)
    , m_inbox(inbox) {
}

void PushScope::setInbox(PushInbox *inbox) {
    if (inbox == m_inbox)
        return;
    m_inbox = inbox;
    Q_EMIT dependentsChanged();
}

PushInbox *PushScope::maybeOf(const QObject *context) {
    for (const QObject *object = context; object; object = object->parent()) {
        // The nearest scope decides even when it holds no inbox; outer scopes are not asked then.
        if (const auto *scope = qobject_cast<const PushScope *>(object))
            return scope->inbox();
    }
    return nullptr;
}

} // namespace velmorix
