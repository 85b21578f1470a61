// The message runtime's side of a send: a durable enqueue until `changes`
// has reached its listener, in a partition holding 2 000 sent operations, and
// the partition read that every publish makes, with and without the finished
// rows.
#include "core/identity/uuid_v7.h"
#include "features/cache/cache_database.h"
#include "features/messages/data/message_outbox_start.h"
#include "features/messages/data/messages_api.h"
#include "features/outbox/data/durable_outbox_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "run_task.h"

#include <algorithm>
#include <memory>

using namespace velmorix;
using velmorix::bench::runTask;
using namespace Qt::StringLiterals;

namespace {

// Members are destroyed in reverse order, so the runtime goes before the api whose raw address it
// was given, and the temporary directory goes last, after the database reference held here.
struct World {
    QTemporaryDir dir;
    std::shared_ptr<CacheDatabase> database;
    std::shared_ptr<DurableOutboxStore> store;
    OutboxPartition partition;
    MessagesApi api{QUrl(u"http://127.0.0.1:9"_s), nullptr};
    std::shared_ptr<MessageOutboxRuntime> runtime;

    // Builds a partition of `sent` finished operations first and starts the runtime last, so the
    // runtime begins on a full partition and none of the filling counts as its work.
    explicit World(int sent) {
        const QString path = dir.path();
        database = runTask(CacheDatabase::open(locatorIn([path] { return path; })));
        store = std::make_shared<DurableOutboxStore>(database);
        partition = runTask(store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
        // The fixture skips the syncs; what is measured runs with them.
        database->connection().execute(u"pragma synchronous = off"_s);
        const QString payload = MessageOutboxPayload::text(u"hello"_s).encode();
        // With 2000 operations the modulo leaves 100 finished rows in each of 20 chats.
        for (int i = 0; i < sent; ++i) {
            // Filling goes straight to the store, since the runtime does not exist yet. The SQL
            // below then sets the state directly, with no claim and no lease involved.
            auto op = runTask(store->enqueue(partition, OutboxKind::message, newUuidV7(), payload,
                                             u"f"_s, u"chat-"_s + QString::number(i % 20)));
            database->connection().execute(
                u"update durable_outbox_operations set state = 'sent' where operation_id = ?1"_s,
                {op.operationId});
        }
        database->connection().execute(u"pragma synchronous = full"_s);
        // Without a token the first pass pauses the scheduler: nothing leaves
        // the machine and only the send path is measured.
        MessageOutboxRuntime::Options options;
        options.wakeInterval = std::chrono::hours(1);
        runtime = startMessageOutbox(
            store, partition, &api, [] { return std::optional<QString>(); }, nullptr, nullptr,
            u"bench"_s, [] {}, options);
        // Gives work that the start has posted to the event loop a turn before the caller begins
        // measuring.
        QCoreApplication::processEvents();
    }
    // Waits for the disposal while the store, the api and the database are still alive.
    ~World() { runTask(runtime->dispose()); }
};

// Every iteration leaves one more row behind, so the partition grows from 2000 to 2300 operations
// over the 300 iterations. World is built outside the timed loop.
void BM_EnqueueUntilPublished(benchmark::State &state) {
    World world(2000);
    int published = 0;
    QObject::connect(world.runtime.get(), &MessageOutboxRuntime::changes,
                     [&published](const std::vector<DurableOutboxOperation> &) { ++published; });
    // Each sample is kept because the library's own timing gives no percentiles over single
    // iterations.
    std::vector<double> millis;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The counter is compared across one enqueue. The check holds only if `changes` is emitted
        // before runTask returns, as no events are processed between the two.
        const int before = published;
        auto op = runTask(
            world.runtime->enqueue(u"chat-"_s + QString::number(i++ % 4), newUuidV7(), systemNow(),
                                   MessageOutboxPayload::text(u"Привет, это сообщение"_s)));
        benchmark::DoNotOptimize(op);
        if (published == before)
            state.SkipWithError("nothing published");
        // Nanoseconds to milliseconds: 1 500 000 ns is stored as 1.5.
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The percentiles are plain indexes into the sorted samples: with 300 of them p50 is element
    // 150 and p95 is element 300 * 95 / 100 = 285. An empty vector would be read out of bounds, so
    // at least one iteration has to run.
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[millis.size() * 95 / 100];
}
BENCHMARK(BM_EnqueueUntilPublished)->Unit(benchmark::kMillisecond)->Iterations(300);

// Both variants read the same mix, 2000 sent rows and 20 added afterwards through the runtime, so
// the difference between them is the cost of carrying the finished rows.
void partitionRead(benchmark::State &state, bool unfinishedOnly) {
    World world(2000);
    for (int i = 0; i < 20; ++i)
        (void)runTask(world.runtime->enqueue(u"chat-1"_s, newUuidV7(), systemNow(),
                                             MessageOutboxPayload::text(u"x"_s)));
    for (auto _ : state) {
        // The read calls the store directly, so neither a publish nor a listener is part of the
        // time.
        auto rows = unfinishedOnly ? runTask(world.store->listUnfinished(world.partition))
                                   : runTask(world.store->list(world.partition));
        benchmark::DoNotOptimize(rows);
    }
}
void BM_PublishReadUnfinished(benchmark::State &state) {
    partitionRead(state, true);
}
void BM_PublishReadWholePartition(benchmark::State &state) {
    partitionRead(state, false);
}
// No iteration count is fixed here: a read adds no rows, so the library may repeat it as often as
// it needs.
BENCHMARK(BM_PublishReadUnfinished)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublishReadWholePartition)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
