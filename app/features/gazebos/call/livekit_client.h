#pragma once

#include "core/screen_share/screen_cast.h"
#include "features/gazebos/call/gazebo_media_room.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmorix {

// What the media room needs of the media server's client. One client object is
// one room connection; the real one is GStreamer WebRTC over the server's
// signalling, tests script their own.

enum class LiveKitTrackKind { audio, video };
enum class LiveKitTrackSource { unknown, camera, microphone, screenShare, screenShareAudio };

// A track this client captures and may publish.
class LiveKitLocalTrack {
public:
    virtual ~LiveKitLocalTrack() = default;
    [[nodiscard]] virtual LiveKitTrackKind kind() const = 0;
    [[nodiscard]] virtual LiveKitTrackSource source() const = 0;
    // The capture runs (stopping it keeps the publication).
    [[nodiscard]] virtual bool capturing() const = 0;
    virtual QCoro::Task<void> stop() = 0;
    // The media-source level of the sender's statistics (0–1), none without one.
    virtual QCoro::Task<std::optional<double>> audioLevel() = 0;
    // The picture, for video tracks.
    [[nodiscard]] virtual std::shared_ptr<GazeboVideoTrack> video() const = 0;
};

struct LiveKitTrackPublication {
    QString sid;
    LiveKitTrackKind kind = LiveKitTrackKind::audio;
    LiveKitTrackSource source = LiveKitTrackSource::unknown;
    bool muted = false;
    // Local publications: the published track.
    std::shared_ptr<LiveKitLocalTrack> localTrack;
    // Video publications with a picture (local, or remote and subscribed).
    std::shared_ptr<GazeboVideoTrack> videoTrack;
};

struct LiveKitParticipant {
    QString identity;
    QString name;
    bool speaking = false;
    std::vector<LiveKitTrackPublication> publications;
};

struct LiveKitMediaDevice {
    QString deviceId;
    QString label;
    QString kind; // "audioinput", "audiooutput" or another
};

struct LiveKitAudioCaptureOptions {
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    bool highPassFilter = false;
    std::optional<QString> deviceId;
};

struct LiveKitScreenShareCaptureOptions {
    int width = 1920;
    int height = 1080;
    int frameRate = 15;
    int maxBitrate = 2'500'000;
    int maxFrameRate = 15;
    std::optional<QString> sourceId;
    // The desktop's screen cast to capture instead (Wayland); the capture
    // holds it while it runs.
    std::shared_ptr<ScreenCastStream> screenCast;
};

enum class LiveKitRoomEventKind {
    reconnecting,
    reconnected,
    audioPlaybackStatusChanged,
    activeSpeakersChanged,
    participantConnected,
    participantDisconnected,
    trackMuted,
    trackUnmuted,
    localTrackPublished,
    localTrackUnpublished,
    trackSubscribed,
    trackUnsubscribed,
    disconnected,
};

struct LiveKitRoomEvent {
    LiveKitRoomEventKind kind = LiveKitRoomEventKind::activeSpeakersChanged;
    // `disconnected`: the reason's name in lower camel case ("roomDeleted").
    QString disconnectReason;
};

// The client's reason codes for a refused connection.
enum class LiveKitConnectionReason {
    notAllowed,
    serverUnreachable,
    internalError,
    cancelled,
    leaveRequest
};

// The client could not join: an HTTP status of the refusal where there was one.
class LiveKitConnectionException : public std::runtime_error {
public:
    LiveKitConnectionException(std::string message, LiveKitConnectionReason reason,
                               std::optional<int> status = {})
        : std::runtime_error(message)
        , m_reason(reason)
        , m_status(status) {}

    [[nodiscard]] LiveKitConnectionReason reason() const { return m_reason; }
    [[nodiscard]] std::optional<int> status() const { return m_status; }

private:
    LiveKitConnectionReason m_reason;
    std::optional<int> m_status;
};

class LiveKitClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<void> prepareConnection(QString url, QString token) = 0;
    // Completes once joined; fails with LiveKitConnectionException when refused.
    virtual QCoro::Task<void> connect(QString url, QString token) = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    // Ends every capture and connection for good.
    virtual QCoro::Task<void> dispose() = 0;

    [[nodiscard]] virtual std::optional<LiveKitParticipant> localParticipant() const = 0;
    // In the client's order.
    [[nodiscard]] virtual std::vector<LiveKitParticipant> remoteParticipants() const = 0;

    virtual QCoro::Task<std::shared_ptr<LiveKitLocalTrack>>
    createAudioTrack(LiveKitAudioCaptureOptions options) = 0;
    virtual QCoro::Task<std::shared_ptr<LiveKitLocalTrack>>
    createScreenShareTrack(LiveKitScreenShareCaptureOptions options) = 0;
    virtual QCoro::Task<void> publishTrack(std::shared_ptr<LiveKitLocalTrack> track) = 0;
    virtual QCoro::Task<void> unpublishTrack(QString sid) = 0;
    // Mutes the microphone publication.
    virtual QCoro::Task<void> disableMicrophone() = 0;
    // Unpublishes the screen share's video and audio publications.
    virtual QCoro::Task<void> disableScreenShare() = 0;

    virtual QCoro::Task<std::vector<LiveKitMediaDevice>> enumerateDevices() = 0;
    // The options later audio tracks are created with (the chosen input).
    [[nodiscard]] virtual LiveKitAudioCaptureOptions defaultAudioCaptureOptions() const = 0;
    [[nodiscard]] virtual std::optional<QString> defaultAudioOutputDeviceId() const = 0;
    // The devices last switched to, process-wide.
    [[nodiscard]] virtual std::optional<QString> lastSelectedInputId() const = 0;
    [[nodiscard]] virtual std::optional<QString> lastSelectedOutputId() const = 0;
    // Switches the running capture or playback and keeps the device for later.
    virtual QCoro::Task<void> switchActiveDevice(QString kind, QString deviceId) = 0;

    [[nodiscard]] virtual bool canPlaybackAudio() const = 0;
    virtual QCoro::Task<void> startAudio() = 0;

Q_SIGNALS:
    void roomEvent(const velmorix::LiveKitRoomEvent &event);
};

} // namespace velmorix
