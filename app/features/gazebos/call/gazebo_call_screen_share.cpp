/*
 * Turns the local screen share on and off in the current room and keeps the shared call state in
 * step with what the room reports. A request enters through setEnabled, which joins repeated
 * enables, and goes on to run, which asks for admission, prepares the capture service, publishes
 * and settles the state. screenShareRequested is the wish, screenShareConfirmed records that the
 * room was seen sharing, and screenSharePending marks an attempt still under way. A run that
 * passes its first checks takes a new attempt number; once the number or the room has changed, the
 * older run leaves the outcome to its successor.
 */
#include "features/gazebos/call/gazebo_call_screen_share.h"

#include "core/bounded_wait.h"
#include "features/gazebos/call/gazebo_call_tasks.h"

#include <QPointer>

#include <stdexcept>

namespace velmorix {

using gazebo_call::answer;
using gazebo_call::awaitShared;
using gazebo_call::swallowed;

namespace {
// Wraps the shared publication in a plain task for boundedWait, leaving the shared result itself
// available to the late watcher.
QCoro::Task<void> awaitPublication(SharedResult<void> result) {
    co_await result;
}
} // namespace

GazeboCallScreenShare::GazeboCallScreenShare(GazeboCallCore &core)
    : m_core(core) {
    m_pendingTimer.setSingleShot(true);
}

// Null both when there is no room and when the room has no screen sharing; callers treat the two
// alike.
GazeboScreenShareMediaRoom *GazeboCallScreenShare::room() const {
    return dynamic_cast<GazeboScreenShareMediaRoom *>(m_core.room.get());
}

bool GazeboCallScreenShare::sharing() const {
    const auto *shareRoom = room();
    return shareRoom && shareRoom->localScreenSharing();
}

std::optional<GazeboScreenShare> GazeboCallScreenShare::share() const {
    const auto *shareRoom = room();
    return shareRoom ? shareRoom->screenShare() : std::nullopt;
}

// Still true after pending has ended if the wish and the room differ: requested but not yet
// sharing counts as busy.
bool GazeboCallScreenShare::busy() const {
    return m_core.state.screenSharePending || m_core.state.screenShareRequested != sharing();
}

void GazeboCallScreenShare::cancelPendingTimer() {
    m_pendingTimer.stop();
}

// Raising the number makes runs in flight stale at their next check; the state flags are left as
// they are.
void GazeboCallScreenShare::endAttempts() {
    ++m_attempt;
    cancelPendingTimer();
}

bool GazeboCallScreenShare::isCurrent(const std::shared_ptr<GazeboMediaRoom> &shareRoom,
                                      int attempt) const {
    return !m_core.disposed && shareRoom == m_core.room && attempt == m_attempt;
}

QCoro::Task<bool> GazeboCallScreenShare::setEnabled(bool enabled, std::optional<QString> sourceId) {
    const GazeboCallState &state = m_core.state;
    // A repeated enable shares the outcome of the first, and its sourceId is not used. A disable
    // is not joined: it starts its own run, whose new number makes the pending enable stale.
    if (enabled && state.screenShareRequested && state.screenSharePending) {
        if (m_enableInFlight)
            return awaitShared(*m_enableInFlight);
        // Pending with no stored flight can occur when a listener calls back from within run's
        // first notification, before the flight is stored below.
        return answer(false);
    }
    auto flight = SharedResult<bool>::start(run(enabled, std::move(sourceId)));
    if (enabled && !flight.isFinished()) {
        m_enableInFlight = flight;
        // Cleared when it ends, if it is still the one in flight.
        fireAndForget(
            [](QPointer<QObject> alive, GazeboCallScreenShare *self,
               SharedResult<bool> done) -> QCoro::Task<void> {
                // The coroutine gets its values as parameters, which its frame keeps; captures
                // would die with the temporary lambda.
                try {
                    co_await done;
                } catch (...) {
                    // Its outcome is the attempt's own; here it only ends.
                }
                // The owner is tested before self is touched. If a newer enable has replaced the
                // flight, that one is unfinished and stays.
                if (alive && self->m_enableInFlight && self->m_enableInFlight->isFinished())
                    self->m_enableInFlight.reset();
            }(QPointer<QObject>(&m_core.owner), this, flight),
            QStringLiteral("screen share flight"));
    }
    return awaitShared(std::move(flight));
}

// Brings the flags in line with the room and leaves notifying to the caller. Requested but neither
// sharing nor confirmed means still starting, so nothing changes then.
void GazeboCallScreenShare::reconcile() {
    const auto *shareRoom = room();
    if (!shareRoom)
        return;
    GazeboCallState &state = m_core.state;
    const bool localSharing = shareRoom->localScreenSharing();
    if (localSharing && state.screenShareRequested) {
        state.screenShareConfirmed = true;
        cancelPendingTimer();
    } else if (!localSharing && state.screenShareRequested && state.screenShareConfirmed) {
        // The share ended outside the controller, e.g. from the system's capture controls.
        state.screenShareRequested = false;
        state.screenShareConfirmed = false;
        cancelPendingTimer();
    }
}

// Ends an attempt by taking the room's answer as the wish: a refused change of source while
// sharing leaves the share requested and confirmed. Without an error, the previous one stays.
void GazeboCallScreenShare::finishAttempt(std::optional<QString> error) {
    GazeboCallState &state = m_core.state;
    state.screenShareRequested = sharing();
    state.screenShareConfirmed = state.screenShareRequested;
    state.screenSharePending = false;
    cancelPendingTimer();
    if (error)
        state.error = std::move(error);
    m_core.notify();
}

void GazeboCallScreenShare::armPendingTimeout() {
    cancelPendingTimer();
    // Without this, each arming would add another handler and one time-out would run them all.
    QObject::disconnect(&m_pendingTimer, nullptr, &m_core.owner, nullptr);
    QObject::connect(&m_pendingTimer, &QTimer::timeout, &m_core.owner,
                     [this, attempt = m_attempt, raw = m_core.room.get()] {
                         // The raw pointer is only compared. A time-out from an older attempt or
                         // room does nothing, nor does one that finds the share running.
                         if (m_core.disposed || raw != m_core.room.get() || attempt != m_attempt ||
                             sharing())
                             return;
                         m_core.state.screenShareRequested = false;
                         fireAndForget(swallowed(m_core.room->setScreenShareEnabled(false)),
                                       QStringLiteral("screen share stop"));
                         m_core.notify();
                     });
    m_pendingTimer.start(m_core.deps.timings.screenSharePendingTimeout);
}

QCoro::Task<bool> GazeboCallScreenShare::run(bool enabled, std::optional<QString> sourceId) {
    QPointer<QObject> alive(&m_core.owner);
    GazeboCallState &state = m_core.state;
    // This copy keeps the room alive through the waits, even if the core moves on to another.
    const auto shareRoom = m_core.room;
    auto *screenRoom = room();
    // A share can be stopped while reconnecting, but started only when connected.
    const bool phaseAllows = state.phase == GazeboCallPhase::connected ||
                             (!enabled && state.phase == GazeboCallPhase::reconnecting);
    if (!shareRoom || !phaseAllows || !state.joinedGazebo ||
        !state.joinedGazebo->screenSharingEnabled())
        co_return false;
    const bool localSharing = screenRoom && screenRoom->localScreenSharing();
    // Nothing to do if wish and room already agree, except for an enable that names a source: that
    // goes on, so a running share can change its source.
    if (enabled == state.screenShareRequested && enabled == localSharing && !(enabled && sourceId))
        co_return false;

    const int attempt = ++m_attempt;
    state.screenShareRequested = enabled;
    state.screenShareConfirmed = enabled ? localSharing : false;
    cancelPendingTimer();
    state.screenSharePending = true;
    m_core.notify();
    const auto current = [alive, this, shareRoom, attempt] {
        return alive && isCurrent(shareRoom, attempt);
    };
    const auto capture = std::dynamic_pointer_cast<GazeboScreenCaptureForegroundService>(
        m_core.deps.foregroundService);

    if (!enabled)
        fireAndForget(swallowed(shareRoom->setScreenShareEnabled(false)),
                      QStringLiteral("screen share stop"));
    if (enabled) {
        bool admitted = true;
        // A room without this interface has no question to ask, so admitted stays true.
        if (auto *admission =
                dynamic_cast<GazeboScreenShareAdmissionMediaRoom *>(shareRoom.get())) {
            try {
                admitted = co_await admission->requestScreenShareAdmission();
            } catch (...) {
                // A question that fails admits nothing.
                admitted = false;
            }
        }
        // A stale run returns without touching the state, which now belongs to a newer attempt or
        // another room.
        if (!current())
            co_return false;
        if (!admitted || !state.screenShareRequested || state.phase != GazeboCallPhase::connected) {
            finishAttempt(std::nullopt);
            co_return false;
        }
        bool prepared = true;
        if (capture) {
            try {
                prepared = co_await capture->prepareScreenCapture();
            } catch (...) {
                // Told below as a capture that could not be prepared.
                prepared = false;
            }
        }
        // Checked again because the wish, the phase or the room may have changed during
        // preparation. A prepared capture is stopped even for a stale run, and as that waits too,
        // current() is asked once more before settling.
        if (!current() || !state.screenShareRequested ||
            state.phase != GazeboCallPhase::connected) {
            if (prepared && capture)
                co_await swallowed(capture->stopScreenCapture());
            if (current())
                finishAttempt(std::nullopt);
            co_return false;
        }
        if (!prepared) {
            finishAttempt(QStringLiteral("Не удалось подготовить демонстрацию экрана"));
            co_return false;
        }
    }

    // Publication. Held in a shared result, so that a publication that ends
    // after the time-out can still be stopped.
    auto publication =
        SharedResult<void>::start(shareRoom->setScreenShareEnabled(enabled, sourceId));
    std::exception_ptr failure;
    try {
        auto published = awaitPublication(publication);
        co_await boundedWait(std::move(published), m_core.deps.timings.screenSharePendingTimeout);
    } catch (...) {
        // Kept for later because a catch block cannot contain co_await.
        failure = std::current_exception();
    }
    if (!alive)
        co_return false;
    if (!enabled && capture)
        co_await swallowed(capture->stopScreenCapture());
    if (!failure && current()) {
        reconcile();
        // A stop that returns while the room still shares counts as a failure and takes the error
        // path below.
        if (!enabled && sharing()) {
            failure = std::make_exception_ptr(
                std::logic_error("Screen-share publication did not reach target state"));
        } else {
            // Publishing may return before the room reports the share. The timer then allows one
            // more period: with a limit of 10 s, up to 10 s for publishing and 10 s for the share
            // to appear.
            if (enabled && !sharing())
                armPendingTimeout();
            state.error.reset();
            state.screenSharePending = false;
            m_core.notify();
            co_return true;
        }
    }
    if (!failure) {
        // Stale: an enable whose wish went off meanwhile is stopped again.
        if (enabled && alive && !state.screenShareRequested)
            co_await swallowed(shareRoom->setScreenShareEnabled(false));
        co_return false;
    }
    if (enabled && current()) {
        // The wish goes off before the stop is sent, so a publication that completes late is not
        // confirmed by reconcile.
        state.screenShareRequested = false;
        state.screenShareConfirmed = false;
        cancelPendingTimer();
        fireAndForget(swallowed(shareRoom->setScreenShareEnabled(false)),
                      QStringLiteral("screen share stop"));
    }
    if (enabled) {
        fireAndForget(
            [](QPointer<QObject> owner, GazeboCallScreenShare *self,
               std::shared_ptr<GazeboMediaRoom> sharedRoom, int number,
               SharedResult<void> late) -> QCoro::Task<void> {
                try {
                    co_await late;
                } catch (...) {
                    // A publication that failed late has nothing to stop.
                    co_return;
                }
                // If a newer attempt or another room has taken over, the late publication is left
                // to it.
                if (!owner || !self->isCurrent(sharedRoom, number))
                    co_return;
                if (!self->m_core.state.screenShareRequested)
                    co_await swallowed(sharedRoom->setScreenShareEnabled(false));
                if (!owner)
                    co_return;
                self->reconcile();
                self->m_core.notify();
            }(alive, this, shareRoom, attempt, publication),
            QStringLiteral("late screen share"));
        // Undoes the preparation made for this failed enable.
        if (capture)
            co_await swallowed(capture->stopScreenCapture());
        if (!alive)
            co_return false;
    }
    // The wish returns to what the room reports: after a failed stop with the share still running,
    // requested and confirmed are both true and another stop can be asked for.
    if (current()) {
        state.screenShareRequested = sharing();
        state.screenShareConfirmed = state.screenShareRequested;
        cancelPendingTimer();
        state.error = enabled ? QStringLiteral("Не удалось начать демонстрацию экрана")
                              : QStringLiteral("Не удалось остановить демонстрацию экрана");
        state.screenSharePending = false;
        m_core.notify();
    }
    co_return false;
}

} // namespace velmorix
