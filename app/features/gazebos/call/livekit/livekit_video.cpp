/*
 * Moves video between GStreamer and Qt. A VideoFeed copies frames out of an appsink on the
 * streaming thread and posts them to the application's thread, where its sinks get them; it also
 * reports the largest size any sink shows. A ScreenShareTrack builds one pipeline that captures a
 * screen, splits it with a tee into a preview and one VP8 encoder per simulcast layer, and joins
 * the layers' packets in a funnel that feeds an RtpForward. Elements are found again by the names
 * written into the pipeline description, so both places must agree.
 */
#include "features/gazebos/call/livekit/livekit_video.h"

#include "features/gazebos/call/livekit/livekit_rtp_formats.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/video/video.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmorix::media {

// Attaching a sink twice has no effect. A new sink has no size yet and does not count in
// shownSize() until setShownSize() gives it one.
void VideoFeed::attach(QVideoSink *sink) {
    if (sink && std::none_of(m_sinks.begin(), m_sinks.end(),
                             [sink](const Shown &shown) { return shown.sink == sink; }))
        m_sinks.push_back({sink, {}});
}

void VideoFeed::detach(QVideoSink *sink) {
    // Entries whose sink is null are swept out too. Losing a sink can shrink the largest size, so
    // it is reported again.
    std::erase_if(m_sinks,
                  [sink](const Shown &shown) { return !shown.sink || shown.sink == sink; });
    reportShown();
}

void VideoFeed::setShownSize(QVideoSink *sink, QSize size) {
    for (auto &shown : m_sinks)
        if (shown.sink == sink) {
            shown.size = size.isEmpty() ? QSize() : size;
            // The invalid QSize differs from the (0, 0) that stands for hidden, so the first
            // report goes out even when nothing is visible.
            if (!m_reported)
                m_reported = QSize();
            reportShown();
            return;
        }
}

QSize VideoFeed::shownSize() const {
    // Width and height are maximised separately: sinks of 640x360 and 320x480 give 640x480. With
    // no visible sink the answer is (0, 0).
    QSize largest(0, 0);
    for (const auto &shown : m_sinks)
        if (shown.sink && shown.size.isValid())
            largest = largest.expandedTo(shown.size);
    return largest;
}

void VideoFeed::reportShown() {
    // Nothing is reported before some sink has been given a size.
    if (!m_reported)
        return;
    const QSize size = shownSize();
    if (size == *m_reported)
        return;
    // Stored before the callback, so a call that comes back here from it finds the size already
    // reported.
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
// Copies the sample into a new frame that no longer depends on the GStreamer buffer. On failure
// the frame is invalid, which feedFrom() checks before posting.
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
    // The two row lengths may differ by padding, so rows are copied one at a time and only as far
    // as both reach: 5120 bytes against 5376 copies 5120.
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
        // The posted call carries a weak pointer, so a frame still in the event queue does not
        // keep the feed alive and is dropped if the feed has gone.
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
    // The callbacks own this heap copy, and the destroy function frees it when they are replaced
    // or the sink goes. The feed has to be held by a shared_ptr already; otherwise the weak
    // pointer is empty and no frame arrives.
    gst_app_sink_set_callbacks(
        GST_APP_SINK(appsink), &callbacks, new std::weak_ptr<VideoFeed>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<VideoFeed> *>(data); });
}

ScreenShareTrack::ScreenShareTrack()
    : m_output(std::make_unique<RtpForward>())
    , m_preview(std::make_shared<VideoFeed>()) {
    // The numbers must be drawn before the section name, which is built from the first of them.
    for (auto &ssrc : m_ssrcs)
        ssrc = randomSsrc();
    // webrtcbin names sections "video<n>" or "audio<n>"; this cannot clash.
    m_mid = QStringLiteral("s%1").arg(m_ssrcs[0]);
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
        // Base 0 accepts hexadecimal as well as decimal: "window:0x3a" gives xid=58. An id that
        // does not parse leaves the source at the whole display.
        const qulonglong xid = sourceId->mid(7).toULongLong(&ok, 0);
        if (ok)
            source += QStringLiteral(" xid=%1").arg(xid);
    } else if (sourceId->startsWith(QLatin1String("screen:"))) {
        const QStringList parts = sourceId->mid(7).split(u',');
        if (parts.size() == 4) {
            bool ok[4] = {};
            const int x = parts[0].toInt(&ok[0]), y = parts[1].toInt(&ok[1]);
            const int w = parts[2].toInt(&ok[2]), h = parts[3].toInt(&ok[3]);
            // The end coordinates are inclusive, hence the minus one: "screen:1920,0,1280,720"
            // gives startx=1920 starty=0 endx=3199 endy=719. An empty area or a negative origin
            // falls back to the whole display.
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

namespace {
// The smaller layers follow the capture's size: each branch's size is set
// from the capture's caps before its scaler negotiates them.
void followCaptureSize(GstElement *pipeline, int layer, int scaleDown) {
    const QByteArray scaler = "scale_" + QByteArray::number(layer);
    GstElement *scale = gst_bin_get_by_name(GST_BIN(pipeline), scaler.constData());
    const QByteArray sizer = "size_" + QByteArray::number(layer);
    GstElement *size = gst_bin_get_by_name(GST_BIN(pipeline), sizer.constData());
    GstPad *sink = gst_element_get_static_pad(scale, "sink");
    gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            // Only caps events carry a size. All events travel on unchanged; the probe merely acts
            // before the scaler sees them.
            if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
                return GST_PAD_PROBE_OK;
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            const GstStructure *structure = gst_caps_get_structure(caps, 0);
            int width = 0;
            int height = 0;
            if (!gst_structure_get_int(structure, "width", &width) ||
                !gst_structure_get_int(structure, "height", &height))
                return GST_PAD_PROBE_OK;
            auto *target = static_cast<std::pair<GstElement *, int> *>(data);
            const auto scaled = [&](int length) {
                // Rounded down to an even number, as I420 halves its chroma planes, and kept at 16
                // or more. With a divisor of 2, 1366 becomes 683 and then 682, while 20 becomes 10
                // and is raised to 16.
                return std::max(16, length / target->second / 2 * 2);
            };
            GstCaps *wanted = gst_caps_new_simple(
                "video/x-raw", "width", G_TYPE_INT, scaled(width), "height", G_TYPE_INT,
                scaled(height), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
            // The capsfilter behind the scaler now demands this size, in time for the negotiation
            // this same event sets off.
            g_object_set(target->first, "caps", wanted, nullptr);
            gst_caps_unref(wanted);
            return GST_PAD_PROBE_OK;
        },
        new std::pair<GstElement *, int>(size, scaleDown),
        [](gpointer data) {
            auto *target = static_cast<std::pair<GstElement *, int> *>(data);
            // The reference to the capsfilter taken by name belongs to the probe's data and is
            // released here, when the probe is removed; the function itself drops only the pad and
            // the scaler.
            gst_object_unref(target->first);
            delete target;
        });
    // The branch takes any size the capture gives and scales it; asked, it
    // says so. Its own smaller size would otherwise be what the capture
    // settles on when it next negotiates, and the halving would repeat. A
    // new size renegotiates this branch only, for the same reason.
    gst_pad_add_probe(
        sink,
        GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_UPSTREAM),
        [](GstPad *, GstPadProbeInfo *info, gpointer) {
            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_UPSTREAM)
                return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_RECONFIGURE
                           ? GST_PAD_PROBE_DROP
                           : GST_PAD_PROBE_OK;
            GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
            // Other queries, such as those for latency or allocation, go through to the scaler.
            if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS)
                return GST_PAD_PROBE_OK;
            GstCaps *filter = nullptr;
            gst_query_parse_caps(query, &filter);
            GstCaps *any = gst_caps_from_string("video/x-raw,format=I420");
            // The asker may limit the answer to a filter, so the reply is the intersection with it
            // and may be empty.
            if (filter) {
                GstCaps *both = gst_caps_intersect(filter, any);
                gst_caps_unref(any);
                any = both;
            }
            gst_query_set_caps_result(query, any);
            gst_caps_unref(any);
            // The query counts as answered and never reaches the scaler, which would bring its own
            // size limits into the reply.
            return GST_PAD_PROBE_HANDLED;
        },
        nullptr, nullptr);
    gst_object_unref(sink);
    gst_object_unref(scale);
}

// Each layer's packets name their section and their layer.
void addLayerExtensions(GstElement *pipeline, int layer, const QString &mid) {
    const QByteArray name = "pay_" + QByteArray::number(layer);
    GstElement *pay = gst_bin_get_by_name(GST_BIN(pipeline), name.constData());
    GstRTPHeaderExtension *section = gst_rtp_header_extension_create_from_uri(midExtensionUri);
    GstRTPHeaderExtension *stream = gst_rtp_header_extension_create_from_uri(ridExtensionUri);
    // The extensions are null when no installed plugin implements their URI. The share cannot
    // start then, since its layers would have nothing to tell them apart by name.
    if (!pay || !section || !stream)
        throw std::runtime_error("the screen share's RTP header extensions are missing");
    // The ids are the ones announced in the offer; they are set before the payloader gets the
    // extensions.
    gst_rtp_header_extension_set_id(section, midExtensionId);
    gst_rtp_header_extension_set_id(stream, ridExtensionId);
    g_object_set(section, "mid", mid.toUtf8().constData(), nullptr);
    g_object_set(stream, "rid", ScreenShareTrack::layers[layer].rid, nullptr);
    g_signal_emit_by_name(pay, "add-extension", section);
    g_signal_emit_by_name(pay, "add-extension", stream);
    gst_object_unref(section);
    gst_object_unref(stream);
    gst_object_unref(pay);
}
} // namespace

// Builds the whole pipeline from a text description, hooks up what text cannot express and starts
// it. Each failure throws, and the half-built track is then cleaned up by its destructor.
std::shared_ptr<ScreenShareTrack>
ScreenShareTrack::open(const LiveKitScreenShareCaptureOptions &options, const QString &testBin) {
    std::shared_ptr<ScreenShareTrack> track(new ScreenShareTrack());
    // Held until the pipeline is down: its connection must outlive it.
    track->m_cast = options.screenCast;
    track->m_maxBitrate = options.maxBitrate;
    // A test bin takes precedence over a screen cast, and a cast over the X11 source.
    const QString source = !testBin.isEmpty() ? testBin
                           : track->m_cast    ? pipeWireSource(*track->m_cast)
                                              : x11Source(options.sourceId);
    // The layers share one timestamp base, so that a receiver switched from
    // one to the other sees one continuous clock.
    const quint32 timestampOffset = randomSsrc();
    QString branches;
    for (int layer = 0; layer < layerCount; ++layer) {
        const int scaleDown = layers[layer].scaleDown;
        // A layer at full size gets no scaler or capsfilter, so followCaptureSize() must be
        // skipped for it below; it would look for elements that do not exist.
        const QString sizing =
            scaleDown == 1 ? QString()
                           : QStringLiteral("videoscale name=scale_%1 ! capsfilter name=size_%1 ! ")
                                 .arg(layer);
        // Each queue gives its branch a thread of its own and drops the oldest frame when two are
        // waiting, so a slow encoder does not hold up the tee. The valve sits before the scaler
        // and encoder, so a layer nobody watches costs neither. The bit rate falls with the area:
        // a divisor of 2 turns 2000000 into 500000.
        branches +=
            QStringLiteral(
                "split. ! queue leaky=downstream max-size-buffers=2 ! "
                "valve name=unwatched_%1 drop=false ! %2"
                "vp8enc name=encoder_%1 deadline=1 cpu-used=8 end-usage=cbr target-bitrate=%3 "
                "keyframe-max-dist=30 ! rtpvp8pay name=pay_%1 pt=96 ssrc=%4 timestamp-offset=%5 ! "
                "layers. ")
                .arg(layer)
                .arg(sizing)
                .arg(options.maxBitrate / (scaleDown * scaleDown))
                .arg(track->m_ssrcs[size_t(layer)])
                .arg(timestampOffset);
    }
    // The capture is brought to one format and rate before the tee, within 1920x1080 and with
    // square pixels. Both sinks hand buffers over at once and drop the oldest when full, so a slow
    // consumer cannot stall the capture; the preview keeps only the newest frame.
    const QString description =
        QStringLiteral("%1 ! videoconvert ! videoscale ! videorate ! "
                       "video/x-raw,format=I420,framerate=%2/1,width=[16,1920],"
                       "height=[16,1080],pixel-aspect-ratio=1/1 ! tee name=split "
                       "funnel name=layers ! "
                       "appsink name=out sync=false async=false max-buffers=50 drop=true %3"
                       "split. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! "
                       "video/x-raw,format=BGRx ! "
                       "appsink name=preview sync=false async=false max-buffers=1 drop=true")
            .arg(source)
            .arg(options.maxFrameRate)
            .arg(branches);
    GError *error = nullptr;
    track->m_pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // An error can come along with a partly built pipeline. It is already in m_pipeline, so the
    // destructor releases it.
    if (error) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("the screen capture cannot be built: " + message);
    }
    for (int layer = 0; layer < layerCount; ++layer) {
        if (layers[layer].scaleDown != 1)
            followCaptureSize(track->m_pipeline, layer, layers[layer].scaleDown);
        addLayerExtensions(track->m_pipeline, layer, track->m_mid);
    }
    // Both sinks are connected before the pipeline starts, so the first packets and frames are not
    // missed.
    GstElement *out = gst_bin_get_by_name(GST_BIN(track->m_pipeline), "out");
    track->m_output->forwardFrom(out);
    gst_object_unref(out);
    GstElement *preview = gst_bin_get_by_name(GST_BIN(track->m_pipeline), "preview");
    track->m_preview->feedFrom(preview);
    gst_object_unref(preview);
    // A start that is still in progress counts as success; only an immediate failure throws.
    if (gst_element_set_state(track->m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("the screen cannot be captured");
    track->m_capturing = true;
    return track;
}

ScreenShareTrack::~ScreenShareTrack() {
    if (m_pipeline) {
        // Stops the streaming threads first, as their callback holds a plain pointer to m_output
        // and a PipeWire source uses the cast's connection.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    m_cast.reset();
    setOutput(nullptr);
}

void ScreenShareTrack::setOutput(GstElement *appsrc) {
    m_output->setTarget(appsrc);
}

// Opens or shuts one layer's valve while the pipeline stays as it is. An index out of range is
// ignored.
void ScreenShareTrack::setLayerWatched(int layer, bool watched) {
    if (!m_pipeline || layer < 0 || layer >= layerCount)
        return;
    const QByteArray valveName = "unwatched_" + QByteArray::number(layer);
    const QByteArray encoderName = "encoder_" + QByteArray::number(layer);
    GstElement *valve = gst_bin_get_by_name(GST_BIN(m_pipeline), valveName.constData());
    GstElement *encoder = gst_bin_get_by_name(GST_BIN(m_pipeline), encoderName.constData());
    if (valve && encoder) {
        gboolean dropping = FALSE;
        // The old state is read before it is overwritten: only a change from dropping to open asks
        // for a key frame, so repeating `watched` costs nothing.
        g_object_get(valve, "drop", &dropping, nullptr);
        g_object_set(valve, "drop", watched ? FALSE : TRUE, nullptr);
        // A viewer joining or showing the share again needs a key frame
        // to decode from, not the next scheduled one.
        if (watched && dropping) {
            GstPad *src = gst_element_get_static_pad(encoder, "src");
            // The event travels upstream, so sending it to the encoder's source pad makes it enter
            // the encoder. No time is given, which asks for the key frame as soon as possible.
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
    // The pipeline goes down before the cast is released, for the same reason as in the
    // destructor. The object itself stays until then, and a second stop() does nothing more.
    if (m_capturing && m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
    m_capturing = false;
    // Ends the desktop's screen cast.
    m_cast.reset();
    co_return;
}

} // namespace velmorix::media
