#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QSettings;

namespace velmorix {

class SystemAppearance;

enum class ThemeMode { System, Light, Dark };

[[nodiscard]] QString toWire(ThemeMode mode);
// Exact, case-sensitive; anything unknown (or nothing) is the system mode.
[[nodiscard]] ThemeMode themeModeFromWire(const QString &text);

// Owns the appearance preference keys. Works on the preferences directly,
// with no cache of its own.
class ThemeStore final {
public:
    explicit ThemeStore(QSettings *settings)
        : m_settings(settings) {}

    // None when the preferences cannot be read.
    [[nodiscard]] std::optional<ThemeMode> read() const;
    // Also drops the two keys older versions kept. False when it failed.
    bool write(ThemeMode mode) const;

    [[nodiscard]] bool readReducedMotion() const;
    bool writeReducedMotion(bool on) const;

    static const QString modeKey;
    static const QString legacyDarkKey;
    static const QString legacyLightKey;
    static const QString reducedMotionKey;

private:
    QSettings *m_settings;
};

// The user's choice between light, dark and following the desktop, kept for
// the whole process and across restarts.
class ThemeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(Mode mode READ qmlMode NOTIFY changed)
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
    Q_PROPERTY(
        bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
public:
    enum class Mode { System = int(ThemeMode::System), Light, Dark };
    Q_ENUM(Mode)

    // `settings` and `system` must outlive the controller; `system` may be
    // null (the desktop is then read as light). The stored mode is read on
    // the next turn of the event loop.
    ThemeController(QSettings *settings, SystemAppearance *system, QObject *parent = nullptr);

    [[nodiscard]] ThemeMode mode() const { return m_mode; }
    // Whether the dark palette applies now (the mode, or the desktop's choice
    // in system mode).
    [[nodiscard]] bool isDark() const;
    [[nodiscard]] bool reducedMotion() const { return m_reducedMotion; }

    void select(ThemeMode mode);
    Q_INVOKABLE void selectMode(velmorix::ThemeController::Mode mode) {
        select(static_cast<ThemeMode>(mode));
    }
    void setReducedMotion(bool on);

Q_SIGNALS:
    // After every change of the mode, and once when the stored mode was read.
    void changed();
    void darkChanged();
    void reducedMotionChanged();

private:
    [[nodiscard]] Mode qmlMode() const { return static_cast<Mode>(m_mode); }
    void restore();
    void updateDark();

    ThemeStore m_store;
    QPointer<SystemAppearance> m_system;
    ThemeMode m_mode = ThemeMode::System;
    bool m_dark = false;
    bool m_reducedMotion = false;
};

} // namespace velmorix
