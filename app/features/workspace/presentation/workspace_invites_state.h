#pragma once

#include "core/ui/store_binding.h"
#include "features/auth/data/auth_repository.h"
#include "features/workspace/data/workspace_invites_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

Q_MOC_INCLUDE("features/workspace/data/workspace_invites_store.h")

namespace velmorix {

// Hands a text to the system's share sheet. The desktop has none: the text
// goes to the clipboard, and the caller says so.
class SystemShare : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static void shareText(const QString &text);
};

// The creation sheet's rule for QML: `InviteRules.createReady(text)`.
class InviteRulesQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(InviteRules)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static bool createReady(const QString &email);
};

// The state of a list of invitations: reading and writing by capability, the
// body to show, the first load after the frame, and every card action. The
// workspace's invitations screen reads the capabilities from the signed-in
// workspace (`auth`); a private group's guest invitations (`guests`) are
// handed the group's two capabilities, make links that last seven days, and
// show what the viewer made even where the list is closed to them.
class WorkspaceInvitesScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::WorkspaceInvitesStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(bool guests READ guests WRITE setGuests NOTIFY changed)
    // Handed in for guests; read from `auth` otherwise.
    Q_PROPERTY(bool canRead READ canRead WRITE setCanRead NOTIFY changed)
    Q_PROPERTY(bool canInvite READ canWrite WRITE setCanInvite NOTIFY changed)
    Q_PROPERTY(bool canWrite READ canWrite NOTIFY changed)
    // "forbidden", "loading", "error", "list" or "empty"; for guests
    // "closed" instead of "forbidden".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString closedText READ closedText NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
public:
    static constexpr std::chrono::seconds guestExpiry{604800};

    explicit WorkspaceInvitesScreenState(QObject *parent = nullptr);
    ~WorkspaceInvitesScreenState() override;

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] WorkspaceInvitesStore *store() const { return m_store; }
    void setStore(WorkspaceInvitesStore *store);
    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);
    [[nodiscard]] bool guests() const { return m_guests; }
    void setGuests(bool guests);
    void setCanRead(bool canRead);
    void setCanInvite(bool canInvite);

    [[nodiscard]] bool canRead() const;
    [[nodiscard]] bool canWrite() const;
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] QString closedText() const;
    [[nodiscard]] bool creating() const { return m_store && m_store->isCreating(); }
    [[nodiscard]] bool refreshing() const {
        return m_store && m_store->phase() == WorkspaceInvitesPhase::loading;
    }

    Q_INVOKABLE void load();
    // The creation sheet's answer: blank texts are left out.
    Q_INVOKABLE void create(const QString &email, const QString &label);
    Q_INVOKABLE void resend(const QString &inviteId);
    Q_INVOKABLE void revoke(const QString &inviteId);
    // Copies the kept link and shows "Ссылка скопирована".
    Q_INVOKABLE void copyLink(const QString &inviteId);
    Q_INVOKABLE void share(const QString &inviteId);
    Q_INVOKABLE [[nodiscard]] bool offersHold(const QString &inviteId) const;
    Q_INVOKABLE [[nodiscard]] bool canResend(const QString &inviteId) const;
    Q_INVOKABLE [[nodiscard]] static bool createReady(const QString &email);
    Q_INVOKABLE [[nodiscard]] QString titleOf(const QString &inviteId) const;
    Q_INVOKABLE [[nodiscard]] QString linkOf(const QString &inviteId) const;

Q_SIGNALS:
    void storeChanged();
    void authChanged();
    void changed();
    void failureShown(const QString &message);
    void copied();

private:
    [[nodiscard]] const WorkspaceInvite *inviteOf(const QString &id) const;
    [[nodiscard]] QString guestBody() const;
    // What the console says of a failed step: "<list>: <step>".
    [[nodiscard]] QString taskName(const QString &step) const;
    void onStoreChanged();
    void start();

    StoreBinding<WorkspaceInvitesStore> m_store;
    StoreBinding<AuthRepository> m_auth;
    bool m_guests = false;
    bool m_canRead = false;
    bool m_canInvite = false;
    bool m_complete = false;
    bool m_started = false;
    // Whether an invitation was made through the store since it was handed
    // in: a guest viewer who may not read the list still sees what they made.
    bool m_created = false;
};

} // namespace velmorix
