/*
 * Stands in for the outbox database and transport so that a scheduler can be tested step by step.
 * Operations placed in due are leased out by claim() and copied into rows, which renewLease() and
 * transition() then check and update as the scheduler works on them. ScriptedExecutor plays the
 * sending side and returns the result scripted for an operation id. Gates on both sides let a test
 * stop the flow at a known point, and the recorded calls show what the scheduler did.
 */
#pragma once

#include "features/outbox/data/outbox_scheduler_store.h"
#include "features/outbox/domain/outbox_errors.h"
#include "features/outbox/domain/outbox_transport_result.h"

#include <QCoroSignal>
#include <QObject>

#include <deque>
#include <functional>
#include <map>

namespace velmorix::test {

// Holds a coroutine until the test opens it.
class Gate : public QObject {
    Q_OBJECT
public:
    bool closed = false;
    // A loop and not a single check: if the gate is closed again before the waiter resumes, it
    // goes on waiting. The gate must outlive its waiters.
    QCoro::Task<void> pass() {
        while (closed)
            co_await qCoro(this, &Gate::opened);
    }
    void open() {
        closed = false;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// A copy of the arguments of one accepted transition, kept because the row itself shows only the
// latest state.
struct RecordedTransition {
    QString operationId;
    OutboxState next;
    OutboxTransition options;
};

// A scripted store: hands out the operations put in `due` and records what
// the scheduler writes.
class FakeOutboxStore : public OutboxSchedulerStore {
public:
    bool latest = true;
    Gate latestGate;
    std::deque<DurableOutboxOperation> due;
    // Filled by claim() or directly by the test. renewLease() and transition() use at(), so an id
    // that is not in here throws std::out_of_range.
    std::map<QString, DurableOutboxOperation> rows;
    std::vector<std::pair<int, int>> claims; // (attachment slots, limit)
    int recoveries = 0;
    int renewals = 0;
    bool renewalFails = false;
    bool supersedes = false;
    std::vector<QString> superseded;
    std::vector<RecordedTransition> transitions;
    std::function<void()> afterClaim;

    // latest is read after the gate, so a test can hold the check, change the flag and have the
    // new value returned.
    QCoro::Task<bool> isLatest(OutboxPartition) override {
        co_await latestGate.pass();
        co_return latest;
    }
    QCoro::Task<std::optional<DurableOutboxOperation>> get(OutboxPartition, QString id) override {
        const auto it = rows.find(id);
        co_return it == rows.end() ? std::nullopt : std::optional(it->second);
    }
    QCoro::Task<int> recoverExpiredLeases(OutboxPartition, Instant) override {
        ++recoveries;
        co_return 0;
    }
    // Takes operations in order up to limit, passing over attachments once slots is used up; those
    // stay in due for a later claim. With slots 1, limit 3 and due holding attachment a,
    // attachment b and message c, it returns a and c and leaves b.
    QCoro::Task<std::vector<DurableOutboxOperation>> claim(OutboxPartition, int slots, int limit,
                                                           Instant now, QString owner) override {
        claims.emplace_back(slots, limit);
        std::vector<DurableOutboxOperation> out;
        int attachments = 0;
        for (auto it = due.begin(); it != due.end() && int(out.size()) < limit;) {
            if (it->kind == OutboxKind::attachment && attachments >= slots) {
                ++it;
                continue;
            }
            auto op = *it;
            it = due.erase(it);
            attachments += op.kind == OutboxKind::attachment;
            op.state =
                op.kind == OutboxKind::message ? OutboxState::sending : OutboxState::granting;
            // The attempt is counted at the claim, so an operation made with attempt 0 reaches the
            // executor as attempt 1.
            op.attempt += 1;
            op.leaseOwner = owner;
            op.leaseExpiresAt = now + std::chrono::seconds(30);
            rows[op.operationId] = op;
            out.push_back(op);
        }
        // Runs when the rows are already leased but the caller does not have the batch yet, so a
        // test can change something in just that window.
        if (afterClaim)
            afterClaim();
        co_return out;
    }
    // Refused renewals are counted too. A lease taken over by another owner fails in the same way
    // as the scripted renewalFails.
    QCoro::Task<void> renewLease(OutboxPartition, QString id, QString owner, Instant expiresAt,
                                 Instant) override {
        ++renewals;
        auto &row = rows.at(id);
        if (renewalFails || row.leaseOwner != owner)
            throw OutboxLeaseLostException();
        row.leaseExpiresAt = expiresAt;
        co_return;
    }
    // The fence is checked first, then the owner, and only then is anything recorded, so a refused
    // transition leaves both the log and the row untouched. Without an expectedLeaseOwner the
    // owner is not compared.
    QCoro::Task<void> transition(OutboxPartition, QString id, OutboxState next,
                                 OutboxTransition options) override {
        if (!latest)
            throw OutboxFencedException();
        auto &row = rows.at(id);
        if (options.expectedLeaseOwner && row.leaseOwner != options.expectedLeaseOwner)
            throw OutboxLeaseLostException();
        transitions.push_back({id, next, options});
        row.state = next;
        // The lease, retry and failure fields are replaced as a whole: whatever the options leave
        // empty is cleared in the row.
        row.leaseOwner = options.leaseOwner;
        row.leaseExpiresAt = options.leaseExpiresAt;
        row.nextAttemptAt = options.nextAttemptAt;
        row.lastFailureCode = options.failureCode;
        row.lastFailureMessage = options.failureMessage;
        row.lastFailureRetryable = options.failureRetryable;
        co_return;
    }
    // Notes the id whatever the answer is, and leaves the row alone.
    QCoro::Task<bool> supersedeMovedSend(OutboxPartition, QString id, QString, Instant) override {
        superseded.push_back(id);
        co_return supersedes;
    }

    // The transitions written for one operation, in order.
    std::vector<RecordedTransition> of(const QString &id) const {
        std::vector<RecordedTransition> out;
        for (const auto &t : transitions) {
            if (t.operationId == id)
                out.push_back(t);
        }
        return out;
    }
};

// Answers each operation with the result the test scripts for it; an empty
// script answers success. Holds every execution while its gate is closed.
class ScriptedExecutor : public OutboxExecutor {
public:
    Gate gate;
    std::map<QString, std::function<OutboxTransportResult()>> script;
    std::vector<DurableOutboxOperation> executed;
    int completed = 0;

    // Logged before the gate and counted after it, so executed.size() minus completed is the
    // number still held. The script is looked up after the gate and may therefore be set while an
    // execution waits. It may also throw, and the execution still counts as completed.
    QCoro::Task<OutboxTransportResult> execute(DurableOutboxOperation operation) override {
        executed.push_back(operation);
        co_await gate.pass();
        ++completed;
        const auto it = script.find(operation.operationId);
        if (it == script.end())
            co_return OutboxSucceeded{};
        co_return it->second();
    }
};

// The id doubles as the resource id, and only messages get a chat and an ordinal. Operations share
// one account, workspace and fingerprint, so a test that needs them to differ must set those
// fields itself.
inline DurableOutboxOperation makeOperation(const QString &id, OutboxKind kind,
                                            std::int64_t attempt = 0) {
    DurableOutboxOperation op;
    op.operationId = id;
    op.kind = kind;
    op.resourceId = id;
    op.accountSubject = QStringLiteral("subject");
    op.workspaceId = QStringLiteral("w1");
    op.payload = QStringLiteral("{}");
    op.payloadVersion = 1;
    op.fingerprint = QStringLiteral("f");
    op.fingerprintVersion = 1;
    op.attempt = attempt;
    if (kind == OutboxKind::message) {
        op.chatId = QStringLiteral("c1");
        op.enqueueOrdinal = 1;
    }
    return op;
}

} // namespace velmorix::test
