/*
 * Carries the messages interface and session callbacks, and finds the nearest carrier by walking
 * up an object's parents.
 */
#include "messages_services_scope.h"

#include <QQmlEngine>

namespace velmorix {

MessagesServicesScope::MessagesServicesScope(MessagesApi *api, TokenGetter sessionToken,
                                             std::function<void()> onSessionInvalid,
                                             QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_sessionToken(std::move(sessionToken))
    , m_onSessionInvalid(std::move(onSessionInvalid)) {
}

MessagesServicesScope *MessagesServicesScope::maybeOf(const QObject *context) {
    const auto scopeIn = [](const QObject *object) {
        return object->findChild<MessagesServicesScope *>(QString(), Qt::FindDirectChildrenOnly);
    };
    // At each level a direct child scope wins over one on that object's QML engine, so a scope
    // installed nearer overrides the engine's. A null context skips the loop and gives null.
    for (const QObject *object = context; object; object = object->parent()) {
        if (MessagesServicesScope *scope = scopeIn(object))
            return scope;
        if (QQmlEngine *engine = qmlEngine(object))
            if (MessagesServicesScope *scope = scopeIn(engine))
                return scope;
    }
    return nullptr;
}

} // namespace velmorix
