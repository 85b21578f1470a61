/*
 * Runs one signalling connection from handshake to loss. join() opens the WebSocket and waits on
 * two one-shots in turn: m_opened, settled when the socket connects or closes, then m_joined,
 * settled by the first join message in onBinary(). Later frames go out through message() while a
 * ping timer and a check timer watch for silence. The flags m_closing and m_lost are set before
 * the socket is torn down, because its disconnected signal comes back through onClosed().
 */
#include "features/gazebos/call/livekit/livekit_signal_client.h"

#include "features/gazebos/call/livekit/one_shot.h"
#include "features/gazebos/call/livekit_client.h"

#include <livekit_signal.pb.h>

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>

namespace velmorix::media {

using namespace ::livekit;

namespace {
// A frame larger than this is dropped (the socket's own limit would close it).
constexpr qint64 maxFrameBytes = 4 * 1024 * 1024;
// How often the age of the last pong is checked; a loss is noticed about this much after the
// time-out at the latest.
constexpr auto lossCheckInterval = std::chrono::milliseconds(250);

} // namespace

// No name is looked up: apart from "localhost", only a literal IP address can count as loopback.
bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

namespace {

LiveKitConnectionException failure(const QString &message, LiveKitConnectionReason reason,
                                   std::optional<int> status = {}) {
    return LiveKitConnectionException(message.toStdString(), reason, status);
}
} // namespace

QString checkServerUrl(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("invalid media server URL");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wss"))
        return {};
    if (scheme == QLatin1String("ws"))
        return isLoopbackHost(url.host())
                   ? QString()
                   : QStringLiteral("the media server needs wss:// outside this machine");
    return QStringLiteral("the media server URL must be ws:// or wss://");
}

QUrl signalUrl(const QUrl &server, const QString &token, bool validate) {
    QUrl url = server;
    if (validate)
        url.setScheme(server.scheme().toLower() == QLatin1String("wss") ? QStringLiteral("https")
                                                                        : QStringLiteral("http"));
    QString path = url.path();
    // Trailing slashes go first, so a server path of "/sfu//" gives "/sfu/rtc" and not
    // "/sfu///rtc".
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + (validate ? QStringLiteral("/rtc/validate") : QStringLiteral("/rtc")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), token);
    query.addQueryItem(QStringLiteral("auto_subscribe"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sdk"), QLatin1String(sdkName));
    query.addQueryItem(QStringLiteral("version"), QLatin1String(sdkVersion));
    query.addQueryItem(QStringLiteral("protocol"), QString::number(signallingProtocol));
    // Replaces any query the server URL came with.
    url.setQuery(query);
    return url;
}

// The one-shots are made here and not in join(), so close() can settle them even if no join was
// started.
SignalClient::SignalClient(SignalTimings timings, QObject *parent)
    : QObject(parent)
    , m_timings(timings)
    , m_joined(std::make_unique<OneShot<JoinResponse>>())
    , m_opened(std::make_unique<OneShot<bool>>()) {
    m_pingTimer.setSingleShot(false);
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, &SignalClient::sendPing);
}

SignalClient::~SignalClient() {
    // Members are destroyed in reverse order, so the one-shots go before the socket. Its
    // disconnected signal must not reach onClosed() by then.
    if (m_socket)
        m_socket->disconnect(this);
}

bool SignalClient::isOpen() const {
    // m_closing counts as closed even while the socket is still connected, which makes send() drop
    // whatever follows a close().
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_closing;
}

QCoro::Task<JoinAnswer> SignalClient::join(QUrl server, QString token) {
    const QString problem = checkServerUrl(server);
    if (!problem.isEmpty())
        throw failure(problem, LiveKitConnectionReason::internalError);
    // The client may be destroyed while this coroutine is suspended; members are touched after a
    // wait only once this pointer has been checked.
    const QPointer<SignalClient> self(this);
    m_socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);
    QObject::connect(m_socket.get(), &QWebSocket::connected, this,
                     [this] { m_opened->resolve(true); });
    QObject::connect(m_socket.get(), &QWebSocket::disconnected, this, &SignalClient::onClosed);
    QObject::connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this,
                     &SignalClient::onBinary);
    // One deadline covers both the handshake and the join answer. It is not cancelled on success:
    // when it fires after m_joined has settled, the socket is left alone.
    QTimer::singleShot(m_timings.joinTimeout, this, [this] {
        const auto timedOut = std::make_exception_ptr(
            failure(QStringLiteral("the media server did not answer the join"),
                    LiveKitConnectionReason::serverUnreachable));
        if (!m_joined->settled()) {
            m_closing = true;
            m_socket->abort();
        }
        m_opened->fail(timedOut);
        m_joined->fail(timedOut);
    });
    m_socket->open(signalUrl(server, token, false));

    const bool opened = co_await *m_opened;
    if (!self)
        throw failure(QStringLiteral("cancelled"), LiveKitConnectionReason::cancelled);
    // False means the socket closed before it connected. refusal() throws on every path, so the
    // wait for the join answer below is reached only with an open socket.
    if (!opened) {
        auto asking = refusal(server, token);
        co_await std::move(asking);
    }
    JoinResponse joined = co_await *m_joined;
    if (!self)
        throw failure(QStringLiteral("cancelled"), LiveKitConnectionReason::cancelled);
    // Pings can start only now, since the join answer brings their interval and time-out.
    startPings(joined.ping_interval(), joined.ping_timeout());
    co_return joined;
}

// Why the handshake was refused: the same query at "/rtc/validate" answers
// the status and the server's message.
QCoro::Task<void> SignalClient::refusal(QUrl server, QString token) {
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(signalUrl(server, token, true));
    // A redirect is not followed; its 3xx status comes back as it is and ends as internalError
    // below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(m_timings.validateTimeout.count()));
    std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived at all, for instance after a failed connection or
    // the transfer time-out.
    if (!status.isValid())
        throw failure(QStringLiteral("could not reach the media server"),
                      LiveKitConnectionReason::serverUnreachable);
    const int code = status.toInt();
    QString message = QString::fromUtf8(reply->readAll().left(4096)).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("could not establish signal connection");
    // A 401 becomes notAllowed, a 503 internalError. Even a 200 throws, because the WebSocket
    // handshake has failed already; the status travels with the exception.
    if (code >= 400 && code < 500)
        throw failure(message, LiveKitConnectionReason::notAllowed, code);
    throw failure(message, LiveKitConnectionReason::internalError, code);
}

void SignalClient::send(const SignalRequest &request) {
    // Nothing is queued: a request made while the connection is not open is dropped silently.
    if (!isOpen())
        return;
    const std::string bytes = request.SerializeAsString();
    m_socket->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

void SignalClient::leave(DisconnectReason reason) {
    SignalRequest request;
    request.mutable_leave()->set_reason(reason);
    request.mutable_leave()->set_action(LeaveRequest::DISCONNECT);
    // Must come before close(), which sets m_closing and so turns send() into a no-op. The flush
    // then pushes the frame towards the network before the closing starts.
    send(request);
    if (m_socket)
        m_socket->flush();
    close();
}

void SignalClient::close() {
    // Set first, so that the disconnected signal this close causes does not count as a loss.
    m_closing = true;
    m_pingTimer.stop();
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->close();
    // Releases a join() that is still waiting.
    m_opened->resolve(false);
    m_joined->fail(std::make_exception_ptr(
        failure(QStringLiteral("cancelled"), LiveKitConnectionReason::cancelled)));
}

void SignalClient::onBinary(const QByteArray &frame) {
    if (frame.size() > maxFrameBytes)
        return;
    SignalResponse response;
    if (!response.ParseFromArray(frame.constData(), int(frame.size())))
        return;
    // Only the first join settles the one-shot; a later one falls through and is emitted like any
    // other message.
    if (response.has_join() && !m_joined->settled()) {
        m_joined->resolve(response.join());
        return;
    }
    // Either form of pong restarts the clock, and neither is passed on.
    if (response.has_pong_resp() || response.message_case() == SignalResponse::kPong) {
        m_sinceLastPong.restart();
        return;
    }
    // Until the join is answered only a leave matters, as a refusal; other messages are discarded
    // and not kept for later.
    if (!m_joined->settled()) {
        if (response.has_leave())
            m_joined->fail(
                std::make_exception_ptr(failure(QStringLiteral("the media server refused the join"),
                                                LiveKitConnectionReason::leaveRequest)));
        return;
    }
    Q_EMIT message(response);
}

void SignalClient::onClosed() {
    m_pingTimer.stop();
    // The stage reached decides who hears of the closing: the handshake wait, the join wait or,
    // once joined, the listeners of lost().
    if (!m_opened->settled()) {
        m_opened->resolve(false);
        return;
    }
    if (!m_joined->settled()) {
        m_joined->fail(std::make_exception_ptr(
            failure(QStringLiteral("the media server closed the connection"),
                    LiveKitConnectionReason::serverUnreachable)));
        return;
    }
    if (!m_closing && !m_lost) {
        m_lost = true;
        Q_EMIT lost();
    }
}

void SignalClient::startPings(int intervalSeconds, int timeoutSeconds) {
    // Without an interval there are neither pings nor a time-out, and only a closing socket
    // reveals a loss.
    if (intervalSeconds <= 0)
        return;
    // The time-out is never shorter than the interval, as pongs come no more often than pings: an
    // interval of 10 and a time-out of 5 give 10 seconds.
    m_pingTimeout = std::chrono::seconds(std::max(timeoutSeconds, intervalSeconds));
    // Started before any pong, so a server that never answers one is noticed too.
    m_sinceLastPong.start();
    m_pingTimer.setInterval(std::chrono::seconds(intervalSeconds));
    m_pingTimer.start();
    auto *check = new QTimer(this);
    check->setInterval(lossCheckInterval);
    QObject::connect(check, &QTimer::timeout, this, [this, check] {
        if (m_closing || m_lost) {
            check->stop();
            return;
        }
        if (m_sinceLastPong.isValid() &&
            std::chrono::milliseconds(m_sinceLastPong.elapsed()) > m_pingTimeout) {
            check->stop();
            m_pingTimer.stop();
            // Both flags are set before the abort; otherwise onClosed() could emit lost() a second
            // time.
            m_lost = true;
            m_closing = true;
            if (m_socket)
                m_socket->abort();
            Q_EMIT lost();
        }
    });
    check->start();
    sendPing();
}

void SignalClient::sendPing() {
    SignalRequest request;
    request.mutable_ping_req()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
    send(request);
}

} // namespace velmorix::media
