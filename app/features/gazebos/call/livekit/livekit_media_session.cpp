/*
 * Carries a call's media through GStreamer: one long-lived pipeline mixes and plays remote audio,
 * and two WebRTC peers share it, a publisher for local tracks and a subscriber for the server's.
 * start makes the peers for one connection; onSignal then feeds them the server's offers, answers
 * and candidates. Local tracks send packets into an appsrc linked to the publisher, while remote
 * streams are decoded and end in the mixer or in a video feed. Each peer's negotiations run one
 * after another as a chain of turns, and a generation counter stops those begun before the peers
 * were replaced.
 */
#include "features/gazebos/call/livekit/livekit_media_session.h"

#include "features/gazebos/call/livekit/livekit_peer.h"
#include "features/gazebos/call/livekit/livekit_rtp_formats.h"
#include "features/gazebos/call/livekit/livekit_track_settings.h"
#include "features/gazebos/call/livekit/livekit_video.h"
#include "features/gazebos/call/livekit/one_shot.h"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <livekit_signal.pb.h>

#include <QDebug>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace velmorix::media {

using namespace ::livekit;

namespace {
// Bounds the wait in negotiatePublisher. Later publisher turns wait for the one before, so a
// single unanswered offer would otherwise hold up the whole chain.
constexpr auto answerTimeout = std::chrono::seconds(10);

// What a local track's section offers. The microphone announces its source
// id (a=ssrc), which is how the server maps it to its section; the screen
// share's layers name their section and layer in every packet.
QByteArray rtpCapsOf(const std::shared_ptr<LiveKitLocalTrack> &track) {
    if (auto *microphone = dynamic_cast<MicrophoneTrack *>(track.get()))
        return opusRtpCaps(microphone->ssrc());
    // The result is used unchecked: publish has already refused tracks that are neither a
    // microphone nor a screen share.
    auto *screen = dynamic_cast<ScreenShareTrack *>(track.get());
    QStringList rids;
    for (const auto &layer : ScreenShareTrack::layers)
        rids.append(QString::fromLatin1(layer.rid));
    return vp8SimulcastRtpCaps(screen->mid(), rids);
}

// Where a local track's packets go, for either kind of capture.
void setOutputOf(const std::shared_ptr<LiveKitLocalTrack> &track, GstElement *appsrc) {
    if (auto *microphone = dynamic_cast<MicrophoneTrack *>(track.get()))
        microphone->setOutput(appsrc);
    else if (auto *screen = dynamic_cast<ScreenShareTrack *>(track.get()))
        screen->setOutput(appsrc);
}

void initGStreamer() {
    // The constructor and missingElements both come through here; call_once makes later or
    // concurrent callers wait for the one initialisation and then do nothing.
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Echo probes are found by name process-wide: one per session.
QString nextProbeName() {
    // Incremented before use, so the first name ends in 1 and the next in 2; atomic, so two
    // threads cannot draw the same number.
    static std::atomic<int> counter{0};
    return QStringLiteral("velmorix-echo-probe-%1").arg(++counter);
}

// Looked up before the first pipeline is built, so that a missing plugin is reported by name
// instead of as a parse error.
const char *const requiredElements[] = {
    "pulsesrc",        "pulsesink",    "audioconvert", "audioresample", "webrtcdsp",
    "webrtcechoprobe", "level",        "valve",        "opusenc",       "opusdec",
    "rtpopuspay",      "rtpopusdepay", "audiomixer",   "audiotestsrc",  "webrtcbin",
    "appsrc",          "appsink",      "rtpredenc",    "rtpreddec",
};

// Starts work only when the previous turn has ended, well or badly. With turns A, B and C queued,
// B waits for A and C for B, because each caller stores its new turn as the next one's
// predecessor. The first turn has no predecessor and starts at once.
QCoro::Task<void> afterTurn(SharedResult<void> previous, std::function<QCoro::Task<void>()> work) {
    if (previous.isValid()) {
        try {
            co_await previous;
        } catch (...) {
            // Only the order is awaited here. A publisher turn's failure reaches
            // the caller of publish; a failed answer to the server's offer leaves
            // the subscriber as it was, and the server's next offer starts the
            // next turn.
        }
    }
    // Called only now, so the work sees the session as it is when its turn comes, not as it was
    // when queued.
    auto running = work();
    co_await std::move(running);
}
} // namespace

MediaSession::MediaSession(const MediaClientOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_shownSizes(std::make_unique<ShownSizeReports>([this](const SignalRequest &request) {
        // There is no signal client before start and after endPeers; requests made then are
        // dropped.
        if (m_signal)
            m_signal->send(request);
    })) {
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

// An empty list means that each required element was found. The factory lookup returns a
// reference, which has to be given back.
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
// silent source keeps the mixer running while nobody speaks. The peers share
// this pipeline, so an output that cannot open (no sound server) must not
// stop it: the sound then goes nowhere and the pictures still arrive.
void MediaSession::startPlayback() {
    m_probeName = nextProbeName();
    const QString sink = !m_options.speakerBin.isEmpty() ? m_options.speakerBin
                                                         : QStringLiteral("pulsesink name=speaker");
    if (launchPlayback(sink))
        return;
    qWarning().noquote()
        << QStringLiteral("no sound output (%1): the call is received without sound").arg(sink);
    // Remembered for switchOutput: the fakesink is also named speaker but has no device to set.
    m_speakerless = true;
    // The failed pipeline used the first name, so the second one gets its own. Microphones are
    // opened with m_probeName, which therefore has to be the name of the pipeline that ends up
    // running.
    m_probeName = nextProbeName();
    if (!launchPlayback(QStringLiteral("fakesink name=speaker sync=false async=false")))
        throw std::runtime_error("the playback pipeline cannot start");
}

// Returns false only when the pipeline was built but would not start, which lets startPlayback try
// the fakesink. A description that cannot be parsed throws instead. On both failures m_pipeline is
// null again. The mixer latency is in nanoseconds: 500000000 is half a second.
bool MediaSession::launchPlayback(const QString &sink) {
    const QString description =
        QStringLiteral("audiotestsrc wave=silence is-live=true ! "
                       "audio/x-raw,format=S16LE,rate=48000,channels=2 ! "
                       "audiomixer name=mixer latency=500000000 ! "
                       "audioconvert ! audioresample ! webrtcechoprobe name=%1 ! audioconvert ! "
                       "audioresample ! %2")
            .arg(m_probeName, sink);
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // The parser can report an error and still return a partly built pipeline, so both have to be
    // released. The message is copied before the error that owns it is freed.
    if (error) {
        const std::string message = error->message;
        g_error_free(error);
        if (m_pipeline)
            gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        throw std::runtime_error("the playback pipeline cannot be built: " + message);
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        return false;
    }
    // Returns a reference of its own, which the session keeps for onRemoteStream and releases in
    // dispose.
    m_mixer = gst_bin_get_by_name(GST_BIN(m_pipeline), "mixer");
    return true;
}

void MediaSession::start(const JoinResponse &join, SignalClient *signal) {
    // Has to come before the new signal client is stored, since endPeers clears m_signal. It also
    // lets start be called again for a rejoin while old peers exist.
    endPeers();
    m_signal = signal;
    m_shownSizes->forgetSent();
    const QPointer<MediaSession> self(this);
    WebRtcPeer::Callbacks publisher;
    publisher.candidate = [this](const QString &init) { sendCandidate(init, true); };
    publisher.failed = [this] {
        if (onFailure)
            onFailure();
    };
    WebRtcPeer::Callbacks subscriber;
    subscriber.candidate = [this](const QString &init) { sendCandidate(init, false); };
    subscriber.stream = [this](GstPad *pad, const QString &mid) { onRemoteStream(pad, mid); };
    subscriber.failed = publisher.failed;
    m_publisher =
        std::make_unique<WebRtcPeer>(m_pipeline, m_options.loopbackIceOnly, this, publisher);
    m_subscriber =
        std::make_unique<WebRtcPeer>(m_pipeline, m_options.loopbackIceOnly, this, subscriber);
    if (!m_options.loopbackIceOnly)
        for (const auto &server : join.ice_servers())
            for (const auto &url : server.urls())
                if (QString::fromStdString(url).startsWith(QLatin1String("stun:"))) {
                    const QString stun = QString::fromStdString(url).mid(5);
                    m_publisher->setStunServer(QStringLiteral("stun://") + stun);
                    m_subscriber->setStunServer(QStringLiteral("stun://") + stun);
                }
}

// Both peers share one signalling channel, so the target says which of them the candidate belongs
// to; onSignal sorts the server's candidates by the same field.
void MediaSession::sendCandidate(const QString &candidateInit, bool publisher) {
    if (!m_signal)
        return;
    SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidateInit.toStdString());
    request.mutable_trickle()->set_target(publisher ? PUBLISHER : SUBSCRIBER);
    m_signal->send(request);
}

void MediaSession::onSignal(const SignalResponse &response) {
    switch (response.message_case()) {
    case SignalResponse::kOffer: {
        const QString sdp = QString::fromStdString(response.offer().sdp());
        // Recorded before the offer is answered, so that onRemoteStream can translate a section's
        // mid into the track id under which the video is stored.
        for (const auto &[mid, track] : response.offer().mid_to_track_id())
            m_midTracks[QString::fromStdString(mid)] = QString::fromStdString(track);
        const QPointer<MediaSession> self(this);
        // The turn may run after the session is gone, hence the weak pointer; an empty task then
        // takes the place of the answer.
        auto turn = afterTurn(m_subscriberTurn, [self, sdp]() -> QCoro::Task<void> {
            if (!self)
                return []() -> QCoro::Task<void> { co_return; }();
            return self->answerOffer(sdp);
        });
        m_subscriberTurn = SharedResult<void>::start(std::move(turn));
        break;
    }
    case SignalResponse::kAnswer:
        // Wakes the negotiatePublisher that waits for this answer. Without a one-shot, before an
        // offer was sent or after endPeers, the answer is dropped.
        if (m_publisherAnswer)
            m_publisherAnswer->resolve(QString::fromStdString(response.answer().sdp()));
        break;
    case SignalResponse::kTrickle: {
        const QString init = QString::fromStdString(response.trickle().candidateinit());
        WebRtcPeer *peer =
            response.trickle().target() == PUBLISHER ? m_publisher.get() : m_subscriber.get();
        if (peer)
            peer->addCandidate(init);
        break;
    }
    default:
        break;
    }
}

// One subscriber turn. The order is that of SDP offer and answer: an answer can be made only once
// the remote offer is set, and it is sent after it has become the local description.
QCoro::Task<void> MediaSession::answerOffer(QString sdp) {
    const QPointer<MediaSession> self(this);
    const int generation = m_generation;
    // Asked again after each co_await, because the session may have been destroyed or endPeers may
    // have run meanwhile. self is tested first: the other members can be read only while the
    // session lives.
    const auto current = [&] { return self && m_subscriber && generation == m_generation; };
    if (!current())
        co_return;
    auto setting = m_subscriber->setRemote(QStringLiteral("offer"), sdp);
    co_await std::move(setting);
    if (!current())
        co_return;
    auto answering = m_subscriber->createAnswer();
    const QString answer = co_await std::move(answering);
    if (!current())
        co_return;
    auto applying = m_subscriber->setLocal(QStringLiteral("answer"), answer);
    co_await std::move(applying);
    if (!current() || !m_signal)
        co_return;
    SignalRequest request;
    request.mutable_answer()->set_type("answer");
    request.mutable_answer()->set_sdp(answer.toStdString());
    m_signal->send(request);
}

// One publisher turn: offers the sections as they now stand and ends when the server's answer is
// applied. It has to be queued through afterTurn, because m_publisherAnswer has room for one
// waiting exchange.
QCoro::Task<void> MediaSession::negotiatePublisher() {
    const QPointer<MediaSession> self(this);
    const int generation = m_generation;
    const auto current = [&] { return self && m_publisher && generation == m_generation; };
    if (!current())
        co_return;
    auto offering = m_publisher->createOffer();
    const QString offer = co_await std::move(offering);
    if (!current())
        co_return;
    auto applying = m_publisher->setLocal(QStringLiteral("offer"), offer);
    co_await std::move(applying);
    if (!current() || !m_signal)
        co_return;
    // Created before the offer is sent, so that the answer finds it however soon it comes. The
    // coroutine and the timer hold copies, since endPeers may reset the member while they wait.
    m_publisherAnswer = std::make_unique<OneShot<QString>>();
    OneShot<QString> answer = *m_publisherAnswer;
    QTimer::singleShot(answerTimeout, this, [answer]() mutable {
        answer.fail(std::make_exception_ptr(
            std::runtime_error("the media server did not answer the publisher's offer")));
    });
    SignalRequest request;
    request.mutable_offer()->set_type("offer");
    request.mutable_offer()->set_sdp(offer.toStdString());
    m_signal->send(request);
    // Throws when the timeout passes or endPeers replaces the connection; the exception ends this
    // turn and reaches a publish waiting on it.
    const QString sdp = co_await answer;
    if (!current())
        co_return;
    auto remote = m_publisher->setRemote(QStringLiteral("answer"), sdp);
    co_await std::move(remote);
}

void MediaSession::onRemoteStream(GstPad *pad, const QString &mid) {
    // A pad without negotiated caps yet has no current caps; the query then gives what it could
    // carry. Whatever is not marked as audio is handled as video.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const char *kind = structure ? gst_structure_get_string(structure, "media") : nullptr;
    const bool audio = kind && g_str_equal(kind, "audio");
    if (caps)
        gst_caps_unref(caps);
    // Audio is brought to the mixer's format, 48 kHz stereo S16LE. The video appsink keeps one
    // frame and drops the older one, so a slow reader gets the latest picture and does not stall
    // decoding.
    const char *description =
        audio ? "queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
                "capsfilter caps=audio/x-raw,format=S16LE,rate=48000,channels=2"
              : "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRx ! "
                "appsink name=frames sync=false async=false max-buffers=1 drop=true";
    GError *error = nullptr;
    // TRUE turns the unlinked ends into the bin's own pads: "sink" for both kinds, and "src" for
    // audio only, as the video chain ends in its appsink.
    GstElement *bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (error) {
        g_error_free(error);
        if (bin)
            gst_object_unref(bin);
        return;
    }
    gst_bin_add(GST_BIN(m_pipeline), bin);
    GstPad *sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    if (!audio) {
        auto feed = std::make_shared<VideoFeed>();
        GstElement *frames = gst_bin_get_by_name(GST_BIN(bin), "frames");
        feed->feedFrom(frames);
        gst_object_unref(frames);
        const auto track = m_midTracks.find(mid);
        if (track != m_midTracks.end()) {
            // remoteVideo hands the feed out as a shared pointer, so it can outlive the session;
            // the callback must not hold the session itself.
            const QPointer<MediaSession> self(this);
            feed->onShownSize = [self, sid = track->second](QSize size) {
                if (self)
                    self->m_shownSizes->shown(sid, size);
            };
        }
        // Stored under the track id if the offer named one for this mid, otherwise under the mid
        // itself.
        m_remoteVideos[track != m_midTracks.end() ? track->second : mid] = feed;
    } else {
        GstPad *mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
        GstPad *src = gst_element_get_static_pad(bin, "src");
        gst_pad_link(src, mixerPad);
        gst_object_unref(src);
        gst_object_unref(mixerPad);
    }
    // A bin added to a playing pipeline does not start by itself. It is started after linking, so
    // that no data meets an unlinked pad.
    gst_element_sync_state_with_parent(bin);
    // Called after the feed is stored, so a handler that asks remoteVideo for it finds it.
    if (!audio && onRemoteVideo)
        onRemoteVideo();
}

// Takes the track's output away first, so that it no longer pushes into the appsrc being torn
// down. The track is held weakly and may already be gone; the elements are removed all the same.
void MediaSession::removeSender(Sender &sender) {
    if (const auto track = sender.track.lock())
        setOutputOf(track, nullptr);
    // webrtcbin holds data at its pads until negotiated: flushing wakes the
    // source's thread, which stopping it would otherwise wait for.
    if (sender.pad)
        gst_pad_send_event(sender.pad, gst_event_new_flush_start());
    if (sender.appsrc) {
        gst_element_set_state(sender.appsrc, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), sender.appsrc);
        sender.appsrc = nullptr;
    }
    if (sender.pad) {
        // Releasing gives the pad back to webrtcbin; the unref then drops the reference that
        // publish stored in the sender.
        if (m_publisher)
            gst_element_release_request_pad(m_publisher->element(), sender.pad);
        gst_object_unref(sender.pad);
        sender.pad = nullptr;
    }
}

void MediaSession::endPeers() {
    // Raised before anything is torn down: negotiations that resume later see a different number
    // and stop without touching the new peers.
    ++m_generation;
    // Senders go before the publisher, whose element is needed to release their pads.
    for (auto &sender : m_senders)
        removeSender(sender);
    m_senders.clear();
    if (m_publisherAnswer)
        m_publisherAnswer->fail(
            std::make_exception_ptr(std::runtime_error("the connection was replaced")));
    m_publisherAnswer.reset();
    m_publisher.reset();
    m_subscriber.reset();
    m_signal = nullptr;
}

// Ends the connection only: the playback pipeline and the microphones stay, and start can make new
// peers on them.
void MediaSession::stop() {
    endPeers();
}

// Peers go first, because removing senders still needs the pipeline. Pointers are nulled and lists
// cleared, so the destructor can run this again after an explicit call.
void MediaSession::dispose() {
    endPeers();
    for (const auto &weak : m_microphones)
        if (const auto microphone = weak.lock())
            (void)microphone->stop();
    m_microphones.clear();
    if (m_mixer) {
        gst_object_unref(m_mixer);
        m_mixer = nullptr;
    }
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
}

std::shared_ptr<LiveKitLocalTrack>
MediaSession::createMicrophone(const LiveKitAudioCaptureOptions &options) {
    auto microphone = MicrophoneTrack::open(inputFor(options.deviceId), m_probeName);
    // Kept so that switchInput and dispose can reach the microphone; both lock the entry and skip
    // tracks that no longer exist.
    m_microphones.push_back(microphone);
    return microphone;
}

// Test inputs win over Pulse. With inputs a and b, no device gives a, "b" gives b, and an unknown
// "c" falls through to the Pulse device "c". With no test input matched, a missing or empty id
// leaves pulseDevice at its default.
AudioInput MediaSession::inputFor(const std::optional<QString> &deviceId) const {
    AudioInput input;
    for (const auto &[id, bin] : m_options.testInputs)
        if (!deviceId || *deviceId == id) {
            input.testBin = bin;
            return input;
        }
    if (deviceId && !deviceId->isEmpty())
        input.pulseDevice = *deviceId;
    return input;
}

std::shared_ptr<LiveKitLocalTrack>
MediaSession::createScreenShare(const LiveKitScreenShareCaptureOptions &options) {
    return ScreenShareTrack::open(options, m_options.screenBin);
}

// Links the track to the publisher through a new appsrc, then waits for a negotiation that covers
// the new section. It throws at once for an unknown kind of track or without a publisher, and
// later if the negotiation fails.
QCoro::Task<void> MediaSession::publish(std::shared_ptr<LiveKitLocalTrack> track, QString) {
    if (!dynamic_cast<MicrophoneTrack *>(track.get()) &&
        !dynamic_cast<ScreenShareTrack *>(track.get()))
        throw std::runtime_error("this track cannot be published");
    if (!m_publisher)
        throw std::runtime_error("the media client is not connected");
    GstElement *appsrc = gst_element_factory_make("appsrc", nullptr);
    GstCaps *caps = gst_caps_from_string(rtpCapsOf(track).constData());
    g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp",
                 TRUE, nullptr);
    gst_bin_add(GST_BIN(m_pipeline), appsrc);
    // The requested pad comes with a reference, kept in the sender until removeSender. The appsrc
    // belongs to the pipeline; the sender only points to it.
    GstPad *sink = gst_element_request_pad_simple(m_publisher->element(), "sink_%u");
    GstPad *src = gst_element_get_static_pad(appsrc, "src");
    gst_pad_link(src, sink);
    gst_object_unref(src);
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    // The section only sends, and the same caps serve as its codec preferences, so the offer
    // matches the packets the appsrc announces.
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", caps, nullptr);
        gst_object_unref(transceiver);
    }
    gst_caps_unref(caps);
    gst_element_sync_state_with_parent(appsrc);
    setOutputOf(track, appsrc);
    m_senders.push_back(Sender{track, appsrc, sink});

    const QPointer<MediaSession> self(this);
    auto turn = afterTurn(m_publisherTurn, [self]() -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->negotiatePublisher();
    });
    m_publisherTurn = SharedResult<void>::start(std::move(turn));
    // A copy, because another publish or unpublish may replace m_publisherTurn during the wait;
    // this call has to wait for its own turn.
    const SharedResult<void> waiting = m_publisherTurn;
    co_await waiting;
}

// Does not wait for the negotiation it queues, so a failure there is not reported to the caller.
// The sender stays in m_senders, and its appsrc and pad are released by endPeers.
void MediaSession::unpublish(const std::shared_ptr<LiveKitLocalTrack> &track) {
    for (auto it = m_senders.begin(); it != m_senders.end(); ++it) {
        if (it->track.lock() != track)
            continue;
        // webrtcbin keeps the section; it goes inactive and the server
        // drops the publication when it sees the next offer.
        if (it->pad) {
            GstWebRTCRTPTransceiver *transceiver = nullptr;
            g_object_get(it->pad, "transceiver", &transceiver, nullptr);
            if (transceiver) {
                g_object_set(transceiver, "direction",
                             GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
                gst_object_unref(transceiver);
            }
        }
        setOutputOf(track, nullptr);
        break;
    }
    const QPointer<MediaSession> self(this);
    auto turn = afterTurn(m_publisherTurn, [self]() -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->negotiatePublisher();
    });
    m_publisherTurn = SharedResult<void>::start(std::move(turn));
}

// Acts on microphones only; for a screen share the call changes nothing.
void MediaSession::setMuted(const std::shared_ptr<LiveKitLocalTrack> &track, bool muted) {
    if (auto *microphone = dynamic_cast<MicrophoneTrack *>(track.get()))
        microphone->setMuted(muted);
}

// Null until the track's stream has arrived and onRemoteStream has stored its feed.
std::shared_ptr<GazeboVideoTrack> MediaSession::remoteVideo(const QString &sid) const {
    const auto it = m_remoteVideos.find(sid);
    return it == m_remoteVideos.end() ? nullptr : it->second;
}

// Changes the source inside the open microphones, so their published sections stay and no new
// offer is needed.
void MediaSession::switchInput(const QString &deviceId) {
    const AudioInput input = inputFor(deviceId);
    for (const auto &weak : m_microphones)
        if (const auto microphone = weak.lock())
            microphone->switchInput(input);
}

void MediaSession::switchOutput(const QString &deviceId) {
    m_outputId = deviceId;
    // Only a real pulsesink can be switched: a test bin replaces it, and without sound output the
    // speaker is a fakesink.
    if (!m_pipeline || !m_options.speakerBin.isEmpty() || m_speakerless)
        return;
    if (GstElement *speaker = gst_bin_get_by_name(GST_BIN(m_pipeline), "speaker")) {
        // pulsesink moves a running stream to the new device.
        g_object_set(speaker, "device", deviceId.toUtf8().constData(), nullptr);
        gst_object_unref(speaker);
    }
}

} // namespace velmorix::media
