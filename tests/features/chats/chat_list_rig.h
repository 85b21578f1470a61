#pragma once

// A chat list store of one signed-in user against the chats fake on
// loopback, its events arriving through a real RealtimeConnection.

#include "core/identity/uuid_v7.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/chats_live_relay.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_socket_hub.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/realtime/realtime_connection.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/exchanges_idle.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace velmorix::test {

// The backend: accounts, chats, the socket hub and the live relay.
struct ChatsServer {
    FakeBackend backend;
    FakeAuthBackend auth{backend};
    FakeChatsBackend chats{backend, auth};
    FakeSocketHub hub{backend, auth};
    ChatsLiveRelay relay{chats, hub};
    QString workspace = QStringLiteral("ws-demo");

    int syncRequests() const {
        return int(backend.requestsTo("GET", QStringLiteral("/v1/chats/sync")).size());
    }
};

// One signed-in client of the server: its interface, socket and store.
class ChatListClient {
public:
    // Signed in to `workspace`, else to the server's.
    ChatListClient(ChatsServer &server, const QString &email,
                   std::optional<QString> workspace = std::nullopt)
        : m_server(server)
        , m_workspace(workspace.value_or(server.workspace)) {
        m_token = server.auth.issueSession(email);
        m_userId = server.auth.account(email).userId;
        m_client = std::make_unique<WorkspaceScopedClient>(
            server.backend.baseUrl(), [this] { return std::optional<QString>(m_workspace); });
        api = std::make_unique<ChatsApi>(server.backend.baseUrl(), m_client.get());
        RealtimeEnvironment environment;
        environment.timings.backoffBase = std::chrono::milliseconds(10);
        environment.timings.backoffCap = std::chrono::milliseconds(20);
        environment.random = [](std::int64_t limit) { return std::min<std::int64_t>(limit, 10); };
        QUrl socketUrl = server.backend.baseUrl();
        socketUrl.setScheme(QStringLiteral("ws"));
        socketUrl.setPath(QStringLiteral("/ws"));
        realtime = std::make_unique<RealtimeConnection>(
            [this] { return m_token; }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(server.backend.baseUrl(), m_client.get()), false,
            std::move(environment));
        QObject::connect(realtime.get(), &RealtimeConnection::eventReceived, realtime.get(),
                         [this](const SocketEvent &event) {
                             if (event.type() != u"test.marker")
                                 received.append(event);
                             if (const auto id = event.id())
                                 m_arrived.insert(*id);
                         });
        makeStore();
    }

    ~ChatListClient() {
        // The followed threads load after every catch-up: let the last one
        // end, so that no request outlives the test.
        if (store)
            runUntil([this] { return !store->threadsBusy(); }, std::chrono::seconds(2));
        if (store)
            store->dispose();
        store.reset();
        if (realtime)
            realtime->dispose();
    }

    void makeStore(ChatListEnvironment environment = {}) {
        if (store) {
            runUntil([this] { return !store->threadsBusy(); }, std::chrono::seconds(2));
            store->dispose();
        }
        store = std::make_unique<ChatListStore>(
            api.get(), [this] { ++revalidations; }, realtime.get(), [this] { return m_token; },
            std::move(environment));
    }

    // Connects the socket and waits until it is ready.
    bool connectSocket() {
        realtime->start();
        return runUntil([this] { return realtime->status() == RealtimeStatus::ready; });
    }

    // Loads the list and waits until it is live.
    bool loadLive() {
        awaitTask(store->load());
        return runUntil([this] { return store->phase() == ChatListPhase::live; });
    }

    // Sends frames to this client's socket and returns once all of them,
    // and a marker after them, went through the connection.
    bool deliver(const QList<Json> &frames) {
        for (const Json &frame : frames)
            m_server.hub.publishToAccount(m_userId, m_workspace, frame);
        const QString marker = newUuidV7();
        m_server.hub.publishToAccount(m_userId, m_workspace,
                                      Json{{"type", "test.marker"}, {"id", toStd(marker)}});
        return runUntil([&] { return m_arrived.contains(marker); });
    }

    // Waits until the live relay's frames so far went through and the store
    // told its listeners of them: live changes wait for the end of their
    // frame (`ChatListEnvironment::liveNotifyInterval`).
    bool settle() {
        if (!deliver({}))
            return false;
        QTest::qWait(int(2 * ChatListEnvironment{}.liveNotifyInterval.count()));
        return true;
    }

    // Waits until every request this client made was answered and what the
    // answers started has run: a check that nothing came of them then holds
    // because they are in, not because time passed.
    bool exchangesIdle() { return waitExchangesIdle(*m_client); }

    [[nodiscard]] const QString &userId() const { return m_userId; }
    void signOut() { m_token.reset(); }

    std::unique_ptr<ChatsApi> api;
    std::unique_ptr<RealtimeConnection> realtime;
    std::unique_ptr<ChatListStore> store;
    int revalidations = 0;
    // Every frame the socket delivered, markers aside.
    QList<SocketEvent> received;

private:
    ChatsServer &m_server;
    QString m_workspace;
    std::optional<QString> m_token;
    QString m_userId;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    QSet<QString> m_arrived;
};

// Titles of the list in order.
inline QStringList titlesOf(const ChatListStore &store) {
    QStringList titles;
    for (const ChatListItem &row : store.items())
        titles << row.title();
    return titles;
}

inline QStringList idsOf(const ChatListStore &store) {
    QStringList ids;
    for (const ChatListItem &row : store.items())
        ids << row.id();
    return ids;
}

// A page of the chat list as the backend answers it.
inline Json listPage(const QList<Json> &rows, std::optional<QString> next = {}) {
    Json items = Json::array();
    for (const Json &row : rows)
        items.push_back(row);
    Json answer = {{"items", items}};
    if (next)
        answer["nextCursor"] = toStd(*next);
    return answer;
}

} // namespace velmorix::test
