#pragma once

#include "sound_preference_store.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// The signed-in user's switch for the in-app message sounds. On by default.
class SoundSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
public:
    // Answers the signed-in user's id, or empty text before sign-in.
    using UserIdGetter = std::function<QString()>;

    SoundSettings(UserIdGetter userId, std::shared_ptr<SoundPreferenceStore> store,
                  QObject *parent = nullptr);

    [[nodiscard]] bool enabled() const { return m_enabled; }

    // Follows a change of the signed-in user; nothing happens for the same user.
    QCoro::Task<void> reload();
    QCoro::Task<void> setEnabled(bool enabled);

Q_SIGNALS:
    void changed();

private:
    void apply(bool enabled);

    UserIdGetter m_userId;
    std::shared_ptr<SoundPreferenceStore> m_store;
    bool m_enabled = true;
    std::optional<QString> m_lastUserId;
    // Raised by every reload and switch, so a slow read never overwrites a
    // newer value.
    quint64 m_generation = 0;
};

} // namespace velmorix
