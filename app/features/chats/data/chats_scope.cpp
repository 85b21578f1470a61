/*
 * Finds the ChatsApi by walking up the QObject parents, starting with the given object itself, so
 * an inner scope hides an outer one.
 */
#include "chats_scope.h"

#include "core/errors.h"

namespace velmorix {

ChatsScope::ChatsScope(ChatsApi *api, QObject *parent)
    : QObject(parent)
    , m_api(api) {
}

ChatsApi *ChatsScope::maybeOf(const QObject *context) {
    for (const QObject *object = context; object; object = object->parent())
        if (const auto *scope = qobject_cast<const ChatsScope *>(object))
            return scope->api();
    return nullptr;
}

ChatsApi &ChatsScope::of(const QObject *context) {
    ChatsApi *api = maybeOf(context);
    // Also raised when the nearest scope holds a null pointer.
    if (!api)
        throw StateError("no ChatsScope above this object");
    return *api;
}

} // namespace velmorix
