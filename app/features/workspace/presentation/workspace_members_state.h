#pragma once

#include "core/ui/store_binding.h"
#include "features/auth/data/auth_repository.h"
#include "features/workspace/data/workspace_admin_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

Q_MOC_INCLUDE("features/workspace/data/workspace_admin_store.h")

namespace velmorix {

// What an administrator may do to one member.
enum class MemberAction { promote, demote, deactivate, reactivate };

[[nodiscard]] QString toWire(MemberAction action);
[[nodiscard]] std::optional<MemberAction> memberActionFromWire(const QString &text);
// "12 участников", with " и ещё" while more pages wait; empty unless ready
// with rows.
[[nodiscard]] QString membersSubtitle(WorkspaceMembersPhase phase, std::size_t rows, bool more);

// The members screen's state: tabs by capability, the store's filter per
// tab, the body to show, paging near the end, and each member's actions
// (confirmed first where they take something away).
class WorkspaceMembersScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::WorkspaceAdminStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QStringList tabs READ tabs NOTIFY changed)
    Q_PROPERTY(QString currentTab READ currentTab WRITE setTab NOTIFY changed)
    Q_PROPERTY(bool mayInvite READ mayInvite NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString query READ query NOTIFY changed)
    // "loading", "error", "noResults", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    // "error", "spinner" or "none".
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    Q_PROPERTY(QString loadMoreError READ loadMoreError NOTIFY changed)
public:
    explicit WorkspaceMembersScreenState(QObject *parent = nullptr);
    ~WorkspaceMembersScreenState() override;

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] WorkspaceAdminStore *store() const { return m_store; }
    void setStore(WorkspaceAdminStore *store);
    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);

    [[nodiscard]] QStringList tabs() const;
    [[nodiscard]] QString currentTab() const { return m_tab; }
    void setTab(const QString &tab);
    [[nodiscard]] bool mayInvite() const;
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QString query() const { return m_store ? m_store->query() : QString(); }
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] QString emptyTitle() const;
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] QString footer() const;
    [[nodiscard]] QString loadMoreError() const;

    // The actions a session may take on a member, in menu order.
    [[nodiscard]] static std::vector<MemberAction>
    actionsFor(const WorkspaceMember &member, const SessionContext *session, const QString &selfId);

    Q_INVOKABLE void search(const QString &text);
    Q_INVOKABLE void load();
    Q_INVOKABLE void loadMore();
    // Called on scrolling with the distance left to the end of the list.
    Q_INVOKABLE void scrolled(double distanceToEnd);
    // Each entry: action, label, danger.
    Q_INVOKABLE [[nodiscard]] QVariantList actionsOf(const QString &userId) const;
    // For demote and deactivate: title, text, confirmLabel; empty for the
    // actions that run at once.
    Q_INVOKABLE [[nodiscard]] QVariantMap confirmationFor(const QString &action,
                                                          const QString &userId) const;
    // Runs the action (after a confirmation where one is asked).
    Q_INVOKABLE void run(const QString &action, const QString &userId);

Q_SIGNALS:
    void storeChanged();
    void authChanged();
    void changed();
    void failureShown(const QString &message);

private:
    [[nodiscard]] const SessionContext *session() const;
    [[nodiscard]] const WorkspaceMember *memberOf(const QString &userId) const;
    void onStoreChanged();
    void start();

    StoreBinding<WorkspaceAdminStore> m_store;
    StoreBinding<AuthRepository> m_auth;
    QString m_tab = QStringLiteral("active");
    bool m_complete = false;
    bool m_started = false;
    bool m_reloadDue = false;
};

} // namespace velmorix
