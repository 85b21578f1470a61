#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace livekit {
class SignalResponse;
}

namespace velmorix::media {
class WebRtcPeer;
}

namespace velmorix::test {

// What the server hears from one published audio track.
struct FakeMediaReport {
    double level = 0;             // linear RMS, 0–1
    double dominantFrequency = 0; // Hz, from zero crossings
};

// The fake media server's media: per participant a webrtcbin that answers
// its publisher and one that offers to its subscriber; every published track
// is forwarded to the others in its room without decoding, and decoded once
// on the side to measure it. ICE on 127.0.0.1 only.
class FakeMediaRouter final : public QObject {
public:
    using Send = std::function<void(const QString &peer, const ::livekit::SignalResponse &)>;
    explicit FakeMediaRouter(Send send, QObject *parent = nullptr);
    ~FakeMediaRouter() override;

    void addPeer(const QString &peer, const QString &room);
    void removePeer(const QString &peer);
    // Signalling from the peer.
    void onOffer(const QString &peer, const QString &sdp);
    void onAnswer(const QString &peer, const QString &sdp);
    void onTrickle(const QString &peer, bool publisher, const QString &candidateInit);
    // A publication the peer announced; its media section follows in an offer.
    void expectTrack(const QString &peer, const QString &trackSid, bool video);
    // The layers of a simulcast publication by their RTP source ids, each
    // with its quality.
    void expectLayers(const QString &peer, const QString &trackSid,
                      const std::map<quint32, int> &qualities);
    // The quality of a simulcast track the peer receives; none: nothing.
    // Until told, a peer receives the best layer.
    void selectLayer(const QString &peer, const QString &trackSid, std::optional<int> quality);
    // Test hook: every `every`-th RED packet sent to the peer is lost
    // (0: none).
    void loseAudio(const QString &peer, int every);
    // A synthetic participant's track: a sine tone.
    void addTone(const QString &peer, const QString &room, const QString &trackSid, int frequency);

    [[nodiscard]] std::optional<FakeMediaReport> report(const QString &peer) const;
    // The RTP packets of the peer's video received so far; none before it
    // sent any.
    [[nodiscard]] std::optional<qint64> videoPackets(const QString &peer) const;
    // The RTP packets of the peer's simulcast layer of that quality so far.
    [[nodiscard]] qint64 layerPackets(const QString &peer, int quality) const;
    // Called when a publisher's offer turned a track's section inactive.
    std::function<void(const QString &peer, const QString &trackSid)> trackEnded;

private:
    struct Peer;
    struct Source;

    Peer *find(const QString &peer);
    void attachSource(std::shared_ptr<Source> source);
    void forward(Source &source, Peer &to);
    void forwardLayer(Source &source, Peer &to);
    void unforward(Peer &peer);
    void renegotiate(Peer &peer);
    void onPublished(const QString &peer, GstPad *pad, const QString &mid);
    void measure(Source &source);

    Send m_send;
    GstElement *m_pipeline = nullptr;
    std::map<QString, std::unique_ptr<Peer>> m_peers;
    std::vector<std::shared_ptr<Source>> m_sources;
    // Sources of peers that left: their measuring may still run until the end.
    std::vector<std::shared_ptr<Source>> m_retired;
};

} // namespace velmorix::test
