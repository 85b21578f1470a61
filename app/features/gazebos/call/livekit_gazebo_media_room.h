#pragma once

#include "core/instant.h"
#include "features/gazebos/call/gazebo_media_room.h"
#include "features/gazebos/call/gazebo_voice_activity_detector.h"
#include "features/gazebos/call/livekit_client.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

// One call's room on the media server, over one client connection. Every
// asynchronous step is guarded by generation counters: the newest microphone
// or screen-share request wins, and no capture keeps running after the user
// turned it off or the room was retired.
class LiveKitGazeboMediaRoom final : public GazeboMediaRoom,
                                     public GazeboScreenShareMediaRoom,
                                     public GazeboScreenShareAdmissionMediaRoom,
                                     public GazeboAudioPlaybackMediaRoom {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds samplingInterval{75};

    // `screenCast`: where the desktop's chooser gives the screen share
    // (Wayland); none captures through X11.
    LiveKitGazeboMediaRoom(std::unique_ptr<LiveKitClient> client, Clock clock = systemClock(),
                           std::shared_ptr<ScreenCastSource> screenCast = nullptr);
    ~LiveKitGazeboMediaRoom() override;

    QCoro::Task<void> prepareConnection(QString url, QString token) override;
    QCoro::Task<void> connect(QString url, QString token) override;
    [[nodiscard]] GazeboCallParticipants participants() const override;
    [[nodiscard]] GazeboAudioRoute audioRoute() const override;
    QCoro::Task<void> setAudioRoute(GazeboAudioRoute route) override;
    QCoro::Task<void> setMicrophoneEnabled(bool enabled) override;
    QCoro::Task<void> setScreenShareEnabled(bool enabled,
                                            std::optional<QString> sourceId = {}) override;
    QCoro::Task<GazeboAudioDevices> audioDevices() override;
    QCoro::Task<void> setAudioInputDevice(GazeboAudioDevice device) override;
    QCoro::Task<void> setAudioOutputDevice(GazeboAudioDevice device) override;
    QCoro::Task<void> stopAndUnpublish() override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;

    [[nodiscard]] bool localScreenSharing() const override;
    [[nodiscard]] std::optional<GazeboScreenShare> screenShare() const override;
    QCoro::Task<bool> requestScreenShareAdmission() override;
    [[nodiscard]] bool canPlaybackAudio() const override;
    QCoro::Task<void> startAudioPlayback() override;

    // Whether a refused connection was the server turning down an expired token.
    [[nodiscard]] static bool isExpiredTicketAdmission(std::optional<int> statusCode,
                                                       LiveKitConnectionReason reason,
                                                       const QString &message);

    using StopOperation = std::function<QCoro::Task<void>()>;
    // Runs every stop at once; when all have ended, raises the first failure.
    static QCoro::Task<void> stopLocalCaptureOperations(std::vector<StopOperation> operations);

private:
    using TrackPointer = std::shared_ptr<LiveKitLocalTrack>;
    using CurrentTest = std::function<bool()>;

    // A coroutine's hold on the room across its waits. It lets go at the
    // first line of the destructor: a QPointer would clear only after the
    // members are gone, and the client, destroyed last, wakes whatever still
    // waits on it (a room let go without its dispose).
    class Guard {
    public:
        explicit Guard(LiveKitGazeboMediaRoom *room)
            : m_room(room)
            , m_alive(room->m_alive) {}
        explicit operator bool() const { return *m_alive; }
        LiveKitGazeboMediaRoom *operator->() const { return m_room; }

    private:
        LiveKitGazeboMediaRoom *m_room;
        std::shared_ptr<const bool> m_alive;
    };

    void emitEvent(GazeboMediaEvent event);
    void emitChanged();
    void onClientEvent(const LiveKitRoomEvent &event);

    QCoro::Task<void> publishOwnedCapture(QCoro::Task<TrackPointer> creating, CurrentTest current);
    QCoro::Task<void> stopPendingCaptures(std::optional<LiveKitTrackKind> kind);
    QCoro::Task<void> stopLocalAudioCapture();
    QCoro::Task<void> stopLocalScreenCapture();
    void disableInBackground(bool microphone);
    QCoro::Task<void> retire();

    void startLocalSpeakingDetection();
    void stopLocalSpeakingDetection(std::optional<bool> speaking);
    QCoro::Task<void> sampleLevel();

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<LiveKitClient> m_client;
    Clock m_clock;
    std::vector<TrackPointer> m_pendingCaptures;
    std::shared_ptr<ScreenCastSource> m_screenCast;
    // What the last admission brought from the desktop's chooser, for the
    // enable that follows it.
    std::shared_ptr<ScreenCastStream> m_grantedCast;
    std::exception_ptr m_castFailure;
    int m_microphoneGeneration = 0;
    bool m_microphoneWanted = false;
    int m_screenShareGeneration = 0;
    bool m_screenShareWanted = false;
    QMetaObject::Connection m_listener;
    std::unique_ptr<QTimer> m_speakingTimer;
    GazeboVoiceActivityDetector m_detector;
    std::optional<bool> m_localSpeaking;
    bool m_sampling = false;
    bool m_disposed = false;
    bool m_retired = false;
    bool m_listening = false;
    bool m_connectCalled = false;
    bool m_streamClosed = false;
};

// Makes rooms over fresh clients of `makeClient`.
class LiveKitGazeboMediaRoomFactory final : public GazeboMediaRoomFactory {
public:
    using ClientMaker = std::function<std::unique_ptr<LiveKitClient>()>;
    explicit LiveKitGazeboMediaRoomFactory(ClientMaker makeClient, Clock clock = systemClock());
    std::shared_ptr<GazeboMediaRoom> create() override;

private:
    ClientMaker m_makeClient;
    Clock m_clock;
};

} // namespace velmorix
