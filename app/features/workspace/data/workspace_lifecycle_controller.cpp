/*
 * Runs workspace deletion and restore through one shared coroutine that guards against overlap,
 * picks the command id, calls the API and turns its refusals into an error text. The busy
 * workspace id doubles as the lock: it is set before the first await and released after the
 * outcome is known and, on success, after the session has been revalidated. Changes of the busy id
 * and the error are announced through changed.
 */
#include "workspace_lifecycle_controller.h"

#include "core/console.h"
#include "features/workspace/data/workspaces_api.h"

#include <QPointer>
#include <QUuid>

namespace velmorix {

WorkspaceLifecycleController::WorkspaceLifecycleController(WorkspacesApi *api,
                                                           Revalidate revalidate, TokenGetter token,
                                                           CommandIdFactory newCommandId,
                                                           QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_revalidate(std::move(revalidate))
    , m_token(std::move(token))
    , m_newCommandId(newCommandId ? std::move(newCommandId) : CommandIdFactory([] {
        // Used when the caller passes no factory, so m_newCommandId can be called without a check.
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    })) {
}

QCoro::Task<bool> WorkspaceLifecycleController::deleteWorkspace(QString workspaceId) {
    co_return co_await run(std::move(workspaceId), Action::remove);
}

QCoro::Task<bool> WorkspaceLifecycleController::restore(QString workspaceId) {
    co_return co_await run(std::move(workspaceId), Action::restore);
}

void WorkspaceLifecycleController::clearError() {
    if (!m_error)
        return;
    m_error.reset();
    Q_EMIT changed();
}

QCoro::Task<bool> WorkspaceLifecycleController::run(QString workspaceId, Action action) {
    if (m_busyWorkspaceId)
        co_return false;
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token || token->isEmpty()) {
        m_error = QStringLiteral("Сессия истекла. Войдите снова.");
        Q_EMIT changed();
        co_return false;
    }
    const QString actionName =
        action == Action::remove ? QStringLiteral("delete") : QStringLiteral("restore");
    // Workspace w1 gives "w1:delete" or "w1:restore", so the two actions never share a command id.
    // The lookup below returns an empty string for an unknown key, which is the sign to make a new
    // id.
    const QString key = workspaceId + u':' + actionName;
    QString commandId = m_commandIds.value(key);
    if (commandId.isEmpty()) {
        commandId = m_newCommandId();
        m_commandIds.insert(key, commandId);
    }
    m_busyWorkspaceId = workspaceId;
    m_error.reset();
    Q_EMIT changed();

    // The screen may close while the command runs.
    QPointer<WorkspaceLifecycleController> self(this);
    try {
        if (action == Action::remove)
            co_await m_api->deleteWorkspace(commandId, workspaceId, *token);
        else
            co_await m_api->restore(commandId, workspaceId, *token);
        if (!self)
            co_return false;
        // The command has succeeded, so its id goes before revalidation; a failure there cannot
        // make a later action reuse it. The workspace stays busy until revalidation ends.
        m_commandIds.remove(key);
        co_await m_revalidate();
        if (!self)
            co_return true;
        m_busyWorkspaceId.reset();
        Q_EMIT changed();
        co_return true;
    } catch (const WorkspaceLifecycleException &e) {
        if (!self)
            co_return false;
        m_error = e.message();
        QString line = QStringLiteral("[workspace] ") + actionName + u' ' + workspaceId +
                       QStringLiteral(" refused: ") + e.toString();
        if (e.detail())
            line += QStringLiteral(" — ") + *e.detail();
        consoleLine(line);
        // These two codes end the command, and the next attempt gets a new id. After other
        // refusals, such as a lost connection without a code, the id stays and the retry repeats
        // the same command.
        if (e.code() == u"forbidden" || e.code() == u"not_found")
            m_commandIds.remove(key);
        m_busyWorkspaceId.reset();
        Q_EMIT changed();
        co_return false;
    } catch (...) {
        // Other failures set no error text; they only release the lock and go on to the caller.
        // The command id is kept.
        if (self) {
            m_busyWorkspaceId.reset();
            Q_EMIT changed();
        }
        throw;
    }
}

} // namespace velmorix
