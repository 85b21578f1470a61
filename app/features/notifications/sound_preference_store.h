#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class QSettings;

namespace velmorix {

// Where the per-user switch of the in-app sounds is kept.
class SoundPreferenceStore {
public:
    virtual ~SoundPreferenceStore() = default;
    // The stored value of the user, or none. Raises when it cannot be read.
    virtual QCoro::Task<std::optional<bool>> read(QString userId) = 0;
    // Raises when it cannot be saved.
    virtual QCoro::Task<void> write(QString userId, bool enabled) = 0;
};

// The key-value preferences: one key "sounds.inApp.<user id>" per user.
class SharedPreferencesSoundStore final : public SoundPreferenceStore {
public:
    // `settings` must outlive the store.
    explicit SharedPreferencesSoundStore(QSettings *settings);

    [[nodiscard]] static QString keyFor(const QString &userId);

    QCoro::Task<std::optional<bool>> read(QString userId) override;
    QCoro::Task<void> write(QString userId, bool enabled) override;

private:
    QSettings *m_settings;
};

} // namespace velmorix
