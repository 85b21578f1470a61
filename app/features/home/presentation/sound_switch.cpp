/*
 * Binds a switch to an exchangeable SoundSettings object and relays its change signal.
 */
#include "features/home/presentation/sound_switch.h"

#include "core/async.h"

namespace velmorix {

void SoundSwitch::setSettings(SoundSettings *settings) {
    if (m_settings == settings)
        return;
    // The previous settings would otherwise keep triggering changed() after a swap.
    disconnect(m_changed);
    m_settings = settings;
    if (settings)
        m_changed = connect(settings, &SoundSettings::changed, this, &SoundSwitch::changed);
    Q_EMIT changed();
}

void SoundSwitch::toggle(bool enabled) {
    if (m_settings)
        fireAndForget(m_settings->setEnabled(enabled), QStringLiteral("sound switch"));
}

} // namespace velmorix
