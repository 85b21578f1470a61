#pragma once

#include "core/ui/store_binding.h"
#include "gazebo_call_switch_gate.h"
#include "gazebo_invitation_content.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

namespace velmorix {

class GazeboCallController;
class GazeboInvitationController;

// The invitation card of a message: its status, error and action from the
// invitation, the invitations controller and the call, and the accept flow.
class GazeboInvitationCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // {invitationId, gazeboId, gazeboTitle, inviterName, expiresAt, state}
    Q_PROPERTY(QVariantMap invitation READ invitation WRITE setInvitation NOTIFY changed)
    Q_PROPERTY(bool own READ own WRITE setOwn NOTIFY changed)
    Q_PROPERTY(QObject *invitations READ invitations WRITE setInvitations NOTIFY changed)
    Q_PROPERTY(QObject *call READ call WRITE setCall NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool canAct READ canAct NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(QString busyLabel READ busyLabel NOTIFY changed)
public:
    explicit GazeboInvitationCardState(QObject *parent = nullptr);

    [[nodiscard]] QVariantMap invitation() const { return m_invitationValue; }
    void setInvitation(const QVariantMap &invitation);
    [[nodiscard]] bool own() const { return m_own; }
    void setOwn(bool own);
    [[nodiscard]] QObject *invitations() const;
    void setInvitations(QObject *controller);
    [[nodiscard]] QObject *call() const;
    void setCall(QObject *controller);

    [[nodiscard]] QString statusText() const { return m_card.status; }
    [[nodiscard]] QString errorText() const { return m_card.errorText; }
    [[nodiscard]] bool canAct() const { return m_card.canAct; }
    [[nodiscard]] bool busy() const;
    // Accepting needs the invitations controller; without it the card only
    // shows its status.
    [[nodiscard]] bool canAccept() const;
    [[nodiscard]] QString actionLabel() const { return m_card.actionLabel; }
    [[nodiscard]] QString busyLabel() const { return m_card.busyLabel; }

    Q_INVOKABLE void accept();

    // The parsed invitation of a content map value; none when incomplete.
    [[nodiscard]] static std::optional<GazeboInvitationMessage>
    invitationFrom(const QVariantMap &map);
    [[nodiscard]] static QVariantMap mapOf(const GazeboInvitationMessage &invitation);

Q_SIGNALS:
    void changed();
    // The running call is to be shown (the call screen answers it).
    void revealCallRequested();
    // Show the switch dialog for `gate` and answer through it. Nobody
    // listening counts as a refusal.
    void switchAsked(velmorix::GazeboCallSwitchGate *gate);

private:
    static QCoro::Task<bool> askSwitch(QPointer<GazeboInvitationCardState> self, QString current,
                                       QString target);

    void update();
    [[nodiscard]] std::optional<std::pair<QString, QString>> connectedCall() const;

    QVariantMap m_invitationValue;
    std::optional<GazeboInvitationMessage> m_invitation;
    bool m_own = false;
    StoreBinding<GazeboInvitationController> m_invitations;
    StoreBinding<GazeboCallController> m_call;
    GazeboInvitationCardModel m_card;
    // The question being asked, refused when a newer one comes.
    QPointer<GazeboCallSwitchGate> m_asking;
};

} // namespace velmorix
