#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "features/messages/data/message_outbox_commit.h"
#include "features/messages/data/message_outbox_payload.h"
#include "features/outbox/data/outbox_scheduler.h"
#include "features/outbox/domain/durable_outbox_operation.h"
#include "features/outbox/domain/outbox_partition.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class DurableAttachmentExecutor;
class DurableOutboxStore;
class MessageOutboxTransport;
class OutboxTransportRouter;

// One per attached account partition: enqueues message payloads, owns the
// partition's scheduler and drives it (at once, after every send and on a
// 1 s timer, one drain at a time), and publishes the partition's operations
// and the server's answers to the open timelines. `changes` and `commits`
// reach their listeners inside the emitting call (direct connections only);
// a listener may call `wake` from inside.
class MessageOutboxRuntime final : public QObject {
    Q_OBJECT
public:
    using MarkConsumed = std::function<QCoro::Task<void>(QString)>;

    struct Options {
        OutboxScheduler::Options scheduler;
        std::chrono::milliseconds wakeInterval{1000};
        // Finished operations nothing relies on are removed once older than
        // this, at most `pruneBatch` per pass.
        Micros pruneAge = std::chrono::hours(24);
        int pruneBatch = 200;
        Micros pruneInterval = std::chrono::minutes(1);
    };

    // Starts the wake timer and a first drain at once. The store must
    // outlive the runtime.
    MessageOutboxRuntime(std::shared_ptr<DurableOutboxStore> store, OutboxPartition partition,
                         std::shared_ptr<MessageOutboxTransport> transport,
                         std::shared_ptr<OutboxTransportRouter> router,
                         std::function<void()> sessionFailure, QString leaseOwner, Options options,
                         QObject *parent = nullptr);
    MessageOutboxRuntime(std::shared_ptr<DurableOutboxStore> store, OutboxPartition partition,
                         std::shared_ptr<MessageOutboxTransport> transport,
                         std::shared_ptr<OutboxTransportRouter> router,
                         std::function<void()> sessionFailure, QString leaseOwner,
                         QObject *parent = nullptr);
    ~MessageOutboxRuntime() override;

    // Stores the payload as a message operation of the chat and publishes.
    // A refused write reaches the caller and publishes nothing; a failure of
    // the publish after the write is only logged.
    QCoro::Task<DurableOutboxOperation> enqueue(QString chatId, QString resourceId, Instant time,
                                                MessageOutboxPayload payload,
                                                std::vector<QString> dependencies = {});

    // Starts a drain unless one is running; returns at once.
    void wake();
    void sessionRenewed();
    // Marks the upload a committed message depended on as consumed. Only the
    // first call has an effect.
    void enableAttachmentConsumption(MarkConsumed markConsumed);

    // Relays the executor's transfer progress as `uploadProgress` until the
    // runtime is disposed. The executor must outlive the runtime.
    void relayTransfers(DurableAttachmentExecutor *executor);
    // How far this process's running transfer of the attachment got; none
    // while no transfer of it runs here (the stored progress of a transfer
    // cut by a restart is not one).
    [[nodiscard]] std::optional<double> transferOf(const QString &attachmentId) const;

    // The chat's message operations that are neither sent nor cancelled, in
    // the store's order, followed by the uploads (in any state) that those
    // carrying a file wait for: a file's message is shown from its upload's
    // file. Empty once the partition is no longer the latest.
    QCoro::Task<std::vector<DurableOutboxOperation>> pendingForChat(QString chatId);

    // Stops the timer and the scheduler, waits for the work in flight, then
    // closes both streams. Later publishes and wakes do nothing.
    QCoro::Task<void> dispose();

    [[nodiscard]] const OutboxPartition &partition() const { return m_partition; }
    [[nodiscard]] DurableOutboxStore *store() const { return m_store.get(); }
    [[nodiscard]] const std::shared_ptr<DurableOutboxStore> &sharedStore() const { return m_store; }
    [[nodiscard]] MessageOutboxTransport *transport() const { return m_transport.get(); }
    [[nodiscard]] OutboxScheduler *scheduler() const { return m_scheduler; }
    [[nodiscard]] bool isDraining() const { return m_draining; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }
    [[nodiscard]] bool changesClosed() const { return m_changesClosed; }
    [[nodiscard]] bool consumesAttachments() const { return m_consumesAttachments; }
    [[nodiscard]] int drainsStarted() const { return m_drainsStarted; }

Q_SIGNALS:
    // The partition's operations that a timeline reads (sent, cancelled and
    // consumed ones are left out), after every enqueue and every drain.
    void changes(const std::vector<velmorix::DurableOutboxOperation> &operations);
    // The transport's commits, relayed synchronously.
    void commits(const velmorix::MessageOutboxCommit &commit);
    // How far the transfer of an attachment's bytes got: 0 to 1 while it
    // runs, none once it ended (see DurableAttachmentExecutor).
    void uploadProgress(const QString &attachmentId, std::optional<double> fraction);

private:
    QCoro::Task<void> drain();
    QCoro::Task<void> publish();
    QCoro::Task<void> prune();
    [[nodiscard]] bool pruneDue(bool drainWorked) const;
    QCoro::Task<void> consume(QString operationId);

    std::shared_ptr<DurableOutboxStore> m_store;
    OutboxPartition m_partition;
    std::shared_ptr<MessageOutboxTransport> m_transport;
    std::shared_ptr<OutboxTransportRouter> m_router;
    Options m_options;
    OutboxScheduler *m_scheduler = nullptr;
    QTimer m_timer;
    bool m_draining = false;
    bool m_disposed = false;
    bool m_changesClosed = false;
    bool m_consumesAttachments = false;
    int m_drainsStarted = 0;
    // Pruning runs after the first drain, while the last batch came back
    // full, and after drains that did work once `pruneInterval` has passed.
    std::optional<Instant> m_lastPrune;
    bool m_prunedFull = false;
    SharedResult<void> m_drain;
    MarkConsumed m_markConsumed;
    QMetaObject::Connection m_consumption;
    QMetaObject::Connection m_relay;
    QMetaObject::Connection m_transferRelay;
    QHash<QString, double> m_transfers;
};

} // namespace velmorix
