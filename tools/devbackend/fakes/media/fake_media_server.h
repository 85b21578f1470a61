#pragma once

#include "core/instant.h"
#include "fakes/media/fake_media_router.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTimer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace livekit {
class SignalRequest;
class SignalResponse;
class ParticipantInfo;
class TrackInfo;
} // namespace livekit

namespace velmorix::test {

struct FakeMediaServerSettings {
    QString apiKey = QStringLiteral("devkey");
    QByteArray secret = "devsecret-devsecret-devsecret-00";
    quint16 port = 0;
    // Seconds, as the join answer carries them.
    int pingInterval = 5;
    int pingTimeout = 15;
    Clock clock = systemClock();
};

// One participant as the server sees it.
struct FakeMediaParticipant {
    QString room;
    QString identity;
    QString name;
    bool microphonePublished = false;
    bool microphoneMuted = true;
    // The codecs its screen share declared ("video/VP8").
    QStringList videoCodecs;
};

// A subscriber's track settings request, as the server received it.
struct FakeTrackSettings {
    QStringList trackSids;
    bool disabled = false;
    int width = 0;
    int height = 0;

    friend bool operator==(const FakeTrackSettings &, const FakeTrackSettings &) = default;
};

// The last session descriptions a participant sent: the offer of its
// publisher connection and the answer of its subscriber connection.
struct FakeSessionDescriptions {
    QString publisherOffer;
    QString subscriberAnswer;
};

// A loopback media server speaking the signalling protocol: it checks tokens
// (expired: handshake 401 and "/rtc/validate" 401 "token is expired"),
// answers joins, pings and leaves, confirms publications and relays mutes and
// participant updates. Test hooks drop sockets, stop answering pings and send
// a leave with a reason.
class FakeMediaServer final : public QObject {
    Q_OBJECT
public:
    explicit FakeMediaServer(FakeMediaServerSettings settings = {}, QObject *parent = nullptr);
    ~FakeMediaServer() override;

    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString url() const;

    [[nodiscard]] std::vector<FakeMediaParticipant> participants(const QString &room = {}) const;
    // Handshakes refused so far, and joins answered (rejoins count again).
    [[nodiscard]] int refusals() const { return m_refusals; }
    [[nodiscard]] int joins() const { return m_joins; }

    // Test hooks.
    void dropSockets(const QString &identity = {});
    void setAnswerPings(bool answer) { m_answerPings = answer; }
    // `reason` is a DisconnectReason number; `reconnect` asks for a rejoin.
    void sendLeave(const QString &identity, int reason, bool reconnect = false);
    // A participant without a client that publishes a sine tone.
    void addToneParticipant(const QString &room, const QString &identity, const QString &name,
                            int frequency);
    // What the participant's microphone sends, as the server decodes it.
    [[nodiscard]] std::optional<FakeMediaReport> report(const QString &identity) const;
    // The track settings the participant sent, oldest first (kept across rejoins).
    [[nodiscard]] std::vector<FakeTrackSettings> trackSettings(const QString &identity) const;
    [[nodiscard]] FakeSessionDescriptions descriptions(const QString &identity) const;
    // Whether the track's publisher was last told that someone watches it;
    // none before it was told anything.
    [[nodiscard]] std::optional<bool> qualityEnabled(const QString &trackSid) const;
    // The video RTP packets the participant has sent so far.
    [[nodiscard]] std::optional<qint64> videoPackets(const QString &identity) const;
    // The RTP packets of the participant's simulcast layer of that quality
    // (the signalling's LOW 0, MEDIUM 1, HIGH 2) so far.
    [[nodiscard]] qint64 layerPackets(const QString &identity, int quality) const;
    // Every `every`-th audio packet sent to the participant is lost (0: none).
    void loseAudio(const QString &identity, int every);

Q_SIGNALS:
    // A room's participants or their microphones changed.
    void roomChanged(const QString &room);

private:
    struct Peer;
    struct Claims;

    void onConnection();
    void onHead(QTcpSocket *socket);
    void onSocket();
    void onFrame(Peer *peer, const QByteArray &frame);
    void join(QWebSocket *socket, const Claims &claims);
    void remove(Peer *peer, bool closeSocket);
    void send(Peer *peer, const ::livekit::SignalResponse &response);
    void broadcast(const QString &room, const Peer *except,
                   const ::livekit::SignalResponse &response);
    void broadcastInfo(Peer *peer, bool disconnected = false);
    [[nodiscard]] ::livekit::ParticipantInfo infoOf(const Peer &peer) const;
    [[nodiscard]] std::optional<Claims> check(const QString &token, QString *problem) const;
    [[nodiscard]] QString refreshedToken(const Claims &claims) const;
    Peer *peerBySid(const QString &sid) const;
    void onTrackEnded(const QString &sid, const QString &trackSid);
    void updateSpeakers();
    void updateQualities();
    [[nodiscard]] std::optional<int> layerFor(const QString &viewer,
                                              const ::livekit::TrackInfo &track) const;

    FakeMediaServerSettings m_settings;
    std::unique_ptr<QTcpServer> m_tcp;
    std::unique_ptr<QWebSocketServer> m_websockets;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::unique_ptr<FakeMediaRouter> m_router;
    std::map<QString, std::vector<FakeTrackSettings>> m_trackSettings;
    std::map<QString, FakeSessionDescriptions> m_descriptions;
    // Per subscriber's identity, per track: whether its last settings enabled
    // the track (tracks it never set are shown).
    std::map<QString, std::map<QString, bool>> m_watching;
    // Per video track: what its publisher was last told, by quality.
    std::map<QString, std::array<bool, 3>> m_qualitySent;
    QTimer *m_speakerTimer = nullptr;
    bool m_answerPings = true;
    int m_refusals = 0;
    int m_joins = 0;
    int m_nextSid = 0;
};

} // namespace velmorix::test
