#pragma once

#include "core/instant.h"
#include "core/net/transport.h"
#include "features/auth/domain/auth_exception.h"
#include "features/auth/domain/session.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace velmorix {

class WorkspaceScopedClient;

// Everything that proves who the user is. Every failure is a
// CredentialsException with a Russian message chosen from the server's code.
class CredentialsApi final {
public:
    CredentialsApi(WorkspaceScopedClient *http, QUrl baseUrl, Clock clock = systemClock());

    QCoro::Task<EmailStart> startEmail(QString email);
    QCoro::Task<OtpChallenge> resendOtp(QString challengeId);
    QCoro::Task<RegistrationProof> verifyOtp(QString challengeId, QString code);
    QCoro::Task<SignedInSession> completeRegistration(QString displayName, QString password,
                                                      QString registrationToken);
    QCoro::Task<SignedInSession> signInWithPassword(QString email, QString password);
    QCoro::Task<OtpChallenge> forgotPassword(QString email);
    QCoro::Task<OtpChallenge> resendPasswordCode(QString challengeId);
    QCoro::Task<SignedInSession> resetPassword(QString challengeId, QString code, QString password);
    QCoro::Task<SignedInSession> signInWithGoogle(QString idToken);
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword, QString token);
    QCoro::Task<void> deleteAccount(QString token);

    // The failure a non-success answer stands for; `fallback` is the
    // operation's own message.
    [[nodiscard]] static CredentialsException
    failureOf(const HttpResponse &response, const QString &path, const QString &fallback);

    struct Call;

private:
    QCoro::Task<Json> send(Call call);

    QPointer<WorkspaceScopedClient> m_http;
    QUrl m_baseUrl;
    Clock m_clock;
};

} // namespace velmorix
