#pragma once

#include "features/gazebos/call/livekit/livekit_rtp_forward.h"
#include "features/gazebos/call/livekit_client.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

typedef struct _GstElement GstElement;

namespace velmorix::media {

// A fresh RTP source id for a track. Each published track announces its own
// in the offer, so that the receiving side can tell the bundled streams of
// one connection apart by more than their order.
[[nodiscard]] quint32 randomSsrc();

// Where a capture reads from: a named Pulse source (PipeWire serves the same
// names), the default one, or a GStreamer bin that tests describe.
struct AudioInput {
    std::optional<QString> pulseDevice;
    QString testBin;
};

// The microphone: capture → echo cancellation, noise suppression and gain
// control → level → Opus with DTX. Its own pipeline, so that stopping the
// capture releases the device while the publication stays.
class MicrophoneTrack final : public LiveKitLocalTrack {
public:
    // Fails with a clear error when the pipeline cannot start.
    static std::shared_ptr<MicrophoneTrack> open(const AudioInput &input, const QString &echoProbe);
    ~MicrophoneTrack() override;

    LiveKitTrackKind kind() const override { return LiveKitTrackKind::audio; }
    LiveKitTrackSource source() const override { return LiveKitTrackSource::microphone; }
    bool capturing() const override { return m_capturing; }
    QCoro::Task<void> stop() override;
    QCoro::Task<std::optional<double>> audioLevel() override;
    std::shared_ptr<GazeboVideoTrack> video() const override { return nullptr; }

    void setMuted(bool muted);
    // Reopens the capture on another input; the encoded stream goes on.
    void switchInput(const AudioInput &input);
    // Where the Opus RTP packets go (an appsrc of the session), or nowhere.
    void setOutput(GstElement *appsrc);
    [[nodiscard]] quint32 ssrc() const { return m_ssrc; }

private:
    MicrophoneTrack();
    void drainLevels();

    std::unique_ptr<RtpForward> m_output;
    quint32 m_ssrc = randomSsrc();
    GstElement *m_pipeline = nullptr;
    bool m_capturing = false;
    std::optional<double> m_level;
};

} // namespace velmorix::media
