/*
 * Opens a QWebSocket and turns its signals into the frame and end events of a SocketConnection.
 * connect() wraps the socket before opening it, waits for the handshake and hands the wrapper
 * over; from then on socket signals reach deliver() and finish() in the base class. Until listen()
 * is called, frames queue in m_pending and an end is just remembered in m_ended. Slots must be
 * connected before listen(), because the backlog is emitted inside that call.
 */
#include "socket_transport.h"

#include "signal_wait.h"
#include "socket_protocol.h"
#include "ws_ticket.h"

#include <QMetaEnum>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

namespace velmorix {

void SocketConnection::listen() {
    if (m_listening)
        return;
    m_listening = true;
    // A slot may delete this object while it handles a frame. The guard then ends the loop before
    // another member is touched.
    QPointer<SocketConnection> self(this);
    const QStringList pending = std::exchange(m_pending, {});
    for (const QString &text : pending) {
        Q_EMIT frameReceived(text);
        if (!self)
            return;
    }
    // An end that came before anyone listened is reported here, after the queued frames.
    // m_endDelivered prevents a second signal when a slot above already led to finish().
    if (m_ended && !m_endDelivered) {
        m_endDelivered = true;
        Q_EMIT ended();
    }
}

void SocketConnection::deliver(const QString &text) {
    if (m_ended)
        return;
    if (!m_listening) {
        m_pending.append(text);
        return;
    }
    Q_EMIT frameReceived(text);
}

// Reached from the socket's error and disconnected signals and from the close timeout; the first
// one wins and later calls return at once.
void SocketConnection::finish() {
    if (m_ended)
        return;
    m_ended = true;
    if (m_listening) {
        m_endDelivered = true;
        Q_EMIT ended();
    }
}

ChannelConnection::ChannelConnection(std::unique_ptr<QWebSocket> socket,
                                     std::chrono::milliseconds closeWait)
    : m_socket(std::move(socket))
    , m_closeWait(closeWait) {
    QWebSocket *raw = m_socket.get();
    QObject::connect(raw, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        // The limit counts UTF-8 bytes, not QString units: 30,000 Cyrillic letters take 60,000
        // bytes and pass, 40,000 take 80,000 and are dropped.
        if (utf8Length(text) <= maxInboundFrameBytes)
            deliver(text);
    });
    QObject::connect(raw, &QWebSocket::disconnected, this, [this] { finish(); });
    QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this] { finish(); });
}

ChannelConnection::~ChannelConnection() {
    if (m_socket) {
        // Disconnected first, because abort() can emit signals that would call finish() on an
        // object already being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

std::optional<int> ChannelConnection::closeCode() const {
    // QWebSocket reports 1000 until a close frame says otherwise, and 1006
    // for a connection that broke off without one.
    const int code = int(m_socket->closeCode());
    if (code == int(QWebSocketProtocol::CloseCodeAbnormalDisconnection))
        return std::nullopt;
    // Other codes pass through unchanged, so 4003 stays recognisable as a revoked workspace.
    return code;
}

void ChannelConnection::send(const QString &text) {
    if (hasEnded() || m_closing || m_socket->state() != QAbstractSocket::ConnectedState)
        throw RealtimeException::failure(QStringLiteral("socket is not open"));
    if (m_socket->sendTextMessage(text) < 0)
        throw RealtimeException::failure(QStringLiteral("socket refused the frame"));
}

void ChannelConnection::close() {
    if (hasEnded() || m_closing)
        return;
    // Set before the close starts, so send() refuses frames from here on and a second close() does
    // not start another timer.
    m_closing = true;
    m_socket->close(QWebSocketProtocol::CloseCodeNormal);
    // A server that never answers the close must not keep us waiting.
    QTimer::singleShot(m_closeWait, this, [this] {
        // Nothing is left to do when the server answered in time. With this object as its context,
        // the timer is dropped if the connection is destroyed first.
        if (!hasEnded()) {
            m_socket->abort();
            finish();
        }
    });
}

namespace {

enum HandshakeOutcome { handshakeDone = 1, handshakeFailed = 2 };

using SocketErrorSlot = std::shared_ptr<std::optional<QAbstractSocket::SocketError>>;

// Kept out of the coroutine body: g++ 12 miscompiles lambdas there.
detail::SignalWait handshakeWait(QWebSocket *socket, std::chrono::milliseconds timeout,
                                 SocketErrorSlot error) {
    return detail::SignalWait(
        socket, timeout, [socket, error](const detail::SignalWait::Done &done) {
            std::vector<QMetaObject::Connection> connections;
            connections.push_back(
                QObject::connect(socket, &QWebSocket::connected, [done] { done(handshakeDone); }));
            // The error is stored before the wait is released, so the resumed coroutine can name
            // it. The slot is shared because these lambdas and the coroutine both use it.
            connections.push_back(QObject::connect(
                socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                [done, error](QAbstractSocket::SocketError e) {
                    *error = e;
                    done(handshakeFailed);
                }));
            connections.push_back(QObject::connect(socket, &QWebSocket::disconnected,
                                                   [done] { done(handshakeFailed); }));
            return connections;
        });
}

QString socketErrorName(const SocketErrorSlot &error) {
    // The slot stays empty when the socket disconnected without reporting an error.
    if (!error->has_value())
        return QStringLiteral("SocketClosed");
    return QString::fromLatin1(
        QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(int(**error)));
}

} // namespace

QCoro::Task<std::unique_ptr<SocketConnection>>
WebSocketChannelTransport::connect(QUrl url, std::chrono::milliseconds timeout) {
    // Wrapped before it opens, so that a frame sent right after the
    // handshake is kept until the caller listens.
    auto owned = std::make_unique<QWebSocket>();
    QWebSocket *socket = owned.get();
    auto connection = std::make_unique<ChannelConnection>(std::move(owned));
    // TLS errors are never ignored: a bad certificate fails the handshake.
    const SocketErrorSlot error = std::make_shared<std::optional<QAbstractSocket::SocketError>>();
    detail::SignalWait wait = handshakeWait(socket, timeout, error);
    socket->open(QNetworkRequest(url));
    const int outcome = co_await wait;
    if (outcome == detail::SignalWait::timedOutOutcome) {
        socket->abort();
        throw RealtimeException::failure(QStringLiteral("socket handshake timed out"));
    }
    // The state is tested as well, since the socket can drop between its connected signal and the
    // moment this coroutine resumes.
    if (outcome != handshakeDone || socket->state() != QAbstractSocket::ConnectedState)
        throw RealtimeException::failure(QStringLiteral("socket handshake failed: ") +
                                         socketErrorName(error));
    co_return connection;
}

} // namespace velmorix
