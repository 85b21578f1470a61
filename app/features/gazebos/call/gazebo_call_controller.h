#pragma once

#include "features/gazebos/call/gazebo_call_audio.h"
#include "features/gazebos/call/gazebo_call_core.h"
#include "features/gazebos/call/gazebo_call_dependencies.h"
#include "features/gazebos/call/gazebo_call_join.h"
#include "features/gazebos/call/gazebo_call_screen_share.h"
#include "features/gazebos/call/gazebo_call_service_link.h"
#include "features/gazebos/call/gazebo_call_state.h"
#include "features/gazebos/call/gazebo_room_teardown.h"
#include "features/gazebos/data/gazebo_recording_controller.h"

#include <QTimer>

#include <optional>
#include <vector>

namespace velmorix {

// The one call of the application: join, stay in and leave a gazebo call.
// The state is one value; `changed()` follows every change except the
// microphone level, which has `audioLevelChanged()`. The work is its parts':
// joining, the sound, the screen share, the platform's call service and the
// rooms' teardown; this object leaves, follows the room's events and keeps
// the selection of the shown gazebo.
class GazeboCallController final : public GazeboCallStatus {
    Q_OBJECT
public:
    static constexpr Micros ticketFreshnessMargin = GazeboCallJoin::ticketFreshnessMargin;
    static constexpr Micros recentRejoinWindow = GazeboCallJoin::recentRejoinWindow;

    explicit GazeboCallController(GazeboCallDependencies dependencies, QObject *parent = nullptr);
    ~GazeboCallController() override;

    [[nodiscard]] const GazeboCallState &state() const { return m_core.state; }
    GazeboCallPhase phase() const override { return m_core.state.phase; }
    std::optional<QString> joinedGazeboId() const override { return m_core.joinedGazeboId(); }
    [[nodiscard]] GazeboCallParticipants participants() const {
        return m_core.state.participants();
    }
    [[nodiscard]] double audioLevel() const { return m_audioLevel; }
    [[nodiscard]] GazeboMediaRoom *room() const { return m_core.room.get(); }
    [[nodiscard]] std::optional<QString> sessionNonce() const { return m_service.sessionNonce(); }
    [[nodiscard]] std::optional<std::int64_t> callGeneration() const {
        return m_service.callGeneration();
    }
    [[nodiscard]] std::optional<Micros> connectedDuration() const;
    [[nodiscard]] bool screenSharing() const { return m_screenShare.sharing(); }
    [[nodiscard]] std::optional<GazeboScreenShare> screenShare() const {
        return m_screenShare.share();
    }
    [[nodiscard]] bool screenShareBusy() const { return m_screenShare.busy(); }

    // None of these fail: the outcome is the state.
    QCoro::Task<void> join(Gazebo gazebo, bool microphoneEnabled);
    QCoro::Task<void> leave(GazeboLeaveReason reason = GazeboLeaveReason::explicitLeave);
    QCoro::Task<void> forceLeaveForGazebo(QString gazeboId, GazeboLeaveReason reason);
    void stageInvitationTicket(GazeboInvitationAdmission admission);
    void clearInvitationAdmissions();
    void updatePresenceParticipants(const QString &gazeboId, GazeboCallParticipants participants);
    // The store's newer record of a gazebo the call shows or is in (an edit
    // changes what the call screen offers, such as screen sharing).
    void refreshGazebo(const Gazebo &gazebo);
    void dispose();

    QCoro::Task<void> setMicrophoneEnabled(bool enabled);
    QCoro::Task<void> setMicrophonePreferenceEnabled(bool enabled);
    QCoro::Task<void> setAudioRoute(GazeboAudioRoute route);
    QCoro::Task<void> enableAudioPlayback();
    QCoro::Task<bool> setScreenShareEnabled(bool enabled, std::optional<QString> sourceId = {});
    // The merged device lists of the call, or none outside a call.
    QCoro::Task<std::optional<GazeboAudioDevices>> audioDevices();
    QCoro::Task<bool> setAudioInputDevice(GazeboAudioDevice device);
    QCoro::Task<bool> setAudioOutputDevice(GazeboAudioDevice device);
    [[nodiscard]] AudioDeviceManager *audioDeviceManager() const {
        return m_core.deps.audioDeviceManager;
    }

    QCoro::Task<void> select(Gazebo gazebo, GazeboCallParticipants participants);
    QCoro::Task<void> switchTo(Gazebo gazebo, GazeboCallParticipants optimisticParticipants = {});
    void clearSelection();
    QCoro::Task<void> joinSelected();
    QCoro::Task<void> leaveKeepingSelection();
    QCoro::Task<void> retry();

    // Devices as lists show them (see gazebo_audio_device_lists.h).
    [[nodiscard]] static std::vector<GazeboAudioDevice>
    uniqueAudioDevices(const std::vector<GazeboAudioDevice> &devices,
                       const std::optional<QString> &selectedId);
    [[nodiscard]] static std::optional<QString>
    resolveSelectedAudioDeviceId(const std::vector<GazeboAudioDevice> &all,
                                 const std::vector<GazeboAudioDevice> &unique,
                                 const std::optional<QString> &selectedId);

Q_SIGNALS:
    void audioLevelChanged();

private:
    QCoro::Task<void> startLeave(GazeboLeaveReason reason, bool clearSelection);
    QCoro::Task<void> runLeave(GazeboLeaveReason reason);
    QCoro::Task<void> onForegroundAction(QString gazeboId, QString nonce, std::int64_t generation,
                                         GazeboForegroundCallAction action,
                                         std::optional<bool> microphoneEnabled);
    void onEvent(const GazeboMediaEvent &event);
    void startReconnectWatchdog(std::uint64_t generation);
    void cancelReconnectWatchdog();

    GazeboCallCore m_core;
    GazeboCallServiceLink m_service;
    GazeboRoomTeardown m_teardown;
    GazeboCallAudio m_audio;
    GazeboCallScreenShare m_screenShare;
    GazeboCallJoin m_join;
    double m_audioLevel = 0.0;
    std::optional<SharedResult<void>> m_leaveInFlight;
    std::optional<Instant> m_reconnectStartedAt;
    QTimer m_reconnectWatchdog;
};

} // namespace velmorix
