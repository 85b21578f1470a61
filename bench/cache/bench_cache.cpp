// The cache runs on the UI thread: these measure what a frame pays for the
// start-up read and the common writes.

#include "core/db/sqlite_database.h"
#include "features/cache/cache_database.h"
#include "features/cache/cache_schema.h"
#include "features/cache/chat_list_cache.h"
#include "features/cache/timeline_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "run_task.h"

#include <cstdlib>
#include <optional>

using namespace velmorix;
using velmorix::bench::runTask;

namespace {

// Runs the cache's asynchronous calls to completion with runTask against real database files in
// temporary directories. Fixtures fill a directory first, then the timed loops open, write or read
// it under one shared account key. A failed open, or a read that returns the wrong number of rows,
// aborts the process, so a broken cache can't pass for a fast one.
std::shared_ptr<CacheDatabase> openIn(const QString &dir) {
    auto db = runTask(CacheDatabase::open(locatorIn([dir] { return dir; })));
    if (!db)
        std::abort();
    return db;
}

// Has to match the account the setups register: registerAccount is given u1 first and w1 second,
// while the key puts w1 first.
const QString account = QStringLiteral("w1:u1");

// A chat-list row of realistic size (about 500 bytes of JSON).
std::vector<ChatListItem> chatRows(int count) {
    std::vector<ChatListItem> rows;
    rows.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // The number keeps twelve digits for every count used here (i = 9999 gives 100000009999),
        // so the ids stay UUID-shaped and distinct, and the readers can expect as many rows as
        // were written.
        const std::string id = "0190a5d0-0000-7000-8000-" + std::to_string(100000000000 + i);
        // Fields vary with i so that rows are not identical. Row 150, for example, is private
        // (divisible by 3), pinned (divisible by 50), has 3 unread and seconds of 13. The seconds
        // stay between 10 and 58, so they are always two valid digits.
        Json json = {
            {"id", id},
            {"type", "group"},
            {"title", "Команда проекта " + std::to_string(i)},
            {"accessType", i % 3 ? "public" : "private"},
            {"pinned", i % 50 == 0},
            {"muted", false},
            {"unreadCount", i % 7},
            {"lastSequence", 1000 + i},
            {"lastReadSequence", 990 + i},
            {"lastActivityAt", "2025-03-04T05:06:" + std::to_string(10 + i % 49) + ".123456Z"},
            {"lastMessage",
             {{"id", id + "-m"},
              {"senderId", "u2"},
              {"preview", "Привет! Посмотри, пожалуйста, последний макет."},
              {"createdAt", "2025-03-04T05:06:07.123456Z"},
              {"sequence", 1000 + i}}}};
        rows.push_back(ChatListItem::fromJson(json));
    }
    return rows;
}

std::vector<Message> timelineWindow(int count) {
    std::vector<Message> entries;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("0190a5d0-0000-7000-8000-%1").arg(200000000000 + i);
        // One second per message, in step with the sequence, so ordering by time and by sequence
        // agree.
        const Instant createdAt = fromEpochMillis(1'741'064'767'000 + i * 1000);
        entries.push_back(Message::fromJson(
            Json{{"id", toStd(id)},
                 {"chatId", "c"},
                 {"sequence", 5000 + i},
                 {"createdAt", toStd(formatIso8601(createdAt))},
                 {"content",
                  {{"type", "text"},
                   {"version", 1},
                   {"data", {{"text", "Сообщение номер " + std::to_string(i)}}}}}}));
    }
    return entries;
}

// A prepared directory holding a database with 10 000 cached chats.
struct ChatListFixture {
    // Only the directory outlives the constructor; the database handle used to fill it is local,
    // so each benchmark opens its own.
    QTemporaryDir dir;
    ChatListFixture() {
        auto db = openIn(dir.path());
        runTask(db->registerAccount(QStringLiteral("u1"), QStringLiteral("w1")));
        ChatListCache cache(db, account);
        runTask(cache.writeSnapshot(chatRows(10000), QStringLiteral("cursor"), systemNow(), 1));
    }
};

void BM_OpenAndMigrateVersion0(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        // Created under the file name the cache itself uses, so the timed openIn meets this
        // version 0 database. Preparation stays outside the clock.
        SqliteDatabase::open(QDir(dir.path()).filePath(CacheDatabase::fileName()),
                             SqliteOpenMode::ReadWriteCreate)
            ->setUserVersion(0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(openIn(dir.path()));
    }
}
BENCHMARK(BM_OpenAndMigrateVersion0)->Unit(benchmark::kMillisecond);

void BM_WriteSnapshot10000Chats(benchmark::State &state) {
    QTemporaryDir dir;
    auto db = openIn(dir.path());
    runTask(db->registerAccount(QStringLiteral("u1"), QStringLiteral("w1")));
    ChatListCache cache(db, account);
    const auto rows = chatRows(10000);
    // From the second iteration on, the snapshot meets the same 10 000 chats already stored, so
    // this mostly measures replacing a list rather than filling an empty one.
    for (auto _ : state)
        runTask(cache.writeSnapshot(rows, QStringLiteral("cursor"), systemNow(), 1));
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WriteSnapshot10000Chats)->Unit(benchmark::kMillisecond);

void BM_ReadChatList10000(benchmark::State &state) {
    ChatListFixture fixture;
    // Declared after the fixture, so the handle is released before the temporary directory is
    // removed.
    auto db = openIn(fixture.dir.path());
    ChatListCache cache(db, account);
    for (auto _ : state) {
        auto list = runTask(cache.read());
        if (!list || list->items.size() != 10000)
            std::abort();
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReadChatList10000)->Unit(benchmark::kMillisecond);

// The start-up goal: open the existing file and show the cached list.
void BM_ColdOpenAndReadChatList10000(benchmark::State &state) {
    ChatListFixture fixture;
    for (auto _ : state) {
        // Opened inside the loop, unlike the plain read above, so every iteration pays for opening
        // and for letting go of the handle as well.
        auto db = openIn(fixture.dir.path());
        ChatListCache cache(db, account);
        auto list = runTask(cache.read());
        if (!list || list->items.size() != 10000)
            std::abort();
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ColdOpenAndReadChatList10000)->Unit(benchmark::kMillisecond);

struct TimelineFixture {
    // Member order matters: db is opened from dir's path, so dir must be constructed first, and in
    // reverse order db is released before the directory is deleted.
    QTemporaryDir dir;
    std::shared_ptr<CacheDatabase> db = openIn(dir.path());
    TimelineFixture() {
        runTask(db->registerAccount(QStringLiteral("u1"), QStringLiteral("w1")));
        ChatListCache chats(db, account);
        // Gives the chat list an entry for c, the chat whose messages the timeline benchmarks
        // store and read.
        runTask(chats.writePage({ChatListItem::fromJson(Json{{"id", "c"}})}, std::nullopt,
                                Instant{}, std::nullopt));
    }
};

void BM_RememberTimelineWindow100(benchmark::State &state) {
    TimelineFixture fixture;
    TimelineCache cache(fixture.db, account);
    const auto window = timelineWindow(100);
    // The last argument equals the sequence of the newest message: 100 messages starting at 5000
    // end at 5099. Change it together with the window's size.
    for (auto _ : state)
        runTask(cache.remember(QStringLiteral("c"), window, QStringLiteral("cursor"), systemNow(),
                               5099));
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_RememberTimelineWindow100)->Unit(benchmark::kMicrosecond);

void BM_ReadTimelineWindow100(benchmark::State &state) {
    TimelineFixture fixture;
    TimelineCache cache(fixture.db, account);
    // Stores 150 messages, more than the read below is expected to return; their sequences run
    // from 5000 to 5149.
    runTask(cache.remember(QStringLiteral("c"), timelineWindow(150), QStringLiteral("cursor"),
                           systemNow(), 5149));
    for (auto _ : state) {
        auto timeline = runTask(cache.read(QStringLiteral("c")));
        // Exactly 100 of the 150 must come back, so this check also depends on the cache's limit
        // and has to change with it, as does the item count below.
        if (!timeline || timeline->messages.size() != 100)
            std::abort();
        benchmark::DoNotOptimize(timeline);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ReadTimelineWindow100)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Takes the benchmark flags out of the arguments, so it has to come before the run that obeys
    // them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
