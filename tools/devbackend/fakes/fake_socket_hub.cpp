/*
 * Issues one-use tickets over HTTP, trades each for a websocket and fans JSON frames out to the
 * open sockets. The client bound to a ticket moves from m_tickets to m_accepted in the socket
 * acceptor, and on to m_clients in adopt once the backend reports the connected socket. From then
 * on handleFrame edits the subscriptions kept there, and the publish methods pick their recipients
 * by them. m_order holds the same sockets in opening order, and forget takes a socket out of both.
 */
#include "fake_socket_hub.h"

#include "core/instant.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velmorix::test {
namespace {

QString ticketFromUrl(const QUrl &url) {
    return QUrlQuery(url).queryItemValue(u"ticket"_s, QUrl::FullyDecoded);
}

// The 24 bytes are exactly six 32-bit words and become 32 characters; the URL alphabet without
// padding lets a ticket stand in a query unescaped.
QString randomTicket() {
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          bytes.size() / 4);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A frame published to many sockets is written out once, for the first.
class FrameText {
public:
    // Only a reference is kept, so the frame must outlive this object; the publish methods hold
    // both for a single call.
    explicit FrameText(const Json &frame)
        : m_frame(frame) {}
    void sendTo(QWebSocket *socket) {
        // A null string means not written out yet, so a publish that matches no socket never
        // serialises the frame.
        if (m_text.isNull())
            m_text = QString::fromUtf8(dumpJson(m_frame));
        socket->sendTextMessage(m_text);
        // Out now, not once every request that arrived together was handled.
        socket->flush();
    }

private:
    const Json &m_frame;
    QString m_text;
};

} // namespace

QStringList FakeSocketHub::defaultReactions() {
    return {u"👍"_s, u"❤️"_s, u"😂"_s, u"🎉"_s, u"🔥"_s};
}

FakeSocketHub::FakeSocketHub(FakeBackend &backend, FakeAuthBackend &auth, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_auth(auth) {
    Json allowed = Json::array();
    for (const QString &reaction : defaultReactions())
        allowed.push_back(toStd(reaction));
    m_config = Json{{"schemaVersion", 1}, {"reactions", Json{{"allowed", allowed}}}};
    // The tag is the first 16 hex digits of the config's SHA-256. The double quotes belong to the
    // stored value, because HTTP entity tags are quoted and answerConfig compares the whole
    // header.
    m_etag =
        '"' +
        QCryptographicHash::hash(dumpJson(m_config), QCryptographicHash::Sha256).toHex().left(16) +
        '"';

    m_backend.route("POST", u"/v1/ws/ticket"_s,
                    [this](const RecordedRequest &request) { return answerTicket(request); });
    m_backend.route("GET", u"/v1/config"_s,
                    [this](const RecordedRequest &request) { return answerConfig(request); });
    // Only the URL is known at this point, so the client is parked in m_accepted under its ticket
    // until adopt reads the same ticket from the socket's request URL.
    m_backend.setSocketAcceptor([this](const QUrl &url) {
        const QString ticket = ticketFromUrl(url);
        const auto pending = m_tickets.constFind(ticket);
        if (ticket.isEmpty() || pending == m_tickets.constEnd())
            return false;
        // Copied first, because the erase below invalidates the iterator.
        const Pending entry = *pending;
        // Erased before the expiry check, so a late attempt uses the ticket up as well.
        m_tickets.erase(pending);
        // A ticket is good once, for a live session only.
        if (entry.expires < std::chrono::steady_clock::now())
            return false;
        m_accepted.insert(ticket, entry.client);
        return true;
    });
    connect(&m_backend, &FakeBackend::socketConnected, this, &FakeSocketHub::adopt);
}

// No session and no access to the workspace both answer 401 invalid_session; only the message
// differs. The workspace comes from a request header and is fixed in the ticket from then on.
FakeResponse FakeSocketHub::answerTicket(const RecordedRequest &request) {
    const auto email = m_auth.accountOf(request);
    if (!email)
        return FakeResponse::error(401, u"invalid_session"_s, u"Сессия истекла"_s);
    const QString workspaceId =
        QString::fromUtf8(request.header("X-Workspace-Id").value_or(QByteArray()));
    const FakeAuthBackend::Account &account = m_auth.account(*email);
    // A workspace waiting for deletion does not count as membership, even though the account still
    // lists it.
    bool member = false;
    for (const auto &workspace : account.workspaces)
        member = member || (workspace.id == workspaceId && !workspace.pendingDeletion);
    if (!member)
        return FakeResponse::error(401, u"invalid_session"_s, u"Нет доступа к пространству"_s);
    const QString ticket = randomTicket();
    // The deadline that counts is on the steady clock, so changing the system time neither revives
    // nor ends a ticket. The client gets a wall-clock time instead, since steady clock values mean
    // nothing outside this process.
    m_tickets.insert(ticket, Pending{Client{account.userId, account.email, workspaceId, {}},
                                     std::chrono::steady_clock::now() + m_ticketLifetime});
    const Instant expiresAt = systemNow() + m_ticketLifetime;
    return FakeResponse::json(
        200, Json{{"ticket", toStd(ticket)}, {"expiresAt", toStd(formatIso8601(expiresAt))}});
}

FakeResponse FakeSocketHub::answerConfig(const RecordedRequest &request) const {
    // An absent header does not equal the tag, so a first request gets the full config along with
    // the tag to send back next time.
    if (request.header("If-None-Match") == m_etag)
        return FakeResponse::empty(304);
    return FakeResponse::json(200, m_config, {qMakePair(QByteArray("ETag"), m_etag)});
}

// Completes the handover begun in the acceptor. A socket whose ticket is not in m_accepted is left
// alone: it is not registered and gets no frames from the hub.
void FakeSocketHub::adopt(QWebSocket *socket) {
    const QString ticket = ticketFromUrl(socket->requestUrl());
    const auto accepted = m_accepted.constFind(ticket);
    if (accepted == m_accepted.constEnd())
        return;
    const Client client = *accepted;
    m_accepted.erase(accepted);
    // Registered before the ready frame and the signals, so a listener of socketOpened can already
    // publish to this socket.
    m_clients.insert(socket, client);
    m_order.append(socket);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { handleFrame(socket, text); });
    // Closing and destruction may both be reported for one socket; the second call of forget finds
    // no entry and returns, so socketClosed is emitted once.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { forget(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    log(u"socket opened: %1 in %2 (%3 open)"_s.arg(client.email, client.workspaceId)
            .arg(m_clients.size()));
    send(socket, Json{{"type", "connection.ready"}});
    Q_EMIT socketOpened(socket, client);
    Q_EMIT clientsChanged();
}

// This can run from the destroyed signal, so the pointer serves here as a key and is not
// dereferenced.
void FakeSocketHub::forget(QWebSocket *socket) {
    const auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    // The log line and the signal need the client after its entry is gone.
    const Client client = *it;
    m_clients.erase(it);
    // A QPointer is already null when destroyed is emitted, so the search for the socket itself
    // would miss that entry.
    m_order.removeAll(QPointer<QWebSocket>());
    m_order.removeAll(socket);
    log(u"socket closed: %1 in %2 (%3 open)"_s.arg(client.email, client.workspaceId)
            .arg(m_clients.size()));
    // Emitted after the removal, so listeners that call clients() or publish no longer meet this
    // socket.
    Q_EMIT socketClosed(socket, client);
    Q_EMIT clientsChanged();
}

// Text that is not JSON or has no type is dropped without an answer, and the socket stays open.
void FakeSocketHub::handleFrame(QWebSocket *socket, const QString &text) {
    auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return;
    Json frame;
    try {
        frame = parseJson(text.toUtf8());
    } catch (const std::exception &) {
        return;
    }
    const auto type = stringField(frame, "type");
    if (!type)
        return;
    {
        // Listeners get a copy, because the hash entry may move or vanish while they run; the
        // iterator is looked up again afterwards for the same reason.
        const Client sender = *client;
        Q_EMIT frameReceived(socket, sender, frame);
    }
    // A listener may have changed the sockets meanwhile.
    client = m_clients.find(socket);
    if (client == m_clients.end())
        return;
    if (*type == u"ping") {
        send(socket, Json{{"type", "pong"}});
        return;
    }
    // The chat id may stand at the top level or inside data, and the top level wins:
    // {"type":"typing.start","data":{"chatId":"c1"}} yields c1.
    std::optional<QString> chatId = stringField(frame, "chatId");
    if (!chatId)
        if (const auto data = objectField(frame, "data"))
            chatId = stringField(*data, "chatId");
    if (!chatId || chatId->isEmpty())
        return;
    if (*type == u"chat.subscribe" || *type == u"chat.unsubscribe") {
        // The chats form a set, so repeating a request changes nothing but is confirmed again.
        const bool subscribe = *type == u"chat.subscribe";
        if (subscribe)
            client->chats.insert(*chatId);
        else
            client->chats.remove(*chatId);
        send(socket, Json{{"type", "subscription.confirmed"},
                          {"data",
                           {{"chatId", toStd(*chatId)},
                            {"action", subscribe ? "subscribe" : "unsubscribe"}}}});
    } else if ((*type == u"typing.start" || *type == u"typing.stop") &&
               client->chats.contains(*chatId)) {
        // Reached only by subscribers of the chat; typing from other sockets is ignored without an
        // answer.
        const bool started = *type == u"typing.start";
        Json relayed{{"type", started ? "typing.started" : "typing.stopped"},
                     {"version", 1},
                     {"scope", {{"type", "chat"}, {"id", toStd(*chatId)}}},
                     {"occurredAt", toStd(formatIso8601(systemNow()))},
                     {"data", {{"userId", toStd(client->userId)}}}};
        // Only the sending socket is left out, so another subscribed socket of the same user does
        // get the frame.
        publishToChat(*chatId, relayed, socket);
    }
}

// Follows m_order because a QHash has no stable order.
QList<FakeSocketHub::Client> FakeSocketHub::clients() const {
    QList<Client> open;
    for (const auto &socket : m_order)
        if (socket && m_clients.contains(socket.data()))
            open.append(m_clients.value(socket.data()));
    return open;
}

// Subscriptions play no part here. The result counts frames handed to sockets, not frames known to
// have arrived.
int FakeSocketHub::publishToWorkspace(const QString &workspaceId, const Json &frame) {
    int sent = 0;
    FrameText text(frame);
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        if (it->workspaceId == workspaceId) {
            text.sendTo(it.key());
            ++sent;
        }
    return sent;
}

// Reaches the user in every workspace where a socket is open.
int FakeSocketHub::publishToUser(const QString &userId, const Json &frame) {
    int sent = 0;
    FrameText text(frame);
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        if (it->userId == userId) {
            text.sendTo(it.key());
            ++sent;
        }
    return sent;
}

int FakeSocketHub::publishToAccount(const QString &userId, const QString &workspaceId,
                                    const Json &frame) {
    int sent = 0;
    FrameText text(frame);
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        if (it->userId == userId && it->workspaceId == workspaceId) {
            text.sendTo(it.key());
            ++sent;
        }
    return sent;
}

// The sender is excluded by pointer; the default nullptr matches no key, so then nobody is
// excluded.
int FakeSocketHub::publishToChat(const QString &chatId, const Json &frame,
                                 const QWebSocket *except) {
    int sent = 0;
    FrameText text(frame);
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        if (it.key() != except && it->chats.contains(chatId)) {
            text.sendTo(it.key());
            ++sent;
        }
    return sent;
}

// Selects the same sockets as publishToAccount but takes the two ids in the opposite order. Both
// are QString, so swapping them still compiles.
int FakeSocketHub::publishToMember(const QString &workspaceId, const QString &userId,
                                   const Json &frame) {
    int sent = 0;
    FrameText text(frame);
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        if (it->workspaceId == workspaceId && it->userId == userId) {
            text.sendTo(it.key());
            ++sent;
        }
    return sent;
}

// Walks m_order instead of the hash so that positions agree with clients().
int FakeSocketHub::publishToChatWhere(const QString &chatId, const Json &frame,
                                      const SocketFilter &accept) {
    int sent = 0;
    FrameText text(frame);
    int position = 0;
    for (const auto &socket : std::as_const(m_order)) {
        if (!socket || !m_clients.contains(socket.data()))
            continue;
        const Client &client = m_clients[socket.data()];
        if (client.chats.contains(chatId) && accept(position, client)) {
            text.sendTo(socket.data());
            ++sent;
        }
        // Open sockets that are not subscribed are counted too: with A, B and C open and only A
        // and C subscribed, accept sees positions 0 and 2.
        ++position;
    }
    return sent;
}

void FakeSocketHub::closeWorkspace(const QString &workspaceId, int code) {
    // Collected first, because closing a socket can lead to forget, which erases from m_clients
    // and would break a running iteration.
    QList<QWebSocket *> closing;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        if (it->workspaceId == workspaceId)
            closing.append(it.key());
    for (QWebSocket *socket : closing)
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(code),
                      u"workspace access revoked"_s);
}

void FakeSocketHub::send(QWebSocket *socket, const Json &frame) {
    socket->sendTextMessage(QString::fromUtf8(dumpJson(frame)));
    socket->flush();
}

void FakeSocketHub::log(const QString &line) const {
    if (m_log)
        m_log(line);
}

} // namespace velmorix::test
