/*
 * Turns one webrtcbin element into coroutines and callbacks that run on the application's thread.
 * webrtcbin raises its signals and answers its promises on GStreamer's own threads; there the data
 * is copied or referenced, then queued with `post`. The signal handlers reach the peer's state
 * through a shared pointer that the element owns, and queued callbacks check a flag in it that the
 * destructor clears. A request that makes or applies a session description waits for its promise
 * and leaves behind a function with which the destructor ends that wait.
 */
#include "features/gazebos/call/livekit/livekit_peer.h"

#include "core/json.h"
#include "features/gazebos/call/livekit/livekit_rtp_formats.h"
#include "features/gazebos/call/livekit/one_shot.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace velmorix::media {

namespace {
// libnice is loaded with the WebRTC plugin; its headers are not needed for
// the one call that pins gathering to an address.
bool pinToLoopback(GstElement *webrtc) {
    // With RTLD_NOLOAD, dlopen gives a handle only if the library is already in the process, so
    // the calls below reach the same libnice that the plugin uses. Only when that fails is it
    // loaded here.
    void *nice = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
    if (!nice)
        nice = dlopen("libnice.so.10", RTLD_NOW);
    if (!nice)
        return false;
    using AddressNew = void *(*)();
    using AddressSet = gboolean (*)(void *, const gchar *);
    using AddressFree = void (*)(void *);
    using AddLocal = gboolean (*)(GObject *, const void *);
    const auto addressNew = reinterpret_cast<AddressNew>(dlsym(nice, "nice_address_new"));
    const auto addressSet =
        reinterpret_cast<AddressSet>(dlsym(nice, "nice_address_set_from_string"));
    const auto addressFree = reinterpret_cast<AddressFree>(dlsym(nice, "nice_address_free"));
    const auto addLocal = reinterpret_cast<AddLocal>(dlsym(nice, "nice_agent_add_local_address"));
    GObject *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    GObject *agent = nullptr;
    // Reading an unknown property would log a warning, so it is looked up first. Without it
    // `agent` stays null, the result is false and the constructor throws. Both reads return a new
    // reference, which is released below.
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    bool pinned = false;
    if (agent && addressNew && addressSet && addressFree && addLocal) {
        void *address = addressNew();
        pinned = addressSet(address, "127.0.0.1") && addLocal(agent, address);
        addressFree(address);
        // ICE over TCP is switched off too, which leaves UDP candidates on the pinned address.
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
    }
    if (agent)
        g_object_unref(agent);
    if (ice)
        gst_object_unref(ice);
    dlclose(nice);
    return pinned;
}

// Runs `work` on the application's thread.
void post(std::function<void()> work) {
    // Queued even if the caller is already on that thread, so `work` never runs inside its caller.
    // Work posted from one thread runs in the order it was posted, which the pad handler below
    // relies on.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

struct PromiseContext {
    std::function<void(GstPromise *)> done;
};

GstPromise *promiseFor(std::function<void(GstPromise *)> done) {
    // The promise owns the context and deletes it when it is itself freed. The caller owns the
    // returned reference and drops it after handing the promise to webrtcbin.
    return gst_promise_new_with_change_func(
        [](GstPromise *promise, gpointer data) {
            static_cast<PromiseContext *>(data)->done(promise);
        },
        new PromiseContext{std::move(done)},
        [](gpointer data) { delete static_cast<PromiseContext *>(data); });
}
} // namespace

struct WebRtcPeer::Shared {
    QPointer<QObject> guard;
    Callbacks callbacks;
    std::atomic<bool> alive{true};
    // Pads held until linked, with their blocking probe; freed before the
    // element stops, which waits for their streaming threads. Keyed by pad:
    // probe ids are only unique on their own pad.
    std::mutex mutex;
    std::map<GstPad *, gulong> blocked;

    // Whoever erases the entry removes the probe, so this and `unblockAll` cannot both remove the
    // same one. The lock is released first, so that no streaming thread is woken while the mutex
    // is held.
    void unblock(GstPad *pad) {
        gulong id = 0;
        {
            const std::lock_guard lock(mutex);
            const auto it = blocked.find(pad);
            if (it == blocked.end())
                return;
            id = it->second;
            blocked.erase(it);
        }
        gst_pad_remove_probe(pad, id);
    }
    // The swap leaves the map empty. If the peer ends between a pad's arrival and its queued
    // `unblock`, the probe goes here and the later call finds no entry and returns.
    void unblockAll() {
        std::map<GstPad *, gulong> all;
        {
            const std::lock_guard lock(mutex);
            all.swap(blocked);
        }
        for (const auto &[pad, id] : all)
            gst_pad_remove_probe(pad, id);
    }

    // Runs on the application's thread while the peer and its guard live.
    void deliver(std::function<void(Shared &)> work, std::shared_ptr<Shared> self) {
        // Both conditions are tested when the work runs, not when it is posted, so work still
        // queued when the peer ends does nothing. The captured `self` keeps this state valid after
        // the element has dropped its own reference.
        post([self = std::move(self), work = std::move(work)] {
            if (self->alive && self->guard)
                work(*self);
        });
    }
};

WebRtcPeer::WebRtcPeer(GstElement *pipeline, bool loopbackOnly, QObject *guard, Callbacks callbacks)
    : m_pipeline(pipeline) {
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!m_webrtc)
        throw std::runtime_error("the GStreamer element webrtcbin is missing");
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    // This comes before the element starts, so that no candidate is gathered on another address.
    // The element is in no bin yet and a throwing constructor gets no destructor call, so its
    // reference is dropped here.
    if (loopbackOnly && !pinToLoopback(m_webrtc)) {
        gst_object_unref(m_webrtc);
        m_webrtc = nullptr;
        throw std::runtime_error("ICE cannot be limited to the loopback address");
    }
    useRedundantAudio(m_webrtc);
    auto shared = std::make_shared<Shared>();
    shared->guard = guard;
    shared->callbacks = std::move(callbacks);
    // A plain pointer, valid only as long as the element keeps the holder below. The destructor
    // therefore uses it before it removes the element from the pipeline.
    m_shared = shared.get();
    // The handlers own a reference; it goes with the element.
    auto *holder = new std::shared_ptr<Shared>(shared);
    m_holder = holder;
    g_object_set_data_full(G_OBJECT(m_webrtc), "velmorix-peer", holder, [](gpointer data) {
        delete static_cast<std::shared_ptr<Shared> *>(data);
    });

    using CandidateHandler = void (*)(GstElement *, guint, gchar *, gpointer);
    using PadHandler = void (*)(GstElement *, GstPad *, gpointer);
    using StateHandler = void (*)(GstElement *, GParamSpec *, gpointer);
    // The candidate text belongs to the signal and is gone after it, so the JSON is built here and
    // only the finished string is queued. Copying the shared pointer lets the queued work outlive
    // the element.
    const CandidateHandler onCandidate = [](GstElement *, guint mline, gchar *candidate,
                                            gpointer data) {
        const auto self = *static_cast<std::shared_ptr<Shared> *>(data);
        const Json init{{"candidate", std::string(candidate ? candidate : "")},
                        {"sdpMLineIndex", mline}};
        const QString text = QString::fromUtf8(dumpJson(init));
        self->deliver(
            [text](Shared &s) {
                if (s.callbacks.candidate)
                    s.callbacks.candidate(text);
            },
            self);
    };
    const PadHandler onPad = [](GstElement *, GstPad *pad, gpointer data) {
        // Sink pads, which webrtcbin adds for the streams it sends, also raise this signal; only
        // source pads carry incoming media.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        const auto self = *static_cast<std::shared_ptr<Shared> *>(data);
        gst_object_ref(pad);
        // Data waits until the application's thread has linked the pad: an
        // unlinked pad would end the stream.
        const gulong block = gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
            [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_OK; }, nullptr,
            nullptr);
        {
            const std::lock_guard lock(self->mutex);
            self->blocked[pad] = block;
        }
        self->deliver(
            [pad](Shared &s) {
                if (s.callbacks.stream)
                    s.callbacks.stream(pad, midOf(pad));
            },
            self);
        // Posted after the delivery, so the stream callback has had its chance to link the pad
        // before data flows. It uses `post` and not `deliver` because the probe and the pad's
        // reference must be released even if the peer or its guard is gone.
        post([self, pad] {
            self->unblock(pad);
            gst_object_unref(pad);
        });
    };
    const StateHandler onState = [](GstElement *webrtc, GParamSpec *, gpointer data) {
        GstWebRTCPeerConnectionState state;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        // Other states, such as disconnected, are passed over, since the connection can still
        // recover from them.
        if (state != GST_WEBRTC_PEER_CONNECTION_STATE_FAILED)
            return;
        const auto self = *static_cast<std::shared_ptr<Shared> *>(data);
        self->deliver(
            [](Shared &s) {
                if (s.callbacks.failed)
                    s.callbacks.failed();
            },
            self);
    };
    // Connected before the element enters the pipeline and starts, so no early signal is missed.
    // All three share `holder` as their data, by which the destructor finds and disconnects them.
    g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(onCandidate), holder);
    g_signal_connect(m_webrtc, "pad-added", G_CALLBACK(onPad), holder);
    g_signal_connect(m_webrtc, "notify::connection-state", G_CALLBACK(onState), holder);
    // The bin takes over the element's floating reference, so `m_webrtc` is a borrowed pointer
    // from here on. An element added to a running pipeline does not start by itself, hence the
    // state sync.
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    gst_element_sync_state_with_parent(m_webrtc);
}

// The order matters. Clearing `alive` silences queued callbacks, and blocked streaming threads are
// freed before the change to NULL, which would otherwise wait for them forever. Removal from the
// bin comes last, because it can free the element and, with it, the state behind `m_shared`.
WebRtcPeer::~WebRtcPeer() {
    if (!m_webrtc)
        return;
    m_shared->alive = false;
    m_shared->unblockAll();
    g_signal_handlers_disconnect_matched(m_webrtc, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         m_holder);
    gst_element_set_state(m_webrtc, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), m_webrtc);
    m_webrtc = nullptr;
    // Waiters resume (and fail) now; none of them touches this peer again.
    const auto cancels = std::move(m_cancels);
    m_cancels.clear();
    for (const auto &cancel : cancels)
        cancel();
}

// Gives an empty string when the pad has no transceiver or the transceiver has no mid yet. Both
// reads hand over ownership, hence the free and the unref.
QString WebRtcPeer::midOf(GstPad *pad) {
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver"))
        g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (!transceiver)
        return {};
    gchar *mid = nullptr;
    g_object_get(transceiver, "mid", &mid, nullptr);
    const QString text = QString::fromUtf8(mid ? mid : "");
    g_free(mid);
    gst_object_unref(transceiver);
    return text;
}

namespace {
using Cancels = std::vector<std::function<void()>>;

// Asks webrtcbin for an offer or answer and waits for its text. `cancels` is used only before the
// wait and the peer is not touched after it, so the peer may end meanwhile. `field` is read later
// on another thread, so it must be a string literal or live as long.
QCoro::Task<QString> describe(GstElement *webrtc, const char *signal, const char *field,
                              Cancels *cancels) {
    OneShot<QString> result;
    cancels->push_back([result]() mutable {
        result.fail(std::make_exception_ptr(std::runtime_error("the peer connection ended")));
    });
    GstPromise *promise = promiseFor([result, field](GstPromise *p) mutable {
        QString sdp;
        QString error;
        // The promise has already changed state when this runs, so the wait returns at once. Any
        // result but a reply, such as an interruption, becomes an error.
        if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
            const GstStructure *reply = gst_promise_get_reply(p);
            GstWebRTCSessionDescription *description = nullptr;
            if (reply && gst_structure_has_field(reply, field))
                gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                                  nullptr);
            if (description) {
                gchar *text = gst_sdp_message_as_text(description->sdp);
                sdp = withRedFormats(QString::fromUtf8(text), g_str_equal(field, "offer"));
                g_free(text);
                gst_webrtc_session_description_free(description);
            } else {
                error = QStringLiteral("webrtcbin gave no session description");
            }
        } else {
            error = QStringLiteral("webrtcbin did not answer");
        }
        // Settled on the application's thread, so the waiting coroutine also resumes there and not
        // on a GStreamer thread.
        post([result, sdp, error]() mutable {
            if (error.isEmpty())
                result.resolve(sdp);
            else
                result.fail(std::make_exception_ptr(std::runtime_error(error.toStdString())));
        });
    });
    g_signal_emit_by_name(webrtc, signal, nullptr, promise);
    gst_promise_unref(promise);
    co_return co_await result;
}

// Parses the text and hands it to webrtcbin, throwing if it is unreadable or refused. The strings
// are taken by value because a coroutine can outlive its caller's arguments.
QCoro::Task<void> applyDescription(GstElement *webrtc, const char *signal, QString type,
                                   QString sdp, Cancels *cancels) {
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (!message)
        throw std::runtime_error("the session description cannot be read");
    // Any type other than "offer" is applied as an answer.
    const GstWebRTCSDPType sdpType =
        type == QLatin1String("offer") ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(sdpType, message);
    OneShot<bool> done;
    // Ending the peer resolves this wait with false, so the waiter gets the same exception as for
    // a refusal.
    cancels->push_back([done]() mutable { done.resolve(false); });
    GstPromise *promise = promiseFor([done](GstPromise *p) mutable {
        // A refusal is also a reply, but one with an "error" field. A reply without that field, or
        // with no structure at all, counts as success.
        const bool ok = gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED &&
                        !(gst_promise_get_reply(p) &&
                          gst_structure_has_field(gst_promise_get_reply(p), "error"));
        post([done, ok]() mutable { done.resolve(ok); });
    });
    g_signal_emit_by_name(webrtc, signal, description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
    if (!co_await done)
        throw std::runtime_error("webrtcbin refused the session description");
}
} // namespace

QCoro::Task<QString> WebRtcPeer::createOffer() {
    return describe(m_webrtc, "create-offer", "offer", &m_cancels);
}

QCoro::Task<QString> WebRtcPeer::createAnswer() {
    return describe(m_webrtc, "create-answer", "answer", &m_cancels);
}

QCoro::Task<void> WebRtcPeer::setLocal(QString type, QString sdp) {
    return applyDescription(m_webrtc, "set-local-description", std::move(type), std::move(sdp),
                            &m_cancels);
}

QCoro::Task<void> WebRtcPeer::setRemote(QString type, QString sdp) {
    return applyDescription(m_webrtc, "set-remote-description", std::move(type), std::move(sdp),
                            &m_cancels);
}

void WebRtcPeer::addCandidate(const QString &candidateInit) {
    try {
        const Json init = parseJson(candidateInit.toUtf8());
        const auto candidate = stringField(init, "candidate");
        const auto mline = intField(init, "sdpMLineIndex");
        // An empty candidate marks the end of gathering and is not passed on. A negative index is
        // dropped because the cast to unsigned would turn -1 into 4294967295.
        if (!candidate || candidate->isEmpty() || !mline || *mline < 0)
            return;
        g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(*mline),
                              candidate->toUtf8().constData());
    } catch (const std::exception &) {
        // A candidate that cannot be read is skipped; others may still work.
    }
}

void WebRtcPeer::setStunServer(const QString &url) {
    g_object_set(m_webrtc, "stun-server", url.toUtf8().constData(), nullptr);
}

} // namespace velmorix::media
