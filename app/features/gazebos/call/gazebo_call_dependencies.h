#pragma once

#include "core/audio/audio_device_manager.h"
#include "core/instant.h"
#include "features/gazebos/call/gazebo_call_foreground_service.h"
#include "features/gazebos/call/gazebo_media_room.h"
#include "features/gazebos/data/gazebo_api_records.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace velmorix {

// A ticket an accepted invitation staged for the next join of its gazebo.
struct GazeboInvitationAdmission {
    GazeboTicket ticket;
    std::function<QCoro::Task<GazeboTicket>()> refresh;
    bool used = false;
};

struct GazeboCallTimings {
    std::chrono::milliseconds ticketTimeout{15000};
    std::chrono::milliseconds connectTimeout{20000};
    std::chrono::milliseconds prewarmTimeout{5000};
    std::chrono::milliseconds callServiceTimeout{8000};
    std::chrono::milliseconds teardownTimeout{3000};
    std::chrono::milliseconds reconnectTimeout{30000};
    std::chrono::milliseconds controlTimeout{5000};
    std::chrono::milliseconds screenSharePendingTimeout{15000};
    std::chrono::milliseconds rejoinRetryDelay{350};
};

struct GazeboCallDependencies {
    std::function<QCoro::Task<GazeboTicket>(QString gazeboId)> fetchTicket;
    std::function<QCoro::Task<void>(QString gazeboId)> leaveSignal;
    std::function<void(const QString &gazeboId)> onLocalParticipantLeft;
    std::function<QCoro::Task<bool>()> requestMicrophonePermission;
    std::shared_ptr<GazeboMediaRoomFactory> roomFactory;
    // Optional: without one the device lists are the room's alone.
    QPointer<AudioDeviceManager> audioDeviceManager;
    // Optional: without one the call goes on without the platform's service.
    std::shared_ptr<GazeboCallForegroundService> foregroundService;
    // Optional: one line per step, handed over on a later turn of the loop.
    std::function<void(const QString &line)> diagnostic;
    Clock clock = systemClock();
    GazeboCallTimings timings;
};

} // namespace velmorix
