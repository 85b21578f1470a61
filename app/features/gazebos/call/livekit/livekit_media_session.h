#pragma once

#include "features/gazebos/call/livekit/livekit_local_tracks.h"
#include "features/gazebos/call/livekit/livekit_media_client.h"

#include <memory>
#include <vector>

typedef struct _GstElement GstElement;

namespace velmorix::media {

class MicrophoneTrack;

// GStreamer's part of one connection: the local captures and the playback.
// Every pipeline is taken to NULL and freed by `dispose`.
class MediaSession final {
public:
    MediaSession(const MediaClientOptions &options, QObject *owner);
    ~MediaSession();
    MediaSession(const MediaSession &) = delete;
    MediaSession &operator=(const MediaSession &) = delete;

    // Elements that are missing from this machine's GStreamer, if any.
    [[nodiscard]] static QStringList missingElements();

    void start(const ::livekit::JoinResponse &join, SignalClient *signal);
    void onSignal(const ::livekit::SignalResponse &response);
    // Stops the connection's media (the signalling is gone); captures remain.
    void stop();
    void dispose();

    std::shared_ptr<LiveKitLocalTrack> createMicrophone(const LiveKitAudioCaptureOptions &options);
    std::shared_ptr<LiveKitLocalTrack>
    createScreenShare(const LiveKitScreenShareCaptureOptions &options);
    QCoro::Task<void> publish(std::shared_ptr<LiveKitLocalTrack> track, QString cid);
    void unpublish(const std::shared_ptr<LiveKitLocalTrack> &track);
    void setMuted(const std::shared_ptr<LiveKitLocalTrack> &track, bool muted);
    [[nodiscard]] std::shared_ptr<GazeboVideoTrack> remoteVideo(const QString &sid) const;
    void switchInput(const QString &deviceId);
    void switchOutput(const QString &deviceId);

private:
    void startPlayback();
    [[nodiscard]] AudioInput inputFor(const std::optional<QString> &deviceId) const;

    MediaClientOptions m_options;
    QObject *m_owner;
    SignalClient *m_signal = nullptr;
    QString m_probeName;
    std::optional<QString> m_outputId;
    GstElement *m_playback = nullptr;
    std::vector<std::weak_ptr<MicrophoneTrack>> m_microphones;
};

} // namespace velmorix::media
