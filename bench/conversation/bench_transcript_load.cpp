// The open chat under load, through the real timeline store and transcript
// model: live "message.created" frames at 1 000 a second (17 per turn of the
// event loop, one turn per 60 Hz frame) into the open chat, and the memory a
// loaded message costs. Reported as counters: the longest run of the event
// loop (the GUI thread's longest block), the turns that took frames, heap
// growth after the flood and after the chat is left, and heap bytes per
// loaded message. QML delegates are not created:
// the list view makes them only for the rows on screen.

#include "core/net/workspace_scoped_client.h"
#include "features/cache/cache_database.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/timeline_store.h"
#include "features/messages/presentation/transcript_model.h"
#include "features/realtime/realtime_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "chat_cache.h"
#include "run_task.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using namespace velmorix;
using velmorix::bench::runTask;

namespace {

double heapMiB() {
    malloc_trim(0);
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// With the blocks malloc maps on their own (large arrays such as the store's
// and the model's row vectors), which the heap figure leaves out.
double heapWithMappedMiB() {
    malloc_trim(0);
    const auto info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

const QString chat = QStringLiteral("0190a5d0-0000-7000-8000-100000000001");
const QString me = QStringLiteral("0190a5d0-0000-7000-8000-300000000009");
const QString workspace = QStringLiteral("ws-bench");

Json messageJson(std::int64_t sequence) {
    const std::string sender = "0190a5d0-0000-7000-8000-30000000000" + std::to_string(sequence % 4);
    return Json{
        {"id", "0190a5d0-0000-7000-8000-" + std::to_string(200000000000 + sequence)},
        {"chatId", toStd(chat)},
        {"senderId", sender},
        {"sender",
         {{"principalId", sender},
          {"principalType", "user"},
          {"displayName", "Анна Смирнова"},
          {"avatarUrl", "https://cdn.example.com/avatars/anna.png"}}},
        {"createdAt", "2025-03-04T05:06:07.123456Z"},
        {"sequence", sequence},
        {"revision", 0},
        {"content",
         {{"type", "text"},
          {"version", 1},
          {"data", {{"text", "Сообщение " + std::to_string(sequence) + ": посмотри макет."}}},
          {"fallback", "Сообщение " + std::to_string(sequence) + ": посмотри макет."}}}};
}

SocketEvent frameOf(std::int64_t sequence) {
    return *SocketEvent::tryFrom(Json{{"id", "evt-" + std::to_string(sequence)},
                                      {"type", "message.created"},
                                      {"version", 1},
                                      {"sequence", sequence},
                                      {"scope", {{"type", "chat"}, {"id", toStd(chat)}}},
                                      {"occurredAt", "2025-03-04T05:06:07.123456Z"},
                                      {"data", {{"message", messageJson(sequence)}}}});
}

// One account's cache with the chat's 100 newest messages, and a realtime
// connection that is never started: frames are emitted as it would.
struct World {
    QTemporaryDir dir;
    std::shared_ptr<CacheDatabase> database;
    std::shared_ptr<TimelineCache> cache;
    WorkspaceScopedClient client{QUrl(QStringLiteral("http://127.0.0.1:9")),
                                 [] { return std::optional<QString>(workspace); }};
    RealtimeConnection realtime{
        [] { return std::optional<QString>(); },
        [] {},
        [] {},
        QUrl(QStringLiteral("ws://127.0.0.1:9/ws")),
        std::make_unique<WsTicketApi>(QUrl(QStringLiteral("http://127.0.0.1:9")), &client),
        false};

    World() {
        auto opened = bench::openChatCache(dir.path(), me, workspace, chat);
        database = std::move(opened.database);
        cache = std::move(opened.timeline);
        std::vector<Message> window;
        for (int s = 1; s <= 100; ++s)
            window.push_back(Message::fromJson(messageJson(s)));
        runTask(cache->remember(chat, window, QStringLiteral("e100"), systemClock()(), 100));
    }

    ~World() { realtime.dispose(); }

    std::unique_ptr<TimelineStore> open(TimelineStoreEnvironment environment = {}) {
        TimelineStore::Inputs inputs;
        inputs.cache = cache;
        inputs.chatId = chat;
        inputs.currentUserId = [] { return me; };
        inputs.realtime = &realtime;
        inputs.sessionToken = [] { return std::optional<QString>(); };
        auto store = std::make_unique<TimelineStore>(std::move(inputs), std::move(environment));
        runTask(store->hydrate());
        return store;
    }
};

// The chat open, then `total` frames, `perTurn` to a turn, one turn every
// `period` (1 000 a second); stops early once the flood has run `budgetMs`
// without finishing. Between turns the loop runs what falls due (the
// batched notification, timers, the cache write): every run counts as a
// block of the GUI thread.
void BM_FloodOpenChat(benchmark::State &state) {
    constexpr int total = 30'000;
    constexpr int perTurn = 17;
    constexpr auto period = std::chrono::milliseconds(17);
    constexpr qint64 budgetMs = 120 * 1000;
    World world;
    for (auto _ : state) {
        const double before = heapMiB();
        auto store = world.open();
        auto model = std::make_unique<TranscriptModel>();
        model->setTimeline(store.get());
        QCoreApplication::processEvents();
        std::vector<double> turns;
        double longest = 0;
        const auto timed = [&longest] {
            const auto started = std::chrono::steady_clock::now();
            QCoreApplication::processEvents();
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
            longest = std::max(longest, ms);
            return ms;
        };
        QElapsedTimer elapsed;
        elapsed.start();
        int sent = 0;
        auto due = std::chrono::steady_clock::now();
        while (sent < total && elapsed.elapsed() < budgetMs) {
            // Built outside the timed turn: the socket's parse is another benchmark's.
            std::vector<SocketEvent> frames;
            for (int i = 0; i < perTurn && sent + i < total; ++i)
                frames.push_back(frameOf(101 + sent + i));
            while (std::chrono::steady_clock::now() < due) {
                timed();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            due += period;
            const auto started = std::chrono::steady_clock::now();
            for (const SocketEvent &frame : frames)
                Q_EMIT world.realtime.eventReceived(frame);
            const double delivered = std::chrono::duration<double, std::milli>(
                                         std::chrono::steady_clock::now() - started)
                                         .count();
            turns.push_back(delivered + timed());
            longest = std::max(longest, turns.back());
            sent += int(frames.size());
        }
        // The arrival marks end, and the cache write runs.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 400)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double flooded = heapMiB();
        state.counters["messages_in"] = sent;
        state.counters["store_rows"] = double(store->messages().size());
        state.counters["model_rows"] = model->rowCount();
        std::sort(turns.begin(), turns.end());
        state.counters["turn_max_ms"] = longest;
        state.counters["turn_p99_ms"] = turns[turns.size() * 99 / 100];
        state.counters["turn_p50_ms"] = turns[turns.size() / 2];
        state.counters["heap_growth_MiB"] = flooded - before;
        // The chat is left.
        model->dispose();
        model.reset();
        store->dispose();
        store.reset();
        QCoreApplication::processEvents();
        state.counters["heap_after_leaving_MiB"] = heapMiB() - before;
    }
}
BENCHMARK(BM_FloodOpenChat)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Heap bytes per message held by the store and the transcript model,
// measured while the benchmark still holds the frames the messages came in
// (bytes_per_message) and once it has let them go
// (bytes_per_message_with_json). json_bytes_per_message is the difference:
// what a message still shares with its frame, nothing now that it keeps the
// server's JSON as text of its own. bytes_per_message_with_mapped adds the
// blocks malloc maps on their own, such as the store's array of messages.
void BM_LoadedMessageMemory(benchmark::State &state) {
    const int count = int(state.range(0));
    World world;
    // Every message stays loaded: the window that bounds a long transcript
    // is measured by the flood.
    TimelineStoreEnvironment environment;
    environment.windowLimit = std::size_t(100 + count);
    for (auto _ : state) {
        auto store = world.open(environment);
        auto model = std::make_unique<TranscriptModel>();
        model->setTimeline(store.get());
        QCoreApplication::processEvents();
        const double empty = heapMiB();
        std::vector<SocketEvent> frames;
        for (int i = 0; i < count; ++i)
            frames.push_back(frameOf(101 + i));
        const double before = heapMiB();
        const double mappedBefore = heapWithMappedMiB();
        for (const SocketEvent &frame : frames)
            Q_EMIT world.realtime.eventReceived(frame);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 400)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double after = heapMiB();
        const double mappedAfter = heapWithMappedMiB();
        if (store->messages().size() != std::size_t(100 + count))
            std::abort();
        frames.clear();
        frames.shrink_to_fit();
        const double held = heapMiB();
        const double perMessage = 1024.0 * 1024.0 / count;
        state.counters["bytes_per_message"] = (after - before) * perMessage;
        state.counters["bytes_per_message_with_mapped"] = (mappedAfter - mappedBefore) * perMessage;
        state.counters["bytes_per_message_with_json"] = (held - empty) * perMessage;
        state.counters["json_bytes_per_message"] = (held - empty - (after - before)) * perMessage;
        model->dispose();
        model.reset();
        store->dispose();
        store.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_LoadedMessageMemory)->Arg(2550)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    // Long texts are measured with the GUI's fonts, as in the app.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
