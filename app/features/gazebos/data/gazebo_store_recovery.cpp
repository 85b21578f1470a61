/*
 * Brings a gazebo list that fell behind back to live. request() or a retry timer starts a cycle,
 * which loads or reloads the list, or reads presence and then the sync feed page by page, until
 * the host is set live or the failure is recorded and a retry armed. A run carries the generation
 * it began with, and results of an outdated generation are dropped. The coroutines can outlive
 * this object, so they test a QPointer after an await before touching members. These paths share
 * the retry count, the reset count and the single retry timer.
 */
#include "gazebo_store_recovery.h"

#include "core/bounded_wait.h"
#include "core/diagnostics/caught_failure.h"
#include "core/net/paging_walk.h"
#include "core/net/transport.h"
#include "features/gazebos/data/gazebo_event_fields.h"
#include "features/gazebos/data/gazebo_event_intake.h"
#include "features/gazebos/data/gazebos_api.h"
#include "features/gazebos/data/gazebos_api_exception.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Limits what reaches the log to these five codes. Any other, such as the "paging_cut" thrown in
// recover(), is logged as "other".
QString safeRecoveryCode(const QString &code) {
    static const QStringList kept{u"invalid_cursor"_s, u"repeated_reset_required"_s,
                                  u"invalid_session"_s, u"rate_limited"_s,
                                  u"gazebos_unavailable"_s};
    return kept.contains(code) ? code : u"other"_s;
}

} // namespace

// The enum value is the index, unchecked, so order and count must match GazeboRecoveryState: live
// has the value 3 and picks the fourth name.
QString toText(GazeboRecoveryState state) {
    static const std::array<QString, 7> names{u"idle"_s,    u"loadingSnapshot"_s, u"syncing"_s,
                                              u"live"_s,    u"waitingToRetry"_s,  u"degraded"_s,
                                              u"disposed"_s};
    return names[std::size_t(state)];
}

// Host and intake are kept by reference and must outlive this object. `uniform` gives a number
// from 0 to its argument, and `startTimer` returns the function that cancels the timer it armed.
GazeboStoreRecovery::GazeboStoreRecovery(
    Host &host, GazebosApi *api, GazeboEventIntake &intake, Clock clock,
    std::function<std::int64_t(std::int64_t maxInclusive)> uniform, StartTimer startTimer)
    : m_host(host)
    , m_api(api)
    , m_intake(intake)
    , m_clock(std::move(clock))
    , m_uniform(std::move(uniform))
    , m_startTimer(std::move(startTimer)) {
}

GazeboStoreRecovery::~GazeboStoreRecovery() {
    if (m_cancelRetry)
        m_cancelRetry();
}

void GazeboStoreRecovery::request(const QString &reason) {
    if (m_host.recoveryClosed() || !m_host.recoveryToken())
        return;
    // The running catch-up may already be past the news behind this trigger, so the request is
    // remembered and runCatchUp() issues it again at its end. Several triggers during one run
    // collapse into one.
    if (m_catchUpInFlight && m_catchUpGeneration == m_host.recoveryGeneration()) {
        cancelRetry();
        m_retryAttempts = 0;
        m_pendingWakeup = true;
        return;
    }
    m_host.report(u"Gazebo recovery requested: "_s + reason);
    cancelRetry();
    m_retryAttempts = 0;
    fireAndForget(startCycle(m_host.recoveryGeneration()), u"[gazebos] recovery"_s);
}

QCoro::Task<void> GazeboStoreRecovery::startCycle(std::uint64_t generation) {
    if (!isCurrent(generation))
        co_return;
    m_host.clearRecoveryError();
    // A cycle gets its own allowance of resets, retries included. m_retryAttempts is left alone,
    // so failures of successive retries add up towards maxRetries.
    m_resetCount = 0;
    QPointer<GazeboStoreRecovery> self(this);
    std::exception_ptr failure;
    try {
        // A pending overflow takes the full reload even when there is a saved cursor. Its version
        // is read now, so that an overflow arriving during the repair can be told from this one.
        if (m_intake.overflowPending() && m_host.listLoaded())
            co_await resetAndReload(generation, true, m_intake.overflowVersion());
        else if (m_host.listLoaded())
            co_await catchUp(m_host.syncCursor(), generation);
        else
            co_await m_host.loadList();
    } catch (...) {
        failure = std::current_exception();
    }
    // recover() settles the failures of its page loop itself; what arrives here comes from a
    // snapshot load or from a reload outside that loop.
    if (!self || !failure)
        co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosSessionInvalidException &) {
        m_host.revalidateSession();
        sessionInvalid(generation, u"sync"_s);
    } catch (...) {
        failed(failure, generation, u"sync"_s);
    }
}

QCoro::Task<void> GazeboStoreRecovery::catchUp(std::optional<QString> cursor,
                                               std::uint64_t generation) {
    if (m_catchUpInFlight && m_catchUpGeneration == generation) {
        // Copied before the await, because the member is reset when the run ends.
        const SharedResult<void> running = *m_catchUpInFlight;
        co_await running;
        co_return;
    }
    m_intake.beginPresenceRecovery();
    m_host.setRecoveryState(GazeboRecoveryState::syncing);
    const SharedResult<void> flight =
        SharedResult<void>::start(runCatchUp(std::move(cursor), generation));
    // A run that finished without suspending has already passed the place where runCatchUp()
    // clears these fields. Storing it now would leave a flight nobody clears, and request() would
    // keep waiting for its end.
    if (!flight.isFinished()) {
        m_catchUpInFlight = flight;
        m_catchUpGeneration = generation;
    }
    co_await flight;
}

QCoro::Task<void> GazeboStoreRecovery::runCatchUp(std::optional<QString> cursor,
                                                  std::uint64_t generation) {
    QPointer<GazeboStoreRecovery> self(this);
    std::exception_ptr failure;
    try {
        co_await recover(std::move(cursor), generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // After stop() or the start of a newer generation the fields no longer belong to this run,
        // which then leaves them alone.
        if (m_catchUpGeneration == generation) {
            m_catchUpInFlight.reset();
            m_catchUpGeneration.reset();
        }
        if (m_pendingWakeup && isCurrent(generation)) {
            m_pendingWakeup = false;
            // Queued, so the new cycle starts from the event loop and not inside the run that is
            // ending. With `this` as context the call is dropped if the object dies first, and the
            // generation is tested again because it can change in between.
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (isCurrent(generation))
                        request(u"pending wakeup"_s);
                },
                Qt::QueuedConnection);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> GazeboStoreRecovery::recover(std::optional<QString> cursor,
                                               std::uint64_t generation,
                                               bool handlingBufferOverflow,
                                               std::optional<std::int64_t> overflowVersion) {
    const auto bearer = m_host.recoveryToken();
    if (!bearer || !isCurrent(generation))
        co_return;
    beginTelemetry(generation);
    if (!m_recoveryStartedAt)
        m_recoveryStartedAt = m_clock();
    ++m_recoveryAttempts;
    m_host.report(u"event=recovery outcome=attempt attempt="_s +
                  QString::number(m_recoveryAttempts));
    QPointer<GazeboStoreRecovery> self(this);
    std::exception_ptr failure;
    try {
        // Presence does not decide the recovery: a failed snapshot is reported and paging goes on.
        // An invalid session is kept for later, since sync() uses the same token, and is rethrown
        // once the intake has left its presence phase.
        std::exception_ptr presenceFailure;
        bool snapshotTaken = false;
        try {
            const GazeboPresenceSnapshot snapshot = co_await m_api->presence(*bearer);
            snapshotTaken = true;
            if (self && isCurrent(generation))
                m_host.replacePresence(snapshot);
        } catch (const GazebosSessionInvalidException &) {
            presenceFailure = std::current_exception();
        } catch (...) {
            if (self)
                m_host.report(u"event=presence_snapshot outcome=failed type="_s +
                              failureTypeName(std::current_exception()));
        }
        if (!self)
            co_return;
        if (isCurrent(generation))
            m_intake.endPresenceRecovery();
        else if (snapshotTaken)
            co_return;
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
            if (m_host.recoveryClosed())
                co_return;
            if (const std::chrono::milliseconds wait = walk.delayBeforeNext(); wait.count() > 0) {
                co_await delayFor(wait);
                if (!self || !isCurrent(generation))
                    co_return;
            }
            const GazeboSyncPage page = co_await m_api->sync(pageCursor, *bearer);
            if (!self || !isCurrent(generation))
                co_return;
            // With maxResets at 2, the third reset in a row throws instead of reloading, and the
            // handler below records it and arms a retry. The page is handed on as the boundary, so
            // the reloaded list needs no paging afterwards.
            if (page.resetRequired) {
                m_host.report(u"event=recovery_reset outcome=required reason="_s +
                              page.resetReason.value_or(u"unknown"_s));
                if (++m_resetCount > maxResets)
                    throw GazebosApiException(u"Не удалось восстановить список звонков"_s,
                                              u"repeated_reset_required"_s);
                co_await resetAndReload(generation, handlingBufferOverflow, overflowVersion, page);
                co_return;
            }
            auto applying = m_host.applySyncPage(page, pageCursor.has_value(), generation);
            const bool applied = co_await std::move(applying);
            if (!self || !applied)
                co_return;
            // The cursor moves only after the page was applied, so a failed page is not skipped.
            // The walk is asked only when more is due, which lets the last page be empty.
            pageCursor = page.nextCursor;
            more = page.hasMore;
            if (more && !walk.take(page.nextCursor, !page.events.empty()))
                throw GazebosApiException(u"Не удалось восстановить список звонков"_s,
                                          u"paging_cut"_s);
        }
        m_retryAttempts = 0;
        m_resetCount = 0;
        // An overflow still pending after ordinary paging leads to one reload. The run that
        // follows has handlingBufferOverflow set and goes on to live instead of reloading again.
        if (m_intake.overflowPending() && !handlingBufferOverflow) {
            co_await resetAndReload(generation, true, m_intake.overflowVersion());
            co_return;
        }
        m_host.setRecoveryState(GazeboRecoveryState::live);
        m_intake.drain();
        // Only the overflow this run set out to repair is marked as repaired. If the version went
        // from 4 to 5 meanwhile, it stays pending and resetAndReload() arranges a retry.
        if (handlingBufferOverflow && overflowVersion == m_intake.overflowVersion())
            m_intake.overflowRepaired();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A catch block cannot contain co_await, so the handlers only decide and the reset runs after
    // them. An invalid cursor is reloaded at once the first two times and then treated as an
    // ordinary failure. An exception without a code compares unequal and goes to failed().
    bool reset = false;
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosSessionInvalidException &) {
        m_host.revalidateSession();
        sessionInvalid(generation, u"sync"_s);
    } catch (const GazebosApiException &e) {
        if (e.code() != u"invalid_cursor")
            failed(failure, generation, u"sync"_s);
        else if (++m_resetCount > maxResets)
            failed(failure, generation, u"invalid cursor reset"_s);
        else
            reset = true;
    } catch (...) {
        failed(failure, generation, u"sync"_s);
    }
    // A failure of this reset leaves to the caller.
    if (reset)
        co_await resetAndReload(generation, handlingBufferOverflow, overflowVersion);
}

QCoro::Task<void> GazeboStoreRecovery::resetAndReload(std::uint64_t generation,
                                                      bool handlingBufferOverflow,
                                                      std::optional<std::int64_t> overflowVersion,
                                                      std::optional<GazeboSyncPage> boundary) {
    QPointer<GazeboStoreRecovery> self(this);
    const bool bounded = boundary.has_value();
    auto reloading = m_host.reloadList(std::move(boundary), generation);
    const bool reloaded = co_await std::move(reloading);
    if (!self || !reloaded)
        co_return;
    // Without a boundary the new list has no place in the feed, so recover() pages without a
    // cursor and may come back here on an invalid one; m_resetCount ends that recursion. With a
    // boundary the list can go live directly.
    if (!bounded) {
        co_await recover(std::nullopt, generation, handlingBufferOverflow, overflowVersion);
        if (!self)
            co_return;
    } else {
        m_retryAttempts = 0;
        m_resetCount = 0;
        m_intake.overflowRepaired();
        m_host.setRecoveryState(GazeboRecoveryState::live);
        m_intake.drain();
    }
    if (isCurrent(generation)) {
        // Another overflow came during the repair, so the list does not stay live.
        if (handlingBufferOverflow && overflowVersion != m_intake.overflowVersion()) {
            m_host.setRecoveryState(GazeboRecoveryState::degraded);
            scheduleRetry(generation);
        }
        m_host.listChanged();
    }
}

// A set m_cancelRetry means a timer is armed, and a second one is not added. Once five retries are
// used up the state stays degraded until a new trigger, such as request(), sets the count back.
void GazeboStoreRecovery::scheduleRetry(std::uint64_t generation) {
    if (!isCurrent(generation) || m_cancelRetry)
        return;
    if (m_retryAttempts >= maxRetries) {
        m_host.setRecoveryState(GazeboRecoveryState::degraded);
        return;
    }
    // The cap doubles from retryBase: 500, 1000, 2000, 4000 and 8000 ms for the five retries.
    // Limiting the shift to 20 keeps it from overflowing if maxRetries grows. The wait is drawn
    // between 0 and the cap, so clients that failed together do not return together.
    const int n = m_retryAttempts;
    const std::int64_t cap =
        std::min<std::int64_t>(retryBase.count() << std::min(n, 20), retryCap.count());
    ++m_retryAttempts;
    const std::int64_t delay = std::clamp<std::int64_t>(m_uniform(cap), 0, cap);
    m_host.setRecoveryState(GazeboRecoveryState::waitingToRetry);
    QPointer<GazeboStoreRecovery> self(this);
    m_cancelRetry = m_startTimer(std::chrono::milliseconds(delay), [self, generation] {
        if (!self)
            return;
        // Cleared before the cycle starts; otherwise scheduleRetry() would take it for an armed
        // timer and the next failure would get no retry.
        self->m_cancelRetry = nullptr;
        if (self->isCurrent(generation))
            fireAndForget(self->startCycle(generation), u"[gazebos] retry"_s);
    });
}

void GazeboStoreRecovery::cancelRetry() {
    if (const auto cancel = std::exchange(m_cancelRetry, nullptr))
        cancel();
}

void GazeboStoreRecovery::failed(const std::exception_ptr &failure, std::uint64_t generation,
                                 const QString &operation) {
    if (!isCurrent(generation))
        return;
    m_host.recoveryFailedWith(failure);
    m_host.setRecoveryState(GazeboRecoveryState::degraded);
    // An API failure keeps this kind and is told apart by its code.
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
                   kind + u" type="_s + failureTypeName(failure);
    if (code)
        line += u" code="_s + *code;
    m_host.report(line);
    // Comes last because it replaces degraded by waitingToRetry, unless the retries are used up.
    scheduleRetry(generation);
}

// Unlike failed(), this arms no retry.
void GazeboStoreRecovery::sessionInvalid(std::uint64_t generation, const QString &operation) {
    if (!isCurrent(generation))
        return;
    m_host.recoverySessionExpired();
    m_host.setRecoveryState(GazeboRecoveryState::degraded);
    m_host.report(u"event=recovery outcome=stopped operation="_s + operation +
                  u" code=invalid_session"_s);
}

// Only live closes a measurement. Start time and count survive the retries of a generation, so two
// failed attempts and a successful one give attempts=3 and the time of the whole outage. A clock
// that was set back yields 0.
void GazeboStoreRecovery::stateEntered(GazeboRecoveryState state, GazeboRecoveryState previous) {
    if (state == GazeboRecoveryState::degraded) {
        if (!m_recoveryStartedAt)
            m_recoveryStartedAt = m_clock();
        m_host.report(u"event=recovery state=degraded"_s);
    } else if (state == GazeboRecoveryState::live) {
        std::int64_t elapsed = 0;
        if (m_recoveryStartedAt)
            elapsed =
                std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              m_clock() - *m_recoveryStartedAt)
                                              .count());
        m_host.report(u"event=recovery outcome=live elapsedMs="_s + QString::number(elapsed) +
                      u" attempts="_s + QString::number(m_recoveryAttempts) + u" from="_s +
                      toText(previous));
        m_recoveryStartedAt.reset();
        m_recoveryAttempts = 0;
        m_telemetryGeneration.reset();
    }
}

// Later attempts of a generation keep the first start time. stateEntered() forgets the generation
// at live, so its next recovery is measured anew.
void GazeboStoreRecovery::beginTelemetry(std::uint64_t generation) {
    if (m_telemetryGeneration == generation)
        return;
    m_telemetryGeneration = generation;
    m_recoveryStartedAt = m_clock();
    m_recoveryAttempts = 0;
}

// A coroutine already running is not interrupted; it ends when it finds its generation outdated or
// the host closed.
void GazeboStoreRecovery::stop() {
    cancelRetry();
    m_catchUpInFlight.reset();
    m_catchUpGeneration.reset();
    m_pendingWakeup = false;
}

void GazeboStoreRecovery::reset() {
    stop();
    m_retryAttempts = 0;
    m_resetCount = 0;
    m_recoveryAttempts = 0;
    m_recoveryStartedAt.reset();
    m_telemetryGeneration.reset();
}

} // namespace velmorix
