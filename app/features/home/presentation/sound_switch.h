#pragma once

#include "features/notifications/sound_settings.h"

#include <QObject>
#include <QPointer>

namespace velmorix {

// The notifications page's switch over the sound settings: on and fixed
// while there are none (nobody signed in).
class SoundSwitch : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmorix::SoundSettings *settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(bool checked READ checked NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
public:
    using QObject::QObject;

    [[nodiscard]] SoundSettings *settings() const { return m_settings; }
    void setSettings(SoundSettings *settings);
    [[nodiscard]] bool checked() const { return !m_settings || m_settings->enabled(); }
    [[nodiscard]] bool available() const { return m_settings != nullptr; }
    // Stores the choice for the signed-in user; nothing without settings.
    Q_INVOKABLE void toggle(bool enabled);

Q_SIGNALS:
    void changed();

private:
    QPointer<SoundSettings> m_settings;
    QMetaObject::Connection m_changed;
};

} // namespace velmorix
