// Sync recovery of the gazebo store: triggers, the catch-up shared within a
// generation, the page loop with whole-page validation, reset and reload with
// rollback, bounded retries and the recovery telemetry.
#include "gazebo_store.h"

#include "core/bounded_wait.h"
#include "core/checked_number.h"
#include "core/net/paging_walk.h"
#include "core/net/transport.h"
#include "features/gazebos/data/gazebo_event_fields.h"
#include "features/gazebos/data/gazebos_api.h"
#include "features/realtime/realtime_connection.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

using gazeboevents::typeName;

namespace {

QString safeRecoveryCode(const QString &code) {
    static const QStringList kept{u"invalid_cursor"_s, u"repeated_reset_required"_s,
                                  u"invalid_session"_s, u"rate_limited"_s,
                                  u"gazebos_unavailable"_s};
    return kept.contains(code) ? code : u"other"_s;
}

} // namespace

void GazeboStore::onRealtimeStatus() {
    if (m_disposed || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    const bool becameReady = ready && !m_realtimeReady;
    m_realtimeReady = ready;
    if (!becameReady)
        return;
    sendSummarySignal({}, {}, true);
    setRecoveryState(GazeboRecoveryState::degraded);
    requestRecovery(u"realtime ready"_s);
}

void GazeboStore::handleLifecycle(AppLifecycleState state) {
    if (m_disposed || state != AppLifecycleState::resumed)
        return;
    sendSummarySignal({}, {}, true);
    requestRecovery(u"app foregrounded"_s);
}

void GazeboStore::sessionRenewed() {
    requestRecovery(u"session renewed"_s);
}

void GazeboStore::requestRecovery(const QString &reason) {
    if (m_disposed || !token())
        return;
    if (m_catchUpInFlight && m_catchUpGeneration == m_fence.current()) {
        cancelRetry();
        m_retryAttempts = 0;
        m_pendingWakeup = true;
        return;
    }
    report(u"Gazebo recovery requested: "_s + reason);
    cancelRetry();
    m_retryAttempts = 0;
    fireAndForget(startRecoveryCycle(m_fence.current()), u"[gazebos] recovery"_s);
}

QCoro::Task<void> GazeboStore::startRecoveryCycle(std::uint64_t generation) {
    if (!isCurrent(generation))
        co_return;
    m_error.reset();
    m_resetCount = 0;
    QPointer<GazeboStore> self(this);
    std::exception_ptr failure;
    try {
        if (m_intake.overflowPending() && m_hasLoaded)
            co_await resetAndReload(generation, true, m_intake.overflowVersion());
        else if (m_hasLoaded)
            co_await catchUp(m_cursor, generation);
        else
            co_await load();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosSessionInvalidException &) {
        if (m_revalidate)
            m_revalidate();
        sessionInvalid(generation, u"sync"_s);
    } catch (...) {
        recoveryFailed(failure, generation, u"sync"_s);
    }
}

QCoro::Task<void> GazeboStore::catchUp(std::optional<QString> cursor, std::uint64_t generation) {
    if (m_catchUpInFlight && m_catchUpGeneration == generation) {
        const SharedResult<void> running = *m_catchUpInFlight;
        co_await running;
        co_return;
    }
    m_intake.beginPresenceRecovery();
    setRecoveryState(GazeboRecoveryState::syncing);
    const SharedResult<void> flight =
        SharedResult<void>::start(runCatchUp(std::move(cursor), generation));
    if (!flight.isFinished()) {
        m_catchUpInFlight = flight;
        m_catchUpGeneration = generation;
    }
    co_await flight;
}

QCoro::Task<void> GazeboStore::runCatchUp(std::optional<QString> cursor, std::uint64_t generation) {
    QPointer<GazeboStore> self(this);
    std::exception_ptr failure;
    try {
        co_await recover(std::move(cursor), generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (m_catchUpGeneration == generation) {
            m_catchUpInFlight.reset();
            m_catchUpGeneration.reset();
        }
        if (m_pendingWakeup && isCurrent(generation)) {
            m_pendingWakeup = false;
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (isCurrent(generation))
                        requestRecovery(u"pending wakeup"_s);
                },
                Qt::QueuedConnection);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> GazeboStore::recover(std::optional<QString> cursor, std::uint64_t generation,
                                       bool handlingBufferOverflow,
                                       std::optional<std::int64_t> overflowVersion) {
    const auto bearer = token();
    if (!bearer || !isCurrent(generation))
        co_return;
    beginRecoveryTelemetry(generation);
    if (!m_recoveryStartedAt)
        m_recoveryStartedAt = m_env.clock();
    ++m_recoveryAttempts;
    report(u"event=recovery outcome=attempt attempt="_s + QString::number(m_recoveryAttempts));
    QPointer<GazeboStore> self(this);
    std::exception_ptr failure;
    try {
        std::exception_ptr presenceFailure;
        bool snapshotTaken = false;
        try {
            const GazeboPresenceSnapshot snapshot = co_await m_api->presence(*bearer);
            snapshotTaken = true;
            if (self && isCurrent(generation))
                m_activity.replaceSnapshot(snapshot.gazebos, snapshot.revision);
        } catch (const GazebosSessionInvalidException &) {
            presenceFailure = std::current_exception();
        } catch (...) {
            if (self)
                report(u"event=presence_snapshot outcome=failed type="_s +
                       typeName(std::current_exception()));
        }
        if (!self)
            co_return;
        if (isCurrent(generation)) {
            m_intake.endPresenceRecovery();
        } else if (snapshotTaken) {
            co_return;
        }
        if (presenceFailure)
            std::rethrow_exception(presenceFailure);

        std::optional<QString> pageCursor = std::move(cursor);
        // A feed that keeps saying there is more, at a cursor it already gave
        // or with nothing in its pages, fails this recovery; the next one
        // comes after the usual back-off.
        PagingWalk walk;
        walk.restart(pageCursor);
        bool more = true;
        while (more) {
            if (m_disposed)
                co_return;
            if (const std::chrono::milliseconds wait = walk.delayBeforeNext(); wait.count() > 0) {
                co_await delayFor(wait);
                if (!self || !isCurrent(generation))
                    co_return;
            }
            const GazeboSyncPage page = co_await m_api->sync(pageCursor, *bearer);
            if (!self || !isCurrent(generation))
                co_return;
            if (page.resetRequired) {
                report(u"event=recovery_reset outcome=required reason="_s +
                       page.resetReason.value_or(u"unknown"_s));
                if (++m_resetCount > maxResets)
                    throw GazebosApiException(u"Не удалось восстановить список звонков"_s,
                                              u"repeated_reset_required"_s);
                co_await resetAndReload(generation, handlingBufferOverflow, overflowVersion, page);
                co_return;
            }
            SavedState rollback = save();
            const std::int64_t start = pageCursor ? m_cursorSequence.value_or(0) : 0;
            auto [change, sequence] = reduceRecoveryPage(page, start);
            pageCursor = page.nextCursor;
            CacheWrite write;
            write.change = std::move(change);
            write.cursor = page.nextCursor;
            write.sequence = page.sequence;
            write.save = true;
            write.cache = m_cache;
            try {
                co_await enqueueWrite(std::move(write), generation, true);
            } catch (...) {
                if (self && isCurrent(generation))
                    restore(std::move(rollback), false);
                throw;
            }
            if (!self || !isCurrent(generation))
                co_return;
            m_cursor = page.nextCursor;
            m_lastSequence = sequence;
            m_cursorSequence = sequence;
            notify();
            more = page.hasMore;
            if (more && !walk.take(page.nextCursor, !page.events.empty()))
                throw GazebosApiException(u"Не удалось восстановить список звонков"_s,
                                          u"paging_cut"_s);
        }
        m_retryAttempts = 0;
        m_resetCount = 0;
        if (m_intake.overflowPending() && !handlingBufferOverflow) {
            co_await resetAndReload(generation, true, m_intake.overflowVersion());
            co_return;
        }
        setRecoveryState(GazeboRecoveryState::live);
        m_intake.drain();
        if (handlingBufferOverflow && overflowVersion == m_intake.overflowVersion())
            m_intake.overflowRepaired();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    bool reset = false;
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosSessionInvalidException &) {
        if (m_revalidate)
            m_revalidate();
        sessionInvalid(generation, u"sync"_s);
    } catch (const GazebosApiException &e) {
        if (e.code() != u"invalid_cursor")
            recoveryFailed(failure, generation, u"sync"_s);
        else if (++m_resetCount > maxResets)
            recoveryFailed(failure, generation, u"invalid cursor reset"_s);
        else
            reset = true;
    } catch (...) {
        recoveryFailed(failure, generation, u"sync"_s);
    }
    // A failure of this reset leaves to the caller.
    if (reset)
        co_await resetAndReload(generation, handlingBufferOverflow, overflowVersion);
}

std::pair<GazeboStore::Change, std::int64_t>
GazeboStore::reduceRecoveryPage(const GazeboSyncPage &page, std::int64_t startSequence) {
    std::vector<SocketEvent> events;
    events.reserve(page.events.size());
    std::int64_t expected = startSequence;
    for (const Json &object : page.events) {
        auto event = SocketEvent::tryFrom(object);
        if (!event)
            throw GazebosApiException(u"Сервер нарушил порядок событий"_s);
        if (!m_intake.inScope(*event))
            throw GazebosApiException(u"Сервер нарушил область событий"_s);
        const auto sequence = event->sequence();
        const auto next = checkedAdd(expected, 1);
        if (!sequence || !next || *sequence != *next)
            throw GazebosApiException(u"Сервер нарушил порядок событий"_s);
        expected = *sequence;
        events.push_back(std::move(*event));
    }
    if (expected != page.sequence)
        throw GazebosApiException(u"Сервер нарушил границу восстановления"_s);
    Change merged;
    for (const SocketEvent &event : events) {
        auto change = reduce(event);
        if (!change)
            continue;
        if (event.type() == u"gazebo.list_item.removed")
            for (const QString &id : change->removed)
                emitForcedExit(id);
        merged.merge(std::move(*change));
    }
    return {std::move(merged), page.sequence};
}

QCoro::Task<void> GazeboStore::resetAndReload(std::uint64_t generation, bool handlingBufferOverflow,
                                              std::optional<std::int64_t> overflowVersion,
                                              std::optional<GazeboSyncPage> boundary) {
    const auto bearer = token();
    if (!isCurrent(generation) || !bearer)
        co_return;
    QPointer<GazeboStore> self(this);
    const std::vector<Gazebo> list = co_await m_api->list(*bearer);
    if (!self || !isCurrent(generation))
        co_return;
    const std::vector<Gazebo> snapshot = persistentSnapshot(list);
    QSet<QString> kept;
    for (const Gazebo &g : snapshot)
        kept.insert(g.id());
    std::vector<QString> removed;
    for (const QString &id : m_order)
        if (!kept.contains(id))
            removed.push_back(id);
    SavedState rollback = save();
    replaceGazebos(snapshot);
    m_seenEventIds.clear();
    m_cursor = boundary ? std::optional<QString>(boundary->nextCursor) : std::nullopt;
    m_lastSequence = boundary ? std::optional<std::int64_t>(boundary->sequence) : std::nullopt;
    m_cursorSequence = m_lastSequence;
    m_hasLoaded = true;
    CacheWrite write;
    write.snapshot = true;
    write.change.upserted = snapshot;
    write.cursor = m_cursor;
    write.sequence = m_cursorSequence;
    write.save = boundary.has_value();
    write.cache = m_cache;
    try {
        co_await enqueueWrite(std::move(write), generation, true);
    } catch (...) {
        if (self && isCurrent(generation))
            restore(std::move(rollback), true);
        throw;
    }
    if (!self)
        co_return;
    for (const QString &id : removed) {
        m_activity.removeGazebo(id);
        emitForcedExit(id);
    }
    if (!boundary) {
        co_await recover(std::nullopt, generation, handlingBufferOverflow, overflowVersion);
        if (!self)
            co_return;
    } else {
        m_retryAttempts = 0;
        m_resetCount = 0;
        m_intake.overflowRepaired();
        setRecoveryState(GazeboRecoveryState::live);
        m_intake.drain();
    }
    if (isCurrent(generation)) {
        if (handlingBufferOverflow && overflowVersion != m_intake.overflowVersion()) {
            setRecoveryState(GazeboRecoveryState::degraded);
            scheduleRetry(generation);
        }
        notify();
    }
}

void GazeboStore::scheduleRetry(std::uint64_t generation) {
    if (!isCurrent(generation) || m_cancelRetry)
        return;
    if (m_retryAttempts >= maxRetries) {
        setRecoveryState(GazeboRecoveryState::degraded);
        return;
    }
    const int n = m_retryAttempts;
    const std::int64_t cap =
        std::min<std::int64_t>(retryBase.count() << std::min(n, 20), retryCap.count());
    ++m_retryAttempts;
    const std::int64_t delay = std::clamp<std::int64_t>(m_env.uniform(cap), 0, cap);
    setRecoveryState(GazeboRecoveryState::waitingToRetry);
    QPointer<GazeboStore> self(this);
    m_cancelRetry = m_env.startTimer(std::chrono::milliseconds(delay), [self, generation] {
        if (!self)
            return;
        self->m_cancelRetry = nullptr;
        if (self->isCurrent(generation))
            fireAndForget(self->startRecoveryCycle(generation), u"[gazebos] retry"_s);
    });
}

void GazeboStore::cancelRetry() {
    if (const auto cancel = std::exchange(m_cancelRetry, nullptr))
        cancel();
}

void GazeboStore::recoveryFailed(const std::exception_ptr &failure, std::uint64_t generation,
                                 const QString &operation) {
    if (!isCurrent(generation))
        return;
    m_error = userError(failure);
    setRecoveryState(GazeboRecoveryState::degraded);
    QString kind = u"unexpected"_s;
    std::optional<QString> code;
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosApiException &e) {
        if (e.code())
            code = safeRecoveryCode(*e.code());
    } catch (const TransportException &e) {
        kind = failureKindName(e.kind());
    } catch (const HttpClientException &) {
        kind = u"network"_s;
    } catch (...) {
        // Any other failure is logged as "unexpected".
    }
    QString line = u"event=recovery outcome=failed operation="_s + operation + u" failure="_s +
                   kind + u" type="_s + typeName(failure);
    if (code)
        line += u" code="_s + *code;
    report(line);
    scheduleRetry(generation);
}

void GazeboStore::sessionInvalid(std::uint64_t generation, const QString &operation) {
    if (!isCurrent(generation))
        return;
    m_error = u"Сессия истекла"_s;
    setRecoveryState(GazeboRecoveryState::degraded);
    report(u"event=recovery outcome=stopped operation="_s + operation + u" code=invalid_session"_s);
}

void GazeboStore::setRecoveryState(GazeboRecoveryState state) {
    if (m_disposed || state == m_recoveryState)
        return;
    const GazeboRecoveryState previous = m_recoveryState;
    m_recoveryState = state;
    if (state == GazeboRecoveryState::degraded) {
        if (!m_recoveryStartedAt)
            m_recoveryStartedAt = m_env.clock();
        report(u"event=recovery state=degraded"_s);
    } else if (state == GazeboRecoveryState::live) {
        std::int64_t elapsed = 0;
        if (m_recoveryStartedAt)
            elapsed =
                std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              m_env.clock() - *m_recoveryStartedAt)
                                              .count());
        report(u"event=recovery outcome=live elapsedMs="_s + QString::number(elapsed) +
               u" attempts="_s + QString::number(m_recoveryAttempts) + u" from="_s +
               toText(previous));
        m_recoveryStartedAt.reset();
        m_recoveryAttempts = 0;
        m_telemetryGeneration.reset();
    }
    notify();
}

void GazeboStore::beginRecoveryTelemetry(std::uint64_t generation) {
    if (m_telemetryGeneration == generation)
        return;
    m_telemetryGeneration = generation;
    m_recoveryStartedAt = m_env.clock();
    m_recoveryAttempts = 0;
}

} // namespace velmorix
