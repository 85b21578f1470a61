#pragma once

#include "features/workspace/domain/workspace_lifecycle.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmorix {

class WorkspaceScopedClient;

// Create, delete and restore a workspace. Every command carries the caller's
// command id so that the backend recognises a retry of the same action.
class WorkspacesApi final {
public:
    WorkspacesApi(QUrl baseUrl, WorkspaceScopedClient *client);

    // `name` comes trimmed. None when the answer cannot be read.
    QCoro::Task<std::optional<CreatedWorkspace>> create(QString commandId, QString name,
                                                        QString token);
    QCoro::Task<WorkspaceLifecycle> restore(QString commandId, QString workspaceId, QString token);
    QCoro::Task<WorkspaceLifecycle> deleteWorkspace(QString commandId, QString workspaceId,
                                                    QString token);

private:
    enum class Command { restore, remove };
    QCoro::Task<WorkspaceLifecycle> command(Command command, QString commandId, QString workspaceId,
                                            QString token);

    QUrl m_baseUrl;
    WorkspaceScopedClient *m_client;
};

} // namespace velmorix
