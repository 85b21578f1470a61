/*
 * Takes outbox operations from claim to recorded outcome. A pass claims within the free slots and
 * starts a detached execution for each operation; the execution renews its lease by timer, calls
 * the executor and writes the result through the store, and its end frees the slot. The counters
 * and the paused, stopped and pass-running flags are shared by all of these. The scheduler may be
 * destroyed while a coroutine is suspended, so each checks a QPointer before it touches members
 * again. No pass starts by itself: the owner has to call tick again for retries and freed slots.
 */
#include "outbox_scheduler.h"

#include "core/async.h"
#include "features/outbox/domain/outbox_errors.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmorix {

// State of one execution's lease: a failed renewal sets `lost`, and the execution reads it before
// it records a result.
struct OutboxScheduler::Lease {
    // Shared with the renewals, which may still run after the execution ended.
    std::shared_ptr<bool> lost = std::make_shared<bool>(false);
    // The timer is a child of the scheduler and can be destroyed before the execution lets go of
    // this struct.
    QPointer<QTimer> timer;
};

namespace {

// A free function with its own copies, so a renewal suspended in the store never reaches into a
// destroyed scheduler. The new expiry counts from the current time, not from the previous expiry,
// so late renewals do not add up.
QCoro::Task<void> renewOnce(QPointer<OutboxScheduler> self, OutboxSchedulerStore *store,
                            std::shared_ptr<bool> lost, OutboxPartition partition,
                            QString operationId, QString owner, Clock clock, Micros length) {
    if (!self || *lost)
        co_return;
    try {
        const Instant now = clock();
        co_await store->renewLease(partition, operationId, owner, now + length, now);
    } catch (...) {
        // Any failure counts: the result must then not be written.
        *lost = true;
    }
}

// These codes concern the whole account, so handleFailure pauses the scheduler for them instead of
// only delaying one operation.
bool isSessionFailure(const QString &code) {
    return code == u"401"_s || code == u"session_invalid"_s;
}

} // namespace

OutboxScheduler::OutboxScheduler(std::function<void()> sessionInvalid, OutboxPartition partition,
                                 OutboxSchedulerStore *store, OutboxExecutor *executor,
                                 QString leaseOwner, Options options, QObject *parent)
    : QObject(parent)
    , m_sessionInvalid(std::move(sessionInvalid))
    , m_partition(std::move(partition))
    , m_store(store)
    , m_executor(executor)
    , m_leaseOwner(std::move(leaseOwner))
    , m_options(std::move(options)) {
}

OutboxScheduler::OutboxScheduler(std::function<void()> sessionInvalid, OutboxPartition partition,
                                 OutboxSchedulerStore *store, OutboxExecutor *executor,
                                 QString leaseOwner, QObject *parent)
    : OutboxScheduler(std::move(sessionInvalid), std::move(partition), store, executor,
                      std::move(leaseOwner), Options{}, parent) {
}

OutboxScheduler::~OutboxScheduler() {
    // Executions still suspended check their guard and end quietly; nobody
    // should wait for them.
    m_inFlight = 0;
    m_attachmentsInFlight = 0;
    // The waiters run inside this destructor. With the counter already at zero, one that waits
    // again completes at once instead of joining a list nobody would resume.
    resumeIdleWaiters();
}

QCoro::Task<int> OutboxScheduler::tick() {
    // Passes must not overlap: two of them suspended in the store would work from the same
    // counters. With 3 in flight each could claim one more, giving 5 where 4 is the limit.
    if (m_passRunning || m_stopped || m_paused)
        co_return 0;
    m_passRunning = true;
    QPointer<OutboxScheduler> self(this);
    std::vector<DurableOutboxOperation> claimed;
    try {
        const bool latest = co_await m_store->isLatest(m_partition);
        if (!self)
            co_return 0;
        if (latest) {
            const Instant now = m_options.clock();
            // Comes before the claim, so an operation whose lease has just expired can be claimed
            // again in the same pass.
            co_await m_store->recoverExpiredLeases(m_partition, now);
            if (!self)
                co_return 0;
            // With 3 executions in flight, one of them an attachment, this asks for at most 1
            // operation and at most 1 attachment.
            claimed = co_await m_store->claim(
                m_partition, std::max(maxAttachmentExecutions - m_attachmentsInFlight, 0),
                std::max(maxExecutions - m_inFlight, 0), now, m_leaseOwner);
            if (!self)
                co_return 0;
        }
    } catch (...) {
        // Without this a single store error would make every later tick return 0. The counters
        // need no repair, since they have not moved yet.
        if (self)
            m_passRunning = false;
        throw;
    }
    // Counters move before any execution starts, so the next pass's limits
    // are exact even when an execution finishes synchronously.
    for (const auto &operation : claimed) {
        ++m_inFlight;
        if (operation.kind == OutboxKind::attachment)
            ++m_attachmentsInFlight;
    }
    for (const auto &operation : claimed) {
        // An execution runs synchronously up to its first real suspension, and a callback or an
        // idle slot in that stretch may have destroyed the scheduler.
        if (!self)
            co_return int(claimed.size());
        fireAndForget(execute(operation), u"[outbox] execution"_s);
    }
    // Held until all executions are started, so a tick made from an idle slot during the loop
    // returns 0.
    if (self)
        m_passRunning = false;
    co_return int(claimed.size());
}

void OutboxScheduler::stop() {
    // Also read at the start of execute: an operation claimed but not yet begun is handed back for
    // a later attempt.
    m_stopped = true;
}

QCoro::Task<void> OutboxScheduler::waitForIdle() {
    // Resumed directly by the last execution's end (or the destructor): a
    // queued signal connection would be dropped with a destroyed scheduler.
    co_await IdleAwaiter{this};
}

void OutboxScheduler::resumeIdleWaiters() {
    // The list is emptied first because a resumed waiter may wait again or destroy the scheduler;
    // the loop works on the local copy and touches no member.
    const auto waiters = std::exchange(m_idleWaiters, {});
    for (const auto waiter : waiters)
        waiter.resume();
}

void OutboxScheduler::resumeAfterSessionRenewal() {
    m_paused = false;
}

void OutboxScheduler::startRenewal(const DurableOutboxOperation &operation,
                                   const std::shared_ptr<Lease> &lease) {
    // The first renewal comes one interval after the start, so the renewal timing must be shorter
    // than the lease timing or the lease lapses in between. The cast drops fractions of a
    // millisecond.
    auto *timer = new QTimer(this);
    timer->setInterval(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_options.timings.renewal));
    lease->timer = timer;
    connect(timer, &QTimer::timeout, this, [this, lost = lease->lost, id = operation.operationId] {
        if (*lost)
            return;
        fireAndForget(renewOnce(QPointer<OutboxScheduler>(this), m_store, lost, m_partition, id,
                                m_leaseOwner, m_options.clock, m_options.timings.lease),
                      u"[outbox] lease renewal"_s);
    });
    timer->start();
}

// Gives back the slot tick counted, so it must run exactly once for each execution that ends while
// the scheduler lives. The timer goes first, so no further renewal starts; it is null when the
// operation was never begun.
void OutboxScheduler::finish(OutboxKind kind, const std::shared_ptr<Lease> &lease) {
    if (lease->timer)
        delete lease->timer.data();
    --m_inFlight;
    if (kind == OutboxKind::attachment)
        --m_attachmentsInFlight;
    if (m_inFlight == 0) {
        // A slot connected to idle may delete the scheduler, in which case the destructor has
        // already resumed the waiters.
        QPointer<OutboxScheduler> self(this);
        Q_EMIT idle();
        if (self)
            resumeIdleWaiters();
    }
}

// Takes the operation by value, because the vector in tick is gone while this is still suspended.
QCoro::Task<void> OutboxScheduler::execute(DurableOutboxOperation operation) {
    QPointer<OutboxScheduler> self(this);
    auto lease = std::make_shared<Lease>();
    const OutboxKind kind = operation.kind;
    try {
        bool startable = !m_stopped && !m_paused;
        if (startable) {
            startable = co_await m_store->isLatest(m_partition);
            if (!self)
                co_return;
            // Checked a second time, since stop or a session failure may have come in while the
            // store was answering.
            startable = startable && !m_stopped && !m_paused;
        }
        if (!startable) {
            // Recorded as a retryable failure, so the operation goes to retryWait instead of
            // staying leased. The zero wait never exceeds the jittered delay, so the ordinary
            // backoff applies.
            co_await recordOutcome(operation,
                                   OutboxFailed{u"account_fenced"_s,
                                                u"Account generation changed"_s, true, Micros{0}});
            if (self)
                finish(kind, lease);
            co_return;
        }
        startRenewal(operation, lease);

        OutboxTransportResult result;
        // An exception from the executor becomes a retryable failure here. Left to the outer
        // handler it would end the execution with no outcome recorded.
        try {
            result = co_await m_executor->execute(operation);
        } catch (...) {
            result = OutboxFailed{
                u"transport_error"_s, u"The operation could not reach the server"_s, true, {}};
        }
        if (!self)
            co_return;
        // A lost lease means someone else owns the operation now; whatever
        // the executor says must not overwrite their work.
        if (!*lease->lost)
            co_await recordOutcome(std::move(operation), std::move(result));
    } catch (...) {
        // Reached on store errors that recordOutcome does not absorb. The renewal timer goes with
        // the slot, so the lease runs out and a later pass can take the operation back.
        if (self)
            finish(kind, lease);
        throw;
    }
    if (self)
        finish(kind, lease);
}

QCoro::Task<void> OutboxScheduler::recordOutcome(DurableOutboxOperation operation,
                                                 OutboxTransportResult result) {
    try {
        if (std::holds_alternative<OutboxSucceeded>(result))
            co_await writeSuccess(std::move(operation));
        else if (auto *failed = std::get_if<OutboxFailed>(&result))
            co_await handleFailure(std::move(operation), std::move(*failed));
    } catch (const OutboxLeaseLostException &) {
        // The lease lapsed or the row is gone: nothing was changed, and the
        // operation's holder, if any, settles it.
    } catch (const OutboxFencedException &) {
        // A newer partition took the subject over; nothing here was changed.
    }
}

QCoro::Task<void> OutboxScheduler::writeSuccess(DurableOutboxOperation operation) {
    QPointer<OutboxScheduler> self(this);
    // Local copies, because the later steps run after awaits during which the scheduler may have
    // been destroyed.
    const auto partition = m_partition;
    const auto owner = m_leaseOwner;
    const auto clock = m_options.clock;
    auto *store = m_store;
    if (operation.kind == OutboxKind::message) {
        // Named before the await: g++ 12 destroys a braced temporary of a
        // co_await expression twice.
        const OutboxTransition sent{.expectedLeaseOwner = owner, .now = clock()};
        co_await store->transition(partition, operation.operationId, OutboxState::sent, sent);
        co_return;
    }
    auto current = std::optional<DurableOutboxOperation>(std::move(operation));
    // An attachment is walked through each state in turn before ready, one store write per step. A
    // failure on the way leaves it in the last state reached.
    for (const auto next :
         {OutboxState::uploading, OutboxState::completing, OutboxState::processing}) {
        // The lease is passed along again so that the operation stays ours between steps; the
        // closing transitions to sent and ready leave it out.
        const OutboxTransition step{.expectedLeaseOwner = owner,
                                    .leaseOwner = owner,
                                    .leaseExpiresAt = current->leaseExpiresAt,
                                    .now = clock()};
        co_await store->transition(partition, current->operationId, next, step);
        if (!self)
            co_return;
        // Read again because a renewal may have moved the expiry meanwhile; the next step would
        // otherwise write the older one back. A missing row ends the walk.
        current = co_await store->get(partition, current->operationId);
        if (!self || !current)
            co_return;
    }
    const OutboxTransition ready{.expectedLeaseOwner = owner, .now = clock()};
    co_await store->transition(partition, current->operationId, OutboxState::ready, ready);
}

QCoro::Task<void> OutboxScheduler::handleFailure(DurableOutboxOperation operation,
                                                 OutboxFailed failure) {
    QPointer<OutboxScheduler> self(this);
    const auto partition = m_partition;
    const auto owner = m_leaseOwner;
    auto *store = m_store;
    const Instant now = m_options.clock();

    if (isSessionFailure(failure.code)) {
        // Paused before the write, so no pass claims while it runs.
        m_paused = true;
        // Due immediately, so the pause alone holds it back and the first pass after the session
        // is renewed can claim it. It is stored as retryable whatever the executor reported.
        const OutboxTransition paused{.expectedLeaseOwner = owner,
                                      .nextAttemptAt = now,
                                      .failureCode = failure.code,
                                      .failureMessage = failure.message,
                                      .failureRetryable = true,
                                      .now = now};
        co_await store->transition(partition, operation.operationId, OutboxState::retryWait,
                                   paused);
        // Called only after the row is written, so a callback that tears the scheduler down cannot
        // lose the operation.
        if (self && m_sessionInvalid) {
            try {
                m_sessionInvalid();
            } catch (...) {
                // The operation is paused either way; ending the session is the
                // callback's own business.
            }
        }
        co_return;
    }
    // When the store has replaced the send, this operation is settled and gets no further write.
    // Otherwise the failure is treated like any other.
    if (failure.code == u"attachment_not_found"_s) {
        const bool replaced =
            co_await store->supersedeMovedSend(partition, operation.operationId, owner, now);
        if (!self || replaced)
            co_return;
    }
    if (failure.retryable) {
        // A wait asked for by the server can lengthen the delay but not shorten it: with a
        // jittered 4 s, a retryAfter of 10 s gives 10 s and one of 1 s leaves 4 s.
        auto delay = fullJitterDelay(operation.attempt, m_options.jitter(), m_options.timings);
        if (failure.retryAfter && *failure.retryAfter > delay)
            delay = *failure.retryAfter;
        const OutboxTransition retry{.expectedLeaseOwner = owner,
                                     .nextAttemptAt = now + delay,
                                     .failureCode = failure.code,
                                     .failureMessage = failure.message,
                                     .failureRetryable = true,
                                     .now = now};
        co_await store->transition(partition, operation.operationId, OutboxState::retryWait, retry);
    } else {
        const OutboxTransition failed{.expectedLeaseOwner = owner,
                                      .failureCode = failure.code,
                                      .failureMessage = failure.message,
                                      .failureRetryable = false,
                                      .now = now};
        co_await store->transition(partition, operation.operationId, OutboxState::permanentFailure,
                                   failed);
    }
}

} // namespace velmorix
