#pragma once

#include "core/async.h"
#include "features/gazebos/call/livekit/livekit_local_tracks.h"
#include "features/gazebos/call/livekit/livekit_media_client.h"

#include <QObject>

#include <map>
#include <memory>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace velmorix::media {

class ShownSizeReports;
class WebRtcPeer;
template<typename T> class OneShot;

// GStreamer's part of one connection: the publisher and subscriber peer
// connections, the captures, and remote audio mixed and passed through the
// echo probe to the output. Every pipeline is taken to NULL and freed by
// `dispose`.
class MediaSession final : public QObject {
public:
    MediaSession(const MediaClientOptions &options, QObject *parent);
    ~MediaSession() override;

    // Elements that are missing from this machine's GStreamer, if any.
    [[nodiscard]] static QStringList missingElements();

    // A join: new peer connections (a rejoin replaces the old ones).
    void start(const ::livekit::JoinResponse &join, SignalClient *signal);
    void onSignal(const ::livekit::SignalResponse &response);
    // The connection is gone: its peer connections end; captures remain.
    void stop();
    void dispose();

    std::shared_ptr<LiveKitLocalTrack> createMicrophone(const LiveKitAudioCaptureOptions &options);
    std::shared_ptr<LiveKitLocalTrack>
    createScreenShare(const LiveKitScreenShareCaptureOptions &options);
    // Adds the track to the publisher connection and negotiates.
    QCoro::Task<void> publish(std::shared_ptr<LiveKitLocalTrack> track, QString cid);
    void unpublish(const std::shared_ptr<LiveKitLocalTrack> &track);
    void setMuted(const std::shared_ptr<LiveKitLocalTrack> &track, bool muted);
    [[nodiscard]] std::shared_ptr<GazeboVideoTrack> remoteVideo(const QString &sid) const;
    void switchInput(const QString &deviceId);
    void switchOutput(const QString &deviceId);

    // The peer connection failed: the client rejoins.
    std::function<void()> onFailure;
    // A remote picture arrived (its publication can now be shown).
    std::function<void()> onRemoteVideo;

private:
    struct Sender {
        std::weak_ptr<LiveKitLocalTrack> track;
        GstElement *appsrc = nullptr;
        GstPad *pad = nullptr;
    };

    void startPlayback();
    // Builds and starts the playback pipeline into `sink`; false, with
    // nothing left, when the sink cannot start.
    bool launchPlayback(const QString &sink);
    void endPeers();
    [[nodiscard]] AudioInput inputFor(const std::optional<QString> &deviceId) const;
    void sendCandidate(const QString &candidateInit, bool publisher);
    void onRemoteStream(GstPad *pad, const QString &mid);
    QCoro::Task<void> answerOffer(QString sdp);
    QCoro::Task<void> negotiatePublisher();
    void removeSender(Sender &sender);

    MediaClientOptions m_options;
    std::unique_ptr<ShownSizeReports> m_shownSizes;
    SignalClient *m_signal = nullptr;
    QString m_probeName;
    std::optional<QString> m_outputId;
    GstElement *m_pipeline = nullptr;
    GstElement *m_mixer = nullptr;
    std::unique_ptr<WebRtcPeer> m_publisher;
    std::unique_ptr<WebRtcPeer> m_subscriber;
    std::vector<Sender> m_senders;
    std::vector<std::weak_ptr<MicrophoneTrack>> m_microphones;
    std::map<QString, QString> m_midTracks;
    std::map<QString, std::shared_ptr<GazeboVideoTrack>> m_remoteVideos;
    std::unique_ptr<OneShot<QString>> m_publisherAnswer;
    SharedResult<void> m_subscriberTurn;
    SharedResult<void> m_publisherTurn;
    int m_generation = 0;
    // No sound output could open: the sound is dropped.
    bool m_speakerless = false;
};

} // namespace velmorix::media
