#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

class QWebSocket;
class QNetworkAccessManager;

// The signalling messages (generated); moc must not read their header.
namespace livekit {
class JoinResponse;
class LeaveRequest;
class ParticipantUpdate;
class SignalRequest;
class SignalResponse;
class SpeakersChanged;
class SubscribedQualityUpdate;
enum DisconnectReason : int;
} // namespace livekit

namespace velmorix::media {

using JoinAnswer = ::livekit::JoinResponse;
template<typename T> class OneShot;

// The signalling protocol version this client speaks.
inline constexpr int signallingProtocol = 15;
inline constexpr auto sdkName = "cpp";
inline constexpr auto sdkVersion = "0.1.0";

struct SignalTimings {
    std::chrono::milliseconds joinTimeout{10'000};
    std::chrono::milliseconds validateTimeout{5'000};
};

// 127.0.0.0/8, ::1 or "localhost".
[[nodiscard]] bool isLoopbackHost(const QString &host);

// Checks the media server URL: "wss://" anywhere, plain "ws://" only for a
// loopback host (the token travels in the URL). Answers an error text or "".
[[nodiscard]] QString checkServerUrl(const QUrl &url);

// The "/rtc" (or "/rtc/validate") address with the join query. Never logged.
[[nodiscard]] QUrl signalUrl(const QUrl &server, const QString &token, bool validate);

// One signalling connection: binary protobuf frames over a WebSocket, the
// join answer, pings at the server's interval and loss after its time-out.
class SignalClient final : public QObject {
    Q_OBJECT
public:
    explicit SignalClient(SignalTimings timings = {}, QObject *parent = nullptr);
    ~SignalClient() override;

    // Opens the socket and waits for the join answer. A refused handshake asks
    // "/rtc/validate" for the reason and fails with LiveKitConnectionException.
    QCoro::Task<JoinAnswer> join(QUrl server, QString token);
    void send(const ::livekit::SignalRequest &request);
    // Sends a leave and closes; no `lost` afterwards.
    void leave(::livekit::DisconnectReason reason);
    // Closes without a word; no `lost` afterwards.
    void close();
    [[nodiscard]] bool isOpen() const;

Q_SIGNALS:
    void message(const ::livekit::SignalResponse &response);
    // The socket closed or pings went unanswered.
    void lost();

private:
    void onBinary(const QByteArray &frame);
    void onClosed();
    void startPings(int intervalSeconds, int timeoutSeconds);
    void sendPing();
    QCoro::Task<void> refusal(QUrl server, QString token);

    SignalTimings m_timings;
    std::unique_ptr<QWebSocket> m_socket;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<OneShot<JoinAnswer>> m_joined;
    std::unique_ptr<OneShot<bool>> m_opened;
    QTimer m_pingTimer;
    QElapsedTimer m_sinceLastPong;
    std::chrono::milliseconds m_pingTimeout{0};
    bool m_closing = false;
    bool m_lost = false;
};

} // namespace velmorix::media
