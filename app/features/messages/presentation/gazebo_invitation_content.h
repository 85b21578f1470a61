#pragma once

#include "core/instant.h"
#include "features/gazebos/domain/gazebo_records.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace velmorix {

// What the card of an invitation message shows, from the invitation and the
// state of its acceptance and of the call.
struct GazeboInvitationCardInputs {
    GazeboInvitationMessage invitation;
    bool own = false;
    Instant now{};
    bool busy = false;
    bool acceptedLocally = false;
    std::optional<QString> error;
    // The user is in this invitation's gazebo's call (connected or
    // reconnecting).
    bool connectedHere = false;
};

struct GazeboInvitationCardModel {
    QString status;
    QString errorText;
    bool canAct = false;
    QString actionLabel;
    QString busyLabel = QStringLiteral("Подключаем…");
};

[[nodiscard]] GazeboInvitationCardModel gazeboInvitationCard(const GazeboInvitationCardInputs &in);

// What accepting an invitation needs of the screen, the call and the
// invitations. Every step first asks `shown`.
struct GazeboInvitationAcceptHooks {
    std::function<bool()> shown;
    // The call the user is connected to (id, title), or none.
    std::function<std::optional<std::pair<QString, QString>>()> connectedCall;
    std::function<std::optional<std::int64_t>()> callGeneration;
    std::function<int()> selectionGeneration;
    // Asks whether to leave the current call (its title) for the target's.
    std::function<QCoro::Task<bool>(QString current, QString target)> confirmSwitch;
    std::function<void()> revealCall;
    std::function<QCoro::Task<bool>(bool switching)> accept;
    std::function<std::optional<QString>()> error;
    // A toast: its text, whether it reports a failure, whether it offers
    // "Повторить".
    std::function<void(QString text, bool failure, bool retry)> toast;
};

// Joins the invited gazebo's call, switching from another call only after
// the user confirmed it and only when neither the call nor the selection
// changed meanwhile.
QCoro::Task<void> acceptGazeboInvitation(GazeboInvitationMessage invitation,
                                         GazeboInvitationAcceptHooks hooks);

} // namespace velmorix
