/*
 * Turns call phases and leave reasons into text and works out the participant list to show. The
 * list is computed on each request from the presence and media lists in the state, and neither of
 * them is changed.
 */
#include "features/gazebos/call/gazebo_call_state.h"

#include <QHash>

namespace velmorix {

QString toText(GazeboLeaveReason reason) {
    switch (reason) {
    case GazeboLeaveReason::explicitLeave:
        return QStringLiteral("explicit");
    case GazeboLeaveReason::disposed:
        return QStringLiteral("disposed");
    case GazeboLeaveReason::deleted:
        return QStringLiteral("deleted");
    case GazeboLeaveReason::accessRevoked:
        return QStringLiteral("accessRevoked");
    case GazeboLeaveReason::disconnected:
        return QStringLiteral("disconnected");
    }
    // Reached only by a value outside the enum. With no default case, the compiler can warn when a
    // new reason is not handled.
    return {};
}

QString toText(GazeboCallPhase phase) {
    switch (phase) {
    case GazeboCallPhase::idle:
        return QStringLiteral("idle");
    case GazeboCallPhase::joining:
        return QStringLiteral("joining");
    case GazeboCallPhase::connected:
        return QStringLiteral("connected");
    case GazeboCallPhase::reconnecting:
        return QStringLiteral("reconnecting");
    case GazeboCallPhase::leaving:
        return QStringLiteral("leaving");
    case GazeboCallPhase::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// An explicit leave has no message, since the person ended the call themselves.
std::optional<QString> endMessageFor(GazeboLeaveReason reason) {
    switch (reason) {
    case GazeboLeaveReason::explicitLeave:
        return std::nullopt;
    case GazeboLeaveReason::disposed:
        return QStringLiteral("Звонок завершён");
    case GazeboLeaveReason::deleted:
        return QStringLiteral("Беседка удалена");
    case GazeboLeaveReason::accessRevoked:
        return QStringLiteral("Доступ к беседке отозван");
    case GazeboLeaveReason::disconnected:
        return QStringLiteral("Соединение с беседкой завершено");
    }
    return std::nullopt;
}

// Presence sets the order, and a media entry replaces the presence entry of the same identity.
// Presence A, B with media B, C gives A from presence, then B and C from media.
GazeboCallParticipants GazeboCallState::participants() const {
    if (!presenceParticipants)
        return mediaParticipants;
    // Another gazebo is on view than the joined one, so the media list is about different people
    // and is left out.
    if (selectedGazebo && (!joinedGazebo || joinedGazebo->id() != selectedGazebo->id()))
        return *presenceParticipants;
    // For a repeated identity the last index wins; the earlier entries stay untaken and are
    // appended at the end.
    QHash<QString, qsizetype> byIdentity;
    for (qsizetype i = 0; i < qsizetype(mediaParticipants.size()); ++i)
        byIdentity.insert(mediaParticipants[std::size_t(i)].identity, i);
    std::vector<bool> taken(mediaParticipants.size(), false);
    GazeboCallParticipants merged;
    for (const auto &presence : *presenceParticipants) {
        const auto found = byIdentity.constFind(presence.identity);
        // Each media entry is used once, so a repeated presence identity keeps its own presence
        // entry the second time.
        if (found != byIdentity.constEnd() && !taken[std::size_t(*found)]) {
            taken[std::size_t(*found)] = true;
            merged.push_back(mediaParticipants[std::size_t(*found)]);
        } else {
            merged.push_back(presence);
        }
    }
    // People the room already has but presence does not list yet still appear, in the room's
    // order.
    for (std::size_t i = 0; i < mediaParticipants.size(); ++i)
        if (!taken[i])
            merged.push_back(mediaParticipants[i]);
    return merged;
}

} // namespace velmorix
