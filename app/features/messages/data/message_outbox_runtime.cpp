/*
 * Stores messages as outbox operations, drives the scheduler that sends them and tells listeners
 * what changed. enqueue writes an operation and publishes the unfinished list; wake starts a
 * drain, which ticks the scheduler until no pass starts work, publishes again and sometimes
 * prunes. Coroutines here can outlive the object, so after a suspension they check a QPointer
 * before touching members, or work on copies made beforehand. dispose sets m_disposed first and
 * m_changesClosed later, so the last drain can still publish.
 */
#include "features/messages/data/message_outbox_runtime.h"

#include "core/diagnostics/caught_failure.h"
#include "features/attachments/data/durable_attachment_executor.h"
#include "features/messages/data/message_outbox_transport.h"
#include "features/outbox/data/durable_outbox_store.h"

#include <QCoroTimer>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace velmorix {

namespace {
Q_LOGGING_CATEGORY(lcRuntime, "velmorix.outbox.messages")
} // namespace

MessageOutboxRuntime::MessageOutboxRuntime(std::shared_ptr<DurableOutboxStore> store,
                                           OutboxPartition partition,
                                           std::shared_ptr<MessageOutboxTransport> transport,
                                           std::shared_ptr<OutboxTransportRouter> router,
                                           std::function<void()> sessionFailure, QString leaseOwner,
                                           Options options, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_partition(std::move(partition))
    , m_transport(std::move(transport))
    , m_router(std::move(router))
    , m_options(std::move(options)) {
    m_scheduler =
        new OutboxScheduler(std::move(sessionFailure), m_partition, m_store.get(), m_router.get(),
                            std::move(leaseOwner), m_options.scheduler, this);
    // Direct: a timeline adopts the server's message before the scheduler
    // records the operation as sent.
    m_relay = connect(m_transport.get(), &MessageOutboxTransport::commits, this,
                      &MessageOutboxRuntime::commits, Qt::DirectConnection);
    m_timer.setInterval(m_options.wakeInterval);
    connect(&m_timer, &QTimer::timeout, this, &MessageOutboxRuntime::wake);
    m_timer.start();
    // Without this the first pass would wait a full interval, 1 s by default.
    wake();
}

MessageOutboxRuntime::MessageOutboxRuntime(std::shared_ptr<DurableOutboxStore> store,
                                           OutboxPartition partition,
                                           std::shared_ptr<MessageOutboxTransport> transport,
                                           std::shared_ptr<OutboxTransportRouter> router,
                                           std::function<void()> sessionFailure, QString leaseOwner,
                                           QObject *parent)
    : MessageOutboxRuntime(std::move(store), std::move(partition), std::move(transport),
                           std::move(router), std::move(sessionFailure), std::move(leaseOwner),
                           Options{}, parent) {
}

MessageOutboxRuntime::~MessageOutboxRuntime() {
    disconnect(m_relay);
    disconnect(m_consumption);
    disconnect(m_transferRelay);
}

void MessageOutboxRuntime::relayTransfers(DurableAttachmentExecutor *executor) {
    if (!executor || m_disposed)
        return;
    // One executor is relayed at a time: a second call replaces the connection but keeps the
    // fractions already recorded.
    disconnect(m_transferRelay);
    m_transferRelay = connect(
        executor, &DurableAttachmentExecutor::transferProgress, this,
        [this](const QString &attachmentId, std::optional<double> fraction) {
            // The table changes before the signal goes out, so a listener calling transferOf from
            // inside sees the new state: 0.4 after 0.4, none after an empty fraction.
            if (fraction)
                m_transfers.insert(attachmentId, *fraction);
            else
                m_transfers.remove(attachmentId);
            Q_EMIT uploadProgress(attachmentId, fraction);
        },
        Qt::DirectConnection);
}

std::optional<double> MessageOutboxRuntime::transferOf(const QString &attachmentId) const {
    const auto it = m_transfers.constFind(attachmentId);
    return it == m_transfers.constEnd() ? std::nullopt : std::optional(*it);
}

QCoro::Task<DurableOutboxOperation>
MessageOutboxRuntime::enqueue(QString chatId, QString resourceId, Instant time,
                              MessageOutboxPayload payload, std::vector<QString> dependencies) {
    const QString text = payload.encode();
    const QString fingerprint = MessageOutboxPayload::fingerprintOf(text);
    // The local pointer keeps the store alive while the write is suspended, even if the runtime is
    // destroyed meanwhile.
    std::shared_ptr<DurableOutboxStore> store = m_store;
    QPointer<MessageOutboxRuntime> guard(this);
    QCoro::Task<DurableOutboxOperation> write =
        store->enqueue(m_partition, OutboxKind::message, resourceId, text, fingerprint, chatId,
                       std::move(dependencies), time);
    // A failed write throws here, outside the try block, so it reaches the caller unpublished.
    // enqueue itself starts no drain: the operation waits for a running one or the next wake.
    DurableOutboxOperation operation = co_await std::move(write);
    if (!guard)
        co_return operation;
    // The operation is stored: the send stands whatever the publish does.
    try {
        QCoro::Task<void> published = publish();
        co_await std::move(published);
    } catch (...) {
        qCWarning(lcRuntime).noquote()
            << "publish after enqueue failed:" << describeFailure(std::current_exception());
    }
    co_return operation;
}

void MessageOutboxRuntime::wake() {
    if (m_draining || m_disposed)
        return;
    // Set before the drain starts, because its code may run at once up to the first suspension and
    // reach a listener that calls wake. That nested call then returns above.
    m_draining = true;
    ++m_drainsStarted;
    m_drain = SharedResult<void>::start(drain());
}

void MessageOutboxRuntime::sessionRenewed() {
    m_scheduler->resumeAfterSessionRenewal();
    wake();
}

void MessageOutboxRuntime::enableAttachmentConsumption(MarkConsumed markConsumed) {
    if (m_consumesAttachments || m_disposed || !markConsumed)
        return;
    // The callback is stored before the connection exists, since consume reads it when a commit
    // arrives. A null callback returns above without using up the one effective call.
    m_consumesAttachments = true;
    m_markConsumed = std::move(markConsumed);
    m_consumption = connect(
        m_transport.get(), &MessageOutboxTransport::commits, this,
        [this](const MessageOutboxCommit &commit) {
            fireAndForget(consume(commit.operationId), QStringLiteral("[outbox] consume"));
        },
        Qt::DirectConnection);
}

QCoro::Task<void> MessageOutboxRuntime::consume(QString operationId) {
    // Failures are swallowed: the upload then stays ready.
    try {
        // Copied before the first suspension; nothing after it touches a member, so no guard is
        // needed if the runtime goes away.
        std::shared_ptr<DurableOutboxStore> store = m_store;
        const OutboxPartition partition = m_partition;
        const MarkConsumed markConsumed = m_markConsumed;
        QCoro::Task<std::vector<QString>> read = store->dependencies(partition, operationId);
        const std::vector<QString> dependencies = co_await std::move(read);
        if (dependencies.empty())
            co_return;
        // Just the first dependency the store returns is marked; the others are left as they are.
        QCoro::Task<void> mark = markConsumed(dependencies.front());
        co_await std::move(mark);
    } catch (...) {
        recordCaughtFailure(QStringLiteral("outbox.consume_failed"), std::current_exception());
    }
}

QCoro::Task<std::vector<DurableOutboxOperation>>
MessageOutboxRuntime::pendingForChat(QString chatId) {
    std::shared_ptr<DurableOutboxStore> store = m_store;
    const OutboxPartition partition = m_partition;
    QCoro::Task<std::vector<DurableOutboxOperation>> read =
        store->unfinishedMessagesOf(partition, std::move(chatId));
    std::vector<DurableOutboxOperation> operations = co_await std::move(read);
    // An upload that was cancelled or failed is no longer unfinished, yet its
    // message still shows (as failed): each is read by its link.
    std::vector<QString> uploads;
    for (const DurableOutboxOperation &operation : operations) {
        try {
            if (MessageOutboxPayload::decode(operation.payload,
                                             operation.legacyIdentity.has_value())
                    .command() != MessageOutboxCommand::attachment)
                continue;
        } catch (const FormatException &) {
            // An unreadable payload adds no uploads, but its operation stays in the result.
            continue;
        }
        QCoro::Task<std::vector<QString>> links =
            store->dependencies(partition, operation.operationId);
        std::vector<QString> linked = co_await std::move(links);
        for (QString &id : linked) {
            // Keeps each id once, in order of first sight: links [a, b] and [b, c] give a, b, c,
            // so a shared upload is not appended twice.
            if (std::find(uploads.begin(), uploads.end(), id) == uploads.end())
                uploads.push_back(std::move(id));
        }
    }
    for (const QString &id : uploads) {
        QCoro::Task<std::optional<DurableOutboxOperation>> get = store->get(partition, id);
        std::optional<DurableOutboxOperation> upload = co_await std::move(get);
        if (upload && upload->kind == OutboxKind::attachment)
            operations.push_back(std::move(*upload));
    }
    co_return operations;
}

QCoro::Task<void> MessageOutboxRuntime::publish() {
    if (m_changesClosed)
        co_return;
    std::shared_ptr<DurableOutboxStore> store = m_store;
    QPointer<MessageOutboxRuntime> guard(this);
    QCoro::Task<std::vector<DurableOutboxOperation>> read = store->listUnfinished(m_partition);
    const std::vector<DurableOutboxOperation> operations = co_await std::move(read);
    // Checked again because dispose may have closed the stream, or the runtime may be gone, since
    // the read began.
    if (!guard || guard->m_changesClosed)
        co_return;
    Q_EMIT guard->changes(operations);
}

// Repeats passes until a round starts nothing. If tick returns 2 and then 0, it waits for idle,
// publishes and, as work was done, goes round again; a further 0 brings one more publish and the
// end. worked covers the current round, anyWork the whole drain.
QCoro::Task<void> MessageOutboxRuntime::drain() {
    QPointer<MessageOutboxRuntime> guard(this);
    OutboxScheduler *scheduler = m_scheduler;
    bool worked = false;
    bool anyWork = false;
    try {
        for (;;) {
            QCoro::Task<int> pass = scheduler->tick();
            const int started = co_await std::move(pass);
            if (!guard)
                co_return;
            if (started > 0) {
                worked = true;
                anyWork = true;
                // Gives the event loop a turn between passes, so a long run does not block the
                // thread.
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (!guard)
                    co_return;
                continue;
            }
            // Waiting before the publish lets the list show how the started work ended.
            QCoro::Task<void> idle = scheduler->waitForIdle();
            co_await std::move(idle);
            if (!guard)
                co_return;
            QCoro::Task<void> published = publish();
            co_await std::move(published);
            if (!guard)
                co_return;
            // A finished send makes the next one of its chat due: go on while
            // passes start work instead of leaving it to the next tick.
            if (!worked || guard->m_disposed)
                break;
            worked = false;
        }
        if (guard->pruneDue(anyWork)) {
            QCoro::Task<void> pruning = prune();
            co_await std::move(pruning);
            if (!guard)
                co_return;
        }
    } catch (...) {
        qCWarning(lcRuntime).noquote()
            << "outbox drain failed:" << describeFailure(std::current_exception());
    }
    // Reached after a logged failure too; with m_draining left set, every later wake would return
    // at once.
    if (guard)
        guard->m_draining = false;
}

// The first drain and one after a full batch get yes even when idle. Otherwise, with the default
// minute, a drain that worked gets no 40 s after the last prune and yes at 60 s; an idle one gets
// no.
bool MessageOutboxRuntime::pruneDue(bool drainWorked) const {
    if (m_disposed)
        return false;
    if (!m_lastPrune || m_prunedFull)
        return true;
    return drainWorked && m_options.scheduler.clock() - *m_lastPrune >= m_options.pruneInterval;
}

QCoro::Task<void> MessageOutboxRuntime::prune() {
    std::shared_ptr<DurableOutboxStore> store = m_store;
    QPointer<MessageOutboxRuntime> guard(this);
    const Instant before = m_options.scheduler.clock() - m_options.pruneAge;
    const int batch = m_options.pruneBatch;
    // Set before the store is asked, so a prune that throws still starts a new interval.
    m_lastPrune = m_options.scheduler.clock();
    QCoro::Task<int> removal = store->pruneFinished(m_partition, before, batch);
    const int removed = co_await std::move(removal);
    // A full batch suggests more is left: with a batch of 200, removing 200 makes the next drain
    // prune again, while 137 returns to the interval.
    if (guard)
        guard->m_prunedFull = removed >= batch;
}

QCoro::Task<void> MessageOutboxRuntime::dispose() {
    if (m_disposed)
        co_return;
    // Set before the waits, so later wakes start nothing and the running drain ends after its
    // current round. A second call returns at once, without waiting for the first.
    m_disposed = true;
    QPointer<MessageOutboxRuntime> guard(this);
    m_timer.stop();
    m_scheduler->stop();
    if (m_drain.isValid() && !m_drain.isFinished()) {
        // A copy is awaited, so the result does not depend on the member if the runtime is
        // destroyed meanwhile.
        const SharedResult<void> drain = m_drain;
        co_await drain;
        if (!guard)
            co_return;
    }
    // Covers scheduler work that no drain is waiting for, such as after a drain that failed.
    QCoro::Task<void> idle = m_scheduler->waitForIdle();
    co_await std::move(idle);
    if (!guard)
        co_return;
    // Cut only after the work has ended, so commits of sends in flight are still relayed and their
    // uploads consumed. The transport is closed last, when these connections are gone.
    disconnect(m_consumption);
    m_changesClosed = true;
    disconnect(m_relay);
    disconnect(m_transferRelay);
    m_transfers.clear();
    m_transport->close();
}

} // namespace velmorix
