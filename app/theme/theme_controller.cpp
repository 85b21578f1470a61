/*
 * Keeps the user's appearance choice, stores it in QSettings and works out whether dark applies.
 * ThemeStore does the reading and writing; ThemeController holds the current mode and combines it
 * with the desktop's preference. Changes of the mode and of the desktop both pass through
 * updateDark(), which announces darkness only when it flips. Stored values arrive through
 * restore(), after construction.
 */
#include "theme_controller.h"

#include "system_appearance.h"

#include <QSettings>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

const QString ThemeStore::modeKey = u"appearance.mode"_s;
const QString ThemeStore::legacyDarkKey = u"appearance.darkTheme"_s;
const QString ThemeStore::legacyLightKey = u"appearance.lightTheme"_s;
const QString ThemeStore::reducedMotionKey = u"appearance.reducedMotion"_s;

QString toWire(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::Light:
        return u"light"_s;
    case ThemeMode::Dark:
        return u"dark"_s;
    case ThemeMode::System:
        break;
    }
    // Reached by System, and by a value outside the enum. With no default label in the switch,
    // compilers can warn when a new mode is not handled.
    return u"system"_s;
}

ThemeMode themeModeFromWire(const QString &text) {
    if (text == u"dark")
        return ThemeMode::Dark;
    if (text == u"light")
        return ThemeMode::Light;
    return ThemeMode::System;
}

std::optional<ThemeMode> ThemeStore::read() const {
    // None makes restore() keep the current mode. A readable store without the key is different:
    // it yields an empty text and so the system mode.
    if (!m_settings || m_settings->status() == QSettings::AccessError)
        return std::nullopt;
    const QVariant value = m_settings->value(modeKey);
    return themeModeFromWire(value.typeId() == QMetaType::QString ? value.toString() : QString());
}

bool ThemeStore::write(ThemeMode mode) const {
    if (!m_settings)
        return false;
    m_settings->setValue(modeKey, toWire(mode));
    m_settings->remove(legacyDarkKey);
    m_settings->remove(legacyLightKey);
    // setValue() only changes memory; sync() writes it out, so the status below tells whether
    // saving worked.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

bool ThemeStore::readReducedMotion() const {
    if (!m_settings)
        return false;
    return m_settings->value(reducedMotionKey, false).toBool();
}

bool ThemeStore::writeReducedMotion(bool on) const {
    if (!m_settings)
        return false;
    m_settings->setValue(reducedMotionKey, on);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

ThemeController::ThemeController(QSettings *settings, SystemAppearance *system, QObject *parent)
    : QObject(parent)
    , m_store(settings)
    , m_system(system) {
    if (m_system)
        connect(m_system, &SystemAppearance::changed, this, &ThemeController::updateDark);
    // Records the starting state without a signal, so updateDark() has something to compare with.
    m_dark = isDark();
    // Runs once the event loop turns, which gives the creator time to connect to the signals. With
    // `this` as context it is dropped if the controller is destroyed first.
    QTimer::singleShot(0, this, &ThemeController::restore);
}

bool ThemeController::isDark() const {
    switch (m_mode) {
    case ThemeMode::Dark:
        return true;
    case ThemeMode::Light:
        return false;
    case ThemeMode::System:
        break;
    }
    // Computed afresh on each call; m_dark merely remembers what was last announced. A desktop
    // object that is missing, destroyed or without a preference counts as light.
    return m_system && m_system->prefersDark().value_or(false);
}

void ThemeController::select(ThemeMode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    Q_EMIT changed();
    // May emit nothing: on a dark desktop, going from System to Dark changes the mode but not the
    // darkness.
    updateDark();
    // A failed write keeps the choice for this run; the next start shows the
    // previously stored mode.
    m_store.write(mode);
}

void ThemeController::setReducedMotion(bool on) {
    if (on == m_reducedMotion)
        return;
    m_reducedMotion = on;
    Q_EMIT reducedMotionChanged();
    m_store.writeReducedMotion(on);
}

void ThemeController::restore() {
    if (const auto stored = m_store.read()) {
        m_mode = *stored;
        Q_EMIT changed();
        updateDark();
    }
    // Sets the member directly, since setReducedMotion() would write back the value just read.
    if (const bool motion = m_store.readReducedMotion(); motion != m_reducedMotion) {
        m_reducedMotion = motion;
        Q_EMIT reducedMotionChanged();
    }
}

void ThemeController::updateDark() {
    const bool dark = isDark();
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
}

} // namespace velmorix
