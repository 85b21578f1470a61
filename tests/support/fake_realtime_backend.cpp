/*
 * Plays the server's part in a realtime session by registering handlers with a FakeBackend, which
 * calls them for each request, socket attempt and received frame. A ticket ties the HTTP side to
 * the socket side: answering a ticket request puts it into m_unused, and opening a socket takes it
 * out again. The setters only change members that the handlers read, so a new setting counts from
 * the next request or frame on. The send methods work whatever the automatic-answer flags say,
 * which lets a test switch an automatic answer off and time it by hand.
 */
#include "fake_realtime_backend.h"

#include <QUrlQuery>
#include <QWebSocket>

namespace velmorix::test {

// The route and acceptor lambdas hold a bare `this`, so this object must live as long as the
// backend may call them. The two signal connections end with it, since it is their context object.
FakeRealtimeBackend::FakeRealtimeBackend(FakeBackend &backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend) {
    m_backend.route("POST", QStringLiteral("/v1/ws/ticket"),
                    [this](const RecordedRequest &) { return answerTicket(); });
    m_backend.route("GET", QStringLiteral("/v1/config"),
                    [this](const RecordedRequest &request) { return answerConfig(request); });
    m_backend.setSocketAcceptor([this](const QUrl &url) {
        // The issued tickets contain "&" and "=", so the value must be fully decoded to equal the
        // string kept in m_unused.
        const QString ticket =
            QUrlQuery(url).queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded);
        // Removing is both the lookup and the use: a second socket with the same ticket finds
        // nothing and is refused.
        if (!m_unused.remove(ticket)) {
            ++m_refused;
            return false;
        }
        ++m_accepted;
        return true;
    });
    connect(&m_backend, &FakeBackend::socketConnected, this, [this](QWebSocket *socket) {
        if (m_autoReady)
            socket->sendTextMessage(QStringLiteral(R"({"type":"connection.ready"})"));
    });
    connect(&m_backend, &FakeBackend::frameReceived, this, &FakeRealtimeBackend::handleFrame);
}

// Replaces what is left of an earlier call rather than adding to it.
void FakeRealtimeBackend::failTickets(int count, FakeResponse response) {
    m_failCount = count;
    m_failResponse = std::move(response);
}

void FakeRealtimeBackend::answerTicketsWith(std::optional<FakeResponse> response) {
    m_ticketOverride = std::move(response);
}

int FakeRealtimeBackend::ticketRequests() const {
    return int(m_backend.requestsTo("POST", QStringLiteral("/v1/ws/ticket")).size());
}

// The override wins and leaves the failure count alone. After failTickets(2, r), two requests get
// r while the count goes 2, 1, 0, and the third gets a ticket.
FakeResponse FakeRealtimeBackend::answerTicket() {
    if (m_ticketOverride)
        return *m_ticketOverride;
    if (m_failCount > 0 && m_failResponse) {
        --m_failCount;
        return *m_failResponse;
    }
    const QString ticket = QStringLiteral("tk+/=&?é-%1").arg(m_issued.size() + 1);
    m_issued.append(ticket);
    // Must come before the signal, so that a directly connected slot can already open a socket
    // with the ticket.
    m_unused.insert(ticket);
    Q_EMIT ticketIssued(ticket);
    const Instant expiresAt = systemNow() + m_ticketLifetime;
    return FakeResponse::json(
        200, Json{{"ticket", toStd(ticket)}, {"expiresAt", toStd(formatIso8601(expiresAt))}});
}

FakeResponse FakeRealtimeBackend::answerConfig(const RecordedRequest &request) {
    if (m_configOverride)
        return *m_configOverride;
    // The header is compared as a whole with the current tag. Without a tag there is never a 304,
    // and the full answer carries no "ETag" either.
    if (m_etag && request.header("If-None-Match") == *m_etag)
        return FakeResponse::empty(304);
    HeaderList headers;
    if (m_etag)
        headers.append(qMakePair(QByteArray("ETag"), *m_etag));
    return FakeResponse::json(200, m_config, headers);
}

// The tag is not derived from the document: a new document under an unchanged tag still gives 304
// to a client that holds that tag.
void FakeRealtimeBackend::setConfig(const Json &document, std::optional<QByteArray> etag) {
    m_config = document;
    m_etag = std::move(etag);
}

void FakeRealtimeBackend::answerConfigWith(std::optional<FakeResponse> response) {
    m_configOverride = std::move(response);
}

// Lasts for the life of this object; a second call for the same chat only replaces the code.
void FakeRealtimeBackend::rejectChat(const QString &chatId, const QString &code) {
    m_rejected.insert(chatId, code);
}

void FakeRealtimeBackend::sendReady() {
    m_backend.sendJson(Json{{"type", "connection.ready"}});
}

void FakeRealtimeBackend::sendConnectionError(const QString &code) {
    m_backend.sendJson(Json{{"type", "connection.error"}, {"data", {{"code", toStd(code)}}}});
}

void FakeRealtimeBackend::confirmChat(const QString &chatId, const QString &action) {
    m_backend.sendJson(Json{{"type", "subscription.confirmed"},
                            {"data", {{"chatId", toStd(chatId)}, {"action", toStd(action)}}}});
}

void FakeRealtimeBackend::closeWith(int code) {
    m_backend.closeSockets(code);
}

QList<Json> FakeRealtimeBackend::framesOfType(const QString &type) const {
    QList<Json> frames;
    for (const QString &text : m_backend.receivedFrames()) {
        // With exceptions off, text that is not JSON becomes a discarded value, which is no object
        // and is skipped.
        Json frame = Json::parse(text.toStdString(), nullptr, false);
        if (frame.is_object() && stringField(frame, "type") == type)
            frames.append(std::move(frame));
    }
    return frames;
}

// Returns the text as received, for checks on what parsing loses, such as spacing.
QStringList FakeRealtimeBackend::rawFramesOfType(const QString &type) const {
    QStringList frames;
    for (const QString &text : m_backend.receivedFrames()) {
        const Json frame = Json::parse(text.toStdString(), nullptr, false);
        if (frame.is_object() && stringField(frame, "type") == type)
            frames.append(text);
    }
    return frames;
}

void FakeRealtimeBackend::handleFrame(const QString &text) {
    const Json frame = Json::parse(text.toStdString(), nullptr, false);
    const auto type = stringField(frame, "type");
    if (!type)
        return;
    // Handled before the chat id check, because a ping needs no "chatId" to be answered.
    if (*type == u"ping") {
        if (m_answerPings)
            m_backend.sendJson(Json{{"type", "pong"}});
        return;
    }
    const auto chatId = stringField(frame, "chatId");
    // With m_autoConfirm off, rejections are held back as well as confirmations.
    if (!chatId || !m_autoConfirm)
        return;
    if (*type == u"chat.subscribe") {
        // Only subscribing looks at m_rejected; unsubscribing from a rejected chat is still
        // confirmed.
        const auto rejected = m_rejected.constFind(*chatId);
        if (rejected != m_rejected.constEnd()) {
            m_backend.sendJson(
                Json{{"type", "subscription.rejected"},
                     {"data", {{"chatId", toStd(*chatId)}, {"code", toStd(*rejected)}}}});
            return;
        }
        confirmChat(*chatId);
    } else if (*type == u"chat.unsubscribe") {
        confirmChat(*chatId, QStringLiteral("unsubscribe"));
    }
}

// An empty optional leaves its field out altogether, so a test can send incomplete frames. The
// chat id goes into exactly one place, "scope" or "data".
void FakeRealtimeBackend::sendTyping(bool started, const Typing &typing) {
    Json frame = Json::object();
    frame["type"] = started ? "typing.started" : "typing.stopped";
    if (typing.version)
        frame["version"] = *typing.version;
    if (typing.scoped)
        frame["scope"] = Json{{"type", "chat"}, {"id", toStd(typing.chatId)}};
    if (typing.occurredAt)
        frame["occurredAt"] = toStd(formatIso8601(*typing.occurredAt));
    Json data = Json::object();
    if (!typing.scoped)
        data["chatId"] = toStd(typing.chatId);
    data["userId"] = toStd(typing.userId);
    if (typing.expiresAt)
        data["expiresAt"] = toStd(formatIso8601(*typing.expiresAt));
    frame["data"] = std::move(data);
    m_backend.sendJson(frame);
}

} // namespace velmorix::test
