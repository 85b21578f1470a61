#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

class WorkspacesApi;

// Runs delete and restore for one screen: one action at a time, the same
// command id for retries of the same action on the same workspace, the
// session revalidated after a success, and a Russian error for the screen.
class WorkspaceLifecycleController : public QObject {
    Q_OBJECT
public:
    using Revalidate = std::function<QCoro::Task<void>()>;
    using TokenGetter = std::function<std::optional<QString>()>;
    using CommandIdFactory = std::function<QString()>;

    WorkspaceLifecycleController(WorkspacesApi *api, Revalidate revalidate, TokenGetter token,
                                 CommandIdFactory newCommandId = {}, QObject *parent = nullptr);

    [[nodiscard]] std::optional<QString> busyWorkspaceId() const { return m_busyWorkspaceId; }
    [[nodiscard]] std::optional<QString> error() const { return m_error; }

    // True when the backend accepted the deletion. Failures of the command
    // become `error()`; any other failure propagates.
    QCoro::Task<bool> deleteWorkspace(QString workspaceId);
    QCoro::Task<bool> restore(QString workspaceId);
    void clearError();

Q_SIGNALS:
    void changed();

private:
    enum class Action { remove, restore };
    QCoro::Task<bool> run(QString workspaceId, Action action);

    WorkspacesApi *m_api;
    Revalidate m_revalidate;
    TokenGetter m_token;
    CommandIdFactory m_newCommandId;
    QHash<QString, QString> m_commandIds;
    std::optional<QString> m_busyWorkspaceId;
    std::optional<QString> m_error;
};

} // namespace velmorix
