#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace velmorix {

class SoundSettings;

// Hands the sound settings to what lies inside it. Dependents are told to
// rebuild whenever the settings notify, and when the scope is given other
// settings.
class SoundSettingsScope : public QObject {
    Q_OBJECT
public:
    explicit SoundSettingsScope(SoundSettings *settings = nullptr, QObject *parent = nullptr);

    [[nodiscard]] SoundSettings *settings() const { return m_settings; }
    void setSettings(SoundSettings *settings);

    // The settings of the nearest scope among `context` and its ancestors.
    [[nodiscard]] static SoundSettings *maybeOf(const QObject *context);

Q_SIGNALS:
    void dependentsChanged();

private:
    QPointer<SoundSettings> m_settings;
    QMetaObject::Connection m_follow;
};

} // namespace velmorix
