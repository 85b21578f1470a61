#pragma once

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <memory>
#include <utility>

namespace velmorix {

// A header line's text that cannot end the line early or smuggle another.
[[nodiscard]] inline bool sendable(const QByteArray &text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// One HTTP/1.1 exchange on a socket of its own, driven by the event loop.
// A subclass writes its request once the connection (and TLS) is up, reads
// the answer as it comes and settles once; the coroutine awaiting `finished`
// is resumed from the event loop, never inside a socket signal.
class SocketExchange : public QObject {
public:
    SocketExchange() { m_watchdog.setSingleShot(true); }
    ~SocketExchange() override {
        *m_alive = false;
        dropSocket();
    }

    [[nodiscard]] bool done() const { return m_done; }

    // Resumed once the exchange is over.
    struct Finished {
        SocketExchange *exchange;
        bool await_ready() const { return exchange->m_done; }
        void await_suspend(std::coroutine_handle<> handle) { exchange->m_waiter = handle; }
        void await_resume() const {}
    };
    Finished finished() { return Finished{this}; }

protected:
    virtual void send() = 0;
    virtual void onReadable() = 0;
    virtual void onSocketError(QAbstractSocket::SocketError error) = 0;
    virtual void onClosed() = 0;

    // Connects to `url`'s host, over TLS for https; false (nothing opened)
    // when TLS is wanted but this build has none.
    bool open(const QUrl &url) {
        const bool secure = url.scheme() == u"https";
        if (secure && !QSslSocket::supportsSsl())
            return false;
        QTcpSocket *socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
        m_socket = socket;
        connect(socket, &QIODevice::readyRead, this, [this] { onReadable(); });
        connect(socket, &QAbstractSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) { onSocketError(error); });
        connect(socket, &QAbstractSocket::disconnected, this, [this] { onClosed(); });
        const auto up = [this] {
            if (!m_done && m_socket)
                send();
        };
        const quint16 port = quint16(url.port(secure ? 443 : 80));
        if (secure) {
            auto *tls = static_cast<QSslSocket *>(socket);
            connect(tls, &QSslSocket::encrypted, this, up);
            tls->connectToHostEncrypted(url.host(), port);
        } else {
            connect(socket, &QAbstractSocket::connected, this, up);
            socket->connectToHost(url.host(), port);
        }
        return true;
    }

    // Ends the exchange: the watchdog stops, the socket goes and the waiter
    // is resumed from the event loop. Callers record their outcome first.
    void settle() {
        m_done = true;
        m_watchdog.stop();
        dropSocket();
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [waiter, alive = m_alive] {
                    if (*alive)
                        waiter.resume();
                },
                Qt::QueuedConnection);
        }
    }

    QTcpSocket *m_socket = nullptr;
    QTimer m_watchdog;
    bool m_done = false;

private:
    // Safe inside the socket's own signals: it is deleted from the event loop.
    void dropSocket() {
        if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }

    std::coroutine_handle<> m_waiter;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmorix
