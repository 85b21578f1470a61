/*
 * Holds the rules of an invitation card without touching any widget or controller.
 * gazeboInvitationCard() computes the texts and the action from a snapshot of inputs.
 * acceptGazeboInvitation() runs the join through its hooks and asks them again after each wait,
 * because the call, the selection and the card can all change meanwhile.
 */
#include "gazebo_invitation_content.h"

namespace velmorix {

GazeboInvitationCardModel gazeboInvitationCard(const GazeboInvitationCardInputs &in) {
    const GazeboInvitationState state = in.invitation.state;
    // The expiry must be strictly later than now: an invitation that ends at 12:00 is no longer
    // valid at 12:00.
    const bool valid =
        (state == GazeboInvitationState::active || state == GazeboInvitationState::accepted) &&
        in.invitation.expiresAt > in.now;
    GazeboInvitationCardModel card;
    // Being in the call comes first, even over an expired or revoked invitation. Otherwise
    // acceptance shows only while the invitation is valid: accepted, expiring at 12:00 and seen at
    // 12:05, it reads as no longer in force. A valid one not yet accepted has no status.
    if (in.connectedHere)
        card.status = QStringLiteral("Вы вошли в беседку");
    else if (!(in.acceptedLocally || state == GazeboInvitationState::accepted) || !valid)
        card.status = state == GazeboInvitationState::revoked
                          ? QStringLiteral("Приглашение отозвано")
                      : valid ? QString()
                              : QStringLiteral("Приглашение больше не действует");
    else
        card.status = QStringLiteral("Приглашение принято");
    // Someone already in the call can return to it after the invitation has expired, but the
    // sender's own card has no action.
    card.canAct = !in.own && (in.connectedHere || valid);
    card.actionLabel = in.connectedHere ? QStringLiteral("Вернуться в звонок")
                       : in.error       ? QStringLiteral("Повторить")
                                        : QStringLiteral("Подключиться");
    if (in.error)
        card.errorText = *in.error;
    return card;
}

QCoro::Task<void> acceptGazeboInvitation(GazeboInvitationMessage invitation,
                                         GazeboInvitationAcceptHooks hooks) {
    const auto connectedHere = [&] {
        const auto call = hooks.connectedCall();
        return call && call->first == invitation.gazeboId;
    };
    const QString changed = QStringLiteral("Текущий звонок изменился. Нажмите «%1» ещё раз.")
                                .arg(invitation.gazeboTitle);
    if (!hooks.shown())
        co_return;
    if (connectedHere()) {
        hooks.revealCall();
        co_return;
    }
    bool switching = false;
    if (const auto current = hooks.connectedCall()) {
        // Taken before the dialog opens, to be compared once it is answered.
        const auto callGeneration = hooks.callGeneration();
        const int selectionGeneration = hooks.selectionGeneration();
        const QString from = current->second;
        const QString to = invitation.gazeboTitle;
        const bool confirmed = co_await hooks.confirmSwitch(from, to);
        if (!hooks.shown() || !confirmed)
            co_return;
        // Another call or another selection while the dialog was open: the
        // user confirmed a switch that no longer exists.
        if (hooks.callGeneration() != callGeneration ||
            hooks.selectionGeneration() != selectionGeneration) {
            hooks.toast(changed, true, false);
            co_return;
        }
        if (connectedHere()) {
            hooks.revealCall();
            co_return;
        }
        const auto now = hooks.connectedCall();
        if (now && now->first != current->first) {
            hooks.toast(changed, true, true);
            co_return;
        }
        // If the old call ended without a generation change, this is a plain join.
        switching = now.has_value();
    }
    if (connectedHere()) {
        hooks.revealCall();
        co_return;
    }
    if (switching && !hooks.connectedCall())
        switching = false;
    const bool accepted = co_await hooks.accept(switching);
    if (!hooks.shown())
        co_return;
    // Success needs the call to be connected as well; an accepted invitation without it is
    // reported as a failure with a retry.
    if (accepted && connectedHere())
        hooks.toast(QStringLiteral("Вы вошли в беседку"), false, false);
    else
        hooks.toast(hooks.error().value_or(QStringLiteral("Не удалось подключиться к беседке")),
                    true, true);
}

} // namespace velmorix
