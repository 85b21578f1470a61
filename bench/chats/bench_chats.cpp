// Reading chat-list rows: what a first page, a catch-up or a cache read pays
// per row, at the size the chat list reaches.

#include "features/chats/domain/chat_list_item.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace velmorix;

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

} // namespace

BENCHMARK_MAIN();
