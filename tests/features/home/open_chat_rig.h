/*
 * The rig puts real API clients, the chat list store, the user directory and open-chat panes over
 * one set of fakes, so a test drives a pane and then looks at the requests it caused. Construction
 * seeds three accounts, a group and a direct chat. signIn() must come next, because it builds the
 * client and the directory that services() and open() read. Answers and settings such as `people`,
 * `profiles` and `token` are read when asked for, so a test may change them midway. Panes belong
 * to the rig and go before the stores they point to.
 */
#pragma once

// The open-chat pane's world: one signed-in user's chat list against the
// chats fake, the messages fake behind the same backend for forwards and
// history, and a directory of people served by a route of this rig.

#include "../chats/chat_list_rig.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_messages_backend.h"
#include "features/home/presentation/open_chat_state.h"
#include "features/messages/data/messages_api.h"
#include "features/users/data/user_directory_store.h"
#include "features/users/data/users_api.h"

namespace velmorix::test {

// The chats fake's members, and chats that only the messages fake knows
// (destinations the chat list does not hold).
class PaneMembership final : public ChatMembership {
public:
    explicit PaneMembership(FakeChatsBackend &chats)
        : m_chats(chats) {}
    bool isMember(const QString &chatId, const QString &userId) const override {
        return m_chats.isMember(chatId, userId) || extra.isMember(chatId, userId);
    }
    // The two sources are not merged: `extra` answers just when the chats fake has no members for
    // the chat. A member added to `extra` for a chat the fake already knows passes isMember() but
    // is missing here.
    QStringList membersOf(const QString &chatId) const override {
        const QStringList members = m_chats.membersOf(chatId);
        return members.isEmpty() ? extra.membersOf(chatId) : members;
    }
    bool isDirect(const QString &chatId) const override {
        return m_chats.isDirect(chatId) || extra.isDirect(chatId);
    }
    // A post goes to the chats fake even when its chat is known only to `extra`, which is not told
    // of it.
    void messagePosted(const QString &chatId, const QString &messageId, const QString &senderId,
                       const QString &preview, bool mention, std::int64_t sequence) override {
        m_chats.messagePosted(chatId, messageId, senderId, preview, mention, sequence);
    }
    void countEventsWith(std::function<std::int64_t(const QString &chatId)> latest) override {
        m_chats.countEventsWith(std::move(latest));
    }
    StaticMembership extra;

private:
    ChatsMembership m_chats;
};

// Declaration order matters: members are destroyed in reverse, so `server` outlives the messages
// fake, the API clients and the stores built on its backend.
struct OpenChatRig {
    ChatsServer server;
    PaneMembership membership{server.chats};
    FakeMessagesBackend messages{server.backend, server.auth, membership, &server.hub};
    QString ann, bob, vera, group, direct;
    std::unique_ptr<ChatListClient> client;
    // Handed out through lambdas, not by value, so resetting it changes what the directory and the
    // panes get on their next read.
    std::optional<QString> token;
    // The people the directory route serves, and what reading one by id
    // answers (missing: not found).
    std::vector<Json> people;
    QHash<QString, Json> profiles;
    std::unique_ptr<WorkspaceScopedClient> http;
    std::unique_ptr<UsersApi> usersApi;
    std::unique_ptr<MessagesApi> messagesApi;
    std::unique_ptr<UserDirectoryStore> directory;
    // One draft for the whole rig: draftFor ignores the chat id, so panes of different chats share
    // this text.
    DraftText composer;
    bool workspaceAdmin = false;
    std::vector<std::unique_ptr<OpenChatState>> panes;

    OpenChatRig() {
        ann = server.auth.addDemoAccount(QStringLiteral("ann@x"), QStringLiteral("pw"),
                                         QStringLiteral("Анна"));
        bob = server.auth.addDemoAccount(QStringLiteral("bob@x"), QStringLiteral("pw"),
                                         QStringLiteral("Борис"));
        vera = server.auth.addDemoAccount(QStringLiteral("vera@x"), QStringLiteral("pw"),
                                          QStringLiteral("Вера"));
        group =
            server.chats.createGroup(server.workspace, ann, QStringLiteral("Команда"), {bob, vera});
        direct = server.chats.ensureDirect(server.workspace, ann, bob);
        // The null cursor ends the listing after one page, so a full load of the directory takes a
        // single request.
        server.backend.route("GET", QStringLiteral("/v1/users"), [this](const RecordedRequest &) {
            Json items = Json::array();
            for (const Json &person : people)
                items.push_back(person);
            return FakeResponse::json(200, Json{{"items", items}, {"nextCursor", nullptr}});
        });
        // Independent of `people`: a listed person without an entry in `profiles` gets 404 here,
        // and the two may hold different versions of the same profile.
        server.backend.route("GET", QStringLiteral("/v1/users/{id}"),
                             [this](const RecordedRequest &r) {
                                 const QString id = r.params.value(QStringLiteral("id"));
                                 if (!profiles.contains(id))
                                     return FakeResponse::error(404, QStringLiteral("not_found"));
                                 return FakeResponse::json(200, profiles.value(id));
                             });
        http = std::make_unique<WorkspaceScopedClient>(
            server.backend.baseUrl(), [this] { return std::optional<QString>(server.workspace); });
        usersApi = std::make_unique<UsersApi>(server.backend.baseUrl(), http.get());
        messagesApi = std::make_unique<MessagesApi>(server.backend.baseUrl(), http.get());
    }

    // Panes are disposed first, then the event loop runs for a moment, so that work still in
    // flight ends against objects that exist. Freeing them at once could resume a coroutine on a
    // dead pane.
    ~OpenChatRig() {
        for (auto &pane : panes)
            pane->dispose();
        QTest::qWait(20);
        panes.clear();
        if (directory)
            directory->dispose();
        // Goes before the client, whose realtime object it was given as a raw pointer.
        directory.reset();
        client.reset();
    }

    // Signs `email` in and loads the list live.
    bool signIn(const QString &email) {
        // Built before the directory, which takes the client's realtime pointer. If the socket
        // does not connect, the list load is skipped and the result is false.
        client = std::make_unique<ChatListClient>(server, email);
        token = server.auth.issueSession(email);
        directory = std::make_unique<UserDirectoryStore>(
            usersApi.get(), []() -> QCoro::Task<void> { co_return; }, client->realtime.get(),
            [this] { return token; });
        return client->connectSocket() && client->loadLive();
    }

    int directoryLoads() const {
        return int(server.backend.requestsTo("GET", QStringLiteral("/v1/users")).size());
    }

    // Needs a signed-in client, which is dereferenced at once. The struct carries raw pointers, so
    // it must not outlive the rig.
    OpenChatServices services() {
        OpenChatServices services;
        services.store = client->store.get();
        services.directory = directory.get();
        services.chatsApi = client->api.get();
        services.token = [this] { return token; };
        services.selfId = [this]() -> std::optional<QString> { return client->userId(); };
        services.workspaceModerator = [this] { return workspaceAdmin; };
        services.draftFor = [this](const QString &) { return &composer; };
        MessagesApi *api = messagesApi.get();
        services.historyAround = [api](QString chatId, QString messageId, QString token) {
            return historyAround(api, std::move(chatId), std::move(messageId), std::move(token));
        };
        services.makeForward = [this](Message message, QString source) {
            return std::make_unique<ForwardStore>(
                messagesApi.get(), std::move(message), [] {}, [this] { return token; },
                std::move(source));
        };
        return services;
    }

    // A static coroutine with by-value parameters keeps its arguments in its own frame. Had the
    // lambda been the coroutine, its captures would have died with the lambda object.
    static QCoro::Task<std::vector<Message>> historyAround(MessagesApi *api, QString chatId,
                                                           QString messageId, QString token) {
        auto reading = api->history(std::move(chatId), std::move(token), std::nullopt,
                                    std::move(messageId), 1);
        MessagePage page = co_await std::move(reading);
        co_return std::move(page.messages);
    }

    // A started pane for a row of the list (or `row` when given).
    OpenChatState &open(const QString &chatId, std::optional<ChatListItem> row = std::nullopt,
                        OpenChatInputs inputs = {}) {
        // An explicit `row` wins over the list, which allows a pane for a chat the list does not
        // hold. A chat already set in `inputs` is overwritten either way.
        inputs.chat = row ? row : client->store->byId(chatId);
        auto pane = std::make_unique<OpenChatState>();
        pane->configure(std::move(inputs), services());
        pane->start();
        panes.push_back(std::move(pane));
        // The reference survives later open() calls: the vector may move its pointers, but the
        // pane itself stays where it is.
        return *panes.back();
    }
};

} // namespace velmorix::test
