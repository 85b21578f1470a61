/*
 * Wires one signed-in user's chat timeline to fakes and a temporary cache file, so that tests can
 * drive it end to end. The rig builds the accounts, clients, connection and cache once; makeStore
 * then creates the store under test from the rig's current fields. Tests change the chat through
 * the messages fake and pass the resulting events on by injection or over the socket. An outbox is
 * optional and has to be started before the store that should use it. Teardown runs the other way:
 * pending work, store, outbox, connection.
 */
#pragma once

// One open chat's timeline store of a signed-in user against the messages
// fake on loopback, with a real cache file. Events reach the store through a
// real RealtimeConnection: either injected as frames (the connection stays
// unstarted) or, after connectSocket(), from the fake's socket hub.

#include "core/identity/uuid_v7.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "features/attachments/data/durable_attachment_payload.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/messages/data/message_outbox_transport.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_store.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/realtime/realtime_connection.h"
#include "support/await_task.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace velmorix {

// Each call goes straight to one part of the store instead of through its public calls. The
// readers expose progress that the message list doesn't show; the writers put a part into a state
// that would otherwise take server traffic.
class TimelineStoreTestAccess {
public:
    static std::optional<std::int64_t> position(const TimelineStore &store) {
        return store.m_ingest->position();
    }
    static std::optional<QString> syncCursor(const TimelineStore &store) {
        return store.m_ingest->syncCursor();
    }
    static std::size_t buffered(const TimelineStore &store) { return store.m_ingest->buffered(); }
    static bool recovering(const TimelineStore &store) { return store.m_ingest->recovering(); }
    static std::int64_t reactionRevisions(const TimelineStore &store, const QString &id) {
        return store.m_reactions->revisions(id);
    }
    static void adopt(TimelineStore &store, std::vector<Message> messages) {
        store.m_window->adopt(std::move(messages));
    }
    // Puts a single row into the window's index without going through the window's adopt, which
    // takes a whole list.
    static void show(TimelineStore &store, Message row) {
        store.m_window->index().put(std::move(row));
    }
    static void setReplyTarget(TimelineStore &store, Message target) {
        store.m_sends->m_replyTarget = std::move(target);
    }
    static QHash<QString, QString> editIds(const TimelineStore &store, const QString &id) {
        return store.m_edits->editIds(id);
    }
    static bool reportsInFlight(const TimelineStore &store) {
        return store.m_readState->reportsInFlight();
    }
    static bool loadingPins(const TimelineStore &store) { return store.m_pinned->loading(); }
    static void adoptPeerReceipt(TimelineStore &store, PeerReceipt receipt) {
        store.m_readState->adoptPeerReceipt(receipt);
    }
    static std::int64_t deliveredReported(const TimelineStore &store) {
        return store.m_readState->deliveredReported();
    }
    // Moves only the counter, leaving the pins as they are, so a test can make a generation
    // remembered earlier differ from the current one.
    static void bumpPinsGeneration(TimelineStore &store) { ++store.m_pinned->m_generation; }
    static void pin(TimelineStore &store, PinnedMessage pin) {
        store.m_pinned->m_pins.insert(pin.messageId, pin);
    }
};

namespace test {

inline const QString rigWorkspace = QStringLiteral("ws-1");
// The request counters below spell this id out in their paths, so a change here has to be made
// there too.
inline const QString rigChat = QStringLiteral("c1");

class TimelineRig {
public:
    TimelineRig() {
        // Accounts come first because the ids, the session token and the chat's membership are all
        // taken from them, and openCache at the end registers the account by `me`.
        auth.addDemoAccount(QStringLiteral("ann@velmorix.local"), QStringLiteral("pw"),
                            QStringLiteral("Ann"), rigWorkspace);
        auth.addDemoAccount(QStringLiteral("bob@velmorix.local"), QStringLiteral("pw"),
                            QStringLiteral("Bob"), rigWorkspace);
        me = auth.account(QStringLiteral("ann@velmorix.local")).userId;
        bob = auth.account(QStringLiteral("bob@velmorix.local")).userId;
        token = auth.issueSession(QStringLiteral("ann@velmorix.local"));
        membership.setChat(rigChat, {me, bob}, true);
        messages = std::make_unique<FakeMessagesBackend>(backend, auth, membership, &hub);
        client = std::make_unique<WorkspaceScopedClient>(
            backend.baseUrl(), [] { return std::optional<QString>(rigWorkspace); });
        api = std::make_unique<MessagesApi>(backend.baseUrl(), client.get());
        RealtimeEnvironment environment;
        // Short, fixed waits keep reconnects quick and repeatable: the random source answers 10
        // for a limit of 20, and 5 for a limit of 5.
        environment.timings.backoffBase = std::chrono::milliseconds(10);
        environment.timings.backoffCap = std::chrono::milliseconds(20);
        environment.random = [](std::int64_t limit) { return std::min<std::int64_t>(limit, 10); };
        // The socket shares host and port with the HTTP fake; only the scheme and the path differ.
        QUrl socketUrl = backend.baseUrl();
        socketUrl.setScheme(QStringLiteral("ws"));
        socketUrl.setPath(QStringLiteral("/ws"));
        // The token is read from the field at each call, so a test that changes `token` affects
        // later requests without rebuilding anything. The lambdas capture `this`, which holds
        // because the rig can be neither copied nor moved.
        realtime = std::make_unique<RealtimeConnection>(
            [this] { return token; }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(backend.baseUrl(), client.get()), false,
            std::move(environment));
        backend.intercept = quietDeliveredReports;
        openCache();
    }

    // The store reports delivery at every change; the fake would record each
    // report as a chat event and move the positions the tests count. Tests of
    // the reports themselves clear `backend.intercept`.
    static std::optional<FakeResponse> quietDeliveredReports(const RecordedRequest &request) {
        // Everything except a delivery report gets an empty answer here, which leaves it to the
        // fake's normal handling.
        if (request.method != "POST" || !request.path.endsWith(u"/delivered"))
            return std::nullopt;
        // The reply echoes the reported position: a body with sequence 7 is answered with
        // lastDeliveredSequence 7, and a body without the field with 0.
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        return FakeResponse::json(
            200, Json{{"deliveryState",
                       {{"chatId", toStd(rigChat)},
                        {"lastDeliveredSequence", body.value("sequence", std::int64_t(0))}}}});
    }

    ~TimelineRig() {
        // A report or pin page still on its way would never resume once the
        // client goes.
        if (store)
            runUntil(
                [this] {
                    return !TimelineStoreTestAccess::reportsInFlight(*store) &&
                           !TimelineStoreTestAccess::loadingPins(*store);
                },
                std::chrono::seconds(5));
        // The store goes before the outbox and the connection because it was built on both of
        // them.
        closeStore();
        stopOutbox();
        realtime->dispose();
    }

    // The account's durable outbox, as the composition root attaches it.
    // Retries wait `backoff` at least, so a transient failure stays visible.
    void startOutbox(Micros backoff = std::chrono::seconds(30)) {
        // The durable store is made once and outlives stopOutbox, so a stop followed by a start
        // finds the operations left behind, as after an app restart. It also stays with the
        // database it was made from, even if openCache runs again.
        if (!outboxStore)
            outboxStore = std::make_shared<DurableOutboxStore>(database);
        partition = awaitTask(outboxStore->resume(me, me, rigWorkspace));
        transport = std::make_shared<MessageOutboxTransport>(api.get(), [this] { return token; });
        // The router gets a raw pointer to the transport, so the transport has to outlive it;
        // stopOutbox releases them in that order.
        router = std::make_shared<OutboxTransportRouter>(transport.get(), nullptr);
        MessageOutboxRuntime::Options options;
        // With base and ceiling equal, the wait has no room to grow between attempts, and the
        // constant jitter makes it the same on every run.
        options.scheduler.timings.backoffBase = backoff;
        options.scheduler.timings.backoffCeiling = backoff;
        options.scheduler.jitter = [] { return 0.999; };
        options.wakeInterval = std::chrono::milliseconds(50);
        runtime = std::make_shared<MessageOutboxRuntime>(
            outboxStore, *partition, transport, router, [] {}, QStringLiteral("test-worker"),
            options);
    }

    // Waits for the runtime to finish disposing before letting go of what it works with. A second
    // call does nothing, so the destructor may follow a test that already stopped it. The durable
    // store and partition stay, which keeps operations() usable afterwards.
    void stopOutbox() {
        if (!runtime)
            return;
        awaitTask(runtime->dispose());
        runtime.reset();
        router.reset();
        transport.reset();
    }

    // Needs startOutbox to have run at least once, since that sets both the store and the
    // partition.
    [[nodiscard]] std::vector<DurableOutboxOperation> operations() {
        return awaitTask(outboxStore->list(*partition));
    }

    // The file lives in the rig's temporary directory, so a further call reopens the same data.
    // Stores made afterwards get the new cache.
    void openCache() {
        database =
            awaitTask(CacheDatabase::open(locatorIn([dir = cacheDir.path()] { return dir; })));
        // The account is registered and c1 written to the cached chat list before the timeline
        // cache is created, so a test starts with an account and chat the database already knows.
        awaitTask(database->registerAccount(me, rigWorkspace));
        accountKey = *CacheDatabase::accountKey(me, rigWorkspace);
        ChatListCache chats(database, accountKey);
        awaitTask(chats.writePage({ChatListItem::fromJson(Json{{"id", toStd(rigChat)}})},
                                  std::nullopt, Instant{}, std::nullopt));
        cache = std::make_shared<TimelineCache>(database, accountKey);
    }

    // Replaces any earlier store, so references from previous calls end here. Window limits,
    // paging limits, sounds and the outbox runtime are read now and must be set beforehand, while
    // `token`, `me` and `olderSendsWaiting` are read through lambdas and may change later. The
    // counters carry on from the earlier store.
    TimelineStore &makeStore(bool withCache = true) {
        closeStore();
        TimelineStore::Inputs inputs;
        inputs.api = api.get();
        inputs.cache = withCache ? cache : nullptr;
        inputs.chatId = rigChat;
        inputs.currentUserId = [this] { return me; };
        inputs.onChatActivity = [this] { ++chatActivity; };
        inputs.onSessionInvalid = [this] { ++sessionInvalid; };
        inputs.realtime = realtime.get();
        inputs.durableOutbox = runtime;
        inputs.sounds = sounds;
        // The signed-in user's name has spaces around it, so tests can see whether the store trims
        // it. Every other id, even an unknown one, is answered with Bob.
        inputs.nameOf = [this](const QString &id) {
            return std::optional<QString>(id == me ? QStringLiteral(" Ann ")
                                                   : QStringLiteral("Bob"));
        };
        inputs.sessionToken = [this] { return token; };
        inputs.olderSendsWaiting = [this](const QString &) { return olderSendsWaiting; };
        TimelineStoreEnvironment environment;
        environment.cacheWriteDelay = std::chrono::milliseconds(5);
        environment.windowLimit = windowLimit;
        environment.boundedPagingBack = boundedPagingBack;
        // Left unset, the environment's own paging defaults apply.
        if (olderPaging)
            environment.olderPaging = *olderPaging;
        if (recoveryPaging)
            environment.recoveryPaging = *recoveryPaging;
        store = std::make_unique<TimelineStore>(std::move(inputs), std::move(environment));
        // The connection is made after construction, so changes signalled from the constructor
        // aren't counted. With the store as context it ends together with the store.
        QObject::connect(store.get(), &TimelineStore::changed, store.get(),
                         [this] { ++notifications; });
        return *store;
    }

    void closeStore() {
        if (store)
            store->dispose();
        store.reset();
    }

    // Bob's texts; answers their ids.
    QStringList post(int count, const QString &prefix = QStringLiteral("text")) {
        QStringList ids;
        // Texts are numbered from 0: three posts with the default prefix give text0, text1 and
        // text2, and the ids come back in that order.
        for (int i = 0; i < count; ++i)
            ids << fromStd(
                messages->post(rigChat, bob, prefix + QString::number(i))["id"].get<std::string>());
        return ids;
    }

    // The fake's event of that sequence as a realtime frame.
    [[nodiscard]] Json frameOf(std::int64_t sequence) const {
        for (const Json &event : messages->events(rigChat)) {
            if (event["sequence"].get<std::int64_t>() == sequence) {
                // The scope is added to a copy, so the event the fake keeps stays as recorded. A
                // sequence the fake doesn't know falls through to an empty object.
                Json frame = event;
                frame["scope"] = {{"type", "chat"}, {"id", toStd(rigChat)}};
                return frame;
            }
        }
        return Json::object();
    }

    // Emits the connection's own signal, so the store takes the same path as for a frame from the
    // network. The frame must be one that tryFrom accepts, which means injectSequence needs a
    // sequence the fake has recorded.
    void inject(const Json &frame) {
        const auto event = SocketEvent::tryFrom(frame);
        Q_EMIT realtime->eventReceived(*event);
    }
    void injectSequence(std::int64_t sequence) { inject(frameOf(sequence)); }

    // Waits for the chat's subscription as well as the ready state, because events posted between
    // the two could miss the socket. Check the result: false means the wait ran out.
    bool connectSocket() {
        realtime->subscribeToChat(rigChat);
        realtime->start();
        return runUntil([this] {
            return realtime->status() == RealtimeStatus::ready &&
                   realtime->subscribedChats().contains(rigChat);
        });
    }

    [[nodiscard]] int historyRequests() const {
        return int(backend.requestsTo("GET", QStringLiteral("/v1/chats/c1/messages")).size());
    }
    [[nodiscard]] int syncRequests() const {
        return int(backend.requestsTo("GET", QStringLiteral("/v1/chats/c1/sync")).size());
    }

    [[nodiscard]] QStringList ids() const {
        QStringList list;
        for (const Message &message : store->messages())
            list << message.id;
        return list;
    }

    [[nodiscard]] std::optional<std::int64_t> position() const {
        return TimelineStoreTestAccess::position(*store);
    }

    // Waits until listeners heard of every change so far.
    bool settle() {
        const int before = notifications;
        // Runs the event loop briefly, so that queued notifications get delivered.
        QTest::qWait(1);
        return notifications >= before;
    }

    // Declaration order matters: members are destroyed in reverse, so the backend outlives the
    // fakes that refer to it, and the clients and connection outlive the store that holds raw
    // pointers to them.
    FakeBackend backend;
    FakeAuthBackend auth{backend};
    FakeSocketHub hub{backend, auth};
    StaticMembership membership;
    std::unique_ptr<FakeMessagesBackend> messages;
    std::unique_ptr<WorkspaceScopedClient> client;
    std::unique_ptr<MessagesApi> api;
    std::unique_ptr<RealtimeConnection> realtime;
    QTemporaryDir cacheDir;
    std::shared_ptr<CacheDatabase> database;
    QString accountKey;
    std::shared_ptr<TimelineCache> cache;
    std::unique_ptr<TimelineStore> store;
    // What the store hears of older sends held in a cache file.
    bool olderSendsWaiting = false;
    // Not owned: a test that sets it keeps the object alive until the store is closed.
    MessageSounds *sounds = nullptr;
    // How many messages the store keeps while following the newest end.
    std::size_t windowLimit = 1000;
    // Whether paging back lets the newest messages go.
    bool boundedPagingBack = false;
    std::optional<PagingLimits> olderPaging;
    std::optional<PagingLimits> recoveryPaging;
    std::shared_ptr<DurableOutboxStore> outboxStore;
    std::optional<OutboxPartition> partition;
    std::shared_ptr<MessageOutboxTransport> transport;
    std::shared_ptr<OutboxTransportRouter> router;
    std::shared_ptr<MessageOutboxRuntime> runtime;
    QString me;
    QString bob;
    // Clearing it makes later calls see a user without a session.
    std::optional<QString> token;
    int chatActivity = 0;
    int sessionInvalid = 0;
    int notifications = 0;
};

// A 99 MB file picked for the rig's chat, waiting in the outbox for its
// upload, and the message that sends it once uploaded: what the upload store
// and the timeline leave behind when the person attaches a file. Needs the
// rig's outbox.
struct WaitingFile {
    QString attachmentId = newUuidV7();
    QString rowId = newUuidV7();
    QString locator;
    DurableOutboxOperation upload;
};

inline WaitingFile attachWaitingFile(TimelineRig &rig, Instant at, const QString &locator) {
    using namespace std::chrono_literals;
    WaitingFile file;
    file.locator = locator;
    // The size is only declared; no file is opened or created here, so the locator need not lead
    // to anything.
    const DurableAttachmentPayload payload{QStringLiteral("отчёт.pdf"),
                                           QStringLiteral("application/pdf"),
                                           99'000'000,
                                           locator,
                                           std::nullopt,
                                           std::nullopt,
                                           QStringLiteral("message_attachment"),
                                           rigChat};
    // The upload is queued first because the message needs its operation id. It goes directly into
    // the durable store, whereas the message goes through the runtime.
    file.upload = awaitTask(rig.outboxStore->enqueue(
        *rig.partition, OutboxKind::attachment, file.attachmentId,
        QString::fromUtf8(payload.encode()), payload.fingerprint(), std::nullopt, {}, at));
    // Listing the upload's operation as a dependency holds the message back until the upload is
    // done. The extra millisecond places it after the upload in time as well.
    awaitTask(rig.runtime->enqueue(rigChat, file.rowId, at + 1ms,
                                   MessageOutboxPayload::attachment(file.attachmentId,
                                                                    QStringLiteral("file"),
                                                                    QStringLiteral("к четвергу")),
                                   {file.upload.operationId}));
    return file;
}

} // namespace test
} // namespace velmorix
