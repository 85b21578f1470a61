#pragma once

#include "features/workspace/data/workspace_invites_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

Q_MOC_INCLUDE("features/workspace/data/workspace_invites_store.h")

namespace velmorix {

// The invite-a-guest sheet's rules for QML: `GuestInviteRules.ready(text)`.
class GuestInviteRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // A blank address makes a link for anyone; else it must look like one.
    Q_INVOKABLE [[nodiscard]] static bool ready(const QString &email);
    Q_INVOKABLE [[nodiscard]] static QString kindHint(const QString &email);
};

// The guest invitations of a private group inside the add-members dialog:
// which body to show by the viewer's two capabilities, the first load after
// the frame, and the card actions. The store belongs to the group screen.
class GuestInvitesPanelState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::WorkspaceInvitesStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(bool canRead READ canRead WRITE setCanRead NOTIFY changed)
    Q_PROPERTY(bool canInvite READ canInvite WRITE setCanInvite NOTIFY changed)
    // "loading", "error", "list", "empty" or "closed".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString closedText READ closedText NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    // For the shared hold actions: revoking is what "write" means here.
    Q_PROPERTY(bool canWrite READ canInvite NOTIFY changed)
public:
    static constexpr std::chrono::seconds expiry{604800};

    explicit GuestInvitesPanelState(QObject *parent = nullptr);
    ~GuestInvitesPanelState() override;

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] WorkspaceInvitesStore *store() const { return m_store; }
    void setStore(WorkspaceInvitesStore *store);
    [[nodiscard]] bool canRead() const { return m_canRead; }
    void setCanRead(bool canRead);
    [[nodiscard]] bool canInvite() const { return m_canInvite; }
    void setCanInvite(bool canInvite);

    [[nodiscard]] QString body() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] QString closedText() const;
    [[nodiscard]] bool creating() const { return m_store && m_store->isCreating(); }
    [[nodiscard]] bool refreshing() const {
        return m_store && m_store->phase() == WorkspaceInvitesPhase::loading;
    }

    Q_INVOKABLE void load();
    // The sheet's answer: blank texts are left out; the link lasts 7 days.
    Q_INVOKABLE void create(const QString &email, const QString &label);
    Q_INVOKABLE void resend(const QString &inviteId);
    Q_INVOKABLE void revoke(const QString &inviteId);
    Q_INVOKABLE void copyLink(const QString &inviteId);
    Q_INVOKABLE void share(const QString &inviteId) { copyLink(inviteId); }
    Q_INVOKABLE [[nodiscard]] bool offersHold(const QString &inviteId) const;
    Q_INVOKABLE [[nodiscard]] bool canResend(const QString &inviteId) const;
    Q_INVOKABLE [[nodiscard]] QString titleOf(const QString &inviteId) const;
    Q_INVOKABLE [[nodiscard]] QString linkOf(const QString &inviteId) const;

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] const WorkspaceInvite *inviteOf(const QString &id) const;
    void onStoreChanged();
    void start();

    QPointer<WorkspaceInvitesStore> m_store;
    bool m_canRead = false;
    bool m_canInvite = false;
    bool m_complete = false;
    bool m_started = false;
    // Whether an invitation was made through the store since it was handed
    // in: a viewer who may not read the list still sees what they made.
    bool m_created = false;
};

} // namespace velmorix
