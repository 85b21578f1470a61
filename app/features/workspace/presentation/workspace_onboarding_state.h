#pragma once

#include "core/instant.h"
#include "core/ui/store_binding.h"
#include "features/auth/data/auth_repository.h"
#include "features/workspace/data/workspace_lifecycle_controller.h"
#include "features/workspace/data/workspaces_scope.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

Q_MOC_INCLUDE("features/workspace/data/workspaces_scope.h")

namespace velmorix {

// How long a workspace pending deletion can still be restored.
[[nodiscard]] QString remainingLabel(std::optional<Instant> purgeAt, Instant now);

// The onboarding route's state: the recoverable memberships of the
// WorkspaceMissing state, restore through its own lifecycle controller (each
// error shown once as a failure toast) and sign-out.
class WorkspaceOnboardingState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(velmorix::WorkspacesScope *workspaces READ workspaces WRITE setWorkspaces NOTIFY
                   workspacesChanged)
    // Each entry: id, name (trimmed, or "Без названия"), remaining.
    Q_PROPERTY(QVariantList recoverable READ recoverable NOTIFY changed)
    Q_PROPERTY(QString restoringId READ restoringId NOTIFY changed)
public:
    explicit WorkspaceOnboardingState(QObject *parent = nullptr);
    ~WorkspaceOnboardingState() override;

    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);
    [[nodiscard]] WorkspacesScope *workspaces() const { return m_workspaces; }
    void setWorkspaces(WorkspacesScope *workspaces);
    void setClock(Clock clock) { m_clock = std::move(clock); }

    [[nodiscard]] QVariantList recoverable() const;
    [[nodiscard]] QString restoringId() const;
    [[nodiscard]] WorkspaceLifecycleController *controller() const { return m_controller.get(); }

    Q_INVOKABLE void restore(const QString &workspaceId);
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void authChanged();
    void workspacesChanged();
    void changed();
    // An error of the controller, already cleared there and shown as a toast.
    void failureShown(const QString &message);

private:
    void onControllerChanged();

    StoreBinding<AuthRepository> m_auth;
    QPointer<WorkspacesScope> m_workspaces;
    std::unique_ptr<WorkspaceLifecycleController> m_controller;
    Clock m_clock = systemClock();
};

// The creation form: a workspace name, one request at a time, the same
// command id for retries after a failure.
class WorkspaceCreationScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::WorkspacesScope *workspaces READ workspaces WRITE setWorkspaces NOTIFY
                   workspacesChanged)
    // Optional: the created workspace is preferred before the session is
    // read again, so that it becomes current even before the session lists it.
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
public:
    static constexpr int maximumName = 120;

    explicit WorkspaceCreationScreenState(QObject *parent = nullptr);

    [[nodiscard]] WorkspacesScope *workspaces() const { return m_workspaces; }
    void setWorkspaces(WorkspacesScope *workspaces);
    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);
    [[nodiscard]] const QString &name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] bool ready() const;

    Q_INVOKABLE void create();

Q_SIGNALS:
    void workspacesChanged();
    void authChanged();
    void changed();
    // The workspace exists and the session was revalidated.
    void created();

private:
    QCoro::Task<void> run(QString token);

    QPointer<WorkspacesScope> m_workspaces;
    QPointer<AuthRepository> m_auth;
    QString m_name;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_commandId;
};

} // namespace velmorix
