/*
 * Serves scripted HTTP answers and WebSocket connections on the loopback interface. An HTTP
 * request that is no WebSocket upgrade is copied into a RecordedRequest, matched against the
 * routes from newest to oldest and announced; the intercept hook, the matched route or a 404 then
 * supplies the answer, in that order of precedence. Answers are plain FakeResponse values, which
 * one delivery step turns into bytes, a streamed file, a dropped connection or silence, at once or
 * after a delay. Accepted WebSockets are owned by the backend, their text frames are recorded, and
 * the send and close calls act on those still connected.
 */
#include "fake_backend.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTimer>

namespace velmorix::test {
namespace {

// Routes are compared by these upper-case names, so a route has to be registered in exactly this
// spelling.
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

// Empty parts are dropped, so "/v1//chats/" and "/v1/chats" both give [v1, chats]. Patterns and
// request paths go through the same split, which keeps them comparable.
QStringList segmentsOf(const QString &path) {
    return path.split(u'/', Qt::SkipEmptyParts);
}

// Literal segments are compared as sent, and only placeholder values are decoded: [chats, {id}]
// against [chats, a%2Fb] gives id = "a/b". A pattern without placeholders yields an empty hash,
// which is still a match, unlike nullopt.
std::optional<QHash<QString, QString>> match(const QStringList &pattern, const QStringList &path) {
    if (pattern.size() != path.size())
        return std::nullopt;
    QHash<QString, QString> params;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QString &p = pattern[i];
        if (p.startsWith(u'{') && p.endsWith(u'}'))
            params.insert(p.mid(1, p.size() - 2), QUrl::fromPercentEncoding(path[i].toUtf8()));
        else if (p != path[i])
            return std::nullopt;
    }
    return params;
}

} // namespace

// When a header was sent more than once, the first occurrence is returned.
std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

Json RecordedRequest::json() const {
    return parseJson(body);
}

FakeResponse FakeResponse::json(int status, const Json &body, HeaderList headers) {
    headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    return FakeResponse{status, std::move(headers), dumpJson(body)};
}

FakeResponse FakeResponse::raw(int status, QByteArray body, HeaderList headers) {
    return FakeResponse{status, std::move(headers), std::move(body)};
}

FakeResponse FakeResponse::empty(int status, HeaderList headers) {
    return FakeResponse{status, std::move(headers), {}};
}

FakeResponse FakeResponse::dropConnection() {
    FakeResponse r;
    r.action = Action::drop;
    return r;
}

FakeResponse FakeResponse::neverAnswer() {
    FakeResponse r;
    r.action = Action::never;
    return r;
}

// The "message" key is present even when the caller gives no text.
FakeResponse FakeResponse::error(int status, const QString &code, const QString &message) {
    return json(status, Json{{"error", {{"code", toStd(code)}, {"message", toStd(message)}}}});
}

FakeResponse FakeResponse::file(int status, const QString &path, HeaderList headers) {
    FakeResponse r{status, std::move(headers), {}};
    r.bodyFile = path;
    return r;
}

// Works on a copy, so one response can be reused with different delays.
FakeResponse FakeResponse::after(std::chrono::milliseconds wait) const {
    FakeResponse r = *this;
    r.delay = wait;
    return r;
}

FakeBackend::FakeBackend(QObject *parent)
    : FakeBackend(0, parent) {
}

FakeBackend::FakeBackend(quint16 port, QObject *parent)
    : QAbstractHttpServer(parent) {
    // Port 0 lets the system choose; listen() returns the port really bound, which baseUrl() then
    // reports.
    m_port = listen(QHostAddress::LocalHost, port);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &FakeBackend::acceptSockets);
}

// m_frames is declared after m_sockets and so destroyed before it. Without the disconnect, a
// signal fired while a socket is torn down could still run the lambda that appends to that list.
FakeBackend::~FakeBackend() {
    for (auto &socket : m_sockets) {
        if (socket)
            socket->disconnect(this);
    }
}

QUrl FakeBackend::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void FakeBackend::route(const QByteArray &method, const QString &path, Handler handler) {
    m_routes.push_back(Route{method, segmentsOf(path), std::move(handler)});
}

void FakeBackend::route(const QByteArray &method, const QString &path, FakeResponse response) {
    route(method, path, [response](const RecordedRequest &) { return response; });
}

void FakeBackend::routeSequence(const QByteArray &method, const QString &path,
                                std::vector<FakeResponse> responses) {
    // std::function may copy the lambda, so the responses and the position are shared: every copy
    // has to advance the same counter.
    auto queue = std::make_shared<std::vector<FakeResponse>>(std::move(responses));
    auto next = std::make_shared<std::size_t>(0);
    route(method, path, [queue, next](const RecordedRequest &) {
        if (queue->empty())
            return FakeResponse::empty(204);
        // Clamped so that the last response repeats: with three responses, five requests get
        // indexes 0, 1, 2, 2, 2. The check for an empty queue above keeps size() - 1 from wrapping
        // around.
        const std::size_t index = std::min(*next, queue->size() - 1);
        ++*next;
        return (*queue)[index];
    });
}

void FakeBackend::clearRoutes() {
    m_routes.clear();
}

QList<RecordedRequest> FakeBackend::requestsTo(const QByteArray &method,
                                               const QString &path) const {
    QList<RecordedRequest> matching;
    for (const auto &request : m_requests) {
        // Compares with the encoded path as received, without the query; "{name}" placeholders are
        // not expanded here.
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

bool FakeBackend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    // Qt hands WebSocket upgrades to its socket server as well; an answer here
    // would corrupt the handshake.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    // As sent: an encoded "/" inside a segment must not split it.
    recorded.path = request.url().path(QUrl::FullyEncoded);
    recorded.query = request.query();
    recorded.headers = request.headers();
    recorded.body = request.body();

    const QStringList path = segmentsOf(recorded.path);
    const Route *matched = nullptr;
    // Newest first, which is what makes later routes win.
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
        if (it->method != recorded.method)
            continue;
        if (auto params = match(it->segments, path)) {
            recorded.params = *params;
            matched = &*it;
            break;
        }
    }

    // Kept and announced before the answer is worked out, so requests that end in a 404, a dropped
    // connection or no answer are seen too.
    if (keepRequests)
        m_requests.append(recorded);
    Q_EMIT requestReceived(recorded);

    // Matching is already done, so the hook can read the route's params. When it answers, the
    // handler does not run, and a routeSequence() does not move on.
    std::optional<FakeResponse> intercepted = intercept ? intercept(recorded) : std::nullopt;
    const FakeResponse response =
        intercepted ? *intercepted
        : matched   ? matched->handler(recorded)
                    : FakeResponse::error(404, QStringLiteral("not_found"),
                                          QStringLiteral("no route for ") + recorded.path);
    answer(request, socket, response);
    return true;
}

// The base class calls this when handleRequest() returns false. That method answers unmatched
// paths itself and returns true.
void FakeBackend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    answer(request, socket, FakeResponse::error(404, QStringLiteral("not_found")));
}

void FakeBackend::answer(const QHttpServerRequest &request, QTcpSocket *socket,
                         const FakeResponse &response) {
    if (response.action == FakeResponse::Action::never)
        return;
    // A responder can only be moved, while the timer below takes a copy of the lambda, hence the
    // shared pointer. It also keeps the responder alive until a delayed answer goes out.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    // The client may hang up during the delay; the pointer is then null and the answer is skipped.
    QPointer<QTcpSocket> guard(socket);
    auto deliver = [responder, guard, response] {
        if (!guard)
            return;
        if (response.action == FakeResponse::Action::drop) {
            guard->abort();
            return;
        }
        if (!response.bodyFile.isEmpty()) {
            auto file = std::make_unique<QFile>(response.bodyFile);
            if (!file->open(QIODevice::ReadOnly)) {
                responder->write(QHttpServerResponder::StatusCode::NotFound);
                return;
            }
            // Of the response's headers, only the content type is used for a file; the last one
            // given wins.
            QByteArray type = "application/octet-stream";
            for (const auto &[key, value] : response.headers) {
                if (key.compare("Content-Type", Qt::CaseInsensitive) == 0)
                    type = value;
            }
            // The responder owns the file and streams it in chunks.
            responder->write(file.release(), type,
                             QHttpServerResponder::StatusCode(response.status));
            return;
        }
        responder->writeStatusLine(QHttpServerResponder::StatusCode(response.status));
        for (const auto &[key, value] : response.headers)
            responder->writeHeader(key, value);
        // Taken from the actual body, 0 when it is empty, so scripted responses need not carry a
        // length.
        responder->writeHeader("Content-Length", QByteArray::number(response.body.size()));
        responder->writeBody(response.body);
        // Out now, not once every request that arrived together was handled.
        guard->flush();
    };
    // With `this` as the timer's context, a delayed answer is discarded if the backend is
    // destroyed first.
    if (response.delay.count() > 0)
        QTimer::singleShot(response.delay, this, deliver);
    else
        deliver();
}

void FakeBackend::acceptSockets() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket)
            continue;
        const QUrl url = socket->requestUrl();
        // The handshake is already complete here, so a refusal reaches the client as a close code
        // and not as an HTTP status. Without an acceptor, the path alone decides.
        if (url.path() != u"/ws" || (m_acceptor && !m_acceptor(url))) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket.release()->deleteLater();
            continue;
        }
        QWebSocket *raw = socket.get();
        connect(raw, &QWebSocket::textMessageReceived, this, [this](const QString &frame) {
            m_frames.append(frame);
            Q_EMIT frameReceived(frame);
        });
        // Stored before the signal, so a slot on socketConnected already finds the socket in
        // sockets() and can send to it. Moving the owner leaves `raw` valid.
        m_sockets.push_back(std::move(socket));
        Q_EMIT socketConnected(raw);
    }
}

// Closed sockets stay in m_sockets and are filtered out here. The backend keeps ownership of the
// pointers returned.
QList<QWebSocket *> FakeBackend::sockets() const {
    QList<QWebSocket *> open;
    for (const auto &socket : m_sockets) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            open.append(socket.get());
    }
    return open;
}

int FakeBackend::sendFrame(const QString &text) {
    int sent = 0;
    for (QWebSocket *socket : sockets()) {
        socket->sendTextMessage(text);
        ++sent;
    }
    return sent;
}

int FakeBackend::sendJson(const Json &frame) {
    return sendFrame(QString::fromUtf8(dumpJson(frame)));
}

void FakeBackend::sendBinary(const QByteArray &data) {
    for (QWebSocket *socket : sockets())
        socket->sendBinaryMessage(data);
}

void FakeBackend::closeSockets(int code, const QString &reason) {
    for (QWebSocket *socket : sockets())
        socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

// Cuts the connections without the closing handshake that closeSockets() starts.
void FakeBackend::abortSockets() {
    for (QWebSocket *socket : sockets())
        socket->abort();
}

} // namespace velmorix::test
