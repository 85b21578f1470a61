/*
 * Runs a small media server inside one GStreamer pipeline, passing the RTP streams a peer
 * publishes to the other peers of its room. A peer has two connections, one for what it publishes
 * and one for what it receives. An incoming stream becomes a source behind a tee; new sources are
 * linked to the peers present, and a new peer to the sources present. A new link to a subscriber
 * leads to an offer, one at a time. Track ids and layers must be announced before their media
 * arrives, because they are looked up once. Probes run on streaming threads and share state
 * through atomics and a mutex.
 */
#include "fakes/media/fake_media_router.h"

#include "core/async.h"
#include "features/gazebos/call/livekit/livekit_peer.h"
#include "features/gazebos/call/livekit/livekit_rtp_formats.h"
#include "features/gazebos/call/livekit/one_shot.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/webrtc/webrtc.h>

#include <livekit_signal.pb.h>

#include <QPointer>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <iterator>

namespace velmorix::test {

using namespace ::livekit;

namespace {
// Unlinked pads at the ends become pads of the bin itself, so callers can link it like a single
// element. The parser can return a partial bin together with an error, which is why both are
// released. The caller hands a good bin to the pipeline, which then owns it.
GstElement *parseBin(const char *description) {
    GError *error = nullptr;
    GstElement *bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (error) {
        g_error_free(error);
        if (bin)
            gst_object_unref(bin);
        return nullptr;
    }
    return bin;
}

// Drops every n-th packet the RED encoders of a subscriber connection give,
// n shared with the test.
void loseRedPackets(GstElement *webrtc, std::shared_ptr<std::atomic<int>> every) {
    // The rate is shared by the whole connection, while the count belongs to one encoder, so
    // encoders do not shift each other's pattern.
    struct Loss {
        std::shared_ptr<std::atomic<int>> every;
        std::atomic<int> count{0};
    };
    using Added = void (*)(GstBin *, GstBin *, GstElement *, gpointer);
    // Captures nothing, so that it converts to a plain C callback; its state comes through the
    // data pointer.
    const Added onAdded = [](GstBin *, GstBin *, GstElement *element, gpointer data) {
        if (!media::isRedEncoder(element))
            return;
        GstPad *src = gst_element_get_static_pad(element, "src");
        gst_pad_add_probe(
            src, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer loss) {
                // Other streams pass their (idle) RED encoders too.
                GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
                // A buffer that cannot be read as RTP passes and is not counted.
                if (!gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp))
                    return GST_PAD_PROBE_OK;
                const bool red = gst_rtp_buffer_get_payload_type(&rtp) == media::redPayloadType;
                gst_rtp_buffer_unmap(&rtp);
                auto *l = static_cast<Loss *>(loss);
                // Read once: the test may set the rate to 0 at any moment, and a second read after
                // the check could then divide by zero.
                const int n = *l->every;
                // The count rises for RED packets alone, and only while a rate is set. With n = 3
                // the packets counted 3, 6 and 9 are dropped; with n = 1 all of them are.
                return red && n > 0 && ++l->count % n == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
            },
            new Loss{*static_cast<std::shared_ptr<std::atomic<int>> *>(data)},
            [](gpointer loss) { delete static_cast<Loss *>(loss); });
        gst_object_unref(src);
    };
    // The encoders sit in bins nested inside the connection, so the deep variant of the signal is
    // needed. The closure owns the copy of the shared pointer and frees it when the handler goes.
    g_signal_connect_data(
        webrtc, "deep-element-added", G_CALLBACK(onAdded),
        new std::shared_ptr<std::atomic<int>>(std::move(every)),
        [](gpointer data, GClosure *) {
            delete static_cast<std::shared_ptr<std::atomic<int>> *>(data);
        },
        GConnectFlags(0));
}

// A simulcast track on its way to one subscriber: one layer at a time, as
// one stream. A switch waits for the wanted layer's next key frame, so the
// picture never breaks; the stream keeps its source id and numbering.
struct LayerSwitch {
    // Written by selectLayer and read by the layer probes on streaming threads, hence atomic.
    // Holds a quality number, or none to stop the picture.
    std::atomic<int> wanted;
    // Starts at none, so nothing passes until the wanted layer brings its first key frame.
    std::atomic<int> active{none};
    quint32 ssrc = 0;
    quint16 sequence = 0; // the sending thread's only
    static constexpr int none = -1;
};

// Whether the RTP packet starts a VP8 key frame (RFC 7741).
bool startsKeyFrame(GstBuffer *buffer) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return false;
    const auto *data = static_cast<const guint8 *>(gst_rtp_buffer_get_payload(&rtp));
    const guint size = gst_rtp_buffer_get_payload_len(&rtp);
    bool key = false;
    // Index of the first byte after the payload descriptor, which is one byte long unless
    // extended. For 90 80 81 23 the extension and a 15-bit picture id move it from 1 to 2 to 4, so
    // the frame's first byte is data[4].
    guint at = 1;
    if (size > 0 && (data[0] & 0x10) && (data[0] & 0x07) == 0) { // S set, partition 0
        if (data[0] & 0x80 && size > 1) {                        // X: extended
            const guint8 flags = data[1];
            at = 2;
            if (flags & 0x80 && size > at) // I: picture id, 7 or 15 bits
                at += (data[at] & 0x80) ? 2 : 1;
            if (flags & 0x40) // L: TL0PICIDX
                ++at;
            // T and K share one byte, so either flag or both move the index by one.
            if (flags & 0x30) // T or K
                ++at;
        }
        // The lowest bit of a VP8 frame's first byte is 0 for a key frame. A packet that ends
        // within the descriptor counts as no key frame.
        key = size > at && (data[at] & 0x01) == 0;
    }
    gst_rtp_buffer_unmap(&rtp);
    return key;
}

// One m= block of a session description. A list of them keeps the order of the blocks, which
// renegotiate relies on to pair them with forwards.
struct Section {
    QString mid;
    bool video = false;
    bool sending = false;
};

// The media sections of an offer: mid, kind and whether the offerer sends.
std::vector<Section> sectionsOf(const QString &sdp) {
    std::vector<Section> sections;
    for (const QString &raw : sdp.split(u'\n')) {
        // SDP lines end in CRLF; trimming removes the carriage return, without which the exact
        // comparisons below would fail.
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            Section section;
            section.video = line.startsWith(QLatin1String("m=video"));
            // A section without a direction line sends and receives by default, so sending is
            // assumed until a line says otherwise. A data section carries no track, yet it is
            // still listed so that positions stay right.
            section.sending = true;
            if (line.startsWith(QLatin1String("m=application")))
                section.sending = false;
            sections.push_back(section);
        } else if (!sections.empty()) {
            // Lines ahead of the first m= line belong to the whole session and are passed over.
            if (line.startsWith(QLatin1String("a=mid:")))
                sections.back().mid = line.mid(6);
            else if (line == QLatin1String("a=inactive") || line == QLatin1String("a=recvonly"))
                sections.back().sending = false;
        }
    }
    return sections;
}
} // namespace

// One received stream; a simulcast track has one of these per layer. Pipeline callbacks hold plain
// pointers to it, so it has to outlive the elements that call them.
struct FakeMediaRouter::Source {
    QString peer;
    QString room;
    QString trackSid;
    bool video = false;
    // The stream's RTP source id, announced to each subscriber.
    quint32 ssrc = 0;
    // The quality of a simulcast layer; none for a track sent once.
    std::optional<int> quality;
    // Owned by the pipeline; the source just points to it.
    GstElement *tee = nullptr;
    // RTP packets received so far.
    std::atomic<qint64> packets{0};
    // Guards the report and the running window, written on the decoder's thread and read by
    // report().
    mutable std::mutex mutex;
    FakeMediaReport report;
    bool measured = false;
    // Running window of the measurement.
    qint64 samples = 0;
    qint64 crossings = 0;
    double energy = 0;
    // Kept when a window ends, so a sign change between two windows is still counted.
    int lastSign = 0;
};

// The connections are named from the server's side: `receive` carries what the peer publishes,
// `send` what it subscribes to.
struct FakeMediaRouter::Peer {
    QString sid;
    QString room;
    std::unique_ptr<media::WebRtcPeer> receive;
    std::unique_ptr<media::WebRtcPeer> send;
    std::map<QString, QString> mids; // publisher's mid → track sid
    // Its simulcast layers: RTP source id → track sid and quality.
    std::map<quint32, std::pair<QString, int>> layers;
    // Per simulcast track it receives: the quality it asked for.
    std::map<QString, std::optional<int>> wanted;
    // Announced tracks (track sid, is video) not yet matched to a section of an offer, oldest
    // first.
    std::deque<std::pair<QString, bool>> expected;
    // Test hook: every n-th RED packet sent to this peer is lost.
    std::shared_ptr<std::atomic<int>> audioLoss = std::make_shared<std::atomic<int>>(0);
    // A source's copy on its way into the subscriber connection.
    struct Forward {
        // Set for a track sent once and null for a simulcast track, whose tees are in `layers`;
        // unforward goes by this.
        GstElement *tee;
        GstPad *teePad;
        GstElement *queue;
        // A held reference, needed to flush the pad when the forward is taken down.
        GstPad *sink; // of the subscriber connection
        QString track;
        // A simulcast track: its layers (tee, tee pad) meet in a funnel
        // ahead of the queue, and the switch picks what passes.
        GstElement *funnel = nullptr;
        GstElement *setter = nullptr;
        std::vector<std::pair<GstElement *, GstPad *>> layers;
        std::shared_ptr<LayerSwitch> layerSwitch;
    };
    std::vector<Forward> forwards;
    // True from the start of an offer until its exchange has ended or failed. Changes in that time
    // set `again`, however many there are, and lead to one further offer.
    bool offering = false;
    bool again = false;
    std::unique_ptr<media::OneShot<QString>> answer;
};

FakeMediaRouter::FakeMediaRouter(Send send, QObject *parent)
    : QObject(parent)
    , m_send(std::move(send)) {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
    m_pipeline = gst_pipeline_new("fake-media-server");
    // The pipeline plays while still empty; elements added later have to be brought to its state
    // one by one.
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

FakeMediaRouter::~FakeMediaRouter() {
    // Offers still waiting for their answer end now, while the router is
    // whole; left waiting, they would never end.
    for (auto &[sid, peer] : m_peers) {
        // Cleared before the offer is failed, so that its end does not start the next one.
        peer->again = false;
        if (peer->answer)
            peer->answer->fail(std::make_exception_ptr(std::runtime_error("server stopped")));
    }
    for (auto &[sid, peer] : m_peers) {
        unforward(*peer);
        peer->receive.reset();
        peer->send.reset();
    }
    // Stops the streaming threads while the sources still exist; the members, and with them the
    // data the callbacks point to, are destroyed after this body.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
}

// Null for a peer that is unknown or has left. Callbacks that may run late keep the sid and look
// the peer up again here instead of holding a pointer.
FakeMediaRouter::Peer *FakeMediaRouter::find(const QString &peer) {
    const auto it = m_peers.find(peer);
    return it == m_peers.end() ? nullptr : it->second.get();
}

void FakeMediaRouter::addPeer(const QString &sid, const QString &room) {
    auto peer = std::make_unique<Peer>();
    peer->sid = sid;
    peer->room = room;
    // Builds the candidate callback for one connection. The target names the client's side, so
    // candidates of the server's receiving connection go out as PUBLISHER.
    const auto trickle = [this, sid](bool publisher) {
        return [this, sid, publisher](const QString &init) {
            SignalResponse response;
            response.mutable_trickle()->set_candidateinit(init.toStdString());
            response.mutable_trickle()->set_target(publisher ? PUBLISHER : SUBSCRIBER);
            m_send(sid, response);
        };
    };
    media::WebRtcPeer::Callbacks receive;
    receive.candidate = trickle(true);
    receive.stream = [this, sid](GstPad *pad, const QString &mid) { onPublished(sid, pad, mid); };
    media::WebRtcPeer::Callbacks send;
    send.candidate = trickle(false);
    peer->receive = std::make_unique<media::WebRtcPeer>(m_pipeline, true, this, receive);
    peer->send = std::make_unique<media::WebRtcPeer>(m_pipeline, true, this, send);
    // Connected before any forward exists, because the signal does not report elements that were
    // added earlier.
    loseRedPackets(peer->send->element(), peer->audioLoss);
    // Taken before the move; moving the unique_ptr leaves the Peer itself in place.
    Peer &raw = *peer;
    m_peers[sid] = std::move(peer);
    // A late joiner gets what the room already has. With three sources the first forward starts an
    // offer, and the other two are covered together by the one that follows.
    for (const auto &source : m_sources)
        if (source->room == room && source->peer != sid)
            forward(*source, raw);
}

void FakeMediaRouter::removePeer(const QString &sid) {
    const auto it = m_peers.find(sid);
    if (it == m_peers.end())
        return;
    std::erase_if(m_sources, [&](const std::shared_ptr<Source> &source) {
        if (source->peer != sid)
            return false;
        // Its tee and probes remain in the pipeline and still point to the source, so it is kept
        // alive here, out of reach of reports and new forwards.
        m_retired.push_back(source);
        return true;
    });
    // Ends the coroutine waiting for this peer's answer, which would otherwise never come.
    if (it->second->answer)
        it->second->answer->fail(std::make_exception_ptr(std::runtime_error("peer left")));
    unforward(*it->second);
    m_peers.erase(it);
}

// A tee stops feeding all its branches once one of them fails, so a leaving
// subscriber's branches go before its connection does.
void FakeMediaRouter::unforward(Peer &peer) {
    for (const auto &forward : peer.forwards) {
        // A plain forward has one tee branch here; a simulcast forward has null and releases its
        // branches in the loop below. Releasing takes the pad off the tee, and the unref gives
        // back the reference kept since the request.
        if (forward.tee) {
            gst_element_release_request_pad(forward.tee, forward.teePad);
            gst_object_unref(forward.teePad);
        }
        for (const auto &[tee, pad] : forward.layers) {
            gst_element_release_request_pad(tee, pad);
            gst_object_unref(pad);
        }
        // The connection holds data until negotiated: flushing wakes the
        // queue's thread, which stopping the queue would otherwise wait for.
        gst_pad_send_event(forward.sink, gst_event_new_flush_start());
        for (GstElement *element : {forward.funnel, forward.queue, forward.setter}) {
            if (!element)
                continue;
            // An element must be in the NULL state before its last reference goes, and removing it
            // from the pipeline can drop that one.
            gst_element_set_state(element, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(m_pipeline), element);
        }
        // Gives back the reference alone; the pad stays on the connection, which both callers
        // destroy next.
        gst_object_unref(forward.sink);
    }
    peer.forwards.clear();
}

void FakeMediaRouter::expectTrack(const QString &peer, const QString &trackSid, bool video) {
    // Has to come before the offer that carries the track, since onOffer hands out the entries. An
    // unknown peer is ignored.
    if (Peer *p = find(peer))
        p->expected.emplace_back(trackSid, video);
}

void FakeMediaRouter::expectLayers(const QString &peer, const QString &trackSid,
                                   const std::map<quint32, int> &qualities) {
    // The RTP source id is what tells a track's layers apart once they arrive; onPublished looks
    // it up there.
    if (Peer *p = find(peer))
        for (const auto &[ssrc, quality] : qualities)
            p->layers[ssrc] = {trackSid, quality};
}

void FakeMediaRouter::selectLayer(const QString &peer, const QString &trackSid,
                                  std::optional<int> quality) {
    Peer *p = find(peer);
    if (!p)
        return;
    // Remembered for a forward made later. An entry without a quality means no picture, whereas no
    // entry at all means no choice yet, and forwardLayer then takes the best.
    p->wanted[trackSid] = quality;
    for (const auto &forward : p->forwards)
        if (forward.layerSwitch && forward.track == trackSid) {
            forward.layerSwitch->wanted = quality.value_or(LayerSwitch::none);
            // Nothing wanted stops at once; a layer waits for its key frame.
            if (!quality)
                forward.layerSwitch->active = LayerSwitch::none;
        }
}

void FakeMediaRouter::loseAudio(const QString &peer, int every) {
    // The probes share this number, so the change counts from the next packet without a new offer;
    // 0 loses nothing.
    if (Peer *p = find(peer))
        *p->audioLoss = every;
}

namespace {
// Takes the publisher's offer, creates the answer, applies it locally and then replies; each step
// needs the one before it finished. The arguments are held by value because the coroutine outlives
// the call that started it, and the router is checked after each wait because it may be gone by
// then.
QCoro::Task<void> answerPublisher(QPointer<FakeMediaRouter> self, media::WebRtcPeer *receive,
                                  QString sdp, std::function<void(QString)> reply) {
    auto setting = receive->setRemote(QStringLiteral("offer"), sdp);
    co_await std::move(setting);
    if (!self)
        co_return;
    auto answering = receive->createAnswer();
    const QString answer = co_await std::move(answering);
    if (!self)
        co_return;
    auto applying = receive->setLocal(QStringLiteral("answer"), answer);
    co_await std::move(applying);
    if (self)
        reply(answer);
}
} // namespace

void FakeMediaRouter::onOffer(const QString &sid, const QString &sdp) {
    Peer *peer = find(sid);
    if (!peer)
        return;
    // Sections are matched to tracks before the answer is started, because onPublished looks up
    // the track by mid as soon as media flows.
    for (const auto &section : sectionsOf(sdp)) {
        const auto known = peer->mids.find(section.mid);
        if (known != peer->mids.end()) {
            // A known section that no longer sends means the track was unpublished. Forgetting its
            // mid lets a later offer use the section for another track.
            if (!section.sending) {
                const QString track = known->second;
                peer->mids.erase(known);
                if (trackEnded)
                    trackEnded(sid, track);
            }
            continue;
        }
        if (!section.sending)
            continue;
        // Takes the oldest announced track of the same kind: with audio A and video V waiting, a
        // video section takes V and leaves A. Without a match the mid stays unknown and is tried
        // again at the next offer.
        for (auto it = peer->expected.begin(); it != peer->expected.end(); ++it)
            if (it->second == section.video) {
                peer->mids[section.mid] = it->first;
                peer->expected.erase(it);
                break;
            }
    }
    fireAndForget(answerPublisher(QPointer<FakeMediaRouter>(this), peer->receive.get(), sdp,
                                  [this, sid](QString answer) {
                                      SignalResponse response;
                                      response.mutable_answer()->set_type("answer");
                                      response.mutable_answer()->set_sdp(answer.toStdString());
                                      m_send(sid, response);
                                  }),
                  QStringLiteral("fake media answer"));
}

void FakeMediaRouter::onAnswer(const QString &sid, const QString &sdp) {
    // Before the first offer to this peer there is nothing to resolve, and the answer is dropped.
    if (Peer *peer = find(sid); peer && peer->answer)
        peer->answer->resolve(sdp);
}

void FakeMediaRouter::onTrickle(const QString &sid, bool publisher, const QString &init) {
    if (Peer *peer = find(sid))
        (publisher ? peer->receive : peer->send)->addCandidate(init);
}

void FakeMediaRouter::onPublished(const QString &sid, GstPad *pad, const QString &mid) {
    Peer *peer = find(sid);
    if (!peer)
        return;
    const auto known = peer->mids.find(mid);
    auto source = std::make_shared<Source>();
    source->peer = sid;
    source->room = peer->room;
    // Stays empty when no announced track matched the section.
    source->trackSid = known != peer->mids.end() ? known->second : QString();
    // Kind and source id are read from the caps the pad has now. Without caps the stream counts as
    // audio with source id 0.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    const GstStructure *structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const char *kind = structure ? gst_structure_get_string(structure, "media") : nullptr;
    source->video = kind && g_str_equal(kind, "video");
    if (structure)
        gst_structure_get_uint(structure, "ssrc", &source->ssrc);
    if (caps)
        gst_caps_unref(caps);
    // A layer announced by source id replaces the track found by mid and adds its quality, which
    // later sends it through forwardLayer.
    if (const auto layer = peer->layers.find(source->ssrc); layer != peer->layers.end()) {
        source->trackSid = layer->second.first;
        source->quality = layer->second.second;
    }
    source->tee = gst_element_factory_make("tee", nullptr);
    // Without this a tee with no branch returns an error upstream, and a publisher alone in its
    // room would have its stream stopped.
    g_object_set(source->tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add(GST_BIN(m_pipeline), source->tee);
    GstPad *teeSink = gst_element_get_static_pad(source->tee, "sink");
    // Counts on the tee's input, so the number is independent of how many subscribers there are.
    // The plain pointer holds because the source stays in m_sources or m_retired.
    gst_pad_add_probe(
        teeSink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            ++static_cast<Source *>(data)->packets;
            return GST_PAD_PROBE_OK;
        },
        source.get(), nullptr);
    gst_pad_link(pad, teeSink);
    gst_object_unref(teeSink);
    gst_element_sync_state_with_parent(source->tee);
    attachSource(std::move(source));
}

// A source made by the server itself: no connection stands behind it, so `sid` need not belong to
// an added peer.
void FakeMediaRouter::addTone(const QString &sid, const QString &room, const QString &trackSid,
                              int frequency) {
    auto source = std::make_shared<Source>();
    source->peer = sid;
    source->room = room;
    source->trackSid = trackSid;
    // The range starts at 1, so the id is never 0, the value of a source whose id is unknown.
    source->ssrc = QRandomGenerator::global()->bounded(1u, 0xFFFFFFFFu);
    // arg() fills the lowest marker number left, not the next in the text: %1 is the frequency, %2
    // the source id and %3 the payload type, though %3 stands before %2.
    const QByteArray description =
        QStringLiteral("audiotestsrc wave=sine freq=%1 volume=0.3 is-live=true ! audioconvert ! "
                       "audioresample ! opusenc ! rtpopuspay pt=%3 ssrc=%2")
            .arg(frequency)
            .arg(source->ssrc)
            .arg(media::opusPayloadType)
            .toUtf8();
    GstElement *tone = parseBin(description.constData());
    source->tee = gst_element_factory_make("tee", nullptr);
    g_object_set(source->tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(m_pipeline), tone, source->tee, nullptr);
    gst_element_link(tone, source->tee);
    // The tee starts before the generator, so that the first packets meet a running element.
    gst_element_sync_state_with_parent(source->tee);
    gst_element_sync_state_with_parent(tone);
    attachSource(std::move(source));
}

void FakeMediaRouter::attachSource(std::shared_ptr<Source> source) {
    if (!source->video)
        measure(*source);
    // Listed before the forwards are made, so a peer added later finds it too. The loop skips the
    // publisher, who does not get its own stream back.
    m_sources.push_back(source);
    for (auto &[sid, peer] : m_peers)
        if (peer->room == source->room && sid != source->peer)
            forward(*source, *peer);
}

// Decodes a copy of the track and keeps its level and dominant frequency.
void FakeMediaRouter::measure(Source &source) {
    GstElement *bin = parseBin("queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
                               "audio/x-raw,format=S16LE,channels=1,rate=48000 ! "
                               "appsink name=measure sync=false async=false");
    // Without the decoder the track is still forwarded, but report() never has a value for it.
    if (!bin)
        return;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "measure");
    GstAppSinkCallbacks callbacks{};
    // Runs on a streaming thread for each decoded block; the sample is owned here and is released
    // at the end on both paths.
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_OK;
        auto *s = static_cast<Source *>(data);
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto *pcm = reinterpret_cast<const qint16 *>(map.data);
            // The caps above fix 16-bit mono, so two bytes make a sample: 1920 bytes are 960
            // samples, or 20 ms.
            const gsize count = map.size / 2;
            const std::lock_guard lock(s->mutex);
            for (gsize i = 0; i < count; ++i) {
                const double value = pcm[i] / 32768.0;
                s->energy += value * value;
                // Values within ±200 have no sign and leave the last one standing, so faint noise
                // around zero adds no crossings.
                const int sign = pcm[i] > 200 ? 1 : (pcm[i] < -200 ? -1 : 0);
                if (sign != 0) {
                    if (s->lastSign != 0 && sign != s->lastSign)
                        ++s->crossings;
                    s->lastSign = sign;
                }
            }
            s->samples += qint64(count);
            // A window ends with the block that reaches the limit and may be longer; both results
            // divide by the real count, so that does not skew them.
            if (s->samples >= 9600) { // 200 ms at 48 kHz
                // Root mean square of samples scaled to ±1: a sine with amplitude 0.3 gives about
                // 0.21.
                s->report.level = std::sqrt(s->energy / double(s->samples));
                // A wave crosses zero twice per cycle. A 440 Hz tone makes about 176 crossings in
                // 9600 samples, and 176 * 48000 / 2 / 9600 = 440.
                s->report.dominantFrequency = s->crossings * 48000.0 / 2.0 / double(s->samples);
                s->measured = true;
                s->samples = 0;
                s->crossings = 0;
                s->energy = 0;
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &source, nullptr);
    gst_object_unref(sink);
    gst_bin_add(GST_BIN(m_pipeline), bin);
    GstPad *teeSrc = gst_element_request_pad_simple(source.tee, "src_%u");
    GstPad *binSink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(teeSrc, binSink);
    gst_object_unref(teeSrc);
    gst_object_unref(binSink);
    gst_element_sync_state_with_parent(bin);
}

// The first audio source of the peer that has finished a window answers. There is no value before
// the first 200 ms are decoded, nor after the peer was removed.
std::optional<FakeMediaReport> FakeMediaRouter::report(const QString &peer) const {
    for (const auto &source : m_sources)
        if (source->peer == peer && !source->video) {
            const std::lock_guard lock(source->mutex);
            if (source->measured)
                return source->report;
        }
    return std::nullopt;
}

// No value means the peer has no video source; 0 means it has one but nothing arrived yet.
// Simulcast layers are added up, so 100, 40 and 10 packets give 150.
std::optional<qint64> FakeMediaRouter::videoPackets(const QString &peer) const {
    std::optional<qint64> packets;
    for (const auto &source : m_sources)
        if (source->peer == peer && source->video)
            packets = packets.value_or(0) + qint64(source->packets);
    return packets;
}

// A track sent once has no quality and matches none. A layer that is absent gives 0, the same as
// one that is silent.
qint64 FakeMediaRouter::layerPackets(const QString &peer, int quality) const {
    for (const auto &source : m_sources)
        if (source->peer == peer && source->quality == quality)
            return qint64(source->packets);
    return 0;
}

void FakeMediaRouter::forward(Source &source, Peer &to) {
    if (source.quality) {
        forwardLayer(source, to);
        return;
    }
    // Gives the branch a thread of its own, apart from the one that feeds the tee.
    GstElement *queue = gst_element_factory_make("queue", nullptr);
    gst_bin_add(GST_BIN(m_pipeline), queue);
    // Requesting the pad also creates the transceiver, and so a new section in the next offer.
    GstPad *sink = gst_element_request_pad_simple(to.send->element(), "sink_%u");
    GstPad *queueSrc = gst_element_get_static_pad(queue, "src");
    gst_pad_link(queueSrc, sink);
    gst_object_unref(queueSrc);
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        // A subscriber tells the bundled streams apart by the source ids
        // the offer announces, as a real server's offers do.
        const QByteArray offered =
            source.video ? media::vp8RtpCaps(source.ssrc) : media::opusRtpCaps(source.ssrc);
        GstCaps *caps = gst_caps_from_string(offered.constData());
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
        gst_object_unref(transceiver);
    }
    // The queue runs before the tee feeds it: a tee that is already
    // streaming gets "flushing" from a stopped queue, and that stops the
    // source for every branch, for good.
    gst_element_sync_state_with_parent(queue);
    GstPad *teeSrc = gst_element_request_pad_simple(source.tee, "src_%u");
    GstPad *queueSink = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(teeSrc, queueSink);
    gst_object_unref(queueSink);
    // The forward keeps the references to both pads.
    to.forwards.push_back({source.tee, teeSrc, queue, sink, source.trackSid});
    renegotiate(to);
}

void FakeMediaRouter::forwardLayer(Source &source, Peer &to) {
    // All layers of a track share one forward: the first to arrive builds it, later ones just add
    // an input to its funnel.
    auto existing = std::find_if(to.forwards.begin(), to.forwards.end(), [&](const auto &f) {
        return f.layerSwitch && f.track == source.trackSid;
    });
    const bool added = existing == to.forwards.end();
    if (added) {
        // The null tee marks this as a simulcast forward for unforward.
        Peer::Forward forward{nullptr, nullptr, nullptr, nullptr, source.trackSid};
        forward.layerSwitch = std::make_shared<LayerSwitch>();
        LayerSwitch &layerSwitch = *forward.layerSwitch;
        // Belongs to the outgoing stream, since the layers arrive with different ids and the
        // subscriber must see one that stays.
        layerSwitch.ssrc = QRandomGenerator::global()->bounded(1u, 0xFFFFFFFFu);
        const auto wanted = to.wanted.find(source.trackSid);
        layerSwitch.wanted = wanted == to.wanted.end() ? 2 // the best one
                                                       : wanted->second.value_or(LayerSwitch::none);
        forward.funnel = gst_element_factory_make("funnel", nullptr);
        forward.queue = gst_element_factory_make("queue", nullptr);
        forward.setter = gst_element_factory_make("capssetter", nullptr);
        // Every layer's caps name its own source id; the one stream has one.
        GstCaps *own = gst_caps_from_string(
            QByteArray("application/x-rtp,ssrc=(uint)" + QByteArray::number(layerSwitch.ssrc))
                .constData());
        // With `replace` off the given field is merged into the caps, so the payload type, clock
        // rate and the rest stay as the layer had them.
        g_object_set(forward.setter, "caps", own, "replace", FALSE, "join", TRUE, nullptr);
        gst_caps_unref(own);
        gst_bin_add_many(GST_BIN(m_pipeline), forward.funnel, forward.queue, forward.setter,
                         nullptr);
        gst_element_link_many(forward.funnel, forward.queue, forward.setter, nullptr);
        GstPad *out = gst_element_get_static_pad(forward.setter, "src");
        // Numbers the packets after the layer choice, so dropped layers leave no gaps: packet 500
        // of one layer followed by 9000 of another can leave as 10 and 11. The 16-bit counter
        // wraps to 0 as RTP numbering does.
        gst_pad_add_probe(
            out, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                auto *state = static_cast<LayerSwitch *>(data);
                // The tee hands the same buffer to several subscribers, so the header is changed
                // on a writable one. That may be a new buffer, which is why it is put back into
                // the probe info below.
                GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
                GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
                if (gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp)) {
                    gst_rtp_buffer_set_ssrc(&rtp, state->ssrc);
                    gst_rtp_buffer_set_seq(&rtp, state->sequence++);
                    gst_rtp_buffer_unmap(&rtp);
                }
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
                return GST_PAD_PROBE_OK;
            },
            forward.layerSwitch.get(), nullptr);
        forward.sink = gst_element_request_pad_simple(to.send->element(), "sink_%u");
        gst_pad_link(out, forward.sink);
        gst_object_unref(out);
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(forward.sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            GstCaps *caps = gst_caps_from_string(media::vp8RtpCaps(layerSwitch.ssrc).constData());
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                         "codec-preferences", caps, nullptr);
            gst_caps_unref(caps);
            gst_object_unref(transceiver);
        }
        // Running before the tees feed them, as in `forward`.
        gst_element_sync_state_with_parent(forward.setter);
        gst_element_sync_state_with_parent(forward.queue);
        gst_element_sync_state_with_parent(forward.funnel);
        to.forwards.push_back(std::move(forward));
        // push_back may move the vector, and the iterator was its end before, so it is taken
        // again.
        existing = std::prev(to.forwards.end());
    }
    // Each funnel input has its own quality but shares the switch, and the shared pointer keeps
    // the switch alive for as long as the probe exists.
    struct Input {
        std::shared_ptr<LayerSwitch> layerSwitch;
        int quality;
    };
    GstPad *input = gst_element_request_pad_simple(existing->funnel, "sink_%u");
    gst_pad_add_probe(
        input, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            const auto *in = static_cast<Input *>(data);
            LayerSwitch &state = *in->layerSwitch;
            // The steady case comes first, so packets are not parsed for key frames while nothing
            // changes.
            if (state.active == in->quality && state.wanted == in->quality)
                return GST_PAD_PROBE_OK;
            // With layer 2 active and 0 wanted, 2 goes on passing until 0 starts a key frame; from
            // then on 0 passes and 2 is dropped. The rest of that key frame passes by the check
            // above.
            if (state.wanted == in->quality && startsKeyFrame(GST_PAD_PROBE_INFO_BUFFER(info))) {
                state.active = in->quality;
                return GST_PAD_PROBE_OK;
            }
            // The old layer goes on until the new one has a picture.
            return state.active == in->quality ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
        },
        new Input{existing->layerSwitch, *source.quality},
        [](gpointer data) { delete static_cast<Input *>(data); });
    // The tee is connected last, when the probe is already in place, so no packet gets round the
    // layer choice.
    GstPad *teePad = gst_element_request_pad_simple(source.tee, "src_%u");
    gst_pad_link(teePad, input);
    gst_object_unref(input);
    existing->layers.emplace_back(source.tee, teePad);
    // Further layers feed the same outgoing stream, so the session description does not change and
    // needs no offer.
    if (added)
        renegotiate(to);
}

namespace {
// Creates an offer, applies it locally, sends it and waits for the subscriber's answer. The wait
// ends through onAnswer, or by an exception when the peer leaves or the router is destroyed.
QCoro::Task<void> offerSubscriber(QPointer<FakeMediaRouter> self, media::WebRtcPeer *send,
                                  std::function<void(QString)> sendOffer,
                                  media::OneShot<QString> answer) {
    auto offering = send->createOffer();
    const QString offer = co_await std::move(offering);
    if (!self)
        co_return;
    auto applying = send->setLocal(QStringLiteral("offer"), offer);
    co_await std::move(applying);
    if (!self)
        co_return;
    sendOffer(offer);
    const QString sdp = co_await answer;
    if (!self)
        co_return;
    auto remote = send->setRemote(QStringLiteral("answer"), sdp);
    co_await std::move(remote);
}
} // namespace

// One offer at a time per subscriber; changes meanwhile make one more.
void FakeMediaRouter::renegotiate(Peer &peer) {
    if (peer.offering) {
        peer.again = true;
        return;
    }
    peer.offering = true;
    // A fresh one for each offer, as it can be settled just once.
    peer.answer = std::make_unique<media::OneShot<QString>>();
    const QString sid = peer.sid;
    const QPointer<FakeMediaRouter> self(this);
    auto task = offerSubscriber(
        self, peer.send.get(),
        [this, sid](QString offer) {
            SignalResponse response;
            response.mutable_offer()->set_type("offer");
            response.mutable_offer()->set_sdp(offer.toStdString());
            // The subscriber finds each picture's publication by its section.
            if (Peer *p = find(sid)) {
                // Sections follow the order the forwards were added in.
                const auto sections = sectionsOf(offer);
                // The shorter list sets the limit: a forward added after the offer was created has
                // no section in it and is named in the next one.
                for (size_t line = 0; line < p->forwards.size() && line < sections.size(); ++line)
                    (*response.mutable_offer()
                          ->mutable_mid_to_track_id())[sections[line].mid.toStdString()] =
                        p->forwards[line].track.toStdString();
            }
            m_send(sid, response);
        },
        *peer.answer);
    // Captures nothing and takes all it needs as arguments: those are copied into the coroutine,
    // while captures would die with this local lambda at the end of the function.
    auto finished = [](QCoro::Task<void> running, QPointer<FakeMediaRouter> router,
                       QString peerSid) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (...) {
            // A failed offer ends like one answered: a renegotiation queued
            // behind it still runs.
        }
        if (!router)
            co_return;
        // Looked up again by id, because the peer may have left during the exchange.
        if (Peer *p = router->find(peerSid)) {
            // Must be cleared before renegotiating, which would otherwise just set `again` and
            // return without making an offer.
            p->offering = false;
            if (p->again) {
                p->again = false;
                router->renegotiate(*p);
            }
        }
    };
    fireAndForget(finished(std::move(task), self, sid), QStringLiteral("fake media offer"));
}

} // namespace velmorix::test
