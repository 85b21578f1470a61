#include "features/gazebos/call/livekit/livekit_video.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmorix::media {

void VideoFeed::attach(QVideoSink *sink) {
    if (sink && std::none_of(m_sinks.begin(), m_sinks.end(),
                             [sink](const Shown &shown) { return shown.sink == sink; }))
        m_sinks.push_back({sink, {}});
}

void VideoFeed::detach(QVideoSink *sink) {
    std::erase_if(m_sinks,
                  [sink](const Shown &shown) { return !shown.sink || shown.sink == sink; });
    reportShown();
}

void VideoFeed::setShownSize(QVideoSink *sink, QSize size) {
    for (auto &shown : m_sinks)
        if (shown.sink == sink) {
            shown.size = size.isEmpty() ? QSize() : size;
            if (!m_reported)
                m_reported = QSize();
            reportShown();
            return;
        }
}

QSize VideoFeed::shownSize() const {
    QSize largest(0, 0);
    for (const auto &shown : m_sinks)
        if (shown.sink && shown.size.isValid())
            largest = largest.expandedTo(shown.size);
    return largest;
}

void VideoFeed::reportShown() {
    if (!m_reported)
        return;
    const QSize size = shownSize();
    if (size == *m_reported)
        return;
    m_reported = size;
    if (onShownSize)
        onShownSize(size);
}

void VideoFeed::deliver(const QVideoFrame &frame) {
    for (const auto &shown : m_sinks)
        if (shown.sink)
            shown.sink->setVideoFrame(frame);
}

namespace {
QVideoFrame frameOf(GstSample *sample) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return {};
    const QSize size(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRX8888));
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!frame.map(QVideoFrame::WriteOnly) || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    const int rowBytes = std::min(stride, frame.bytesPerLine(0));
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), map.data + y * stride,
                    size_t(rowBytes));
    gst_buffer_unmap(buffer, &map);
    frame.unmap();
    return frame;
}
} // namespace

void VideoFeed::feedFrom(GstElement *appsink) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        const QVideoFrame frame = frameOf(sample);
        gst_sample_unref(sample);
        const auto weak = *static_cast<std::weak_ptr<VideoFeed> *>(data);
        if (frame.isValid())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, frame] {
                    if (const auto feed = weak.lock())
                        feed->deliver(frame);
                },
                Qt::QueuedConnection);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(
        GST_APP_SINK(appsink), &callbacks, new std::weak_ptr<VideoFeed>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<VideoFeed> *>(data); });
}

struct ScreenShareTrack::Output {
    std::mutex mutex;
    GstElement *appsrc = nullptr;
};

ScreenShareTrack::ScreenShareTrack()
    : m_output(std::make_unique<Output>())
    , m_preview(std::make_shared<VideoFeed>()) {
}

namespace {
// "window:<id>" or "screen:<x>,<y>,<width>,<height>"; anything else: the
// whole display.
QString x11Source(const std::optional<QString> &sourceId) {
    QString source = QStringLiteral("ximagesrc use-damage=false show-pointer=true");
    if (!sourceId)
        return source;
    if (sourceId->startsWith(QLatin1String("window:"))) {
        bool ok = false;
        const qulonglong xid = sourceId->mid(7).toULongLong(&ok, 0);
        if (ok)
            source += QStringLiteral(" xid=%1").arg(xid);
    } else if (sourceId->startsWith(QLatin1String("screen:"))) {
        const QStringList parts = sourceId->mid(7).split(u',');
        if (parts.size() == 4) {
            bool ok[4] = {};
            const int x = parts[0].toInt(&ok[0]), y = parts[1].toInt(&ok[1]);
            const int w = parts[2].toInt(&ok[2]), h = parts[3].toInt(&ok[3]);
            if (ok[0] && ok[1] && ok[2] && ok[3] && w > 0 && h > 0 && x >= 0 && y >= 0)
                source += QStringLiteral(" startx=%1 starty=%2 endx=%3 endy=%4")
                              .arg(x)
                              .arg(y)
                              .arg(x + w - 1)
                              .arg(y + h - 1);
        }
    }
    return source;
}

// The portal's PipeWire connection and node; both are numbers by type, so
// nothing from outside reaches the description as text. Screen casts send
// frames only on change: the last one is repeated to keep the rate.
QString pipeWireSource(const ScreenCastStream &cast) {
    return QStringLiteral("pipewiresrc fd=%1 path=%2 do-timestamp=true keepalive-time=%3")
        .arg(cast.pipeWireFd())
        .arg(cast.nodeId())
        .arg(ScreenShareTrack::keepaliveMs);
}
} // namespace

std::shared_ptr<ScreenShareTrack>
ScreenShareTrack::open(const LiveKitScreenShareCaptureOptions &options, const QString &testBin) {
    std::shared_ptr<ScreenShareTrack> track(new ScreenShareTrack());
    // Held until the pipeline is down: its connection must outlive it.
    track->m_cast = options.screenCast;
    const QString source = !testBin.isEmpty() ? testBin
                           : track->m_cast    ? pipeWireSource(*track->m_cast)
                                              : x11Source(options.sourceId);
    const QString description =
        QStringLiteral("%1 ! videoconvert ! videoscale ! videorate ! "
                       "video/x-raw,format=I420,framerate=%2/1,width=[16,1920],"
                       "height=[16,1080],pixel-aspect-ratio=1/1 ! tee name=split "
                       "split. ! queue leaky=downstream max-size-buffers=2 ! "
                       "valve name=unwatched drop=false ! "
                       "vp8enc name=encoder deadline=1 cpu-used=8 end-usage=cbr target-bitrate=%3 "
                       "keyframe-max-dist=30 ! rtpvp8pay pt=96 ssrc=%4 ! "
                       "appsink name=out sync=false async=false max-buffers=50 drop=true "
                       "split. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! "
                       "video/x-raw,format=BGRx ! "
                       "appsink name=preview sync=false async=false max-buffers=1 drop=true")
            .arg(source)
            .arg(options.maxFrameRate)
            .arg(options.maxBitrate)
            .arg(track->m_ssrc);
    GError *error = nullptr;
    track->m_pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (error) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("the screen capture cannot be built: " + message);
    }
    GstElement *out = gst_bin_get_by_name(GST_BIN(track->m_pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        auto *output = static_cast<Output *>(data);
        {
            const std::lock_guard lock(output->mutex);
            if (output->appsrc)
                gst_app_src_push_buffer(GST_APP_SRC(output->appsrc),
                                        gst_buffer_ref(gst_sample_get_buffer(sample)));
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, track->m_output.get(), nullptr);
    gst_object_unref(out);
    GstElement *preview = gst_bin_get_by_name(GST_BIN(track->m_pipeline), "preview");
    track->m_preview->feedFrom(preview);
    gst_object_unref(preview);
    if (gst_element_set_state(track->m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("the screen cannot be captured");
    track->m_capturing = true;
    return track;
}

ScreenShareTrack::~ScreenShareTrack() {
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    m_cast.reset();
    setOutput(nullptr);
}

void ScreenShareTrack::setOutput(GstElement *appsrc) {
    const std::lock_guard lock(m_output->mutex);
    if (m_output->appsrc)
        gst_object_unref(m_output->appsrc);
    m_output->appsrc = appsrc ? GST_ELEMENT(gst_object_ref(appsrc)) : nullptr;
}

void ScreenShareTrack::setWatched(bool watched) {
    if (!m_pipeline)
        return;
    GstElement *valve = gst_bin_get_by_name(GST_BIN(m_pipeline), "unwatched");
    GstElement *encoder = gst_bin_get_by_name(GST_BIN(m_pipeline), "encoder");
    if (valve && encoder) {
        gboolean dropping = FALSE;
        g_object_get(valve, "drop", &dropping, nullptr);
        g_object_set(valve, "drop", watched ? FALSE : TRUE, nullptr);
        // A viewer joining or showing the share again needs a key frame
        // to decode from, not the next scheduled one.
        if (watched && dropping) {
            GstPad *src = gst_element_get_static_pad(encoder, "src");
            gst_pad_send_event(
                src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(src);
        }
    }
    if (valve)
        gst_object_unref(valve);
    if (encoder)
        gst_object_unref(encoder);
}

QCoro::Task<void> ScreenShareTrack::stop() {
    if (m_capturing && m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
    m_capturing = false;
    // Ends the desktop's screen cast.
    m_cast.reset();
    co_return;
}

} // namespace velmorix::media
