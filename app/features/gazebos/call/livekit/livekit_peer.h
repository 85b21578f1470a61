#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace velmorix::media {

// One webrtcbin in a pipeline: offers, answers and ICE candidates. Every
// GStreamer callback reaches `guard`'s thread queued, and only while `guard`
// lives.
class WebRtcPeer final {
public:
    struct Callbacks {
        // A local candidate in the browser's JSON form ("candidate",
        // "sdpMid", "sdpMLineIndex").
        std::function<void(const QString &candidateInit)> candidate;
        // A new incoming stream; `mid` names its media section.
        std::function<void(GstPad *pad, const QString &mid)> stream;
        // The connection failed for good.
        std::function<void()> failed;
    };

    // ICE gathers on 127.0.0.1 only when `loopbackOnly`; fails when that
    // cannot be arranged.
    WebRtcPeer(GstElement *pipeline, bool loopbackOnly, QObject *guard, Callbacks callbacks);
    ~WebRtcPeer();
    WebRtcPeer(const WebRtcPeer &) = delete;
    WebRtcPeer &operator=(const WebRtcPeer &) = delete;

    [[nodiscard]] GstElement *element() const { return m_webrtc; }

    QCoro::Task<QString> createOffer();
    QCoro::Task<QString> createAnswer();
    QCoro::Task<void> setLocal(QString type, QString sdp);
    QCoro::Task<void> setRemote(QString type, QString sdp);
    void addCandidate(const QString &candidateInit);
    void setStunServer(const QString &url);
    // The mid of the transceiver behind one of its pads, once negotiated.
    [[nodiscard]] static QString midOf(GstPad *pad);

private:
    struct Shared;
    GstElement *m_pipeline;
    GstElement *m_webrtc = nullptr;
    Shared *m_shared = nullptr;
    void *m_holder = nullptr;
    // Ends the waits on webrtcbin's answers; it gives none once stopped.
    std::vector<std::function<void()>> m_cancels;
};

} // namespace velmorix::media
