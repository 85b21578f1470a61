#pragma once

#include "core/instant.h"
#include "features/outbox/data/outbox_scheduler_store.h"
#include "features/outbox/domain/outbox_backoff.h"
#include "features/outbox/domain/outbox_transport_result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace velmorix {

// Runs the durable operations of one partition: each pass takes back expired
// leases, claims what is due within the limits and starts one execution per
// claimed operation. An execution keeps its lease alive, calls the executor
// and records the outcome. The store and the executor must outlive it.
class OutboxScheduler final : public QObject {
    Q_OBJECT
public:
    static constexpr int maxExecutions = 4;
    static constexpr int maxAttachmentExecutions = 2;

    struct Options {
        Clock clock = systemClock();
        JitterSource jitter = secureJitterSource();
        OutboxTimings timings;
    };

    OutboxScheduler(std::function<void()> sessionInvalid, OutboxPartition partition,
                    OutboxSchedulerStore *store, OutboxExecutor *executor, QString leaseOwner,
                    Options options, QObject *parent = nullptr);
    OutboxScheduler(std::function<void()> sessionInvalid, OutboxPartition partition,
                    OutboxSchedulerStore *store, OutboxExecutor *executor, QString leaseOwner,
                    QObject *parent = nullptr);
    ~OutboxScheduler() override;

    // One pass; the number of operations claimed and started. Store errors of
    // the pass reach the caller.
    QCoro::Task<int> tick();

    // For good: later passes do nothing; running executions finish normally.
    void stop();

    // Completes once no execution is in flight, or when the scheduler is
    // destroyed.
    QCoro::Task<void> waitForIdle();

    // Clears the pause left by a session failure; the owner wakes us after.
    void resumeAfterSessionRenewal();

    [[nodiscard]] int executionsInFlight() const { return m_inFlight; }
    [[nodiscard]] int attachmentsInFlight() const { return m_attachmentsInFlight; }
    [[nodiscard]] bool isPaused() const { return m_paused; }
    [[nodiscard]] bool isStopped() const { return m_stopped; }
    [[nodiscard]] const OutboxPartition &partition() const { return m_partition; }

Q_SIGNALS:
    // The last execution in flight ended.
    void idle();

private:
    struct Lease;

    QCoro::Task<void> execute(DurableOutboxOperation operation);
    QCoro::Task<void> recordOutcome(DurableOutboxOperation operation, OutboxTransportResult result);
    QCoro::Task<void> writeSuccess(DurableOutboxOperation operation);
    QCoro::Task<void> handleFailure(DurableOutboxOperation operation, OutboxFailed failure);
    void startRenewal(const DurableOutboxOperation &operation, const std::shared_ptr<Lease> &lease);
    void finish(OutboxKind kind, const std::shared_ptr<Lease> &lease);
    void resumeIdleWaiters();

    struct IdleAwaiter {
        OutboxScheduler *scheduler;
        bool await_ready() const noexcept { return scheduler->m_inFlight == 0; }
        void await_suspend(std::coroutine_handle<> waiter) {
            scheduler->m_idleWaiters.push_back(waiter);
        }
        void await_resume() const noexcept {}
    };

    std::function<void()> m_sessionInvalid;
    OutboxPartition m_partition;
    OutboxSchedulerStore *m_store;
    OutboxExecutor *m_executor;
    QString m_leaseOwner;
    Options m_options;

    bool m_paused = false;
    bool m_stopped = false;
    bool m_passRunning = false;
    int m_inFlight = 0;
    int m_attachmentsInFlight = 0;
    std::vector<std::coroutine_handle<>> m_idleWaiters;
};

} // namespace velmorix
