#pragma once

#include "core/instant.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace velmorix {

// One open socket as the realtime connection sees it. Frames that arrive
// before anyone listens are kept and delivered by `listen()`, so nothing is
// lost between the handshake and adoption.
class SocketConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts delivering frames (and the end, when it already happened).
    void listen();
    [[nodiscard]] bool hasEnded() const { return m_ended; }

    // The close code the socket ended with; none when none was received.
    [[nodiscard]] virtual std::optional<int> closeCode() const = 0;
    // Hands one text frame to the socket; raises RealtimeException when the
    // socket refuses it.
    virtual void send(const QString &text) = 0;
    // Closes with code 1000; `ended` follows once the close is done.
    virtual void close() = 0;

Q_SIGNALS:
    void frameReceived(const QString &text);
    void ended();

protected:
    // For implementations: one text frame that passed the size check.
    void deliver(const QString &text);
    // For implementations: the socket ended; effective once.
    void finish();

private:
    bool m_listening = false;
    bool m_ended = false;
    bool m_endDelivered = false;
    QStringList m_pending;
};

// Opens sockets.
class SocketTransport {
public:
    virtual ~SocketTransport() = default;
    // Raises RealtimeException when the handshake fails or takes longer than
    // `timeout`.
    [[nodiscard]] virtual QCoro::Task<std::unique_ptr<SocketConnection>>
    connect(QUrl url, std::chrono::milliseconds timeout) = 0;
};

// Sockets over QWebSocket. Oversized and binary frames are dropped here; the
// socket's own size limit is not used because it closes the connection.
class WebSocketChannelTransport final : public SocketTransport {
public:
    QCoro::Task<std::unique_ptr<SocketConnection>>
    connect(QUrl url, std::chrono::milliseconds timeout) override;
};

// A SocketConnection over an open QWebSocket; public for tests.
class ChannelConnection final : public SocketConnection {
    Q_OBJECT
public:
    // Takes a socket that is open or opening; `closeWait` bounds how long close() waits for the
    // server's answer before dropping the connection.
    explicit ChannelConnection(std::unique_ptr<QWebSocket> socket,
                               std::chrono::milliseconds closeWait = std::chrono::seconds(5));
    ~ChannelConnection() override;

    [[nodiscard]] std::optional<int> closeCode() const override;
    void send(const QString &text) override;
    void close() override;

private:
    std::unique_ptr<QWebSocket> m_socket;
    std::chrono::milliseconds m_closeWait;
    bool m_closing = false;
};

} // namespace velmorix
