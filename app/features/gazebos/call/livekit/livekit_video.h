#pragma once

#include "features/gazebos/call/livekit/livekit_local_tracks.h"
#include "features/gazebos/call/livekit_client.h"

#include <QPointer>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>

#include <array>
#include <functional>
#include <iterator>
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

// One encoding of the screen share: its RTP stream id, the quality the
// server names it by, and how much smaller than the capture it is.
struct ShareLayer {
    const char *rid;
    int quality; // the signalling's video quality
    int scaleDown;
};

// The screen share: a screen (by geometry) or a window (by id) on X11, the
// desktop's screen cast over PipeWire (Wayland), or a test bin → VP8 up to
// 1920 × 1080 at 15 frames per second and 2.5 Mbit/s, with a local preview.
// It is sent in two layers, the capture's size and half of it, each its own
// RTP stream in one media section, told apart by their stream ids.
class ScreenShareTrack final : public LiveKitLocalTrack {
public:
    static constexpr int keepaliveMs = 1000;
    // Largest first; the qualities are the signalling's HIGH and LOW.
    static constexpr ShareLayer layers[] = {{"f", 2, 1}, {"h", 0, 2}};
    static constexpr int layerCount = int(std::size(layers));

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
    // A layer nobody watches is neither encoded nor sent; the preview goes on.
    void setLayerWatched(int layer, bool watched);
    [[nodiscard]] quint32 layerSsrc(int layer) const { return m_ssrcs[size_t(layer)]; }
    // The media section the layers are sent in, fixed by the track: the
    // packets carry it before the offer is made.
    [[nodiscard]] QString mid() const { return m_mid; }
    [[nodiscard]] int maxBitrate() const { return m_maxBitrate; }

private:
    ScreenShareTrack();

    std::unique_ptr<RtpForward> m_output;
    std::array<quint32, layerCount> m_ssrcs;
    QString m_mid;
    int m_maxBitrate = 0;
    std::shared_ptr<VideoFeed> m_preview;
    std::shared_ptr<ScreenCastStream> m_cast;
    GstElement *m_pipeline = nullptr;
    bool m_capturing = false;
};

} // namespace velmorix::media
