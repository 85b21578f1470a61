#pragma once

#include "core/instant.h"
#include "features/auth/domain/auth_exception.h"
#include "features/auth/domain/session.h"
#include "features/auth/domain/session_context.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmorix {

class WorkspaceScopedClient;

// The HTTP interface of an existing session. Every failure is an
// AuthException; HTTP 401 is always AuthSessionExpiredException.
class AuthApi final {
public:
    AuthApi(WorkspaceScopedClient *http, QUrl baseUrl, Clock clock = systemClock());

    // GET /v1/session/me: the context, or none when the user has no workspace.
    QCoro::Task<std::optional<SessionContext>> sessionContext(QString token,
                                                              std::optional<QString> preferred);
    // POST /v1/session/renew: the new session, issued now.
    QCoro::Task<Session> renew(QString token);
    // POST /v1/session/logout; any status is fine.
    QCoro::Task<void> logout(QString token);

private:
    QPointer<WorkspaceScopedClient> m_http;
    QUrl m_baseUrl;
    Clock m_clock;
};

} // namespace velmorix
