// The dev backend's threads over loopback: the seeded demo threads, the
// thread commands kept in the state file and told to the other instances as
// chat-list changes, and the root message's summary following each reply.

#include "demo_data.h"
#include "demo_message_actions.h"
#include "demo_threads.h"
#include "dev_backend_store.h"

#include "core/net/workspace_scoped_client.h"
#include "fakes/chats_live_relay.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_workspaces_backend.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/chats_api_exception.h"
#include "features/realtime/realtime_connection.h"
#include "support/await_task.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;
using velmorix::test::awaitTask;
using velmorix::test::runUntil;

namespace {

// As the dev backend's start wires and seeds it.
struct DevBackend {
    // The declaration order is the wiring order: each fake takes ones declared above it.
    // Destruction runs the other way, so messages and the relay are gone before the hub and the
    // chats they were given.
    test::FakeBackend http;
    test::FakeAuthBackend auth{http};
    test::FakeWorkspacesBackend workspaces{http, auth};
    test::FakeChatsBackend chats{http, auth};
    test::FakeSocketHub hub{http, auth};
    // Nothing below calls the relay by name. It is built from the chats and the hub to tell the
    // sockets about chat-list changes, so it has to live as long as they are used.
    test::ChatsLiveRelay relay{chats, hub};
    test::ChatsMembership membership{chats};
    test::FakeMessagesBackend messages{http, auth, membership, &hub};

    // True when at least one step had something to seed, as on an empty store; after a full save
    // it is false. Each call stands to the left of ||, so it runs even if an earlier step returned
    // true. The other way round, the short circuit would skip the remaining steps.
    bool load(DevBackendStore &store) {
        bool seeded = demo::loadDemoState(store.load(), auth, workspaces, chats);
        seeded = demo::loadDemoMessages(store.loadRows(), auth, chats, messages) || seeded;
        seeded = demo::seedMessageActionsDemo(auth, chats, messages) || seeded;
        return demo::seedThreadsDemo(auth, chats, messages) || seeded;
    }
    // Accounts, workspaces and chats are written as one snapshot, messages as the rows
    // takeChangedRows() hands over. load() reads the two parts back through store.load() and
    // store.loadRows(), so a save has to write both.
    void save(DevBackendStore &store) {
        store.save(demo::snapshotOf(auth, workspaces, chats));
        store.applyRows(messages.takeChangedRows());
    }
    // Returns the first chat with exactly this title, or an empty id if there is none. Threads are
    // found this way too, as refusedStarts() does with one.
    QString chatTitled(const QString &title) const {
        for (const auto &chat : chats.chatsIn(demo::workspaceId))
            if (chat.title == title)
                return chat.id;
        return {};
    }
    QString id(const QString &email) { return auth.account(email).userId; }
    // The message's latest thread summary in the chat's events.
    Json summaryOf(const QString &chatId, const QString &messageId) {
        Json latest;
        // The walk goes on to the end and a later match replaces an earlier one, so the result is
        // the newest summary. It stays null if the message never had a thread.
        for (const Json &event : messages.events(chatId)) {
            // value() returns a copy, and binding it to a const reference keeps that copy alive
            // for this turn of the loop. An event without a message gives an empty object, which
            // matches no id.
            const Json &message = event["data"].value("message", Json::object());
            if (message.value("id", std::string()) == toStd(messageId) &&
                message.contains("thread"))
                latest = message["thread"];
        }
        return latest;
    }
};

// One signed-in instance: its chats interface and its socket.
struct Instance {
    // Each instance issues a session of its own, so two of them with one address act as two
    // devices of the same user. The api gets a pointer to client, so client has to stay declared
    // above it.
    Instance(DevBackend &backend, const QString &email)
        : token(backend.auth.issueSession(email))
        , client(backend.http.baseUrl(), [] { return std::optional(demo::workspaceId); })
        , api(backend.http.baseUrl(), &client) {
        RealtimeEnvironment environment;
        // Retries wait between 10 and 20 milliseconds, so a connection that has to be tried again
        // does not hold up a test for long.
        environment.timings.backoffBase = std::chrono::milliseconds(10);
        environment.timings.backoffCap = std::chrono::milliseconds(20);
        // The socket is served at the same host and port as the HTTP interface; only the scheme
        // and the path differ.
        QUrl socketUrl = backend.http.baseUrl();
        socketUrl.setScheme(u"ws"_s);
        socketUrl.setPath(u"/ws"_s);
        // The token function and the event handler below capture this, so the connection must not
        // call them once the instance is gone.
        realtime = std::make_unique<RealtimeConnection>(
            [this] { return std::optional(token); }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(backend.http.baseUrl(), &client), false,
            std::move(environment));
        QObject::connect(realtime.get(), &RealtimeConnection::eventReceived, realtime.get(),
                         [this](const SocketEvent &event) { received.append(event.json()); });
    }
    // Disposed while every member still exists. Members are destroyed in reverse order, so
    // received would go before realtime, and the event handler appends to received.
    ~Instance() { realtime->dispose(); }

    // Subscribes only once the connection is ready, then waits until the chat is listed as
    // subscribed. Without the second wait, a change made straight afterwards could be sent out
    // before the subscription and be missed. Returns false if either wait runs out.
    bool connect(const QString &chatId) {
        realtime->start();
        if (!runUntil([this] { return realtime->status() == RealtimeStatus::ready; }))
            return false;
        realtime->subscribeToChat(chatId);
        return runUntil([&] { return realtime->subscribedChats().contains(chatId); });
    }
    // Waits for a frame of `type` that `match` accepts.
    bool heard(const QString &type, const std::function<bool(const Json &data)> &match) {
        // Every try looks through all frames received so far, including those from before the
        // call, so a frame that came early is not lost. For the same reason `match` has to be
        // narrow enough not to accept a frame from an earlier step. Gives up with false after five
        // seconds.
        return runUntil(
            [&] {
                for (const Json &frame : std::as_const(received))
                    if (frame.value("type", std::string()) == toStd(type) &&
                        match(frame.value("data", Json::object())))
                        return true;
                return false;
            },
            std::chrono::seconds(5));
    }

    QString token;
    WorkspaceScopedClient client;
    ChatsApi api;
    std::unique_ptr<RealtimeConnection> realtime;
    // Only ever appended to, in the order of arrival; heard() relies on old frames staying here.
    QList<Json> received;
};

// A missing key reads as null, which equals none of the true or text values the callers pass, so
// an incomplete frame does not match.
bool isThread(const Json &data, const QString &threadId, const char *key, const Json &value) {
    const Json &thread = data.value("thread", Json::object());
    return thread.value("id", std::string()) == toStd(threadId) &&
           thread.value(key, Json()) == value;
}

} // namespace

// The tests share m_dir, but each opens its own file in it, demo.db, state.db or refused.db, so
// none starts from what another one saved.
class TestDevBackendThreads : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void theDemoThreads() {
        DevBackendStore store(m_dir.filePath(u"demo.db"_s));
        DevBackend backend;
        QVERIFY(backend.load(store));
        const QString group = backend.chatTitled(u"Команда"_s);
        Instance demo(backend, demo::demoEmail);

        // The last argument chooses the list: false gives the open threads, true the closed ones.
        const ThreadPage open = awaitTask(demo.api.threads(demo.token, group, false));
        const ThreadPage closed = awaitTask(demo.api.threads(demo.token, group, true));
        // Gives the end iterator when no row has the title, so each title is checked against end()
        // before its result is dereferenced.
        const auto titled = [&](const QString &title) {
            return std::find_if(open.items.begin(), open.items.end(),
                                [&](const ChatListItem &row) { return row.title() == title; });
        };
        QVERIFY(titled(u"Перенос ретро"_s) != open.items.end());
        QVERIFY(titled(u"Онбординг"_s) != open.items.end());
        const ChatListItem followed = *titled(u"Перенос ретро"_s);
        QVERIFY(followed.threadJoined());
        QCOMPARE(followed.threadReplyCount(), 3);
        QVERIFY(!titled(u"Онбординг"_s)->threadJoined());
        QCOMPARE(int(closed.items.size()), 1);
        QCOMPARE(closed.items.front().title(), u"Спринт 14"_s);
        QVERIFY(closed.items.front().archived());

        // The root carries the summary: three authors, newest first.
        const Json summary = backend.summaryOf(group, *followed.rootMessageId());
        QCOMPARE(summary["replyCount"].get<int>(), 3);
        // The order is part of the check. The outer parentheses keep the commas inside the braces
        // from splitting the macro's argument.
        QVERIFY(summary["lastAuthors"] == (Json{toStd(backend.id(u"maria@velmorix.local"_s)),
                                                toStd(backend.id(u"erlan@velmorix.local"_s)),
                                                toStd(backend.id(u"aliya@velmorix.local"_s))}));
        // Closing a thread shows on its root message too, not just in the thread's own row.
        QVERIFY(backend.summaryOf(group, *closed.items.front().rootMessageId())["archived"] ==
                Json(true));

        // Seeded once.
        QVERIFY(!demo::seedThreadsDemo(backend.auth, backend.chats, backend.messages));
    }

    void commandsReachTheOtherInstancesAndSurviveARestart() {
        const QString path = m_dir.filePath(u"state.db"_s);
        QString group;
        QString thread;
        QString root;
        {
            // This scope is the first run. Its backend, instances and store are gone before the
            // file is opened again, so the checks after it rest on what save() wrote.
            DevBackendStore store(path);
            DevBackend backend;
            QVERIFY(backend.load(store));
            group = backend.chatTitled(u"Команда"_s);
            Instance mine(backend, demo::demoEmail);
            // The same user as mine on a second connection: it has to hear about changes it did
            // not ask for itself, while colleague stands for the other members.
            Instance myOther(backend, demo::demoEmail);
            Instance colleague(backend, demo::colleagueEmail);
            // All three are subscribed before the first change, so no frame awaited below can be
            // sent too early for them.
            QVERIFY(mine.connect(group) && myOther.connect(group) && colleague.connect(group));

            // Started from a group message: the other person's conversation
            // sees the chip appear.
            root = fromStd(backend.messages.post(group, backend.id(demo::colleagueEmail),
                                                 u"Нужна ветка про бюджет"_s)["id"]);
            // The title is sent with spaces around it and has to come back trimmed.
            const ChatListItem started = awaitTask(
                mine.api.createThread(mine.token, group, root, u"cmd-1"_s, u"  Бюджет  "_s));
            thread = started.id();
            QCOMPARE(started.title(), u"Бюджет"_s);
            // The same command again answers the same thread.
            QCOMPARE(
                awaitTask(mine.api.createThread(mine.token, group, root, u"cmd-1"_s, u"Бюджет"_s))
                    .id(),
                thread);
            // The group learns of the thread through its root message: the summary sits under
            // message.thread in the event, and its id is the new thread's.
            QVERIFY(colleague.heard(u"message.updated"_s, [&](const Json &data) {
                return data["message"].value("thread", Json::object()).value("id", std::string()) ==
                       toStd(thread);
            }));
            // Starting a thread also joins its author, and that reaches the author's other
            // connection.
            QVERIFY(myOther.heard(u"thread.state.updated"_s, [&](const Json &data) {
                return isThread(data, thread, "joined", Json(true));
            }));

            // A reply counts on the root, live.
            awaitTask(colleague.api.joinThread(colleague.token, thread, true));
            // A reply is an ordinary post addressed to the thread's own id, as if to a chat. The
            // root in the group then has to show one reply and one author. The colleague joined
            // just before, and so is among the followers who hear the rename and the closing
            // below.
            backend.messages.post(thread, backend.id(demo::colleagueEmail), u"Лимит — 100"_s);
            QVERIFY(mine.heard(u"message.updated"_s, [&](const Json &data) {
                const Json &summary = data["message"].value("thread", Json::object());
                return summary.value("id", std::string()) == toStd(thread) &&
                       summary.value("replyCount", 0) == 1 &&
                       summary.value("lastAuthors", Json::array()).size() == 1;
            }));

            // Rename and close reach every follower; the level only the user.
            awaitTask(mine.api.renameThread(mine.token, thread, u"cmd-2"_s, u"Бюджет Q3"_s));
            QVERIFY(colleague.heard(u"thread.state.updated"_s, [&](const Json &data) {
                return isThread(data, thread, "title", Json("Бюджет Q3"));
            }));
            awaitTask(mine.api.setThreadNotify(mine.token, thread, u"mentions"_s));
            QVERIFY(myOther.heard(u"thread.state.updated"_s, [&](const Json &data) {
                return isThread(data, thread, "notify", Json("mentions"));
            }));
            awaitTask(mine.api.archiveThread(mine.token, thread, true));
            QVERIFY(colleague.heard(u"thread.state.updated"_s, [&](const Json &data) {
                return isThread(data, thread, "archived", Json(true));
            }));
            // Closed, opened and closed again: the last state has to win, and after the restart
            // the thread is expected to be closed.
            awaitTask(mine.api.archiveThread(mine.token, thread, false));
            awaitTask(mine.api.archiveThread(mine.token, thread, true));
            // Title and archived are matched in one frame, so the summary must carry the earlier
            // rename along with the closing.
            QVERIFY(colleague.heard(u"message.updated"_s, [&](const Json &data) {
                const Json &summary = data["message"].value("thread", Json::object());
                return summary.value("title", std::string()) == "Бюджет Q3" &&
                       summary.value("archived", false);
            }));
            awaitTask(colleague.api.joinThread(colleague.token, thread, false));
            // The summaries took sequences in the group: its list row still
            // counts up to the next message, so delivery reports reach it.
            const Json next = backend.messages.post(group, backend.id(demo::colleagueEmail),
                                                    u"Дальше по плану"_s);
            // If the root had sequence 10 and five summary updates took 11 to 15, this message
            // would get 16, and the group's row has to say 16 as well. A row that counted messages
            // alone would fall behind.
            QCOMPARE(backend.chats.chat(group)->lastSequence, next["sequence"].get<std::int64_t>());

            // Only its author or a group admin closes or renames it.
            try {
                // The colleague wrote the root message but did not start the thread, so being the
                // author of the root does not give the right to rename.
                awaitTask(colleague.api.renameThread(colleague.token, thread, u"cmd-3"_s,
                                                     u"Чужое имя"_s));
                // Reached only when the rename went through. QFAIL returns from the test and does
                // not throw, so the handler below does not catch it.
                QFAIL("a follower renamed the thread");
            } catch (const ChatsApiException &error) {
                QCOMPARE(error.message(),
                         u"Переименовать ветку может её автор или администратор группы"_s);
            }
            // The single save of this run, after all the changes; what is not written here is lost
            // to the second run.
            backend.save(store);
        }

        DevBackendStore store(path);
        DevBackend restarted;
        // False means that no step found anything to seed, so the demo content was read from the
        // file and not added a second time.
        QVERIFY(!restarted.load(store));
        // Both users get new sessions from the restarted backend; the tokens of the first run are
        // not used again.
        Instance mine(restarted, demo::demoEmail);
        Instance colleague(restarted, demo::colleagueEmail);
        const ChatListItem kept = awaitTask(mine.api.thread(mine.token, thread));
        QCOMPARE(kept.title(), u"Бюджет Q3"_s);
        QVERIFY(kept.archived());
        // The notification level belongs to one user, so it is read with the token of the user who
        // set it.
        QCOMPARE(kept.threadNotify(), u"mentions"_s);
        QCOMPARE(kept.threadReplyCount(), 1);
        // Membership is kept for each user as well: the colleague left before the save and stays
        // out, although the reply they wrote still counts.
        QVERIFY(!awaitTask(colleague.api.thread(colleague.token, thread)).threadJoined());
        // summaryOf() reads the group's message events, so this checks the part that was saved as
        // rows, and it has to agree with the thread on title and count.
        const Json summary = restarted.summaryOf(group, root);
        QVERIFY(summary["title"] == Json("Бюджет Q3"));
        QVERIFY(summary["replyCount"] == Json(1));
    }

    void refusedStarts() {
        DevBackendStore store(m_dir.filePath(u"refused.db"_s));
        DevBackend backend;
        QVERIFY(backend.load(store));
        const QString group = backend.chatTitled(u"Команда"_s);
        const QString followed = backend.chatTitled(u"Перенос ретро"_s);
        Instance mine(backend, demo::demoEmail);
        // Dereferenced straight away, because the loaded demo state has a direct chat between
        // these two.
        const QString direct = *backend.chats.directChatOf(
            demo::workspaceId, backend.id(demo::demoEmail), backend.id(demo::colleagueEmail));
        const QString inDirect =
            fromStd(backend.messages.post(direct, backend.id(demo::demoEmail), u"лично"_s)["id"]);
        const QString reply =
            fromStd(backend.messages.post(followed, backend.id(demo::demoEmail), u"ответ"_s)["id"]);
        // Three messages that cannot be the root of a thread: one that does not exist, one in a
        // direct chat, and a reply that is itself inside a thread, so threads do not nest.
        const struct {
            QString chat;
            QString message;
        } cases[] = {{group, u"no-such-message"_s}, {direct, inDirect}, {followed, reply}};
        int n = 0;
        for (const auto &c : cases) {
            try {
                // Each attempt has its own commandId, bad-1 to bad-3. With a shared one, a later
                // attempt could be taken for a repeat of the first instead of being judged by its
                // own message.
                awaitTask(mine.api.createThread(mine.token, c.chat, c.message, u"bad-%1"_s.arg(++n),
                                                std::nullopt));
                QFAIL(qPrintable(u"started a thread in "_s + c.chat));
            } catch (const ChatsApiException &error) {
                // The three cases share one text, so the answer does not tell a missing message
                // from one of the wrong kind.
                QCOMPARE(error.message(), u"От этого сообщения ветку не начать"_s);
            }
        }
    }
};

// The fake server and its clients live in this one process, so the waits above have to keep the
// event loop of this QCoreApplication turning for either side to make progress.
QTEST_GUILESS_MAIN(TestDevBackendThreads)
#include "test_dev_backend_threads.moc"
