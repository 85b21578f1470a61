#pragma once

#include "features/auth/data/auth_repository.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

// Deleting the signed-in account from the settings: a confirmation, the
// deletion, and when the backend wants a fresh sign-in, the password, a
// sign-in with the session's e-mail and one more deletion.
class AccountDeletion final {
public:
    struct Ports {
        // True only when the user confirmed.
        std::function<QCoro::Task<bool>()> confirm;
        // The password as typed, or none when the prompt was cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> askPassword;
        // On the toast host taken before the first dialog.
        std::function<void(const QString &text)> failureToast;
        // The settings are still on screen.
        std::function<bool()> shown;
    };

    static QCoro::Task<void> run(QPointer<AuthRepository> auth, Ports ports);
};

} // namespace velmorix
