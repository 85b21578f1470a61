#pragma once

#include "features/workspace/domain/workspace_member.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace velmorix {

class WorkspaceScopedClient;

// A failure of member administration: a Russian message, the backend's code
// when there is one, an English detail for logs.
class WorkspaceAdminException : public std::runtime_error {
public:
    WorkspaceAdminException(QString message, std::optional<QString> code = {},
                            std::optional<QString> detail = {});

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &code() const { return m_code; }
    [[nodiscard]] const std::optional<QString> &detail() const { return m_detail; }
    // "WorkspaceAdminException(<code or null>): <message>"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    std::optional<QString> m_code;
    std::optional<QString> m_detail;
};

// HTTP 401.
class WorkspaceSessionInvalidException final : public WorkspaceAdminException {
public:
    [[nodiscard]] static const WorkspaceSessionInvalidException &instance();

private:
    WorkspaceSessionInvalidException();
};

// HTTP 403 "workspace_access_revoked".
class WorkspaceAccessRevokedException final : public WorkspaceAdminException {
public:
    [[nodiscard]] static const WorkspaceAccessRevokedException &instance();

private:
    WorkspaceAccessRevokedException();
};

// HTTP 409 "membership_version_conflict" on a command, with the member as the
// server has it now when the answer carried it.
class WorkspaceMemberConflictException final : public WorkspaceAdminException {
public:
    explicit WorkspaceMemberConflictException(std::optional<WorkspaceMember> currentMember);
    [[nodiscard]] const std::optional<WorkspaceMember> &currentMember() const {
        return m_currentMember;
    }

private:
    std::optional<WorkspaceMember> m_currentMember;
};

// Lists the members of the current workspace and runs the idempotent,
// versioned role and status commands. Member ids go into paths as one
// percent-encoded segment.
class WorkspaceAdminApi final {
public:
    WorkspaceAdminApi(QUrl baseUrl, WorkspaceScopedClient *client);

    QCoro::Task<WorkspaceMemberPage> list(WorkspaceMemberFilter filter, QString search,
                                          QString token, std::optional<QString> cursor = {});
    QCoro::Task<WorkspaceMember> setStatus(QString memberId, WorkspaceMemberStatus status,
                                           std::int64_t version, QString commandId, QString token);
    QCoro::Task<WorkspaceMember> setRole(QString memberId, WorkspaceRole role, std::int64_t version,
                                         QString commandId, QString token);

private:
    QCoro::Task<WorkspaceMember> command(QString memberId, QString leaf, Json body,
                                         QString fallback, QString token);

    QUrl m_baseUrl;
    WorkspaceScopedClient *m_client;
};

} // namespace velmorix
