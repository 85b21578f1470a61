/*
 * Turns an invitation map, the invitations controller and the call into the values a card shows. A
 * new value in a setter, or a change in either controller, runs update(), which gathers the
 * inputs, lets gazeboInvitationCard() work out the model, keeps it in m_card and emits changed().
 * accept() hands the join to acceptGazeboInvitation() as a set of callbacks, and leaving another
 * call goes through askSwitch(), which waits for the dialog's answer. Both flows can outlast the
 * card, so they reach it through a QPointer.
 */
#include "gazebo_invitation_card_state.h"

#include "core/async.h"
#include "core/ui/toasts.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/invitations/gazebo_invitation_controller.h"

#include <QDateTime>
#include <QMetaMethod>

namespace velmorix {

GazeboInvitationCardState::GazeboInvitationCardState(QObject *parent)
    : QObject(parent) {
}

std::optional<GazeboInvitationMessage>
GazeboInvitationCardState::invitationFrom(const QVariantMap &map) {
    const auto text = [&](const char *key) {
        return map.value(QString::fromLatin1(key)).toString();
    };
    const auto expiresAt = parseIso8601(text("expiresAt"));
    const auto state = invitationStateFromWire(text("state"));
    // A missing key reads as an empty string. Both ids, a readable expiry and a known state are
    // required, while the gazebo title and the inviter's name may be empty.
    if (text("invitationId").isEmpty() || text("gazeboId").isEmpty() || !expiresAt || !state)
        return std::nullopt;
    return GazeboInvitationMessage{text("invitationId"), text("gazeboId"), text("gazeboTitle"),
                                   text("inviterName"),  *expiresAt,       *state};
}

QVariantMap GazeboInvitationCardState::mapOf(const GazeboInvitationMessage &invitation) {
    // The keys must stay the same as those invitationFrom() reads, or a map made here no longer
    // parses.
    return {{QStringLiteral("invitationId"), invitation.invitationId},
            {QStringLiteral("gazeboId"), invitation.gazeboId},
            {QStringLiteral("gazeboTitle"), invitation.gazeboTitle},
            {QStringLiteral("inviterName"), invitation.inviterDisplayName},
            {QStringLiteral("expiresAt"), formatIso8601(invitation.expiresAt)},
            {QStringLiteral("state"), toWire(invitation.state)}};
}

void GazeboInvitationCardState::setInvitation(const QVariantMap &invitation) {
    if (m_invitationValue == invitation)
        return;
    m_invitationValue = invitation;
    m_invitation = invitationFrom(invitation);
    // A reused card no longer shows what the open question was about.
    if (m_asking)
        m_asking->answer(false);
    update();
}

void GazeboInvitationCardState::setOwn(bool own) {
    if (m_own == own)
        return;
    m_own = own;
    update();
}

QObject *GazeboInvitationCardState::invitations() const {
    return m_invitations.get();
}

void GazeboInvitationCardState::setInvitations(QObject *controller) {
    auto *typed = qobject_cast<GazeboInvitationController *>(controller);
    // A controller of another type was cast to null above, so it counts as none. The connection
    // makes the card follow the controller's busy, accepted and error state.
    if (!m_invitations.rebind(typed, [this](GazeboInvitationController *next) {
            return connect(next, &GazeboInvitationController::changed, this,
                           &GazeboInvitationCardState::update);
        }))
        return;
    update();
}

QObject *GazeboInvitationCardState::call() const {
    return m_call.get();
}

void GazeboInvitationCardState::setCall(QObject *controller) {
    auto *typed = qobject_cast<GazeboCallController *>(controller);
    if (!m_call.rebind(typed, [this](GazeboCallController *next) {
            return connect(next, &GazeboCallStatus::changed, this,
                           &GazeboInvitationCardState::update);
        }))
        return;
    update();
}

bool GazeboInvitationCardState::canAccept() const {
    return m_invitations.get() != nullptr;
}

bool GazeboInvitationCardState::busy() const {
    return m_invitation && m_invitations && m_invitations->isBusy(m_invitation->invitationId);
}

std::optional<std::pair<QString, QString>> GazeboInvitationCardState::connectedCall() const {
    if (!m_call)
        return std::nullopt;
    const GazeboCallPhase phase = m_call->phase();
    const auto &joined = m_call->state().joinedGazebo;
    // A reconnecting call still counts, so a dropped connection does not turn the return action
    // back into a join.
    if ((phase != GazeboCallPhase::connected && phase != GazeboCallPhase::reconnecting) || !joined)
        return std::nullopt;
    return std::pair{joined->id(), joined->title()};
}

void GazeboInvitationCardState::update() {
    if (m_invitation) {
        GazeboInvitationCardInputs in;
        in.invitation = *m_invitation;
        in.own = m_own;
        // Expiry is judged against the clock at this moment, and the result stays in m_card until
        // the next update().
        in.now = fromEpochMillis(QDateTime::currentMSecsSinceEpoch());
        if (m_invitations) {
            in.busy = m_invitations->isBusy(m_invitation->invitationId);
            in.acceptedLocally = m_invitations->isAccepted(m_invitation->invitationId);
            in.error = m_invitations->error(m_invitation->invitationId);
        }
        const auto call = connectedCall();
        in.connectedHere = call && call->first == m_invitation->gazeboId;
        m_card = gazeboInvitationCard(in);
    } else {
        // The default model has canAct false and empty texts, so nothing of an earlier invitation
        // remains.
        m_card = {};
    }
    Q_EMIT changed();
}

// Static, with the card as a QPointer, because the card can be destroyed while the coroutine
// waits.
QCoro::Task<bool> GazeboInvitationCardState::askSwitch(QPointer<GazeboInvitationCardState> self,
                                                       QString current, QString target) {
    static const QMetaMethod asked =
        QMetaMethod::fromSignal(&GazeboInvitationCardState::switchAsked);
    // With no listener nobody could answer the gate, and the wait would not end while the card
    // lives.
    if (!self || !self->isSignalConnected(asked))
        co_return false;
    // The gate lives in the coroutine frame, so its address stays good until the answer is in;
    // m_asking then clears itself when the gate is destroyed.
    GazeboCallSwitchGate gate(current, target);
    if (self->m_asking)
        self->m_asking->answer(false);
    self->m_asking = &gate;
    // A card that goes away while asking refuses.
    gate.watch(self);
    // A listener may answer during this emit; the future then already holds the result when it is
    // awaited.
    Q_EMIT self->switchAsked(&gate);
    const bool confirmed = co_await gate.result();
    co_return confirmed && !self.isNull();
}

void GazeboInvitationCardState::accept() {
    if (!m_invitation || !m_invitations || !m_card.canAct)
        return;
    QPointer<GazeboInvitationCardState> self(this);
    // A copy, so the flow stays with the invitation that was pressed even if the card is given
    // another one meanwhile.
    const GazeboInvitationMessage invitation = *m_invitation;
    GazeboInvitationAcceptHooks hooks;
    // Each hook checks the card again, since it can go away at any wait between two calls.
    hooks.shown = [self] { return !self.isNull(); };
    hooks.connectedCall = [self]() -> std::optional<std::pair<QString, QString>> {
        return self ? self->connectedCall() : std::nullopt;
    };
    hooks.callGeneration = [self]() -> std::optional<std::int64_t> {
        return self && self->m_call ? self->m_call->callGeneration() : std::nullopt;
    };
    hooks.selectionGeneration = [self] {
        return self && self->m_call ? self->m_call->state().selectionGeneration : 0;
    };
    hooks.confirmSwitch = [self](QString current, QString target) {
        return askSwitch(self, std::move(current), std::move(target));
    };
    hooks.revealCall = [self] {
        if (self)
            Q_EMIT self->revealCallRequested();
    };
    // This lambda is itself a coroutine and reads its captures from the closure. The closure stays
    // alive because acceptGazeboInvitation() keeps the hooks by value in its own frame while it
    // awaits this one.
    hooks.accept = [self, invitation](bool switching) -> QCoro::Task<bool> {
        // Looked up when the join starts rather than when accept() was pressed, because the
        // controller may have been replaced or destroyed while the switch dialog was open.
        QPointer<GazeboInvitationController> controller =
            self ? self->m_invitations.get() : nullptr;
        if (!controller)
            co_return false;
        co_return co_await controller->accept(invitation, switching);
    };
    hooks.error = [self, id = invitation.invitationId]() -> std::optional<QString> {
        return self && self->m_invitations ? self->m_invitations->error(id) : std::nullopt;
    };
    hooks.toast = [self](QString text, bool failure, bool retry) {
        if (!self)
            return;
        // The retry button runs accept() from the start, so the canAct check, the call lookup and
        // any switch question are all done again. Without retry the toast gets neither a label nor
        // an action.
        showToast(self, text, retry ? std::optional(QStringLiteral("Повторить")) : std::nullopt,
                  retry ? std::function<void()>([self] {
                      if (self)
                          self->accept();
                  })
                        : std::function<void()>(),
                  failure ? AppToastTone::Failure : AppToastTone::Success);
    };
    fireAndForget(acceptGazeboInvitation(invitation, std::move(hooks)),
                  QStringLiteral("[gazebo] invitation"));
}

} // namespace velmorix
