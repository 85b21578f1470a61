#pragma once

#include "features/gazebos/call/livekit/livekit_local_tracks.h"
#include "features/gazebos/call/livekit_client.h"

#include <QPointer>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;

namespace velmorix::media {

// A picture stream for the call screens: frames from a GStreamer appsink,
// handed to every attached QVideoSink on the application's thread.
class VideoFeed final : public GazeboVideoTrack, public std::enable_shared_from_this<VideoFeed> {
public:
    void attach(QVideoSink *sink) override;
    void detach(QVideoSink *sink) override;
    bool mirrored() const override { return false; }
    void setShownSize(QVideoSink *sink, QSize size) override;

    // Takes the frames of `appsink` (BGRx); safe from any thread.
    void feedFrom(GstElement *appsink);
    // The largest size its sinks are shown at; empty when none is shown.
    [[nodiscard]] QSize shownSize() const;
    // Told when the shown size changes, once some view has reported one: a
    // track nobody ever sized keeps the server's default.
    std::function<void(QSize)> onShownSize;

private:
    struct Shown {
        QPointer<QVideoSink> sink;
        QSize size;
    };

    void deliver(const QVideoFrame &frame);
    void reportShown();

    std::vector<Shown> m_sinks;
    std::optional<QSize> m_reported;
};

// The screen share: a screen (by geometry) or a window (by id) on X11, the
// desktop's screen cast over PipeWire (Wayland), or a test bin → VP8 up to
// 1920 × 1080 at 15 frames per second and 2.5 Mbit/s, with a local preview.
class ScreenShareTrack final : public LiveKitLocalTrack {
public:
    static constexpr int keepaliveMs = 1000;

    static std::shared_ptr<ScreenShareTrack> open(const LiveKitScreenShareCaptureOptions &options,
                                                  const QString &testBin);
    ~ScreenShareTrack() override;

    LiveKitTrackKind kind() const override { return LiveKitTrackKind::video; }
    LiveKitTrackSource source() const override { return LiveKitTrackSource::screenShare; }
    bool capturing() const override { return m_capturing; }
    QCoro::Task<void> stop() override;
    QCoro::Task<std::optional<double>> audioLevel() override { co_return std::nullopt; }
    std::shared_ptr<GazeboVideoTrack> video() const override { return m_preview; }

    // Where the VP8 RTP packets go (an appsrc of the session), or nowhere.
    void setOutput(GstElement *appsrc);
    // While nobody watches, nothing is encoded or sent; the preview goes on.
    void setWatched(bool watched);
    [[nodiscard]] quint32 ssrc() const { return m_ssrc; }

private:
    struct Output;
    ScreenShareTrack();

    std::unique_ptr<Output> m_output;
    quint32 m_ssrc = randomSsrc();
    std::shared_ptr<VideoFeed> m_preview;
    std::shared_ptr<ScreenCastStream> m_cast;
    GstElement *m_pipeline = nullptr;
    bool m_capturing = false;
};

} // namespace velmorix::media
