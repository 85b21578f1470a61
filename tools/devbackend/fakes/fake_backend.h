#pragma once

#include "core/json.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Visits a hash's entries in key order. Snapshots are saved and compared, so
// they must not follow a hash's iteration order, which can differ between a
// state and the copy restored from it.
template<typename Hash, typename Visit> void forEachSorted(const Hash &hash, Visit &&visit) {
    auto keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    for (const auto &key : keys)
        visit(key, *hash.constFind(key));
}

// One request as the backend received it.
struct RecordedRequest {
    QByteArray method;
    // Percent-encoded as on the wire.
    QString path;
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;
    // Values of the "{name}" segments of the route that matched.
    QHash<QString, QString> params;

    // Case-insensitive; none when absent.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
    [[nodiscard]] Json json() const;
};

// What a scripted route answers.
struct FakeResponse {
    enum class Action {
        respond, // status, headers and body after `delay`
        drop,    // close the connection without an answer, after `delay`
        never,   // keep the connection open and never answer
    };

    int status = 200;
    HeaderList headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    Action action = Action::respond;
    // When set, the body is streamed from this file instead of `body`.
    QString bodyFile;

    static FakeResponse json(int status, const Json &body, HeaderList headers = {});
    static FakeResponse raw(int status, QByteArray body, HeaderList headers = {});
    static FakeResponse empty(int status, HeaderList headers = {});
    static FakeResponse dropConnection();
    static FakeResponse neverAnswer();
    // The backend's error shape: {"error":{"code":…,"message":…}}.
    static FakeResponse error(int status, const QString &code, const QString &message = {});
    // Streams the file (a 404 when it cannot be opened).
    static FakeResponse file(int status, const QString &path, HeaderList headers = {});
    FakeResponse after(std::chrono::milliseconds wait) const;
};

// The backend on 127.0.0.1 at a free port: scripted HTTP routes plus
// WebSocket upgrades at "/ws" on the same port. Tests script what it answers
// and assert on what it received.
class FakeBackend : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;

    explicit FakeBackend(QObject *parent = nullptr);
    // A fixed port, for the dev backend that the app is built against. The
    // port is 0 when it could not be bound.
    FakeBackend(quint16 port, QObject *parent);
    ~FakeBackend() override;

    [[nodiscard]] quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    [[nodiscard]] QUrl baseUrl() const;

    // `path` is matched segment by segment; a "{name}" segment matches any one
    // segment and lands in RecordedRequest::params. Later routes win.
    void route(const QByteArray &method, const QString &path, Handler handler);
    void route(const QByteArray &method, const QString &path, FakeResponse response);
    // Answers each response once, in order; the last one repeats.
    void routeSequence(const QByteArray &method, const QString &path,
                       std::vector<FakeResponse> responses);
    void clearRoutes();
    // Consulted before the routes: an answer here replaces the route's, so a
    // test can fail one kind of request for a while and then let it through.
    std::function<std::optional<FakeResponse>(const RecordedRequest &)> intercept;

    // Off, requests are announced but not kept (a long-running server).
    bool keepRequests = true;
    [[nodiscard]] const QList<RecordedRequest> &requests() const { return m_requests; }
    [[nodiscard]] QList<RecordedRequest> requestsTo(const QByteArray &method,
                                                    const QString &path) const;
    void clearRequests() { m_requests.clear(); }

    // Decides whether a WebSocket upgrade at "/ws" is kept (query and
    // headers of the handshake); by default every one is.
    using SocketAcceptor = std::function<bool(const QUrl &requestUrl)>;
    void setSocketAcceptor(SocketAcceptor acceptor) { m_acceptor = std::move(acceptor); }

    [[nodiscard]] QList<QWebSocket *> sockets() const;
    [[nodiscard]] const QList<QString> &receivedFrames() const { return m_frames; }
    void clearReceivedFrames() { m_frames.clear(); }
    // Sends a text frame to every open socket; answers how many got it.
    int sendFrame(const QString &text);
    int sendJson(const Json &frame);
    void sendBinary(const QByteArray &data);
    void closeSockets(int code = 1000, const QString &reason = {});
    void abortSockets();

Q_SIGNALS:
    void requestReceived(const velmorix::test::RecordedRequest &request);
    void socketConnected(QWebSocket *socket);
    void frameReceived(const QString &frame);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };

    void acceptSockets();
    void answer(const QHttpServerRequest &request, QTcpSocket *socket,
                const FakeResponse &response);

    quint16 m_port = 0;
    std::vector<Route> m_routes;
    QList<RecordedRequest> m_requests;
    SocketAcceptor m_acceptor;
    std::vector<std::unique_ptr<QWebSocket>> m_sockets;
    QList<QString> m_frames;
};

} // namespace velmorix::test
