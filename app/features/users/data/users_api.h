#pragma once

#include "features/users/domain/workspace_user.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>

namespace velmorix {

class WorkspaceScopedClient;

// A failure of the users interface: a Russian message for the screen and an
// English detail for logs.
class UsersApiException : public std::runtime_error {
public:
    UsersApiException(QString message, QString detail);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QString &detail() const { return m_detail; }
    // "UsersApiException: <message> (<detail>)"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    QString m_detail;
};

// HTTP 401: callers answer it by revalidating the session.
class UsersSessionInvalidException final : public UsersApiException {
public:
    // The one value every 401 raises.
    [[nodiscard]] static const UsersSessionInvalidException &instance();

private:
    UsersSessionInvalidException();
};

// The people of the current workspace, page by page, and one person by id.
class UsersApi final {
public:
    UsersApi(QUrl baseUrl, WorkspaceScopedClient *client);

    // `query` comes trimmed; pages hold 50 people.
    QCoro::Task<WorkspaceUserPage> list(QString token, std::optional<QString> cursor = {},
                                        std::optional<QString> query = {});
    // None when the server does not know the id.
    QCoro::Task<std::optional<WorkspaceUser>> byId(QString token, QString userId);

private:
    QUrl m_baseUrl;
    WorkspaceScopedClient *m_client;
};

} // namespace velmorix
