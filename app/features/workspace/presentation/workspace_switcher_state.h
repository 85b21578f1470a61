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

// The pending-deletion line of a switcher row.
[[nodiscard]] QString goingLabel(std::optional<Instant> purgeAt, Instant now);
// The badge letter: the first grapheme cluster of the trimmed name,
// upper-cased, or "?" for a blank name.
[[nodiscard]] QString workspaceInitial(const std::optional<QString> &name);
// "2 пространства", "11 пространств", …; empty below two.
[[nodiscard]] QString workspaceCountSubtitle(qsizetype count);

// The switcher's state: the account's memberships as rows with the actions
// each offers, one switch at a time, and delete and restore through its own
// lifecycle controller (whose errors each show once as a failure toast).
class WorkspaceSwitcherScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(velmorix::WorkspacesScope *workspaces READ workspaces WRITE setWorkspaces NOTIFY
                   workspacesChanged)
    // Each entry: id, title, initial, line (role label or going label),
    // pending, current, busy, canChoose, canDelete, canRestore.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool createEnabled READ createEnabled NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY workspacesChanged)
    Q_PROPERTY(QString switchingId READ switchingId NOTIFY changed)
public:
    explicit WorkspaceSwitcherScreenState(QObject *parent = nullptr);
    ~WorkspaceSwitcherScreenState() override;

    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);
    [[nodiscard]] WorkspacesScope *workspaces() const { return m_workspaces; }
    void setWorkspaces(WorkspacesScope *workspaces);
    void setClock(Clock clock) { m_clock = std::move(clock); }
    [[nodiscard]] WorkspaceLifecycleController *controller() const { return m_controller.get(); }

    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] bool createEnabled() const { return !m_switching; }
    [[nodiscard]] bool canCreate() const { return m_workspaces != nullptr; }
    [[nodiscard]] QString switchingId() const { return m_switching.value_or(QString()); }

    Q_INVOKABLE void choose(const QString &workspaceId);
    Q_INVOKABLE void restore(const QString &workspaceId);
    // After the delete dialog answered yes.
    Q_INVOKABLE void remove(const QString &workspaceId);
    // What the delete dialog shows: name (as the row shows it) and
    // memberCount (-1 when unknown).
    Q_INVOKABLE [[nodiscard]] QVariantMap deleteQuestion(const QString &workspaceId) const;

Q_SIGNALS:
    void authChanged();
    void workspacesChanged();
    void changed();
    // The chosen workspace became current: the switcher closes.
    void closeRequested();
    void failureShown(const QString &message);

private:
    [[nodiscard]] const std::vector<WorkspaceMembership> *memberships() const;
    [[nodiscard]] const WorkspaceMembership *membership(const QString &workspaceId) const;
    [[nodiscard]] std::optional<QString> currentId() const;
    QCoro::Task<void> runChoose(QString workspaceId);
    void onLifecycle();

    StoreBinding<AuthRepository> m_auth;
    QPointer<WorkspacesScope> m_workspaces;
    std::unique_ptr<WorkspaceLifecycleController> m_controller;
    std::optional<QString> m_switching;
    Clock m_clock = systemClock();
};

} // namespace velmorix
