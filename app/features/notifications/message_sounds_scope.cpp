/*
 * Walks up the parent chain of a QObject to the nearest scope and returns the player it holds;
 * that scope decides the answer even when its player is null.
 */
#include "message_sounds_scope.h"

#include "message_sounds.h"

namespace velmorix {

MessageSoundsScope::MessageSoundsScope(MessageSounds *sounds, QObject *parent)
    : QObject(parent)
    , m_sounds(sounds) {
}

void MessageSoundsScope::setSounds(MessageSounds *sounds) {
    if (sounds == m_sounds)
        return;
    m_sounds = sounds;
    Q_EMIT dependentsChanged();
}

MessageSounds *MessageSoundsScope::maybeOf(const QObject *context) {
    for (const QObject *object = context; object; object = object->parent()) {
        if (const auto *scope = qobject_cast<const MessageSoundsScope *>(object))
            return scope->sounds();
    }
    return nullptr;
}

} // namespace velmorix
