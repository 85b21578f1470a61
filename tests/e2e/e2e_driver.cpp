// One client of the two-client proof, built from the app's own pieces: it
// signs in once (later starts reuse the session kept in its HOME folder, so
// that it starts while the backend is down), opens the cache database there,
// attaches the account's durable outbox the way the composition root does,
// opens the account's direct chat as the home screen does and sends each
// line of stdin as a text, or, for a line starting with "/", acts on a
// message (see `act`). Every change of the chat's messages is printed as
// one JSON line; so is the answer of every send.
//
// velmorix-e2e-driver --home <dir> --backend <url> --email <e-mail>
//                     [--password <p>] [--with <title>] [--quick]
// --with names the direct chat to open (by its title); else the first one.

#include "core/async.h"
#include "core/json.h"
#include "core/net/workspace_scoped_client.h"
#include "features/auth/data/credentials_api.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"
#include "features/cache/outbox_cache.h"
#include "features/cache/timeline_cache.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/messages/data/background_delivery.h"
#include "features/messages/data/forward_store.h"
#include "features/messages/data/message_outbox_start.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_store.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/outbox/data/outbox_migrations.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/ws_ticket.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cstdio>
#include <deque>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// The newline ends the record and the flush hands it over at once. Into a pipe, stdout is normally
// buffered in blocks, and a reader waiting for this line would otherwise hang.
void emitLine(const Json &line) {
    const QByteArray text = dumpJson(line) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

void note(const QString &what) {
    emitLine(Json{{"event", "note"}, {"text", toStd(what)}});
}

const char *deliveryName(MessageDelivery delivery) {
    switch (delivery) {
    case MessageDelivery::stored:
        return "stored";
    case MessageDelivery::pending:
        return "pending";
    case MessageDelivery::failed:
        return "failed";
    }
    // Reached only by a value outside the three enumerators. The switch has no default, so a
    // compiler that checks enum switches can point out a newly added one.
    return "stored";
}

// What a later start needs without the backend. A test folder's stand-in
// for the keyring, which this headless driver does not have; readable by its
// owner only.
struct Identity {
    QString token;
    QString userId;
    QString workspaceId;
    QString subject;
    QString chatId;

    static QString pathIn(const QString &home) { return home + u"/e2e-identity.json"_s; }

    // Only a file that cannot be opened counts as "no identity". Once it opens, each missing field
    // simply becomes an empty string and the result is still used.
    static std::optional<Identity> read(const QString &home) {
        QFile file(pathIn(home));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const Json json = parseJson(file.readAll());
        Identity identity;
        identity.token = stringField(json, "token").value_or(QString());
        identity.userId = stringField(json, "userId").value_or(QString());
        identity.workspaceId = stringField(json, "workspaceId").value_or(QString());
        identity.subject = stringField(json, "subject").value_or(QString());
        identity.chatId = stringField(json, "chatId").value_or(QString());
        return identity;
    }

    void write(const QString &home) const {
        QFile file(pathIn(home));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot keep the identity");
        // Done while the file is still empty, so that the token is written only after the
        // permissions have been narrowed.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(dumpJson(Json{{"token", toStd(token)},
                                 {"userId", toStd(userId)},
                                 {"workspaceId", toStd(workspaceId)},
                                 {"subject", toStd(subject)},
                                 {"chatId", toStd(chatId)}}));
    }
};

// Joins the stores of one account for the length of the process. Its coroutines can be suspended
// while the object is destroyed, so they hold a `QPointer` to it and look at that after a
// `co_await` before touching members again.
class Client final : public QObject {
public:
    struct Options {
        QString home;
        QUrl backend;
        QString email;
        QString password;
        QString with;
        bool quick = false;
    };

    // The workspace goes in as a getter, not as a value: `m_workspaceId` is still empty here and
    // is filled during `start`. `m_messages` takes the address of `m_http`, which is therefore
    // declared, and so built, before it.
    explicit Client(Options options)
        : m_options(std::move(options))
        , m_http(m_options.backend, [this] { return std::optional<QString>(m_workspaceId); })
        , m_messages(m_options.backend, &m_http) {}

    // Users are disposed before what they use: the delivery reports before the chat list, and both
    // the list and the timeline before the realtime connection they were given as a plain pointer.
    // The checks cover a `start` that failed before these were made.
    ~Client() override {
        if (m_delivery)
            m_delivery->dispose();
        if (m_chatList)
            m_chatList->dispose();
        if (m_timeline)
            m_timeline->dispose();
        if (m_realtime)
            m_realtime->dispose();
    }

    // Builds everything in order of dependence: identity, database, outbox, socket, timeline, chat
    // list and, last, input. Failures leave as exceptions, which `run` turns into a note and an
    // exit code.
    QCoro::Task<void> start() {
        QPointer<Client> self(this);
        Identity identity = co_await identityFor();
        if (!self)
            co_return;
        // For a kept identity this is the first time the members are set; from here on the
        // client's requests have a workspace and `tokenGetter` has a token.
        m_workspaceId = identity.workspaceId;
        m_token = identity.token;
        m_userId = identity.userId;

        // The account's storage, as the composition root attaches it.
        const QString home = m_options.home;
        // The locator gets its own copy of the folder, so it does not depend on this object while
        // the opening is suspended.
        m_database = co_await CacheDatabase::open(locatorIn([home] { return home; }));
        if (!self)
            co_return;
        if (!m_database)
            throw std::runtime_error("no cache database");
        co_await m_database->registerAccount(identity.userId, identity.workspaceId);
        const QString key = *CacheDatabase::accountKey(identity.userId, identity.workspaceId);
        // The chat list's rows, which the cached messages belong to.
        if (!m_firstChats.empty()) {
            // `m_firstChats` is filled only by a fresh sign-in. A start from the kept identity
            // skips this step, needs no backend for it, and finds the rows an earlier start wrote.
            ChatListCache chats(m_database, key);
            co_await chats.writePage(std::move(m_firstChats), std::nullopt, systemNow(),
                                     std::nullopt);
            if (!self)
                co_return;
        }
        auto timelineCache = std::make_shared<TimelineCache>(m_database, key);
        auto outboxCache = std::make_shared<OutboxCache>(m_database, key);
        auto store = std::make_shared<DurableOutboxStore>(m_database);
        OutboxIdentityMigration migration(m_database->connection());
        // Awaited before `resume`, so that the partition is read after the migration has dealt
        // with this subject and workspace.
        co_await migration.run(identity.subject, identity.workspaceId);
        const OutboxPartition partition =
            co_await store->resume(identity.subject, identity.userId, identity.workspaceId);
        if (!self)
            co_return;
        MessageOutboxRuntime::Options outboxOptions;
        RealtimeEnvironment realtime;
        // Shortens the waits so that a run with a backend going down and up again does not take
        // long: retries and reconnections start at 100 ms and are capped at 500 ms.
        if (m_options.quick) {
            outboxOptions.scheduler.timings.backoffBase = std::chrono::milliseconds(100);
            outboxOptions.scheduler.timings.backoffCeiling = std::chrono::milliseconds(500);
            realtime.timings.backoffBase = std::chrono::milliseconds(100);
            realtime.timings.backoffCap = std::chrono::milliseconds(500);
            realtime.timings.wakeGuard = std::chrono::milliseconds(100);
        }
        // Must exist before the timeline, which receives it as `durableOutbox`. It keeps a pointer
        // to nothing that this class does not own: `m_messages` is declared earlier and so
        // outlives the runtime's member here.
        m_outbox = startMessageOutbox(
            store, partition, &m_messages, tokenGetter(), nullptr, nullptr,
            u"app-outbox-worker-0"_s, [] { note(u"the outbox asks for a new session"_s); },
            outboxOptions);

        QUrl socket = m_options.backend;
        socket.setScheme(socket.scheme() == u"https" ? u"wss"_s : u"ws"_s);
        socket.setPath(u"/ws"_s);
        m_realtime = std::make_unique<RealtimeConnection>(
            tokenGetter(), [] { note(u"the socket's session was refused"_s); },
            [] { note(u"the workspace was revoked"_s); }, socket,
            std::make_unique<WsTicketApi>(m_options.backend, &m_http), false, std::move(realtime));
        m_realtime->start();

        // The chat, as the home screen opens one.
        m_realtime->subscribeToChat(identity.chatId);
        // Of the app's surroundings only what the driver needs is real. Names stay unknown,
        // activity and read states are dropped, and a request for a new session is merely printed,
        // since nothing here signs in again.
        TimelineStore::Inputs inputs;
        inputs.api = &m_messages;
        inputs.cache = timelineCache;
        inputs.chatId = identity.chatId;
        inputs.currentUserId = [user = identity.userId] { return user; };
        inputs.durableOutbox = m_outbox;
        inputs.nameOf = [](const QString &) { return std::optional<QString>(); };
        inputs.onChatActivity = [] {};
        inputs.onReadState = [](const ReadState &) {};
        inputs.onSessionInvalid = [] { note(u"the timeline asks for a new session"_s); };
        inputs.outboxCache = outboxCache;
        inputs.realtime = m_realtime.get();
        inputs.sessionToken = tokenGetter();
        m_timeline = std::make_unique<TimelineStore>(std::move(inputs));
        // Connected before `hydrate` and `load` are started, so that the first changes they cause
        // are printed too.
        connect(m_timeline.get(), &TimelineStore::changed, this, [this] { printMessages(); });
        // Neither task is awaited, so "ready" below comes even when the backend does not answer. A
        // reader that needs the messages has to wait for a "messages" line, not for "ready".
        fireAndForget(m_timeline->hydrate(), u"hydrate"_s);
        fireAndForget(m_timeline->load(), u"load"_s);
        startChatList(timelineCache, identity.userId);
        emitLine(Json{{"event", "ready"},
                      {"chatId", toStd(identity.chatId)},
                      {"userId", toStd(identity.userId)}});

        // Made last because the commands use `m_timeline` and `m_chatList` without a check. Lines
        // written earlier simply wait in the pipe.
        m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, [this] { readInput(); });
    }

private:
    // Reads `m_token` at the time of each call. The result refers to this object, so its holders
    // must not call it after the client is gone.
    std::function<std::optional<QString>()> tokenGetter() {
        return [this] { return m_token; };
    }

    // A kept identity wins over the command line: the e-mail, password and `--with` play no part
    // once the file exists. To open another chat or account, use another home folder.
    QCoro::Task<Identity> identityFor() {
        if (std::optional<Identity> kept = Identity::read(m_options.home))
            co_return *kept;
        QPointer<Client> self(this);
        CredentialsApi credentials(&m_http, m_options.backend);
        const SignedInSession signedIn =
            co_await credentials.signInWithPassword(m_options.email, m_options.password);
        // Both optionals are dereferenced below, so an answer without a context or subject has to
        // stop here.
        if (!self || !signedIn.context || !signedIn.context->identitySubject)
            throw std::runtime_error("signed in without an account context");
        Identity identity;
        identity.token = signedIn.session.token();
        identity.userId = signedIn.context->user.id;
        identity.workspaceId = signedIn.context->workspace.id;
        identity.subject = signedIn.context->identitySubject->trimmed();
        // Set before the chat list is asked for, because that request goes through `m_http`, whose
        // workspace getter reads this member.
        m_workspaceId = identity.workspaceId;
        ChatsApi chats(m_options.backend, &m_http);
        const ChatListPage page = co_await chats.list(identity.token);
        if (!self)
            throw std::runtime_error("stopped");
        // The first match stays, as later items find `chatId` already filled. For a group, then
        // direct chats X and Y, no `--with` picks X and `--with Y` picks Y; a group is never
        // chosen, even by its title.
        for (const ChatListItem &item : page.items) {
            if (item.kind() == ChatKind::direct && identity.chatId.isEmpty() &&
                (m_options.with.isEmpty() || item.title() == m_options.with))
                identity.chatId = item.id();
        }
        m_firstChats = page.items;
        if (identity.chatId.isEmpty())
            throw std::runtime_error("no direct chat");
        // Written only after a chat was found. A start that fails earlier leaves no file, and the
        // next one signs in again.
        identity.write(m_options.home);
        co_return identity;
    }

    // Prints the whole list each time, not the difference, so the latest line alone gives the
    // current state. A message whose content has no `text` field shows its fallback.
    void printMessages() {
        Json rows = Json::array();
        for (const Message &message : m_timeline->messages()) {
            Json row = {{"id", toStd(message.id)},
                        {"senderId", toStd(message.senderId)},
                        {"text", toStd(stringField(message.content.data(), "text")
                                           .value_or(message.content.fallback()))},
                        {"delivery", deliveryName(message.delivery)}};
            // The key is always there; null marks a message without a sequence, which spares the
            // reader a check for a missing field.
            row["sequence"] = message.sequence ? Json(*message.sequence) : Json(nullptr);
            describeActions(row, message);
            rows.push_back(std::move(row));
        }
        emitLine(Json{{"event", "messages"}, {"messages", std::move(rows)}});
    }

    // Takes one chunk for each signal; if more is waiting, the notifier fires again. Chunks and
    // lines need not match: "hel" followed by "lo\nwor" queues "hello" and keeps "wor" in
    // `m_input`.
    void readInput() {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            // At the end of input the descriptor stays readable, so an active notifier would fire
            // without pause. The driver goes on running and printing; only its input ends, and an
            // unfinished last line is not queued.
            m_stdin->setEnabled(false);
            return;
        }
        m_input.append(chunk, qsizetype(got));
        qsizetype end = 0;
        while ((end = m_input.indexOf('\n')) >= 0) {
            // Decoded only once the line is complete, so a UTF-8 character split between two
            // chunks is whole again by now.
            const QString line = QString::fromUtf8(m_input.left(end));
            m_input.remove(0, end + 1);
            if (!line.isEmpty())
                m_queue.push_back(line);
        }
        // With a loop already running, queuing is enough: it looks at the queue again after each
        // line. A second loop would break the order.
        if (!m_sending && !m_queue.empty())
            fireAndForget(sendQueued(), u"send"_s);
    }

    // One send at a time, in the order of the lines.
    QCoro::Task<void> sendQueued() {
        QPointer<Client> self(this);
        m_sending = true;
        while (self && !m_queue.empty()) {
            // Copied and removed before anything is awaited, because `readInput` may append to the
            // queue while this coroutine is suspended.
            const QString text = m_queue.front();
            m_queue.pop_front();
            if (text.startsWith(u'/')) {
                QCoro::Task<void> acting = act(text);
                co_await std::move(acting);
                if (!self)
                    co_return;
                // A command answers with its own "done" line from `act`; only plain texts get the
                // "sent" line below.
                continue;
            }
            TimelineStore *timeline = m_timeline.get();
            QCoro::Task<bool> sending = timeline->send(text, timeline->newClientId(), {}, true);
            const bool ok = co_await std::move(sending);
            if (!self)
                co_return;
            emitLine(Json{{"event", "sent"}, {"text", toStd(text)}, {"ok", ok}});
        }
        if (self)
            m_sending = false;
    }

    // What the actions on messages left on a row.
    void describeActions(Json &row, const Message &message) const {
        // Starts as an object, so a message without reactions prints `{}` and not null.
        Json reactions = Json::object();
        if (message.reactions)
            for (const auto &[emoji, count] : message.reactions->counts)
                reactions[toStd(emoji)] = count;
        row["reactions"] = std::move(reactions);
        row["revision"] = message.revision;
        // Either sign is enough: the message's own deletion mark or content that has become a
        // tombstone.
        row["deleted"] = message.isDeleted() || message.content.isTombstone();
        row["pinned"] = m_timeline->isPinned(message.id);
        // Looks at the quoted message, not at this one, and is false for a message that quotes
        // nothing.
        row["quoteDeleted"] =
            message.replyTo && message.replyTo->contentType == std::optional(u"tombstone"_s);
        static const char *const receipts[] = {"none", "sent", "delivered", "read"};
        // The state's number is the index into the array above, so the four names must stay in the
        // order of the enum. A new state needs an entry there, or this reads past the end.
        row["receipt"] = receipts[int(m_timeline->receiptOf(message))];
    }

    // Searches from the end, so of two messages with the text "hi" the later one is meant. The
    // match is exact. The result is a copy, because the list may change while an action on it is
    // awaited.
    [[nodiscard]] std::optional<Message> lastWithText(const QString &text) const {
        const auto &messages = m_timeline->messages();
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (stringField(it->content.data(), "text") == text)
                return *it;
        return std::nullopt;
    }

    // Actions on messages, one a line, a message named by its text:
    // "/react <emoji> <text>", "/edit <text>\t<new text>", "/delete <text>",
    // "/pin <text>", "/reply <text>\t<answer>", "/read", and across chats
    // "/forward" and "/lookup" (below).
    QCoro::Task<void> act(QString line) {
        QPointer<Client> self(this);
        TimelineStore *timeline = m_timeline.get();
        const QString command = line.section(u' ', 0, 0);
        // The text after the command may hold spaces but no tab, which separates the arguments.
        // "/edit a b\tc" gives the pair "a b" and "c"; for "/react X a b" the first word of the
        // rest is the emoji and "a b" the text.
        const QString rest = line.section(u' ', 1);
        const QStringList pair = rest.split(u'\t');
        // Stays false for an unknown command, a wrong number of arguments or a text that no
        // message has. The "done" line is still printed, so the sender is not left waiting.
        bool ok = false;
        if (command == u"/read") {
            QCoro::Task<void> marking = timeline->markReadUpTo(timeline->lastVisibleSequence());
            co_await std::move(marking);
            ok = true;
        } else if (command == u"/react") {
            if (const auto message = lastWithText(rest.section(u' ', 1))) {
                QCoro::Task<void> reacting = timeline->react(message->id, rest.section(u' ', 0, 0));
                co_await std::move(reacting);
                // The call returns no result, so here, as for "/read", true says only that the
                // message was found and the call came back. The effect has to be read from the
                // "messages" lines.
                ok = true;
            }
        } else if (command == u"/edit" && pair.size() == 2) {
            if (const auto message = lastWithText(pair[0])) {
                QCoro::Task<EditOutcome> editing = timeline->editMessage(*message, {}, pair[1]);
                const EditOutcome outcome = co_await std::move(editing);
                // A conflict is reported apart from an error, and either of them means that the
                // new text was not accepted.
                ok = !outcome.error && !outcome.conflict;
            }
        } else if (command == u"/delete" || command == u"/pin") {
            if (const auto message = lastWithText(rest)) {
                // Both calls return an optional failure text, so one path serves the two commands;
                // an empty optional means success.
                QCoro::Task<std::optional<QString>> acting = command == u"/delete"
                                                                 ? timeline->deleteMessage(*message)
                                                                 : timeline->pin(*message);
                const std::optional<QString> failure = co_await std::move(acting);
                ok = !failure;
            }
        } else if (command == u"/forward" && pair.size() == 2) {
            auto forwarding = forward(pair[0], pair[1]);
            ok = co_await std::move(forwarding);
        } else if (command == u"/lookup" && pair.size() >= 3) {
            // Further fields after the third are ignored. A third field that is not a number
            // converts to 0, which asks only whether the text is there.
            auto looking = lookup(pair[0], pair[1], pair[2].toInt());
            ok = co_await std::move(looking);
        } else if (command == u"/reply" && pair.size() == 2) {
            if (const auto message = lastWithText(pair[0])) {
                // The quoted message is set on the timeline and not passed to `send`, so nothing
                // else may be sent between the two calls. The one-at-a-time queue keeps it that
                // way.
                timeline->replyTo(*message);
                QCoro::Task<bool> sending =
                    timeline->send(pair[1], timeline->newClientId(), {}, true);
                ok = co_await std::move(sending);
            }
        }
        if (!self)
            co_return;
        emitLine(Json{{"event", "done"}, {"command", toStd(line)}, {"ok", ok}});
    }

    // The account's chat list and the delivery reports of the chats that are
    // not open, as the composition root attaches them.
    void startChatList(std::shared_ptr<TimelineCache> cache, const QString &userId) {
        // Needs `m_realtime`, so it is called after the connection was made. The list loads in the
        // background, and the delivery reports are attached without waiting for it.
        m_chatList = std::make_unique<ChatListStore>(
            &m_chats, [] { note(u"the chat list asks for a new session"_s); }, m_realtime.get(),
            tokenGetter());
        fireAndForget(m_chatList->load(), u"chat list"_s);
        m_delivery = BackgroundDelivery::startFor(
            m_chatList.get(), &m_messages, std::move(cache), tokenGetter(),
            [userId] { return std::optional<QString>(userId); });
    }

    // Looks only at the items held right now, so a "/forward" or "/lookup" sent before the list
    // has loaded answers false. With equal titles the first chat is taken.
    [[nodiscard]] std::optional<QString> chatTitled(const QString &title) const {
        for (const ChatListItem &chat : m_chatList->items())
            if (chat.title() == title)
                return chat.id();
        return std::nullopt;
    }

    // "/forward <text>\t<chat title>": one direct request, as a drop on a row.
    QCoro::Task<bool> forward(QString text, QString title) {
        const auto message = lastWithText(text);
        const auto destination = chatTitled(title);
        if (!message || !destination)
            co_return false;
        // The store lives in this coroutine's frame, so awaiting `send` here, rather than starting
        // it and leaving, keeps it alive until the request is over. The destination has to be
        // chosen first.
        ForwardStore store(
            &m_messages, *message, [] {}, tokenGetter(), m_timeline->chatId());
        store.chooseDestination(*destination);
        auto sending = store.send();
        co_return co_await std::move(sending);
    }

    // "/lookup <chat title>\t<text>\t<n>[\t...]": whether the chat's newest
    // page holds the text, and, for an own message and n above 0, whether at
    // least n members have it delivered.
    QCoro::Task<bool> lookup(QString title, QString text, int delivered) {
        const auto chatId = chatTitled(title);
        // A copy of the token, so both requests below use the same one even if the member changes
        // in between.
        const auto token = m_token;
        if (!chatId || !token)
            co_return false;
        auto paging = m_messages.history(*chatId, *token);
        const MessagePage page = co_await std::move(paging);
        std::optional<Message> found;
        // There is no early exit, so with equal texts the last one in the page's order counts.
        for (const Message &message : page.messages)
            if (stringField(message.content.data(), "text") == text)
                found = message;
        if (!found)
            co_return false;
        // With n at 0 finding the text is enough and no second request is made. With n at 2, a
        // summary of one delivery gives false and one of two gives true.
        if (delivered <= 0)
            co_return true;
        auto summing = m_messages.receiptSummary(*chatId, found->id, *token);
        const ReceiptSummary summary = co_await std::move(summing);
        co_return summary.deliveredCount >= delivered;
    }

    // The order of the members matters: `m_http`, `m_messages` and `m_chats` are initialised from
    // the ones above them, and destruction runs from the bottom up, so users go before what they
    // use.
    Options m_options;
    QString m_workspaceId;
    std::optional<QString> m_token;
    QString m_userId;
    WorkspaceScopedClient m_http;
    MessagesApi m_messages;
    std::shared_ptr<CacheDatabase> m_database;
    // Carries the first page from `identityFor` to `start`, which moves it into the cache; nothing
    // reads it afterwards.
    std::vector<ChatListItem> m_firstChats;
    std::shared_ptr<MessageOutboxRuntime> m_outbox;
    std::unique_ptr<RealtimeConnection> m_realtime;
    std::unique_ptr<TimelineStore> m_timeline;
    ChatsApi m_chats{m_options.backend, &m_http};
    std::unique_ptr<ChatListStore> m_chatList;
    std::unique_ptr<BackgroundDelivery> m_delivery;
    // Owned by this object as its QObject parent, hence the plain pointer. It is null until
    // `start` has finished its setup.
    QSocketNotifier *m_stdin = nullptr;
    QByteArray m_input;
    std::deque<QString> m_queue;
    bool m_sending = false;
};

// The last stop for exceptions from `start`, as `main` discards this task. Code 2 stands for a
// failed start, while 1 is used for wrong arguments.
QCoro::Task<void> run(QPointer<Client> client) {
    try {
        QCoro::Task<void> starting = client->start();
        co_await std::move(starting);
    } catch (const std::exception &e) {
        note(u"start failed: "_s + QString::fromUtf8(e.what()));
        QCoreApplication::exit(2);
    }
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption home(u"home"_s, u"The client's own folder."_s, u"dir"_s);
    const QCommandLineOption backend(u"backend"_s, u"The backend's base URL."_s, u"url"_s);
    const QCommandLineOption email(u"email"_s, u"The account to sign in with."_s, u"email"_s);
    const QCommandLineOption password(u"password"_s, u"Its password."_s, u"password"_s,
                                      u"demo-password"_s);
    const QCommandLineOption with(u"with"_s, u"The title of the direct chat to open."_s,
                                  u"title"_s);
    const QCommandLineOption quick(u"quick"_s, u"Short back-off and reconnection timings."_s);
    parser.addOptions({home, backend, email, password, with, quick});
    parser.process(app);
    // The e-mail is demanded on every start, even when a kept identity means that it will not be
    // used.
    if (!parser.isSet(home) || !parser.isSet(backend) || !parser.isSet(email)) {
        std::fprintf(stderr, "usage: velmorix-e2e-driver --home <dir> --backend <url> "
                             "--email <e-mail> [--password <p>] [--with <title>] [--quick]\n");
        return 1;
    }
    // The values are matched to the fields of `Options` by position, so the two orders must change
    // together. The client is declared after `app` and is therefore destroyed before it.
    Client client({parser.value(home), QUrl(parser.value(backend)), parser.value(email),
                   parser.value(password), parser.value(with), parser.isSet(quick)});
    (void)run(&client);
    // The end of stdin does not stop this loop, so whoever started the driver has to end the
    // process.
    return app.exec();
}
