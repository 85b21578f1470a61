/*
 * Finds the call services for an object by looking for a scope, first along its parents and then
 * on its QML engine. The scope stores no services; it asks its provider at each request.
 */
#include "gazebo_call_scope.h"

namespace velmorix {

GazeboCallScope::GazeboCallScope(Provider provider, QObject *parent)
    : QObject(parent)
    , m_provider(std::move(provider)) {
}

GazeboCallServiceSet GazeboCallScope::services() const {
    // An empty provider would throw when called, so it yields a set of null pointers instead.
    return m_provider ? m_provider() : GazeboCallServiceSet{};
}

GazeboCallServiceSet GazeboCallScope::maybeOf(const QObject *context) {
    for (const QObject *object = context; object; object = object->parent())
        if (const auto *scope = qobject_cast<const GazeboCallScope *>(object))
            return scope->services();
    // Only direct children of the engine are searched, so a scope must have the engine itself as
    // its parent to be found here.
    if (QQmlEngine *engine = context ? qmlEngine(context) : nullptr)
        if (const auto *scope =
                engine->findChild<GazeboCallScope *>(QString(), Qt::FindDirectChildrenOnly))
            return scope->services();
    return {};
}

GazeboCallServices::GazeboCallServices(QObject *parent)
    : QObject(parent) {
}

void GazeboCallServices::componentComplete() {
    m_set = GazeboCallScope::maybeOf(this);
    Q_EMIT changed();
}

} // namespace velmorix
