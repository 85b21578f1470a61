// Reading chat-list rows: what a first page, a catch-up or a cache read pays
// per row, at the size the chat list reaches.

#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/domain/chat_list_item.h"
#include "features/realtime/realtime_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "run_task.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace velmorix;
using velmorix::bench::runTask;

namespace {

constexpr int rowCount = 10000;

// A chat-list row of about 1 KB of JSON: a group with a last message, a
// draft, a mute end and the keys the store adds.
Json chatRow(int i) {
    const std::string id = "0190a5d0-0000-7000-8000-" + std::to_string(100000000000 + i);
    return Json{
        {"id", id},
        {"type", i % 4 ? "group" : "direct"},
        {"accessType", i % 3 ? "public" : "private"},
        {"title", "Команда проекта номер " + std::to_string(i) + " и её обсуждения"},
        {"pinned", i % 50 == 0},
        {"muted", i % 9 == 0},
        {"archived", false},
        {"lastActivityAt", "2025-03-04T05:06:" + std::to_string(10 + i % 49) + ".123456Z"},
        {"unreadCount", i % 7},
        {"mentionCount", i % 13 == 0 ? 1 : 0},
        {"avatarUrl", "/v1/attachments/0190a5d0-0000-7000-8000-" + std::to_string(i) + "/download"},
        {"lastMessage",
         {{"id", id + "-m"},
          {"senderId", "0190a5d0-0000-7000-8000-00000000000" + std::to_string(i % 10)},
          {"senderName", "Екатерина Смирнова"},
          {"senderGuest", false},
          {"preview", "Привет! Посмотри, пожалуйста, последний макет списка чатов и напиши, "
                      "что думаешь о новых отступах."},
          {"receipt", "delivered"},
          {"createdAt", "2025-03-04T05:06:07.123456Z"},
          {"sequence", 1000 + i}}},
        {"gazebo", nullptr},
        {"lastSequence", 1000 + i},
        {"lastReadSequence", 990 + i},
        {"muteUntil", i % 9 == 0 ? Json("2025-04-01T00:00:00Z") : Json(nullptr)},
        {"notificationPreference", "all"},
        {"preferencesVersion", 3},
        {"draftRevision", 2},
        {"draft",
         {{"revision", 2},
          {"text", "Черновик ответа про отступы"},
          {"replyToMessageId", nullptr},
          {"updatedAt", "2025-03-04T05:07:00Z"}}},
        {"draftSpentRevision", 1}};
}

std::vector<Json> rows() {
    std::vector<Json> all;
    all.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i)
        all.push_back(chatRow(i));
    return all;
}

void BM_ChatListItemFromJson10000(benchmark::State &state) {
    const auto objects = rows();
    std::size_t bytes = 0;
    for (const Json &row : objects)
        bytes += row.dump().size();
    for (auto _ : state) {
        std::vector<ChatListItem> items;
        items.reserve(objects.size());
        for (const Json &row : objects)
            items.push_back(ChatListItem::fromJson(row));
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
    state.counters["row_bytes"] = double(bytes) / rowCount;
}
BENCHMARK(BM_ChatListItemFromJson10000)->Unit(benchmark::kMillisecond);

// Rows handed over whole (a parsed cache payload, a page's answer): the
// record keeps the object without copying it.
void BM_ChatListItemFromMovedJson10000(benchmark::State &state) {
    const auto objects = rows();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Json> batch = objects;
        std::vector<ChatListItem> items;
        items.reserve(batch.size());
        state.ResumeTiming();
        for (Json &row : batch)
            items.push_back(ChatListItem::fromJson(std::move(row)));
        benchmark::DoNotOptimize(items.data());
        state.PauseTiming();
        items.clear();
        batch.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}
BENCHMARK(BM_ChatListItemFromMovedJson10000)->Unit(benchmark::kMillisecond);

// As the cache reads them: stored text to records.
void BM_ParseAndDecodeRows10000(benchmark::State &state) {
    std::vector<QByteArray> texts;
    for (const Json &row : rows())
        texts.push_back(dumpJson(row));
    for (auto _ : state) {
        std::vector<ChatListItem> items;
        items.reserve(texts.size());
        for (const QByteArray &text : texts)
            items.push_back(ChatListItem::fromJson(parseJson(text))); // kept, not copied
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}
BENCHMARK(BM_ParseAndDecodeRows10000)->Unit(benchmark::kMillisecond);

// Pin, mute and counts change the record alone: copies share the JSON.
void BM_CopyWithPinned10000(benchmark::State &state) {
    std::vector<ChatListItem> items;
    for (const Json &row : rows())
        items.push_back(ChatListItem::fromJson(row));
    for (auto _ : state) {
        std::vector<ChatListItem> copies;
        copies.reserve(items.size());
        for (const ChatListItem &item : items)
            copies.push_back(item.copyWith({.pinned = true}));
        benchmark::DoNotOptimize(copies.data());
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}
BENCHMARK(BM_CopyWithPinned10000)->Unit(benchmark::kMillisecond);

// A store over a real cache file of 10 000 rows, made live against a local
// backend that lists nothing new: what the chat list pays once it has its
// rows.
class LiveStore {
public:
    LiveStore() {
        m_database =
            runTask(CacheDatabase::open(locatorIn([path = m_dir.path()] { return path; })));
        runTask(m_database->registerAccount(QStringLiteral("u1"), QStringLiteral("w1")));
        cache = std::make_shared<ChatListCache>(
            m_database, *CacheDatabase::accountKey(QStringLiteral("u1"), QStringLiteral("w1")));
        std::vector<ChatListItem> items;
        for (const Json &row : rows())
            items.push_back(ChatListItem::fromJson(row));
        runTask(cache->writeSnapshot(std::move(items), std::nullopt, systemNow(), 0));
        m_backend.route("GET", QStringLiteral("/v1/chats"),
                        test::FakeResponse::json(200, Json{{"items", Json::array()},
                                                           {"nextCursor", "more"},
                                                           {"accountSequence", 0}}));
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend.baseUrl(), [] { return std::optional<QString>(QStringLiteral("w1")); });
        m_api = std::make_unique<ChatsApi>(m_backend.baseUrl(), m_client.get());
        realtime = std::make_unique<RealtimeConnection>(
            [] { return std::optional<QString>(QStringLiteral("token")); }, [] {}, [] {},
            QUrl(QStringLiteral("ws://127.0.0.1:1/ws")),
            std::make_unique<WsTicketApi>(m_backend.baseUrl(), m_client.get()), false);
        store = std::make_unique<ChatListStore>(
            m_api.get(), [] {}, realtime.get(),
            [] { return std::optional<QString>(QStringLiteral("token")); });
    }
    ~LiveStore() {
        store->dispose();
        realtime->dispose();
    }

    // Hydrated and live, without a cache attached unless asked.
    void makeLive(bool withCache) {
        store->useCache(cache);
        runTask(store->hydrate());
        runTask(store->load());
        if (!withCache)
            store->useCache(nullptr);
        QCoreApplication::processEvents();
    }

    std::shared_ptr<ChatListCache> cache;
    std::unique_ptr<RealtimeConnection> realtime;
    std::unique_ptr<ChatListStore> store;

private:
    QTemporaryDir m_dir;
    std::shared_ptr<CacheDatabase> m_database;
    test::FakeBackend m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ChatsApi> m_api;
};

// Upserts of existing chats with consecutive sequences, each moving its chat
// to the top of the list, decoded as the socket hands them over.
std::vector<SocketEvent> upserts(int count, std::int64_t firstSequence) {
    const auto objects = rows();
    std::vector<SocketEvent> events;
    events.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        Json item = objects[std::size_t((i * 7919) % rowCount)];
        item["lastActivityAt"] = toStd(formatIso8601(systemNow() + std::chrono::seconds(i)));
        Json frame = {{"type", "chat.list_item.upserted"},
                      {"version", 1},
                      {"sequence", firstSequence + i},
                      {"scope", {{"type", "account"}, {"id", "u1"}}},
                      {"data", {{"item", std::move(item)}}}};
        events.push_back(*SocketEvent::tryFrom(std::move(frame)));
    }
    return events;
}

// From the cache's answer to the first read of the rows after the
// notification: the hydration the store adds to the read.
void BM_Hydrate10000(benchmark::State &state) {
    LiveStore live;
    for (auto _ : state) {
        state.PauseTiming();
        live.store->clear();
        live.store->useCache(live.cache);
        QElapsedTimer read;
        read.start();
        auto cached = runTask(live.cache->read());
        const double readNs = double(read.nsecsElapsed());
        benchmark::DoNotOptimize(cached);
        cached.reset();
        std::size_t seen = 0;
        QObject context;
        QObject::connect(live.store.get(), &ChatListStore::changed, &context,
                         [&] { seen = live.store->items().size(); });
        state.ResumeTiming();
        QElapsedTimer whole;
        whole.start();
        runTask(live.store->hydrate());
        const double hydrateNs = double(whole.nsecsElapsed());
        state.SetIterationTime((hydrateNs - readNs) / 1e9);
        if (seen != rowCount)
            state.SkipWithError("the list did not fill");
    }
}
BENCHMARK(BM_Hydrate10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Live upserts into a list of 10 000 chats, one listener reading the rows
// after each notification.
void BM_LiveUpserts(benchmark::State &state) {
    LiveStore live;
    live.makeLive(false);
    const int batch = 20000;
    std::int64_t sequence = live.store->accountSequence().value_or(0) + 1;
    std::size_t top = 0;
    QObject context;
    QObject::connect(live.store.get(), &ChatListStore::changed, &context,
                     [&] { top += live.store->items().size(); });
    // Made and freed outside the timed part; rows that the store replaces
    // free theirs inside it, as they would in the app.
    std::vector<SocketEvent> events;
    for (auto _ : state) {
        state.PauseTiming();
        events = upserts(batch, sequence);
        sequence += batch;
        state.ResumeTiming();
        for (const SocketEvent &event : events)
            Q_EMIT live.realtime->eventReceived(event);
        state.PauseTiming();
        events.clear();
        state.ResumeTiming();
    }
    if (live.store->phase() != ChatListPhase::live || live.store->count() != rowCount)
        state.SkipWithError("events were not applied live");
    benchmark::DoNotOptimize(top);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_LiveUpserts)->Unit(benchmark::kMillisecond)->Iterations(5);

// The write-through of one event-loop turn on a real file, for a turn with
// one change and one with many.
void BM_WriteThroughTurn(benchmark::State &state) {
    LiveStore live;
    live.makeLive(true);
    const int perTurn = int(state.range(0));
    std::int64_t sequence = live.store->accountSequence().value_or(0) + 1;
    for (auto _ : state) {
        state.PauseTiming();
        for (const SocketEvent &event : upserts(perTurn, sequence))
            Q_EMIT live.realtime->eventReceived(event);
        sequence += perTurn;
        state.ResumeTiming();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_WriteThroughTurn)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
