// Durable outbox throughput: enqueue, claim-to-sent cycles and one scheduler
// pass over a large partition.
#include "core/identity/uuid_v7.h"
#include "features/cache/cache_database.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/outbox/data/outbox_scheduler.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "run_task.h"

#include <memory>

using namespace velmorix;
using velmorix::bench::runTask;
using namespace Qt::StringLiterals;

namespace {

// The store shares ownership of the database, and the partition from resume is what every later
// enqueue, claim and transition is addressed to, so the constructor obtains both before a
// benchmark can use them.
struct Outbox {
    QTemporaryDir dir;
    std::shared_ptr<CacheDatabase> database;
    std::unique_ptr<DurableOutboxStore> store;
    OutboxPartition partition;

    // With fullSync true the connection keeps the mode that open gave it; only false changes it.
    explicit Outbox(bool fullSync = true) {
        const QString path = dir.path();
        database = runTask(CacheDatabase::open(locatorIn([path] { return path; })));
        if (!fullSync)
            database->connection().execute(u"pragma synchronous = normal"_s);
        store = std::make_unique<DurableOutboxStore>(database);
        partition = runTask(store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
    }

    // Spreads the operations round-robin over `chats`, which must not be zero. It ends with
    // synchronous = full whatever the constructor chose, so a fixture meant to measure the normal
    // mode must not call it.
    void fill(int operations, int chats) {
        // The fixture skips the syncs; what is measured runs with them.
        database->connection().execute(u"pragma synchronous = off"_s);
        for (int i = 0; i < operations; ++i)
            runTask(store->enqueue(partition, OutboxKind::message, newUuidV7(),
                                   u"{\"text\":\"hello\"}"_s, u"f"_s,
                                   u"chat-"_s + QString::number(i % chats)));
        database->connection().execute(u"pragma synchronous = full"_s);
    }
};

// Completes without suspending or touching a network, so a scheduler pass costs only the
// scheduler's and the store's own work.
class InstantSuccess : public OutboxExecutor {
public:
    QCoro::Task<OutboxTransportResult> execute(DurableOutboxOperation) override {
        co_return OutboxSucceeded{};
    }
};

// Starts from an empty partition that gains one row per iteration, spread over 20 chats. Nothing
// is claimed or sent meanwhile.
void durableEnqueue(benchmark::State &state, bool fullSync) {
    Outbox outbox(fullSync);
    int i = 0;
    for (auto _ : state) {
        auto op = runTask(outbox.store->enqueue(outbox.partition, OutboxKind::message, newUuidV7(),
                                                u"{\"text\":\"hello\"}"_s, u"f"_s,
                                                u"chat-"_s + QString::number(i++ % 20)));
        benchmark::DoNotOptimize(op);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DurableEnqueue(benchmark::State &state) {
    durableEnqueue(state, true);
}
BENCHMARK(BM_DurableEnqueue)->Unit(benchmark::kMicrosecond);

// The same with synchronous = normal: what the power-cut guarantee costs.
void BM_DurableEnqueueSyncNormal(benchmark::State &state) {
    durableEnqueue(state, false);
}
BENCHMARK(BM_DurableEnqueueSyncNormal)->Unit(benchmark::kMicrosecond);

void BM_ClaimSuccessCycle(benchmark::State &state) {
    Outbox outbox;
    // Each cycle uses up one operation, so the fill follows the iteration count: 2000 iterations
    // give 2010 operations, about ten per chat. The spare ten keep the claim from running dry, as
    // at(0) below needs a result.
    outbox.fill(int(state.max_iterations) + 10, 200);
    for (auto _ : state) {
        const Instant now = systemNow();
        auto claimed = runTask(outbox.store->claim(outbox.partition, 0, 1, now, u"w"_s));
        // The lease owner must be the one the claim was made with, and the same instant serves
        // both calls.
        runTask(outbox.store->transition(outbox.partition, claimed.at(0).operationId,
                                         OutboxState::sent,
                                         {.expectedLeaseOwner = u"w"_s, .now = now}));
    }
    state.SetItemsProcessed(state.iterations());
}
// The iteration count is fixed because it also sets how much is filled before the loop.
BENCHMARK(BM_ClaimSuccessCycle)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// One pass (lease recovery, claim of 4, four executions to "sent") over a
// partition holding 10 000 due operations in 200 chats.
void BM_SchedulerPass10k(benchmark::State &state) {
    Outbox outbox;
    // Four operations are used up per pass, so 200 passes start from 10 800 and still leave 10 000
    // at the end. The size stays near 10 000 throughout.
    outbox.fill(10000 + 4 * int(state.max_iterations), 200);
    InstantSuccess executor;
    // The scheduler gets raw pointers to the store and the executor. Both are declared before it
    // and so outlive it.
    OutboxScheduler scheduler({}, outbox.partition, outbox.store.get(), &executor, u"w"_s);
    for (auto _ : state) {
        const int claimed = runTask(scheduler.tick());
        // Waiting inside the loop counts the four executions in the pass and keeps them from
        // running into the next tick.
        runTask(scheduler.waitForIdle());
        if (claimed != 4)
            state.SkipWithError("a pass claimed fewer than 4");
    }
}
BENCHMARK(BM_SchedulerPass10k)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
