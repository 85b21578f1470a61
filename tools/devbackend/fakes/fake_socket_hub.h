#pragma once

#include "core/json.h"
#include "fake_auth_backend.h"
#include "fake_backend.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <optional>

namespace velmorix::test {

// The realtime side of the backend as the dev backend runs it, over a
// FakeBackend and the accounts of a FakeAuthBackend: one-use socket tickets
// only for a live session, bound to its user and the request's workspace;
// many sockets at once, each knowing its user, workspace and subscribed
// chats; a hub that publishes to a workspace, a user or a chat's
// subscribers; typing relayed to the other subscribers of the chat; and
// GET /v1/config with the reaction list and an entity tag.
class FakeSocketHub final : public QObject {
    Q_OBJECT
public:
    FakeSocketHub(FakeBackend &backend, FakeAuthBackend &auth, QObject *parent = nullptr);

    // One line per socket opened or closed; silent when unset.
    void setLog(std::function<void(const QString &)> log) { m_log = std::move(log); }
    void setTicketLifetime(std::chrono::milliseconds lifetime) { m_ticketLifetime = lifetime; }

    struct Client {
        QString userId;
        QString email;
        QString workspaceId;
        QSet<QString> chats;
    };
    // The open sockets, in the order they opened.
    [[nodiscard]] QList<Client> clients() const;

    // Each answers how many sockets got the frame.
    int publishToWorkspace(const QString &workspaceId, const Json &frame);
    int publishToUser(const QString &userId, const Json &frame);
    // The user's sockets in that workspace only.
    int publishToAccount(const QString &userId, const QString &workspaceId, const Json &frame);
    int publishToChat(const QString &chatId, const Json &frame, const QWebSocket *except = nullptr);
    // The sockets of one user in one workspace.
    int publishToMember(const QString &workspaceId, const QString &userId, const Json &frame);
    // To the chat's subscribers that `accept` lets through; `position` is the
    // socket's place among clients().
    using SocketFilter = std::function<bool(int position, const Client &client)>;
    int publishToChatWhere(const QString &chatId, const Json &frame, const SocketFilter &accept);

    // Closes every socket of the workspace: 4003 means access was revoked.
    void closeWorkspace(const QString &workspaceId, int code = 4003);

    // "👍", "❤️", "😂", "🎉", "🔥".
    [[nodiscard]] static QStringList defaultReactions();

Q_SIGNALS:
    void clientsChanged();
    // Per socket, for areas that follow who is connected (presence).
    void socketOpened(QWebSocket *socket, const velmorix::test::FakeSocketHub::Client &client);
    void socketClosed(QWebSocket *socket, const velmorix::test::FakeSocketHub::Client &client);
    // Every frame with a "type" a socket sent, before the hub acts on it.
    void frameReceived(QWebSocket *socket, const velmorix::test::FakeSocketHub::Client &client,
                       const velmorix::Json &frame);

private:
    struct Pending {
        Client client;
        std::chrono::steady_clock::time_point expires;
    };

    FakeResponse answerTicket(const RecordedRequest &request);
    FakeResponse answerConfig(const RecordedRequest &request) const;
    void adopt(QWebSocket *socket);
    void handleFrame(QWebSocket *socket, const QString &text);
    void forget(QWebSocket *socket);
    void send(QWebSocket *socket, const Json &frame);
    void log(const QString &line) const;

    FakeBackend &m_backend;
    FakeAuthBackend &m_auth;
    std::function<void(const QString &)> m_log;
    std::chrono::milliseconds m_ticketLifetime{60'000};
    // Issued tickets not yet used, and those accepted for a socket that is
    // being set up.
    QHash<QString, Pending> m_tickets;
    QHash<QString, Client> m_accepted;
    QList<QPointer<QWebSocket>> m_order;
    QHash<QWebSocket *, Client> m_clients;
    Json m_config;
    QByteArray m_etag;
};

} // namespace velmorix::test
