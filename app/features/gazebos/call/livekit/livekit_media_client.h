#pragma once

#include "core/audio/audio_device_backend.h"
#include "features/gazebos/call/livekit/livekit_signal_client.h"
#include "features/gazebos/call/livekit_client.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix::media {

class MediaSession;

struct MediaClientOptions {
    SignalTimings signal;
    // Delays before each rejoin attempt after the connection was lost.
    std::vector<std::chrono::milliseconds> rejoinDelays{
        std::chrono::milliseconds(300), std::chrono::seconds(1), std::chrono::seconds(2),
        std::chrono::seconds(4)};
    // ICE gathers on 127.0.0.1 only (the loopback media server).
    bool loopbackIceOnly = false;
    // The devices the room last switched to, shared with the device backend.
    std::shared_ptr<AudioDeviceSelection> selection;
    // Inputs that are GStreamer bins instead of Pulse sources (tests: tones),
    // listed as audio inputs by id; the first serves when none is chosen.
    std::vector<std::pair<QString, QString>> testInputs;
    // Replaces the speakers by a GStreamer bin (tests). Empty: Pulse.
    QString speakerBin;
    // Replaces the screen capture by a GStreamer bin (tests). Empty: X11.
    QString screenBin;
};

// The media server's client: signalling over a WebSocket, the participants
// and their publications, the media session (GStreamer WebRTC), and a full
// rejoin with republishing when the connection is lost.
class MediaClient final : public LiveKitClient {
    Q_OBJECT
public:
    explicit MediaClient(MediaClientOptions options = {}, QObject *parent = nullptr);
    ~MediaClient() override;

    QCoro::Task<void> prepareConnection(QString url, QString token) override;
    QCoro::Task<void> connect(QString url, QString token) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;

    std::optional<LiveKitParticipant> localParticipant() const override;
    std::vector<LiveKitParticipant> remoteParticipants() const override;

    QCoro::Task<std::shared_ptr<LiveKitLocalTrack>>
    createAudioTrack(LiveKitAudioCaptureOptions options) override;
    QCoro::Task<std::shared_ptr<LiveKitLocalTrack>>
    createScreenShareTrack(LiveKitScreenShareCaptureOptions options) override;
    QCoro::Task<void> publishTrack(std::shared_ptr<LiveKitLocalTrack> track) override;
    QCoro::Task<void> unpublishTrack(QString sid) override;
    QCoro::Task<void> disableMicrophone() override;
    QCoro::Task<void> disableScreenShare() override;

    QCoro::Task<std::vector<LiveKitMediaDevice>> enumerateDevices() override;
    LiveKitAudioCaptureOptions defaultAudioCaptureOptions() const override;
    std::optional<QString> defaultAudioOutputDeviceId() const override;
    std::optional<QString> lastSelectedInputId() const override;
    std::optional<QString> lastSelectedOutputId() const override;
    QCoro::Task<void> switchActiveDevice(QString kind, QString deviceId) override;

    bool canPlaybackAudio() const override;
    QCoro::Task<void> startAudio() override;

    // The disconnect reason's name as events carry it ("roomDeleted").
    [[nodiscard]] static QString reasonName(::livekit::DisconnectReason reason);

private:
    struct Roster;
    struct Published {
        QString sid;
        QString cid;
        std::shared_ptr<LiveKitLocalTrack> track;
        bool muted = false;
    };

    void adoptJoin(const ::livekit::JoinResponse &join);
    void attachSignal(SignalClient *signal);
    void onMessage(const ::livekit::SignalResponse &response);
    void onParticipants(const ::livekit::ParticipantUpdate &update);
    void onSpeakers(const ::livekit::SpeakersChanged &changed);
    void onLeave(const ::livekit::LeaveRequest &leave);
    void onLost();
    QCoro::Task<void> rejoin();
    void finish(const QString &reason);
    void emitEvent(LiveKitRoomEventKind kind, QString reason = {});
    QCoro::Task<void> announce(Published published);
    void setPublicationMuted(const QString &sid, bool muted);
    void onQualities(const ::livekit::SubscribedQualityUpdate &update);
    void applyWatched(const Published &published);

    MediaClientOptions m_options;
    std::unique_ptr<SignalClient> m_signal;
    std::unique_ptr<MediaSession> m_session;
    QUrl m_url;
    QString m_token;
    std::unique_ptr<Roster> m_roster;
    std::vector<Published> m_published;
    // Per published video: whether the server last said anyone watches it.
    // Per publication, the qualities the server last said are received.
    std::map<QString, std::vector<int>> m_watched;
    int m_nextCid = 0;
    LiveKitAudioCaptureOptions m_captureDefaults;
    std::optional<QString> m_outputId;
    bool m_connected = false;
    bool m_reconnecting = false;
    bool m_disposed = false;
};

} // namespace velmorix::media
