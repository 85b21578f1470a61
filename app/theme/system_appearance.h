#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace velmorix {

// The desktop's light or dark preference, as far as it is known.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // True for dark, false for light, none when the desktop said nothing.
    [[nodiscard]] virtual std::optional<bool> prefersDark() const = 0;

Q_SIGNALS:
    void changed();
};

// Reads "color-scheme" of the freedesktop settings portal over the session
// bus and follows its change signal.
class PortalAppearance final : public SystemAppearance {
    Q_OBJECT
public:
    // `busAddress` empty means the user's session bus.
    explicit PortalAppearance(QObject *parent = nullptr, const QString &busAddress = {});
    ~PortalAppearance() override;

    [[nodiscard]] std::optional<bool> prefersDark() const override { return m_prefersDark; }

    // Portal values: 1 prefers dark, 2 prefers light, 0 (or anything else)
    // has no preference.
    [[nodiscard]] static std::optional<bool> fromColorScheme(uint value);

private Q_SLOTS:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void apply(const QVariant &value);

    QString m_connectionName;
    std::optional<bool> m_prefersDark;
};

} // namespace velmorix
