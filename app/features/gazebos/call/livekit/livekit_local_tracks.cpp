/*
 * Builds the microphone's GStreamer pipeline, a replaceable source linked to a fixed processing
 * bin, and hands the packets from its appsink to an RtpForward. Later calls find their way back
 * into the running pipeline by the element names source and mute. Levels are not pushed to anyone:
 * they gather as bus messages until audioLevel drains them. Stopping sets the pipeline to NULL but
 * keeps the object, so the track outlives its capture.
 */
#include "features/gazebos/call/livekit/livekit_local_tracks.h"

#include <gst/gst.h>

#include <QRandomGenerator>

#include <cmath>
#include <stdexcept>

namespace velmorix::media {

namespace {
// 48 kHz mono through the audio processing; the level every 50 ms.
QByteArray processingChain(const QString &echoProbe, quint32 ssrc) {
    // The valve sits behind the level element, so levels are still measured while the track is
    // muted. The appsink holds at most 50 buffers and drops old ones rather than block the
    // capture.
    return QStringLiteral("audioconvert ! audioresample ! "
                          "audio/x-raw,rate=48000,channels=1,format=S16LE ! "
                          "webrtcdsp probe=%1 echo-cancel=true noise-suppression=true "
                          "gain-control=true high-pass-filter=false ! "
                          "level name=level interval=50000000 post-messages=true ! "
                          "valve name=mute drop=false ! audioconvert ! "
                          "opusenc name=encoder dtx=true ! rtpopuspay pt=111 ssrc=%2 ! "
                          "appsink name=out sync=false async=false emit-signals=false "
                          "max-buffers=50 drop=true")
        .arg(echoProbe)
        .arg(ssrc)
        .toUtf8();
}

GstElement *makeSource(const AudioInput &input) {
    if (!input.testBin.isEmpty()) {
        GError *error = nullptr;
        GstElement *bin =
            gst_parse_bin_from_description(input.testBin.toUtf8().constData(), TRUE, &error);
        // The error text is dropped here; callers learn of a failure from the null bin.
        if (error)
            g_error_free(error);
        return bin;
    }
    GstElement *source = gst_element_factory_make("pulsesrc", nullptr);
    if (source && input.pulseDevice)
        g_object_set(source, "device", input.pulseDevice->toUtf8().constData(), nullptr);
    return source;
}

// Linear 0–1 from the loudest channel's RMS in dB.
std::optional<double> linearLevel(const GstStructure *structure) {
    const GValue *rms = gst_structure_get_value(structure, "rms");
    if (!rms || !G_VALUE_HOLDS_BOXED(rms))
        return std::nullopt;
    const auto *values = static_cast<const GValueArray *>(g_value_get_boxed(rms));
    if (!values || values->n_values == 0)
        return std::nullopt;
    // Starting at -200 dB makes silence, which is reported as minus infinity, come out as
    // practically zero.
    double loudest = -200.0;
    for (guint i = 0; i < values->n_values; ++i)
        loudest = std::max(loudest, g_value_get_double(&values->values[i]));
    // For example, -20 dB becomes 0.1 and 0 dB becomes 1.0; anything above 0 dB is clamped to 1.0.
    return std::clamp(std::pow(10.0, loudest / 20.0), 0.0, 1.0);
}
} // namespace

quint32 randomSsrc() {
    // Zero reads as "unset" in places.
    return QRandomGenerator::global()->bounded(1u, 0xFFFFFFFFu);
}

MicrophoneTrack::MicrophoneTrack()
    : m_output(std::make_unique<RtpForward>()) {
}

void MicrophoneTrack::setOutput(GstElement *appsrc) {
    m_output->setTarget(appsrc);
}

std::shared_ptr<MicrophoneTrack> MicrophoneTrack::open(const AudioInput &input,
                                                       const QString &echoProbe) {
    // The track owns the pipeline from the moment m_pipeline is set, so a later throw cleans up
    // through the destructor.
    std::shared_ptr<MicrophoneTrack> track(new MicrophoneTrack());
    GError *error = nullptr;
    GstElement *chain = gst_parse_bin_from_description(
        processingChain(echoProbe, track->m_ssrc).constData(), TRUE, &error);
    if (error) {
        // Copied first, because g_error_free releases the text.
        const std::string message = error->message;
        g_error_free(error);
        if (chain)
            gst_object_unref(chain);
        throw std::runtime_error("the microphone pipeline cannot be built: " + message);
    }
    GstElement *source = makeSource(input);
    if (!source) {
        gst_object_unref(chain);
        throw std::runtime_error("the microphone source cannot be created");
    }
    // switchInput looks the source up by this name.
    gst_element_set_name(source, "source");
    track->m_pipeline = gst_pipeline_new(nullptr);
    gst_bin_add_many(GST_BIN(track->m_pipeline), source, chain, nullptr);
    if (!gst_element_link(source, chain))
        throw std::runtime_error("the microphone source does not fit the processing");
    GstElement *out = gst_bin_get_by_name(GST_BIN(track->m_pipeline), "out");
    track->m_output->forwardFrom(out);
    gst_object_unref(out);
    // Only an immediate failure shows here; a state change that completes asynchronously passes.
    if (gst_element_set_state(track->m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("the microphone cannot be opened");
    track->m_capturing = true;
    return track;
}

MicrophoneTrack::~MicrophoneTrack() {
    if (m_pipeline) {
        // GStreamer requires an element to be in NULL before its last reference goes; this also
        // ends the streaming threads before the output target is cleared.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    setOutput(nullptr);
}

QCoro::Task<void> MicrophoneTrack::stop() {
    // m_pipeline stays set, so setMuted and switchInput still work on a stopped track.
    if (m_capturing && m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
    m_capturing = false;
    m_level.reset();
    co_return;
}

void MicrophoneTrack::drainLevels() {
    if (!m_pipeline)
        return;
    GstBus *bus = gst_element_get_bus(m_pipeline);
    // The filtered pop also discards messages of other types. Of several queued levels the newest
    // wins, as each overwrites m_level.
    while (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
        const GstStructure *structure = gst_message_get_structure(message);
        if (structure && gst_structure_has_name(structure, "level"))
            if (const auto level = linearLevel(structure))
                m_level = level;
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

QCoro::Task<std::optional<double>> MicrophoneTrack::audioLevel() {
    if (!m_capturing)
        co_return std::nullopt;
    drainLevels();
    // With no new message since the last call, the previous level is returned again.
    co_return std::optional<double>(m_level);
}

void MicrophoneTrack::setMuted(bool muted) {
    if (!m_pipeline)
        return;
    if (GstElement *valve = gst_bin_get_by_name(GST_BIN(m_pipeline), "mute")) {
        g_object_set(valve, "drop", muted ? TRUE : FALSE, nullptr);
        gst_object_unref(valve);
    }
}

// Only the source changes: the processing and the encoder run on, so the
// receiver sees one continuous stream.
void MicrophoneTrack::switchInput(const AudioInput &input) {
    if (!m_pipeline)
        return;
    // Created before the old source is touched, so a failure here leaves the current input
    // running.
    GstElement *replacement = makeSource(input);
    if (!replacement)
        throw std::runtime_error("the microphone source cannot be created");
    GstElement *old = gst_bin_get_by_name(GST_BIN(m_pipeline), "source");
    GstElement *chain = nullptr;
    if (old) {
        GstPad *src = gst_element_get_static_pad(old, "src");
        GstPad *peer = src ? gst_pad_get_peer(src) : nullptr;
        if (peer) {
            // The source's peer pad belongs to the processing bin, which is how the bin is found
            // without a name of its own.
            chain = gst_pad_get_parent_element(peer);
            gst_object_unref(peer);
        }
        if (src)
            gst_object_unref(src);
        // The lock keeps state changes of the pipeline from restarting the source while it is shut
        // down.
        gst_element_set_locked_state(old, TRUE);
        gst_element_set_state(old, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), old);
        gst_object_unref(old);
    }
    // Names must be unique within a bin, so the old source has to be removed before this one is
    // added.
    gst_element_set_name(replacement, "source");
    gst_bin_add(GST_BIN(m_pipeline), replacement);
    if (chain) {
        gst_element_link(replacement, chain);
        gst_object_unref(chain);
    }
    // On a stopped track the replacement stays in NULL, so changing the input does not open the
    // device.
    if (m_capturing)
        gst_element_sync_state_with_parent(replacement);
    else
        gst_element_set_state(replacement, GST_STATE_NULL);
}

} // namespace velmorix::media
