#pragma once

#include "features/gazebos/call/gazebo_call_core.h"
#include "features/gazebos/call/gazebo_call_service_link.h"
#include "features/gazebos/call/latest_intent_executor.h"

#include <memory>
#include <optional>

namespace velmorix {

// The call's sound: the microphone, the audio route, playback the platform
// blocked, and the device lists and switches. Each control keeps only the
// person's latest wish in flight.
class GazeboCallAudio final {
public:
    GazeboCallAudio(GazeboCallCore &core, GazeboCallServiceLink &service);

    QCoro::Task<void> setMicrophoneEnabled(bool enabled);
    QCoro::Task<void> setMicrophonePreferenceEnabled(bool enabled);
    QCoro::Task<void> setAudioRoute(GazeboAudioRoute route);
    QCoro::Task<void> enableAudioPlayback();
    QCoro::Task<std::optional<GazeboAudioDevices>> audioDevices();
    QCoro::Task<bool> setAudioDevice(GazeboAudioDevice device, bool input);

    // A join takes its turn with the microphone before it connects, and
    // turns it on with that turn once connected.
    LatestIntentToken nextMicrophoneTurn() { return m_microphoneIntents.next(); }
    QCoro::Task<void> enableMicrophoneAfterJoin(LatestIntentToken token, std::uint64_t generation,
                                                std::shared_ptr<GazeboMediaRoom> room);
    // Drops the wishes in flight: the microphone's, or every control's.
    void resetMicrophone();
    void resetAll();

private:
    QCoro::Task<void> applyMicrophoneEnabled(bool enabled, std::uint64_t generation,
                                             LatestIntentToken token,
                                             std::shared_ptr<GazeboMediaRoom> room);

    GazeboCallCore &m_core;
    GazeboCallServiceLink &m_service;
    LatestIntentExecutor m_microphoneIntents;
    LatestIntentExecutor m_audioRouteIntents;
    LatestIntentExecutor m_audioDeviceIntents;
};

} // namespace velmorix
