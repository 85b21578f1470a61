#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "features/auth/data/auth_api.h"
#include "features/auth/data/credentials_api.h"
#include "features/auth/data/native_google_identity_provider.h"
#include "features/auth/data/one_shot_timer.h"
#include "features/auth/data/secure_store.h"
#include "features/auth/data/session_storage.h"
#include "features/auth/domain/auth_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace velmorix {

class WorkspaceScopedClient;

// Owns the signed-in session: restores, confirms, renews, adopts sign-ins,
// switches workspaces and ends the session. Answers are applied only while
// the session they were asked for is still current.
class AuthRepository final : public QObject {
    Q_OBJECT
public:
    enum class LifecycleState { resumed, inactive, hidden, paused, detached };

    // Tears down everything of the signed-in account; runs before the local
    // session is wiped, while state, session and stored account are in place
    // (`sessionExpiring` tells why it ends).
    using EndSession = std::function<QCoro::Task<void>()>;
    // Removes this device's push registration; called before account deletion.
    using DeviceUnregister = std::function<QCoro::Task<void>(QString token)>;

    struct Dependencies {
        WorkspaceScopedClient *http = nullptr;
        QUrl baseUrl;
        std::shared_ptr<SecureStore> secureStore;
        QSettings *settings = nullptr;
        GoogleSignInConfig google;
        Clock clock = systemClock();
        OneShotTimerFactory timers = makeQtOneShotTimer;
    };

    explicit AuthRepository(Dependencies dependencies, QObject *parent = nullptr);
    ~AuthRepository() override;

    void setEndSessionCallback(EndSession callback) { m_endSession = std::move(callback); }
    void setDeviceUnregisterCallback(DeviceUnregister callback) {
        m_deviceUnregister = std::move(callback);
    }

    [[nodiscard]] const AuthState &state() const { return m_state; }
    [[nodiscard]] const std::optional<Session> &session() const { return m_session; }
    [[nodiscard]] const std::optional<StoredAccount> &storedAccount() const {
        return m_storedAccount;
    }
    [[nodiscard]] std::optional<QString> knownUserId() const;
    [[nodiscard]] const std::optional<QString> &preferredWorkspaceId() const { return m_preferred; }
    // True while a session ends because it ran out or the server refused it,
    // not because the person signed out or deleted the account: what they
    // still wanted to send is kept for when they sign in again.
    [[nodiscard]] bool sessionExpiring() const { return m_ending == SessionEnd::expired; }

    QCoro::Task<void> restore();
    QCoro::Task<void> revalidate();
    QCoro::Task<void> revokeWorkspaceAccess();
    QCoro::Task<bool> preferWorkspace(QString workspaceId);
    QCoro::Task<void> signOut();
    QCoro::Task<void> deleteAccount();
    void onLifecycleChanged(LifecycleState lifecycleState);
    void dispose();

    QCoro::Task<EmailStart> startEmail(QString email);
    QCoro::Task<OtpChallenge> resendOtp(QString challengeId);
    QCoro::Task<RegistrationProof> verifyOtp(QString challengeId, QString code);
    QCoro::Task<OtpChallenge> forgotPassword(QString email);
    QCoro::Task<OtpChallenge> resendPasswordCode(QString challengeId);
    QCoro::Task<void> completeRegistration(QString displayName, QString password,
                                           QString registrationToken);
    QCoro::Task<void> signInWithPassword(QString email, QString password);
    QCoro::Task<void> resetPassword(QString challengeId, QString code, QString password);
    // False when the user cancelled the Google dialog.
    QCoro::Task<bool> signInWithGoogle();
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword);

    [[nodiscard]] NativeGoogleIdentityProvider &googleIdentity() { return *m_google; }

Q_SIGNALS:
    void changed();

private:
    void set(AuthState next);
    [[nodiscard]] AuthState stateFor(const Session &session,
                                     const std::optional<SessionContext> &context) const;
    [[nodiscard]] bool stillHolding(const Session &captured) const;

    QCoro::Task<void> confirmSession();
    QCoro::Task<void> renew();
    QCoro::Task<void> renewOnce();
    QCoro::Task<void> persist(Session next);
    QCoro::Task<void> adopt(SignedInSession signedIn);
    enum class SessionEnd { none, byPerson, expired };
    QCoro::Task<void> clearLocalSession(SessionEnd why);
    // The session expired or was refused.
    QCoro::Task<void> endSessionLocally();

    void scheduleRenewal(const Session &session);
    void scheduleRenewalIn(Micros delay);
    void scheduleConfirmRetry();

    Clock m_clock;
    AuthApi m_authApi;
    CredentialsApi m_credentialsApi;
    NativeGoogleIdentityProvider *m_google;
    std::shared_ptr<SecureSessionStorage> m_secureStorage;
    PreferencesSessionStorage m_preferences;
    std::unique_ptr<OneShotTimer> m_renewalTimer;
    std::unique_ptr<OneShotTimer> m_confirmRetryTimer;
    EndSession m_endSession;
    DeviceUnregister m_deviceUnregister;

    AuthState m_state = AuthUnknown{};
    SessionEnd m_ending = SessionEnd::none;
    std::optional<Session> m_session;
    std::optional<StoredAccount> m_storedAccount;
    std::optional<QString> m_preferred;
    SharedResult<void> m_renewal;
    Micros m_confirmRetryDelay;
    bool m_observingLifecycle = false;
    bool m_disposed = false;
};

} // namespace velmorix
