#pragma once

#include "core/instant.h"
#include "features/gazebos/call/gazebo_media_room.h"
#include "features/gazebos/data/gazebo_recording_controller.h"
#include "features/gazebos/domain/gazebo.h"

#include <QString>

#include <optional>

namespace velmorix {

enum class GazeboLeaveReason { explicitLeave, disposed, deleted, accessRevoked, disconnected };

// "explicit", "disposed", … as the diagnostic lines print them.
[[nodiscard]] QString toText(GazeboLeaveReason reason);
[[nodiscard]] QString toText(GazeboCallPhase phase);
// The end message a leave sets when none is set yet.
[[nodiscard]] std::optional<QString> endMessageFor(GazeboLeaveReason reason);

// What the call screens show: one immutable value, replaced on each change.
struct GazeboCallState {
    GazeboCallPhase phase = GazeboCallPhase::idle;
    std::optional<Gazebo> joinedGazebo;
    std::optional<Gazebo> selectedGazebo;
    int selectionGeneration = 0;
    std::optional<GazeboCallParticipants> presenceParticipants;
    GazeboCallParticipants mediaParticipants;
    bool microphonePreferenceEnabled = true;
    bool microphoneEnabled = false;
    bool microphoneBusy = false;
    bool microphonePermissionDenied = false;
    bool microphoneUnavailable = false;
    GazeboAudioRoute audioRoute = GazeboAudioRoute::automatic;
    bool audioPlaybackBlocked = false;
    std::optional<QString> error;
    std::optional<QString> endMessage;
    std::optional<Instant> connectedAt;
    bool screenShareRequested = false;
    bool screenShareConfirmed = false;
    bool screenSharePending = false;

    // The shown gazebo: the selected one, else the joined one.
    [[nodiscard]] const std::optional<Gazebo> &shownGazebo() const {
        return selectedGazebo ? selectedGazebo : joinedGazebo;
    }
    // Presence participants merged with the room's (see the controller).
    [[nodiscard]] GazeboCallParticipants participants() const;
};

} // namespace velmorix
