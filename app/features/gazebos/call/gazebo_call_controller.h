#pragma once

#include "core/audio/audio_device_manager.h"
#include "core/instant.h"
#include "core/net/operation_fence.h"
#include "features/gazebos/call/gazebo_call_foreground_service.h"
#include "features/gazebos/call/gazebo_call_state.h"
#include "features/gazebos/call/latest_intent_executor.h"
#include "features/gazebos/data/gazebo_api_records.h"
#include "features/gazebos/data/gazebo_recording_controller.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>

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

// The one call of the application: join, stay in and leave a gazebo call.
// The state is one value; `changed()` follows every change except the
// microphone level, which has `audioLevelChanged()`.
class GazeboCallController final : public GazeboCallStatus {
    Q_OBJECT
public:
    static constexpr Micros ticketFreshnessMargin = std::chrono::seconds(5);
    static constexpr Micros recentRejoinWindow = std::chrono::seconds(10);

    explicit GazeboCallController(GazeboCallDependencies dependencies, QObject *parent = nullptr);
    ~GazeboCallController() override;

    [[nodiscard]] const GazeboCallState &state() const { return m_state; }
    GazeboCallPhase phase() const override { return m_state.phase; }
    std::optional<QString> joinedGazeboId() const override;
    [[nodiscard]] GazeboCallParticipants participants() const { return m_state.participants(); }
    [[nodiscard]] double audioLevel() const { return m_audioLevel; }
    [[nodiscard]] GazeboMediaRoom *room() const { return m_room.get(); }
    [[nodiscard]] std::optional<QString> sessionNonce() const { return m_sessionNonce; }
    [[nodiscard]] std::optional<std::int64_t> callGeneration() const { return m_callGeneration; }
    [[nodiscard]] std::optional<Micros> connectedDuration() const;
    [[nodiscard]] bool screenSharing() const;
    [[nodiscard]] std::optional<GazeboScreenShare> screenShare() const;
    [[nodiscard]] bool screenShareBusy() const;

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
        return m_deps.audioDeviceManager;
    }

    QCoro::Task<void> select(Gazebo gazebo, GazeboCallParticipants participants);
    QCoro::Task<void> switchTo(Gazebo gazebo, GazeboCallParticipants optimisticParticipants = {});
    void clearSelection();
    QCoro::Task<void> joinSelected();
    QCoro::Task<void> leaveKeepingSelection();
    QCoro::Task<void> retry();

    // Devices as lists show them: one entry per physical device, in order of
    // first appearance, a real device preferred over a default alias.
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
    struct AttemptOutcome;
    friend class GazeboCallControllerControls;

    QCoro::Task<void> runJoin(Gazebo gazebo, bool microphoneEnabled, std::uint64_t generation);
    QCoro::Task<void> connectFreshTicket(Gazebo gazebo, bool microphoneEnabled,
                                         std::uint64_t generation, bool isRetry,
                                         std::optional<bool> permissionGranted);
    QCoro::Task<GazeboTicket> ticketForJoin(QString gazeboId);
    QCoro::Task<void> prepareConnection(std::shared_ptr<GazeboMediaRoom> room, GazeboTicket ticket,
                                        std::uint64_t generation);
    QCoro::Task<void> startLeave(GazeboLeaveReason reason, bool clearSelection);
    QCoro::Task<void> runLeave(GazeboLeaveReason reason);
    // Forgets the room when it is still ours; its teardown runs once.
    QCoro::Task<void> tearDownSpecificRoom(std::shared_ptr<GazeboMediaRoom> room);
    QCoro::Task<void> disposeRoom(std::shared_ptr<GazeboMediaRoom> room);
    QCoro::Task<void> stopPreparedCall(QString gazeboId, QString nonce, std::int64_t generation);
    QCoro::Task<void> clearPreparedCallIdentity(QString nonce, std::int64_t generation);
    QCoro::Task<void> startForegroundService(Gazebo gazebo, std::uint64_t generation);
    void updateForegroundService();
    QCoro::Task<void> applyMicrophoneEnabled(bool enabled, std::uint64_t generation,
                                             LatestIntentToken token,
                                             std::shared_ptr<GazeboMediaRoom> room);
    QCoro::Task<void> onForegroundAction(QString gazeboId, QString nonce, std::int64_t generation,
                                         GazeboForegroundCallAction action,
                                         std::optional<bool> microphoneEnabled);
    QCoro::Task<bool> setAudioDevice(GazeboAudioDevice device, bool input);
    QCoro::Task<bool> runScreenShare(bool enabled, std::optional<QString> sourceId);
    void finishScreenShareAttempt(std::optional<QString> error);
    void armScreenSharePendingTimeout();
    void reconcileScreenShare();

    void onEvent(const GazeboMediaEvent &event);
    void startReconnectWatchdog(std::uint64_t generation);
    void cancelReconnectWatchdog();
    void cancelScreenSharePendingTimer();

    [[nodiscard]] bool isCurrentJoin(std::uint64_t generation) const;
    [[nodiscard]] bool isCurrentRoom(const GazeboMediaRoom *room, std::uint64_t generation) const;
    [[nodiscard]] bool ticketExpiresTooSoon(const GazeboTicket &ticket) const;
    [[nodiscard]] bool shouldRetryRecentRejoin(const std::exception_ptr &failure,
                                               std::uint64_t generation) const;
    [[nodiscard]] static QString joinFailureMessage(const std::exception_ptr &failure);
    [[nodiscard]] static QString failureKind(const std::exception_ptr &failure);
    [[nodiscard]] static QString failureType(const std::exception_ptr &failure);
    [[nodiscard]] qint64 elapsedMs(std::optional<Instant> start) const;
    [[nodiscard]] GazeboScreenShareMediaRoom *screenShareRoom() const;

    void setPhase(GazeboCallPhase phase);
    void notify();
    void report(QString line, std::optional<std::uint64_t> generation = {});

    GazeboCallDependencies m_deps;
    GazeboCallState m_state;
    double m_audioLevel = 0.0;
    std::shared_ptr<GazeboMediaRoom> m_room;
    QMetaObject::Connection m_roomEvents;
    OperationFence m_joinFence;
    std::optional<SharedResult<void>> m_joinInFlight;
    std::optional<SharedResult<void>> m_leaveInFlight;
    std::optional<QString> m_sessionNonce;
    std::optional<std::int64_t> m_callGeneration;
    QHash<QString, std::shared_ptr<GazeboInvitationAdmission>> m_admissions;
    std::optional<Instant> m_joinStartedAt;
    std::optional<Instant> m_reconnectStartedAt;
    std::optional<Instant> m_lastExplicitLeaveAt;
    QTimer m_reconnectWatchdog;
    QTimer m_screenSharePendingTimer;
    LatestIntentExecutor m_microphoneIntents;
    LatestIntentExecutor m_audioRouteIntents;
    LatestIntentExecutor m_audioDeviceIntents;
    int m_screenShareAttempt = 0;
    std::optional<SharedResult<bool>> m_screenShareEnableInFlight;
    // Rooms whose teardown began; weak, so the marker never keeps one alive.
    std::vector<std::weak_ptr<GazeboMediaRoom>> m_tornDownRooms;
    bool m_disposed = false;
};

} // namespace velmorix
