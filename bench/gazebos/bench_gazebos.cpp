// The gazebo store on the UI thread: the start-up hydration with the sorted
// read the list shows, one stored sync page, and a presence snapshot with the
// per-room hints the list and the call read.

#include "features/cache/cache_database.h"
#include "features/gazebos/data/gazebo_cache.h"
#include "features/gazebos/data/gazebo_presence_reducer.h"
#include "features/gazebos/data/gazebo_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "run_task.h"

#include <cstdlib>
#include <optional>
#include <string>

using namespace velmorix;
using velmorix::bench::runTask;

namespace {

std::shared_ptr<CacheDatabase> openIn(const QString &dir) {
    return runTask(CacheDatabase::open(locatorIn([dir] { return dir; })));
}

// printf-style text; GCC 12 misreports std::string concatenation at -O3.
template<typename... Args> std::string format(const char *pattern, Args... args) {
    // Longer text is cut at 127 bytes plus the terminator. The Cyrillic titles take two bytes a
    // letter, so a longer pattern fills this sooner than it looks.
    char text[128];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

std::string uuid(int i) {
    // The number pads the last group to 12 digits, so 7 ends in 000000000007 and each i gives its
    // own id.
    return format("0194a9f0-1c2b-7d3e-8f40-%012d", i);
}

// Positions repeat after 17 rows: rows 0 and 17 both get position 0. A list of 500 therefore holds
// 29 or 30 rows at each position, and position alone does not settle the order.
Json gazeboJson(int i) {
    return Json{{"id", uuid(i)},
                {"chatId", nullptr},
                {"title", format("Комната для обсуждений номер %d", i)},
                {"description", "Созвоны команды по понедельникам и четвергам"},
                {"position", i % 17},
                {"maxParticipants", 50},
                {"videoEnabled", true},
                {"screenSharingEnabled", true},
                {"recordingEnabled", i % 3 == 0},
                {"recordingStateRevision", std::to_string(i)},
                {"accessType", "public"},
                {"kind", "persistent"},
                {"status", "active"},
                {"expiresAt", nullptr},
                {"createdAt", "2025-03-04T05:06:07.123456Z"},
                {"updatedAt", "2025-03-05T05:06:07.123456Z"}};
}

const Json scope{{"type", "account"}, {"id", "u1"}, {"workspaceId", "w1"}};

} // namespace

namespace velmorix {
// Reaches the store's page step, which the store runs only inside recovery.
class GazeboStoreTestAccess {
public:
    // Does one page step from start to end: reduces the page from `start`, writes the change
    // together with the page's cursor, then moves the store's cursor sequence. The write runs to
    // its end before the sequence moves, so its time counts in the benchmark.
    static void storePage(GazeboStore &store, const GazeboSyncPage &page, std::int64_t start) {
        auto [change, sequence] = store.reduceRecoveryPage(page, start);
        GazeboStore::CacheWrite write;
        write.change = std::move(change);
        write.cursor = page.nextCursor;
        write.sequence = sequence;
        write.save = true;
        write.cache = store.m_writes.cache();
        runTask(store.enqueueWrite(std::move(write), store.m_fence.current(), true));
        store.m_cursorSequence = sequence;
    }
};
} // namespace velmorix

namespace {

// A cache file in its own temporary directory with one account registered. `dir` is declared first
// and so destroyed last, after `db` has let go of its reference to the database.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<CacheDatabase> db;
    QString key;

    Fixture() {
        db = openIn(dir.path());
        // Without a database there is nothing to measure, so the run stops here instead of
        // dereferencing null below.
        if (!db)
            std::abort();
        runTask(db->registerAccount(QStringLiteral("u1"), QStringLiteral("w1")));
        key = *CacheDatabase::accountKey(QStringLiteral("u1"), QStringLiteral("w1"));
    }
};

// The first two arguments are null, so callers keep to hydrating, reading and storing pages and
// start nothing that needs them.
std::unique_ptr<GazeboStore> newStore() {
    return std::make_unique<GazeboStore>(
        nullptr, nullptr, [] { return std::optional<QString>(QStringLiteral("t")); }, [] {},
        [] { return std::nullopt; }, [] { return std::nullopt; });
}

void BM_HydrateAndSort500(benchmark::State &state) {
    Fixture fixture;
    GazeboCache cache(fixture.db, fixture.key);
    std::vector<Gazebo> gazebos;
    for (int i = 0; i < 500; ++i)
        gazebos.push_back(Gazebo::fromJson(gazeboJson(i)));
    // The snapshot is written once, before timing; each round then reads the same 500 rows back.
    runTask(cache.replaceSnapshot(gazebos, {}, QStringLiteral("c"), 500, true));
    for (auto _ : state) {
        // A fresh store per round makes each hydration start with nothing in memory. Making the
        // store and its cache object is part of the measured time.
        auto store = newStore();
        store->useCache(std::make_shared<GazeboCache>(fixture.db, fixture.key));
        runTask(store->hydrate());
        const auto sorted = store->gazebos();
        // Guards the figure: a hydration that lost rows would otherwise look fast.
        if (sorted.size() != 500)
            std::abort();
        benchmark::DoNotOptimize(sorted);
        // Destroying the store is kept out of the timing.
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HydrateAndSort500)->Unit(benchmark::kMillisecond);

void BM_StoreSyncPage100(benchmark::State &state) {
    Fixture fixture;
    auto store = newStore();
    store->useCache(std::make_shared<GazeboCache>(fixture.db, fixture.key));
    // Runs on across rounds, so that each page follows the last one stored: events 1 to 100, then
    // 101 to 200.
    std::int64_t sequence = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GazeboSyncPage page;
        // Each page upserts the same 100 ids, so later pages update known rooms and the store does
        // not grow with the number of rounds.
        for (int i = 0; i < 100; ++i) {
            ++sequence;
            page.events.push_back(Json{{"id", format("e%lld", (long long)sequence)},
                                       {"type", "gazebo.list_item.upserted"},
                                       {"version", 1},
                                       {"sequence", sequence},
                                       {"scope", scope},
                                       {"data", {{"gazebo", gazeboJson(i)}}}});
        }
        page.nextCursor = QString::number(sequence);
        page.sequence = sequence;
        state.ResumeTiming();
        // The start is the sequence before the page's first event: 0 for the page with events 1 to
        // 100, 100 for the next.
        GazeboStoreTestAccess::storePage(*store, page, sequence - 100);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_StoreSyncPage100)->Unit(benchmark::kMillisecond);

void BM_PresenceSnapshot50x20(benchmark::State &state) {
    std::map<QString, std::vector<Json>> rooms;
    // Numbering by r * 20 + p keeps users apart across rooms: room 2, place 3 is user-43, and the
    // last is user-999.
    for (int r = 0; r < 50; ++r)
        for (int p = 0; p < 20; ++p)
            rooms[QString::fromStdString(uuid(r))].push_back(
                Json{{"userId", format("user-%d", r * 20 + p)},
                     {"displayName", format("Участник %d", p)},
                     {"participantSid", format("PA_%d", r * 20 + p)},
                     {"joinedAt", format("2025-03-04T05:06:%02dZ", 10 + p)},
                     {"publishedSources", Json::array({"microphone", "camera"})},
                     {"mutedSources", Json::array({"camera"})}});
    GazeboPresenceReducer reducer([] {}, [](const QString &) {});
    std::int64_t revision = 0;
    for (auto _ : state) {
        // The revision rises with each round, so no snapshot repeats the revision of the one
        // before.
        reducer.replaceSnapshot(rooms, ++revision);
        std::size_t total = 0;
        for (const auto &[id, participants] : rooms)
            total += reducer.forGazebo(id).size();
        // 50 rooms of 20 give 1000; a dropped participant stops the run. Reading the rooms back is
        // timed along with the replacement.
        if (total != 1000)
            std::abort();
    }
}
BENCHMARK(BM_PresenceSnapshot50x20)->Unit(benchmark::kMillisecond);

} // namespace

// Written out instead of BENCHMARK_MAIN so that the Qt application exists before the benchmarks
// run and outlives them.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
