/*
 * Holds a settings object, passes its changed signal on as dependentsChanged, and lets any QObject
 * find the nearest scope by walking up its parents.
 */
#include "sound_settings_scope.h"

#include "sound_settings.h"

namespace velmorix {

SoundSettingsScope::SoundSettingsScope(SoundSettings *settings, QObject *parent)
    : QObject(parent) {
    setSettings(settings);
}

void SoundSettingsScope::setSettings(SoundSettings *settings) {
    if (settings == m_settings)
        return;
    // Without this the old settings would go on triggering dependentsChanged. On the first call
    // the connection is empty and nothing is disconnected.
    disconnect(m_follow);
    m_settings = settings;
    if (settings)
        m_follow = connect(settings, &SoundSettings::changed, this,
                           &SoundSettingsScope::dependentsChanged);
    Q_EMIT dependentsChanged();
}

SoundSettings *SoundSettingsScope::maybeOf(const QObject *context) {
    for (const QObject *object = context; object; object = object->parent()) {
        if (const auto *scope = qobject_cast<const SoundSettingsScope *>(object))
            return scope->settings();
    }
    return nullptr;
}

} // namespace velmorix
