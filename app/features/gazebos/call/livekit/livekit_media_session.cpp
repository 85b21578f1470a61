#include "features/gazebos/call/livekit/livekit_media_session.h"

#include "features/gazebos/call/livekit/livekit_local_tracks.h"

#include <gst/gst.h>

#include <QStringList>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace velmorix::media {

namespace {
void initGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Echo probes are found by name process-wide: one per session.
QString nextProbeName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("velmorix-echo-probe-%1").arg(++counter);
}

const char *const requiredElements[] = {
    "pulsesrc",        "pulsesink",    "audioconvert", "audioresample", "webrtcdsp",
    "webrtcechoprobe", "level",        "valve",        "opusenc",       "opusdec",
    "audiomixer",      "audiotestsrc", "webrtcbin",
};
} // namespace

MediaSession::MediaSession(const MediaClientOptions &options, QObject *owner)
    : m_options(options)
    , m_owner(owner) {
    initGStreamer();
    const QStringList missing = missingElements();
    if (!missing.isEmpty())
        throw std::runtime_error("GStreamer elements are missing: " +
                                 missing.join(QStringLiteral(", ")).toStdString());
    startPlayback();
}

MediaSession::~MediaSession() {
    dispose();
}

QStringList MediaSession::missingElements() {
    initGStreamer();
    QStringList missing;
    for (const char *name : requiredElements) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (!factory)
            missing.append(QString::fromLatin1(name));
        else
            gst_object_unref(factory);
    }
    return missing;
}

// Remote audio is mixed and passed through the echo probe to the output; a
// silent source keeps the mixer running while nobody speaks.
void MediaSession::startPlayback() {
    m_probeName = nextProbeName();
    const QString sink = !m_options.speakerBin.isEmpty() ? m_options.speakerBin
                                                         : QStringLiteral("pulsesink name=speaker");
    const QString description =
        QStringLiteral("audiotestsrc wave=silence is-live=true ! audiomixer name=mixer ! "
                       "audioconvert ! audioresample ! webrtcechoprobe name=%1 ! audioconvert ! "
                       "audioresample ! %2")
            .arg(m_probeName, sink);
    GError *error = nullptr;
    m_playback = gst_parse_launch(description.toUtf8().constData(), &error);
    if (error) {
        const std::string message = error->message;
        g_error_free(error);
        if (m_playback)
            gst_object_unref(m_playback);
        m_playback = nullptr;
        throw std::runtime_error("the playback pipeline cannot be built: " + message);
    }
    gst_element_set_state(m_playback, GST_STATE_PLAYING);
}

void MediaSession::start(const ::livekit::JoinResponse &, SignalClient *signal) {
    m_signal = signal;
}

void MediaSession::onSignal(const ::livekit::SignalResponse &) {
}

void MediaSession::stop() {
    m_signal = nullptr;
}

void MediaSession::dispose() {
    m_signal = nullptr;
    for (const auto &weak : m_microphones)
        if (const auto microphone = weak.lock())
            (void)microphone->stop();
    m_microphones.clear();
    if (m_playback) {
        gst_element_set_state(m_playback, GST_STATE_NULL);
        gst_object_unref(m_playback);
        m_playback = nullptr;
    }
}

std::shared_ptr<LiveKitLocalTrack>
MediaSession::createMicrophone(const LiveKitAudioCaptureOptions &options) {
    auto microphone = MicrophoneTrack::open(inputFor(options.deviceId), m_probeName);
    m_microphones.push_back(microphone);
    return microphone;
}

AudioInput MediaSession::inputFor(const std::optional<QString> &deviceId) const {
    AudioInput input;
    for (const auto &[id, bin] : m_options.testInputs)
        if (deviceId ? *deviceId == id : true) {
            input.testBin = bin;
            return input;
        }
    if (deviceId && !deviceId->isEmpty())
        input.pulseDevice = *deviceId;
    return input;
}

std::shared_ptr<LiveKitLocalTrack>
MediaSession::createScreenShare(const LiveKitScreenShareCaptureOptions &) {
    throw std::runtime_error("screen sharing is not available in this build yet");
}

QCoro::Task<void> MediaSession::publish(std::shared_ptr<LiveKitLocalTrack>, QString) {
    co_return;
}

void MediaSession::unpublish(const std::shared_ptr<LiveKitLocalTrack> &) {
}

void MediaSession::setMuted(const std::shared_ptr<LiveKitLocalTrack> &track, bool muted) {
    if (auto *microphone = dynamic_cast<MicrophoneTrack *>(track.get()))
        microphone->setMuted(muted);
}

std::shared_ptr<GazeboVideoTrack> MediaSession::remoteVideo(const QString &) const {
    return nullptr;
}

void MediaSession::switchInput(const QString &deviceId) {
    const AudioInput input = inputFor(deviceId);
    for (const auto &weak : m_microphones)
        if (const auto microphone = weak.lock())
            microphone->switchInput(input);
}

void MediaSession::switchOutput(const QString &deviceId) {
    m_outputId = deviceId;
    if (!m_playback || !m_options.speakerBin.isEmpty())
        return;
    if (GstElement *speaker = gst_bin_get_by_name(GST_BIN(m_playback), "speaker")) {
        GstState state = GST_STATE_NULL;
        gst_element_get_state(m_playback, &state, nullptr, 0);
        gst_element_set_state(m_playback, GST_STATE_NULL);
        g_object_set(speaker, "device", deviceId.toUtf8().constData(), nullptr);
        gst_object_unref(speaker);
        if (state == GST_STATE_PLAYING)
            gst_element_set_state(m_playback, GST_STATE_PLAYING);
    }
}

} // namespace velmorix::media
