/*
 * Lookup climbs the QObject parent chain, so a scope serves whatever is parented below it.
 */
#include "updater_scope.h"

#include "windows_updater.h"

namespace velmorix {

UpdaterScope::UpdaterScope(WindowsUpdater *updater, QObject *parent)
    : QObject(parent)
    , m_updater(updater) {
}

void UpdaterScope::setUpdater(WindowsUpdater *updater) {
    if (updater == m_updater)
        return;
    m_updater = updater;
    Q_EMIT dependentsChanged();
}

WindowsUpdater *UpdaterScope::maybeOf(const QObject *context) {
    for (const QObject *object = context; object; object = object->parent()) {
        // The nearest scope ends the walk even when its updater is null; an outer scope is not
        // tried.
        if (const auto *scope = qobject_cast<const UpdaterScope *>(object))
            return scope->updater();
    }
    return nullptr;
}

} // namespace velmorix
