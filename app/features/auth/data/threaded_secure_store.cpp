/*
 * Hands store operations to a worker thread and brings their answers back through a promise and
 * its future. call() queues start() on the worker, start() registers the operation and launches
 * run(), and run() resolves the shared pending call that the waiting coroutine is suspended on.
 * The constructor queues create() before any operation can be queued, so the store exists, or has
 * failed to be made, by the time the first one runs. On shutdown the worker is deleted on its own
 * thread and fails whatever is still registered.
 */
#include "threaded_secure_store.h"

#include "core/async.h"
#include "core/ui/startup_trace.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <vector>

namespace velmorix {

namespace detail {

// A value of none without a failure is a success; write and remove end that way.
struct SecureStoreOutcome {
    std::optional<QString> value;
    // Set when the operation failed.
    std::optional<std::string> failure;
};

// One operation between the two threads. Resolved exactly once: by the
// operation, or with a failure when the thread stops first.
class PendingSecureStoreCall {
public:
    PendingSecureStoreCall() { m_promise.start(); }
    // Covers a queued call that is dropped before start() ran: the last reference goes with the
    // lambda, and the waiting coroutine gets a failure instead of hanging. After an earlier answer
    // this does nothing.
    ~PendingSecureStoreCall() { resolve({std::nullopt, "secure store stopped"}); }
    PendingSecureStoreCall(const PendingSecureStoreCall &) = delete;
    PendingSecureStoreCall &operator=(const PendingSecureStoreCall &) = delete;

    [[nodiscard]] QFuture<SecureStoreOutcome> future() { return m_promise.future(); }

    void resolve(SecureStoreOutcome outcome) {
        if (m_resolved)
            return;
        m_resolved = true;
        // The result has to be added before finish(), because a finished promise takes no more
        // results.
        m_promise.addResult(std::move(outcome));
        m_promise.finish();
    }

private:
    QPromise<SecureStoreOutcome> m_promise;
    bool m_resolved = false;
};

using Operation = std::function<QCoro::Task<std::optional<QString>>(SecureStore &)>;

// Lives on the store's thread and owns the store used there.
class SecureStoreWorker final : public QObject {
public:
    ~SecureStoreWorker() override {
        // The store's own operations end first, then the rest fail.
        m_store.reset();
        // run() may still erase finished calls while the store is being reset, as its QPointer
        // stays set during this body. What is left here has had no chance to finish.
        for (const auto &call : m_calls)
            call->resolve({std::nullopt, "secure store stopped"});
    }

    // A store that cannot be made leaves every operation to fail.
    void create(const ThreadedSecureStore::Factory &makeStore) {
        try {
            m_store = makeStore();
        } catch (const std::exception &) {
            m_store.reset();
        }
    }

    void start(std::shared_ptr<PendingSecureStoreCall> call, Operation operation) {
        if (!m_store) {
            call->resolve({std::nullopt, "secure store unavailable"});
            return;
        }
        // Registered before the coroutine starts, so the destructor can fail the call even if
        // run() never resumes.
        m_calls.push_back(call);
        fireAndForget(run(this, m_store.get(), std::move(call), std::move(operation)),
                      QStringLiteral("secure store"));
    }

private:
    static QCoro::Task<void> run(SecureStoreWorker *worker, SecureStore *store,
                                 std::shared_ptr<PendingSecureStoreCall> call,
                                 Operation operation) {
        // The coroutine can outlive the worker, so the worker is reached only through this guard
        // after the suspension.
        const QPointer<SecureStoreWorker> self(worker);
        SecureStoreOutcome outcome;
        try {
            // The operation is a by-value parameter and so lives in this coroutine's frame. The
            // lambdas of write and remove are coroutines themselves and read their captured key
            // and value from it after suspending.
            auto task = operation(*store);
            outcome.value = co_await std::move(task);
        } catch (const std::exception &error) {
            // Only the text crosses to the other thread; call() raises it again as a
            // SecureStoreException, whatever the original type was.
            outcome.failure = error.what();
        }
        startupMark("secure store answered");
        call->resolve(std::move(outcome));
        if (self)
            std::erase(self->m_calls, call);
    }

    std::unique_ptr<SecureStore> m_store;
    std::vector<std::shared_ptr<PendingSecureStoreCall>> m_calls;
};

} // namespace detail

namespace {

QCoro::Task<std::optional<QString>> call(detail::SecureStoreWorker *worker,
                                         detail::Operation operation) {
    auto pending = std::make_shared<detail::PendingSecureStoreCall>();
    // Taken before the pending call is moved into the lambda, which leaves this pointer empty.
    QFuture<detail::SecureStoreOutcome> future = pending->future();
    QMetaObject::invokeMethod(
        worker,
        [worker, pending = std::move(pending), operation = std::move(operation)]() mutable {
            worker->start(std::move(pending), std::move(operation));
        },
        Qt::QueuedConnection);
    const detail::SecureStoreOutcome outcome = co_await future;
    if (outcome.failure)
        throw SecureStoreException(*outcome.failure);
    co_return outcome.value;
}

} // namespace

ThreadedSecureStore::ThreadedSecureStore(Factory makeStore, const QString &threadName)
    : m_worker(new detail::SecureStoreWorker) {
    m_worker->moveToThread(&m_thread);
    // The worker and its store end on their own thread, before wait() returns.
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(threadName);
    m_thread.start();
    detail::SecureStoreWorker *worker = m_worker;
    // Queued, so the factory runs in the new thread's event loop and not in the constructor's
    // thread.
    QMetaObject::invokeMethod(
        worker, [worker, makeStore = std::move(makeStore)] { worker->create(makeStore); },
        Qt::QueuedConnection);
}

ThreadedSecureStore::~ThreadedSecureStore() {
    // The wait keeps m_thread from being destroyed while it still runs, which Qt treats as fatal.
    m_thread.quit();
    m_thread.wait();
}

QCoro::Task<std::optional<QString>> ThreadedSecureStore::read(QString key) {
    return call(m_worker, [key](SecureStore &store) { return store.read(key); });
}

QCoro::Task<void> ThreadedSecureStore::write(QString key, QString value) {
    // Wraps a store call without a result so that it fits the one operation type call() accepts.
    auto operation = [key, value](SecureStore &store) -> QCoro::Task<std::optional<QString>> {
        co_await store.write(key, value);
        co_return std::nullopt;
    };
    co_await call(m_worker, std::move(operation));
}

QCoro::Task<void> ThreadedSecureStore::remove(QString key) {
    auto operation = [key](SecureStore &store) -> QCoro::Task<std::optional<QString>> {
        co_await store.remove(key);
        co_return std::nullopt;
    };
    co_await call(m_worker, std::move(operation));
}

} // namespace velmorix
