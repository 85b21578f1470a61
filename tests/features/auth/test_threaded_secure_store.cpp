/*
 * Checks that a ThreadedSecureStore makes, uses and destroys its inner store on a single thread
 * other than the caller's, and reports that store's failures as SecureStoreException. Each test
 * passes in a factory for the inner store; TracingStore notes the current thread in a Trace when
 * it is constructed, used and destroyed. The test thread shares that Trace, so it can wait on the
 * semaphore until a read has begun and look at the threads after the store is gone.
 */
#include "features/auth/data/threaded_secure_store.h"
#include "support/await_task.h"

#include <QMutex>
#include <QSemaphore>
#include <QTest>

#include <coroutine>
#include <set>
#include <stdexcept>
#include <utility>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// What the store on the other side saw, shared with the test thread.
struct Trace {
    QMutex mutex;
    std::set<QThread *> threads;
    // Gains one permit per read, before the read can suspend, so a test can block on it without
    // running its event loop.
    QSemaphore started;
    void saw() {
        const QMutexLocker lock(&mutex);
        threads.insert(QThread::currentThread());
    }
    std::set<QThread *> seen() {
        const QMutexLocker lock(&mutex);
        return threads;
    }
};

// An in-memory store that notes the thread of every use and can hold its
// reads until it is destroyed.
class TracingStore;
// Always suspends and leaves the coroutine's handle in the given slot. The slot's owner must
// resume it, or the read never finishes; a second held read would overwrite the first handle.
struct Hold {
    std::coroutine_handle<> *slot;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { *slot = handle; }
    void await_resume() const noexcept {}
};

class TracingStore final : public SecureStore {
public:
    explicit TracingStore(std::shared_ptr<Trace> trace, bool holdReads)
        : m_trace(std::move(trace))
        , m_holdReads(holdReads) {
        m_trace->saw();
    }
    // Resumes a held read while the members are still alive. The exchange empties the slot first,
    // so the handle cannot be resumed twice.
    ~TracingStore() override {
        m_trace->saw();
        if (m_held)
            std::exchange(m_held, {}).resume();
    }

    QCoro::Task<std::optional<QString>> read(QString key) override {
        m_trace->saw();
        m_trace->started.release();
        if (m_holdReads) {
            co_await Hold{&m_held};
            // Reached only through the destructor's resume, so a held read ends in failure and
            // never yields a value.
            throw SecureStoreException("released");
        }
        co_return co_await m_store.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        m_trace->saw();
        return m_store.write(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(QString key) override {
        m_trace->saw();
        return m_store.remove(std::move(key));
    }

    InMemorySecureStore m_store;

private:
    std::coroutine_handle<> m_held;
    std::shared_ptr<Trace> m_trace;
    bool m_holdReads;
};

// Reports where a coroutine continues after awaiting a read, not where the read itself ran.
QCoro::Task<QThread *> threadAfterRead(ThreadedSecureStore *store) {
    (void)co_await store->read(u"k"_s);
    co_return QThread::currentThread();
}

} // namespace

class TestThreadedSecureStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyUseIsOnOneThreadOfItsOwnAndRunsWhileTheCallerIsBusy() {
        auto trace = std::make_shared<Trace>();
        {
            ThreadedSecureStore store(
                [trace] { return std::make_unique<TracingStore>(trace, false); }, u"test"_s);
            auto reading = store.read(u"k"_s);
            // The caller's loop does not run: the read happens all the same.
            QVERIFY(trace->started.tryAcquire(1, 10'000));
            QCOMPARE(test::awaitTask(std::move(reading)), std::nullopt);

            test::awaitTask(store.write(u"k"_s, u"v"_s));
            QCOMPARE(test::awaitTask(store.read(u"k"_s)), std::optional(u"v"_s));
            test::awaitTask(store.remove(u"k"_s));
            QCOMPARE(test::awaitTask(store.read(u"k"_s)), std::nullopt);
            QCOMPARE(test::awaitTask(threadAfterRead(&store)), QThread::currentThread());
        }
        // Made, used and destroyed on the same thread, never the caller's.
        const auto threads = trace->seen();
        // Read after the scope has closed, so that the inner store's destruction is covered too; a
        // second thread at any stage would make the size 2.
        QCOMPARE(threads.size(), std::size_t(1));
        QVERIFY(*threads.begin() != QThread::currentThread());
    }

    void failuresComeBackAsSecureStoreFailures() {
        InMemorySecureStore *inner = nullptr;
        QSemaphore made;
        ThreadedSecureStore store(
            [&inner, &made] {
                auto created = std::make_unique<InMemorySecureStore>();
                // Set before the store is handed over, so no operation can meet it with the flags
                // still off.
                created->failReads = created->failWrites = created->failRemoves = true;
                inner = created.get();
                made.release();
                return created;
            },
            u"test"_s);
        // Acquiring the permit released after the assignment orders the factory's write to `inner`
        // before the read of it below.
        QVERIFY(made.tryAcquire(1, 10'000));
        QVERIFY(inner);
        const auto readFailure = test::awaitFailure<SecureStoreException>(store.read(u"k"_s));
        QCOMPARE(QString::fromStdString(readFailure.what()), u"secure store read failed"_s);
        (void)test::awaitFailure<SecureStoreException>(store.write(u"k"_s, u"v"_s));
        (void)test::awaitFailure<SecureStoreException>(store.remove(u"k"_s));
    }

    void aStoreThatCannotBeMadeFailsEveryOperation_data() {
        QTest::addColumn<bool>("throws");
        QTest::newRow("none made") << false;
        QTest::newRow("making it throws") << true;
    }
    // Neither a null store nor a throwing factory may escape the constructor: the error has to
    // surface in each operation, and as SecureStoreException rather than the factory's
    // runtime_error.
    void aStoreThatCannotBeMadeFailsEveryOperation() {
        QFETCH(bool, throws);
        ThreadedSecureStore store(
            [throws]() -> std::unique_ptr<SecureStore> {
                if (throws)
                    throw std::runtime_error("no keyring client");
                return nullptr;
            },
            u"test"_s);
        (void)test::awaitFailure<SecureStoreException>(store.read(u"k"_s));
        (void)test::awaitFailure<SecureStoreException>(store.write(u"k"_s, u"v"_s));
    }

    void operationsUnderWayFailWhenTheStoreStops() {
        auto trace = std::make_shared<Trace>();
        auto store = std::make_unique<ThreadedSecureStore>(
            [trace] { return std::make_unique<TracingStore>(trace, true); }, u"test"_s);
        auto held = store->read(u"k"_s);
        // Without this wait the reset could come before the read has begun, and the test would not
        // cover a read already under way.
        QVERIFY(trace->started.tryAcquire(1, 10'000));
        store.reset();
        (void)test::awaitFailure<SecureStoreException>(std::move(held));
    }
};

QTEST_GUILESS_MAIN(TestThreadedSecureStore)
#include "test_threaded_secure_store.moc"
