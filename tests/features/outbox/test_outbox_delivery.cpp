// The store and the scheduler together, including a crash while enqueueing.
#include "fake_outbox_store.h"
#include "features/outbox/data/outbox_scheduler.h"
#include "outbox_store_rig.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <map>
#include <set>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Set in the child's environment by killedWhileEnqueueingLosesNothing. Its presence makes main run
// the enqueue loop instead of the tests, and its value is the directory that the child opens its
// database in.
constexpr const char *childVariable = "VELMORIX_OUTBOX_ENQUEUE_CHILD";

// Records every execution and answers success at once.
class RecordingExecutor : public OutboxExecutor {
public:
    // Kept in call order, so the tests can walk this vector and compare neighbouring ordinals
    // within a chat.
    std::vector<DurableOutboxOperation> executed;
    QCoro::Task<OutboxTransportResult> execute(DurableOutboxOperation operation) override {
        executed.push_back(operation);
        co_return OutboxSucceeded{};
    }
};

// Gives the scheduler the same manual clock as the store. On separate clocks, due times and lease
// expiries written by one would mean nothing to the other.
OutboxScheduler::Options optionsFor(const ManualClock &clock) {
    OutboxScheduler::Options options;
    options.clock = clock.clock();
    return options;
}

// Passes until nothing is due and nothing runs.
void drain(OutboxScheduler &scheduler) {
    // A single tick is not enough, because a finished upload or message can make the next one
    // claimable. The loop ends on a tick that claims nothing, and the bound turns a scheduler that
    // keeps claiming into a failure instead of a hang.
    for (int pass = 0; pass < 100000; ++pass) {
        const int claimed = awaitTask(scheduler.tick());
        awaitTask(scheduler.waitForIdle());
        if (claimed == 0)
            return;
    }
    throw std::runtime_error("the outbox never drained");
}

// Enqueues round-robin over five chats until killed, printing each id once
// its enqueue has returned.
int runEnqueueChild(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString directory = qEnvironmentVariable(childVariable);
    auto database = awaitTask(CacheDatabase::open(locatorIn([directory] { return directory; })));
    if (!database)
        return 2;
    DurableOutboxStore store(database);
    const auto partition = awaitTask(store.resume(u"subject"_s, u"u1"_s, u"w1"_s));
    // The count is far above the 150 lines the parent waits for, so the kill lands while enqueues
    // are still going on. With i % 5 the chats take turns, which leaves five ordinal sequences
    // open at that moment.
    for (int i = 0; i < 1000000; ++i) {
        const auto op = awaitTask(store.enqueue(partition, OutboxKind::message, newUuidV7(),
                                                u"{\"text\":\"n\"}"_s, u"f"_s,
                                                u"chat-"_s + QString::number(i % 5)));
        std::printf("%s\n", qPrintable(op.operationId));
        // Stdout is fully buffered when it goes to a pipe, so without the flush ids would pile up
        // here and be lost with the process. An id the parent has read therefore stands for an
        // enqueue that had returned.
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

// Each slot builds its own database, clock and schedulers, so nothing carries over from one test
// to the next.
class TestOutboxDelivery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deliversOncePerChatInOrderAfterDependencies() {
        OutboxStoreRig rig;
        const auto upload = rig.attachment();
        rig.message(u"c1"_s);
        // Sits early in c1 and depends on the upload, so the later c1 messages must wait behind it
        // too. If they overtook it, the ordinal check below would fail.
        const auto withFile = rig.message(u"c1"_s, {upload.operationId});
        for (int i = 0; i < 6; ++i)
            rig.message(u"c"_s + QString::number(i % 3));
        RecordingExecutor executor;
        OutboxScheduler scheduler({}, rig.partition, rig.store.get(), &executor, u"w"_s,
                                  optionsFor(rig.clock));
        drain(scheduler);

        // One upload, two messages to c1 and six more spread over c0, c1 and c2 make nine. A
        // larger number would mean that something ran twice.
        QCOMPARE(executor.executed.size(), std::size_t(9));
        // A chat not met before reads as 0 through operator[], so its first ordinal has to be at
        // least 1 to pass.
        std::map<QString, std::int64_t> lastOrdinal;
        bool uploadDone = false;
        for (const auto &op : executor.executed) {
            // Uploads are enqueued without a chat, so they are skipped before the chat id and
            // ordinal are dereferenced.
            if (op.kind == OutboxKind::attachment) {
                uploadDone = true;
                continue;
            }
            if (op.operationId == withFile.operationId)
                QVERIFY(uploadDone);
            QVERIFY(*op.enqueueOrdinal > lastOrdinal[*op.chatId]);
            lastOrdinal[*op.chatId] = *op.enqueueOrdinal;
        }
        // Success means a different final state for each kind: a message ends as sent, an upload
        // as ready for the messages that depend on it. Neither may keep a lease owner.
        for (const auto &op : awaitTask(rig.store->list(rig.partition))) {
            QCOMPARE(op.state,
                     op.kind == OutboxKind::message ? OutboxState::sent : OutboxState::ready);
            QVERIFY(!op.leaseOwner);
        }
    }

    // The closed gate holds the executor in the middle of its send, so the cancel reaches a row
    // that is already claimed. Opening the gate afterwards delivers a success for a row that has
    // left the sending state.
    void cancelDuringSendIsNotOverwritten() {
        // The late success is a lost lease, dropped quietly, not an error.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        OutboxStoreRig rig;
        const auto op = rig.message(u"c1"_s);
        ScriptedExecutor executor;
        executor.gate.closed = true;
        OutboxScheduler scheduler({}, rig.partition, rig.store.get(), &executor, u"w"_s,
                                  optionsFor(rig.clock));
        QCOMPARE(awaitTask(scheduler.tick()), 1);
        awaitTask(rig.store->cancel(rig.partition, op.operationId));
        executor.gate.open();
        awaitTask(scheduler.waitForIdle());
        const auto after = rig.get(op.operationId);
        QCOMPARE(after.state, OutboxState::cancelRequested);
        QVERIFY(!after.leaseOwner);
    }

    // Two schedulers with different worker names share one store. The first is still held at its
    // gate when the second claims the same operation, so two results arrive for one row and just
    // the current lease holder's may count.
    void successAfterTheLeaseWasTakenBackIsDropped() {
        OutboxStoreRig rig;
        const auto op = rig.message(u"c1"_s);
        ScriptedExecutor slow;
        slow.gate.closed = true;
        OutboxScheduler before({}, rig.partition, rig.store.get(), &slow, u"before-crash"_s,
                               optionsFor(rig.clock));
        QCOMPARE(awaitTask(before.tick()), 1);

        // The lease runs out; another worker takes the operation back and fails it.
        rig.clock.advance(30s);
        ScriptedExecutor quick;
        // A scripted failure leaves the row in retryWait, so a late success written over it would
        // be visible both in the state and in the failure code.
        quick.script[op.operationId] = [] {
            return OutboxFailed{u"http_503"_s, u"unavailable"_s, true, std::nullopt};
        };
        OutboxScheduler after({}, rig.partition, rig.store.get(), &quick, u"after-crash"_s,
                              optionsFor(rig.clock));
        QCOMPARE(awaitTask(after.tick()), 1);
        awaitTask(after.waitForIdle());
        QCOMPARE(rig.get(op.operationId).state, OutboxState::retryWait);
        // The first claim counted one attempt and the claim after the lease ran out counted
        // another, although the first worker has not reported yet.
        QCOMPARE(rig.get(op.operationId).attempt, 2);

        // Now the first worker's success arrives, under a lease that no longer belongs to it.
        // State and failure code must stay as the second worker left them.
        slow.gate.open();
        awaitTask(before.waitForIdle());
        const auto final = rig.get(op.operationId);
        QCOMPARE(final.state, OutboxState::retryWait);
        QCOMPARE(final.lastFailureCode, std::optional(u"http_503"_s));
    }

    void fencedPartitionEndsItsClaimedWork() {
        OutboxStoreRig rig;
        const auto op = rig.message(u"c1"_s);
        ScriptedExecutor executor;
        executor.gate.closed = true;
        OutboxScheduler scheduler({}, rig.partition, rig.store.get(), &executor, u"w"_s,
                                  optionsFor(rig.clock));
        QCOMPARE(awaitTask(scheduler.tick()), 1);
        awaitTask(rig.store->fence(rig.partition));
        executor.gate.open();
        awaitTask(scheduler.waitForIdle());
        // Once fenced, the partition hands out no more work, even though its row is still
        // unfinished.
        QCOMPARE(awaitTask(scheduler.tick()), 0);
        // The fenced scheduler left the row leased; the resume that follows
        // takes the lease back, so the send goes out again at once.
        const auto resumed = awaitTask(rig.store->resume(u"subject"_s, u"u1"_s, u"w1"_s));
        const auto after = awaitTask(rig.store->get(resumed, op.operationId));
        QCOMPARE(after->state, OutboxState::retryWait);
        QVERIFY(!after->leaseOwner);
    }

    // Starts this same binary as a child process, kills it in the middle of its loop, then reopens
    // its database. Checked are the file's integrity, unique ordinals, the presence of each
    // reported id and a single delivery for each stored operation.
    void killedWhileEnqueueingLosesNothing() {
        QTemporaryDir dir;
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), dir.path());
        child.setProcessEnvironment(environment);
        // Keeps warnings on stderr out of the output, where they would be taken for operation ids.
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        QVERIFY(runUntil(
            [&] {
                output += child.readAllStandardOutput();
                // Also stops when the child exits early, so a child that could not open its
                // database shows up in the next check instead of after the full timeout.
                return output.count('\n') >= 150 || child.state() == QProcess::NotRunning;
            },
            60s));
        QCOMPARE(child.state(), QProcess::Running);
        child.kill(); // SIGKILL: no destructor, no flush, no checkpoint
        QVERIFY(child.waitForFinished());
        // Lines written between the last read and the kill count as well, since their enqueues had
        // returned.
        output += child.readAllStandardOutput();
        QStringList reported;
        for (const auto &line : output.split('\n')) {
            if (!line.isEmpty())
                reported << QString::fromLatin1(line);
        }
        // An output such as "id1\nid" splits into "id1" and "id". The second is a fragment that no
        // row can match, so it is dropped.
        if (!output.endsWith('\n') && !reported.isEmpty())
            reported.removeLast(); // a line cut by the kill

        ManualClock clock;
        const QString path = dir.path();
        auto database =
            awaitTask(CacheDatabase::open(locatorIn([path] { return path; }), clock.clock()));
        QVERIFY(database);
        auto &db = database->connection();
        QCOMPARE(db.query(u"pragma integrity_check"_s).at(0).at(0).text(), std::optional(u"ok"_s));
        // Counts the chat and ordinal pairs held by more than one row. Two rows with one ordinal
        // would leave the order within that chat undecided.
        QCOMPARE(db.query(u"select count(*) from (select chat_id, enqueue_ordinal from "
                          "durable_outbox_operations group by chat_id, enqueue_ordinal having "
                          "count(*) > 1)"_s)
                     .at(0)
                     .at(0)
                     .integer(),
                 std::optional<std::int64_t>(0));
        for (const auto &id : reported)
            QCOMPARE(db.query(u"select count(*) from durable_outbox_operations where "
                              "operation_id = ?1"_s,
                              {id})
                         .at(0)
                         .at(0)
                         .integer(),
                     std::optional<std::int64_t>(1));

        DurableOutboxStore::Options options;
        options.clock = clock.clock();
        DurableOutboxStore store(database, options);
        const auto partition = awaitTask(store.resume(u"subject"_s, u"u1"_s, u"w1"_s));
        const auto stored = awaitTask(store.list(partition));
        // More rows than reported ids is fine: the child may have been killed after an enqueue was
        // stored but before its id was printed.
        QVERIFY(stored.size() >= std::size_t(reported.size()));
        RecordingExecutor executor;
        OutboxScheduler scheduler({}, partition, &store, &executor, u"w"_s, optionsFor(clock));
        drain(scheduler);
        QCOMPARE(executor.executed.size(), stored.size());
        std::set<QString> seen;
        std::map<QString, std::int64_t> lastOrdinal;
        for (const auto &op : executor.executed) {
            // The insert reports false for an id already seen. Together with the equal sizes
            // above, this means each stored operation ran exactly once.
            QVERIFY(seen.insert(op.operationId).second);
            QVERIFY(*op.enqueueOrdinal > lastOrdinal[*op.chatId]);
            lastOrdinal[*op.chatId] = *op.enqueueOrdinal;
        }
    }
};

int main(int argc, char **argv) {
    // Tested before the application object is made, because the child creates its own and a
    // process may hold one QCoreApplication at a time. This branch is also why the file has a main
    // of its own instead of a QTest main macro.
    if (qEnvironmentVariableIsSet(childVariable))
        return runEnqueueChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestOutboxDelivery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_outbox_delivery.moc"
