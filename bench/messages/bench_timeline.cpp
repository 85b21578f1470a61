// The timeline store's hot paths on this machine's disk (WAL, synchronous
// FULL): live "message.created" events into one open chat with a listener
// and a timeline cache, with and without reading the frames; and opening a
// chat whose 100-message window is cached while the account's outbox holds
// 2 000 sent operations.

#include "core/identity/uuid_v7.h"
#include "core/net/workspace_scoped_client.h"
#include "features/cache/cache_database.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/message_outbox_payload.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/messages/data/message_outbox_transport.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_store.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/realtime/realtime_connection.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "chat_cache.h"
#include "run_task.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

using namespace velmorix;
using velmorix::bench::runTask;

namespace {

// The sample messages, the event scopes and the cache partition are all built from these ids. They
// have to agree, or the events would be addressed to another chat than the one the store has open.
const QString chat = QStringLiteral("0190a5d0-0000-7000-8000-100000000001");
const QString me = QStringLiteral("0190a5d0-0000-7000-8000-300000000009");
const QString workspace = QStringLiteral("ws-bench");

// The id is derived from the sequence, so sequence 101 gives an id ending in 200000000101. The
// cached window uses 1 to 100 and the live events start at 101, which keeps their ids apart.
Json messageJson(std::int64_t sequence) {
    return Json{
        {"id", "0190a5d0-0000-7000-8000-" + std::to_string(200000000000 + sequence)},
        {"chatId", toStd(chat)},
        {"senderId", "0190a5d0-0000-7000-8000-300000000001"},
        {"sender",
         {{"principalId", "0190a5d0-0000-7000-8000-300000000001"},
          {"principalType", "user"},
          {"displayName", "Анна Смирнова"},
          {"avatarUrl", "https://cdn.example.com/avatars/anna.png"}}},
        {"createdAt", "2025-03-04T05:06:07.123456Z"},
        {"sequence", sequence},
        {"revision", 0},
        {"content",
         {{"type", "text"},
          {"version", 1},
          {"data", {{"text", "Привет! Посмотри, пожалуйста, последний макет — он в общей папке."}}},
          {"fallback", "Привет! Посмотри, пожалуйста, последний макет — он в общей папке."}}}};
}

// Wraps the message in a realtime event that carries the same sequence, so event 101 announces
// message 101.
Json frameJson(std::int64_t sequence) {
    return Json{{"id", "evt-" + std::to_string(sequence)},
                {"type", "message.created"},
                {"version", 1},
                {"sequence", sequence},
                {"scope", {{"type", "chat"}, {"id", toStd(chat)}}},
                {"occurredAt", "2025-03-04T05:06:07.123456Z"},
                {"data", {{"message", messageJson(sequence)}}}};
}

// One account's cache file with the chat's 100 newest messages at 100.
struct World {
    // Declared first and so destroyed last: the directory outlives the database whose file lies in
    // it.
    QTemporaryDir dir;
    std::shared_ptr<CacheDatabase> database;
    std::shared_ptr<TimelineCache> cache;
    WorkspaceScopedClient client{QUrl(QStringLiteral("http://127.0.0.1:9")),
                                 [] { return std::optional<QString>(workspace); }};
    // Nothing listens on port 9: a report the store makes fails at once.
    MessagesApi api{QUrl(QStringLiteral("http://127.0.0.1:9")), &client};
    // No socket is needed for the measurements: ingest emits eventReceived on this object itself.
    // It takes a pointer to client, which is declared earlier and so outlives it.
    RealtimeConnection realtime{
        [] { return std::optional<QString>(); },
        [] {},
        [] {},
        QUrl(QStringLiteral("ws://127.0.0.1:9/ws")),
        std::make_unique<WsTicketApi>(QUrl(QStringLiteral("http://127.0.0.1:9")), &client),
        false};
    // These four stay null until attachOutbox runs; a store opened before that gets no durable
    // outbox.
    std::shared_ptr<DurableOutboxStore> outboxStore;
    std::shared_ptr<MessageOutboxTransport> transport;
    std::shared_ptr<OutboxTransportRouter> router;
    std::shared_ptr<MessageOutboxRuntime> runtime;

    World() {
        auto opened = bench::openChatCache(dir.path(), me, workspace, chat);
        database = std::move(opened.database);
        cache = std::move(opened.timeline);
        // Set once the database is open, so it applies to this connection whatever mode it was
        // opened with. Commits then wait for the disk, and that wait is part of the measured cost.
        database->connection().execute(QStringLiteral("pragma synchronous = full"));
        resetWindow();
    }

    // The window as the chat was first opened; a closed store leaves its own.
    void resetWindow() {
        // Forgetting comes first, so that what an earlier store left in the cache doesn't mix with
        // the new window.
        runTask(cache->forget(chat));
        std::vector<Message> window;
        for (int s = 1; s <= 100; ++s)
            window.push_back(Message::fromJson(messageJson(s)));
        // The window is stored as reaching sequence 100, and ingest continues at 101, so the first
        // live event follows without a gap.
        runTask(cache->remember(chat, window, QStringLiteral("e100"), systemClock()(), 100));
    }

    // The runtime is shut down while the database, transport and router it was built with still
    // exist. Without attachOutbox there is no runtime to dispose.
    ~World() {
        if (runtime)
            runTask(runtime->dispose());
        realtime.dispose();
    }

    // The account's outbox with `sent` operations that reached the server.
    void attachOutbox(int sent) {
        outboxStore = std::make_shared<DurableOutboxStore>(database);
        const OutboxPartition partition = runTask(outboxStore->resume(me, me, workspace));
        const MessageOutboxPayload payload = MessageOutboxPayload::text(QStringLiteral("sent"));
        // Every fourth operation, starting with the first, belongs to another chat: 2000
        // operations leave 1500 in the open chat and 500 outside it.
        for (int i = 0; i < sent; ++i)
            runTask(outboxStore->enqueue(partition, OutboxKind::message, newUuidV7(),
                                         payload.encode(), payload.fingerprint(),
                                         i % 4 ? chat : QStringLiteral("other-chat")));
        // The rows are marked sent directly in the table, before a runtime exists that could pick
        // them up as waiting work.
        database->connection().execute(
            QStringLiteral("update durable_outbox_operations set state = 'sent'"));
        // The session callback returns no token, so operations queued later stay in the outbox
        // instead of being sent.
        transport = std::make_shared<MessageOutboxTransport>(
            nullptr, [] { return std::optional<QString>(); });
        // The router gets a raw pointer. The transport member is declared before it and so is
        // destroyed after it.
        router = std::make_shared<OutboxTransportRouter>(transport.get(), nullptr);
        runtime = std::make_shared<MessageOutboxRuntime>(
            outboxStore, partition, transport, router, [] {}, QStringLiteral("bench-worker"));
    }

    // The store gets plain pointers to api and realtime, so it must be gone before this World is.
    // The benchmarks declare the World first for that reason of lifetime.
    std::unique_ptr<TimelineStore> open(const QString &chatId = chat,
                                        std::function<std::optional<QString>()> token = {}) {
        TimelineStore::Inputs inputs;
        inputs.api = &api;
        inputs.cache = cache;
        inputs.chatId = chatId;
        inputs.currentUserId = [] { return me; };
        inputs.durableOutbox = runtime;
        inputs.realtime = &realtime;
        // Signed out unless told: nothing goes to the network.
        inputs.sessionToken = token ? token : [] { return std::optional<QString>(); };
        // Every event stays loaded: the window that bounds a long transcript
        // is measured by bench_transcript_load.
        TimelineStoreEnvironment environment;
        environment.windowLimit = std::numeric_limits<std::size_t>::max();
        return std::make_unique<TimelineStore>(std::move(inputs), std::move(environment));
    }
};

constexpr int eventsPerRound = 20'000;
// Frames reach the store a few at a time, one read of the socket each.
constexpr int eventsPerTurn = 20;

// Each round opens a fresh store on the same 100-message window and feeds it 20 000 events.
// Building the events, hydrating, checking and closing happen with the timer paused. With parse
// set, the timed part also decodes each frame from its bytes; without it, the events are ready
// beforehand, so the difference between the two benchmarks is the cost of decoding.
void ingest(benchmark::State &state, bool parse) {
    World world;
    std::int64_t listened = 0;
    for (auto _ : state) {
        state.PauseTiming();
        world.resetWindow();
        auto store = world.open();
        // The listener asks for the message list on every change, as a view would, so producing
        // that list counts towards the time. Using the store as context drops the connection when
        // the store is destroyed.
        QObject::connect(store.get(), &TimelineStore::changed, store.get(),
                         [&] { listened += std::int64_t(store->messages().size()); });
        // Hydration finishes before the first event, so that event meets the loaded window and not
        // an empty store.
        runTask(store->hydrate());
        std::vector<QByteArray> texts;
        std::vector<SocketEvent> events;
        for (int i = 0; i < eventsPerRound; ++i) {
            const Json frame = frameJson(101 + i);
            if (parse)
                texts.push_back(dumpJson(frame));
            else
                events.push_back(*SocketEvent::tryFrom(frame));
        }
        state.ResumeTiming();
        for (int i = 0; i < eventsPerRound; ++i) {
            if (parse)
                Q_EMIT world.realtime.eventReceived(*SocketEvent::tryDecode(texts[std::size_t(i)]));
            else
                Q_EMIT world.realtime.eventReceived(events[std::size_t(i)]);
            // True at i = 19, 39 and so on, which gives 1000 turns of the event loop a round. Work
            // the store has queued can then run between batches, not just once at the end.
            if (i % eventsPerTurn == eventsPerTurn - 1)
                QCoreApplication::processEvents();
        }
        // One more turn lets work queued by the last batch run before the timer stops.
        QCoreApplication::processEvents();
        state.PauseTiming();
        // 100 cached and 20 000 live messages must make 20 100. If an event was lost or counted
        // twice, the run aborts and no figure is reported.
        if (store->messages().size() != std::size_t(100 + eventsPerRound))
            std::abort();
        store->dispose();
        store.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(listened);
    // Counts events rather than rounds, so the report shows events per second.
    state.SetItemsProcessed(state.iterations() * eventsPerRound);
}

void BM_IngestEvents(benchmark::State &state) {
    ingest(state, false);
}
BENCHMARK(BM_IngestEvents)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_IngestFrames(benchmark::State &state) {
    ingest(state, true);
}
BENCHMARK(BM_IngestFrames)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Measures from opening the store to the first changed signal, when the listener has seen the
// cached messages. What hydration still has to do after that is finished with the timer paused.
void BM_HydrateCachedWindow(benchmark::State &state) {
    World world;
    world.attachOutbox(2000);
    for (auto _ : state) {
        auto store = world.open();
        bool heard = false;
        std::size_t shown = 0;
        QObject::connect(store.get(), &TimelineStore::changed, store.get(), [&] {
            heard = true;
            shown = store->messages().size();
        });
        // The task is kept and not awaited here, because the first change may come before
        // hydration as a whole is done.
        auto hydration = store->hydrate();
        // Waiting for events blocks the thread instead of spinning. If changed was already emitted
        // inside hydrate, the loop is skipped.
        while (!heard)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.PauseTiming();
        if (shown != 100)
            std::abort();
        // Hydration runs to its end before dispose, so the store isn't closed in the middle of it.
        runTask(std::move(hydration));
        store->dispose();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HydrateCachedWindow)->Unit(benchmark::kMillisecond);

// A durable text send until its optimistic row is in `messages`, while three
// other timelines of the account are open. The scheduler has no session, so
// nothing leaves; each round's sends are then marked sent, as the server
// would have them.
void BM_DurableSend(benchmark::State &state) {
    World world;
    world.attachOutbox(2000);
    // The stores are given a token while the outbox transport has none: a send is made as if
    // signed in, yet its operation stays local.
    const auto token = [] { return std::optional<QString>(QStringLiteral("token")); };
    auto store = world.open(chat, token);
    runTask(store->hydrate());
    // These share the World's outbox runtime with the sending store, so whatever a send costs the
    // other open timelines is in the measured time.
    std::vector<std::unique_ptr<TimelineStore>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(world.open(QStringLiteral("other-chat-%1").arg(i), token));
        runTask(others.back()->hydrate());
    }
    std::vector<double> millis;
    int round = 0;
    for (auto _ : state) {
        const QString id = newUuidV7();
        const auto started = std::chrono::steady_clock::now();
        bool accepted =
            runTask(store->send(QStringLiteral("Сообщение %1").arg(round), id, {}, false));
        // Checked right after send completes, with no further turn of the event loop: the row must
        // be there by then, or the run aborts.
        const bool shown = store->holds(id);
        millis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
        if (!accepted || !shown)
            std::abort();
        // At most 50 unsent operations pile up before they are marked sent, so later sends don't
        // face an ever longer queue. With 500 iterations this happens ten times, outside the
        // timer.
        if (++round % 50 == 0) {
            state.PauseTiming();
            world.database->connection().execute(
                QStringLiteral("update durable_outbox_operations set state = 'sent'"));
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    // The library reports a mean, so the percentiles come from the samples kept here. Of 500
    // sorted values, index 250 is the median and index 475 the 95th percentile. The fixed
    // iteration count also means the list is not empty.
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[millis.size() * 95 / 100];
    for (auto &other : others)
        other->dispose();
    store->dispose();
}
BENCHMARK(BM_DurableSend)->Unit(benchmark::kMillisecond)->Iterations(500);

} // namespace

// An own main is needed because the benchmarks turn Qt's event loop, and the application object
// has to exist before the first of them runs.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
