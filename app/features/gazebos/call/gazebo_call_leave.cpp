// The controller's leave sequence, room teardown, forced exits and the
// staged admissions.
#include "core/async.h"
#include "core/bounded_wait.h"
#include "features/gazebos/call/gazebo_call_controller.h"

namespace velmorix {

namespace {
// Waits for the task and drops both its result and whatever it throws, a BoundedWaitTimeout
// included. Teardown steps go through it so that one that fails cannot keep the next from running.
template<typename T> QCoro::Task<void> swallowed(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

QCoro::Task<void> completed() {
    co_return;
}

// The result is taken by value, so a waiter keeps its own handle after runLeave has reset
// m_leaveInFlight.
QCoro::Task<void> awaitShared(SharedResult<void> result) {
    co_await result;
}
} // namespace

// Leave -----------------------------------------------------------------------

QCoro::Task<void> GazeboCallController::leave(GazeboLeaveReason reason) {
    return startLeave(reason, true);
}

// A plain function, not a coroutine: the selection is already cleared when the caller gets the
// task. The generation rises even when nothing was selected.
QCoro::Task<void> GazeboCallController::startLeave(GazeboLeaveReason reason, bool clearSelection) {
    if (clearSelection) {
        ++m_state.selectionGeneration;
        if (m_state.selectedGazebo) {
            m_state.selectedGazebo.reset();
            notify();
        }
    }
    // Tested after the selection is cleared, because a gazebo can be selected with no call
    // running.
    if (m_state.phase == GazeboCallPhase::idle)
        return completed();
    // A second leave waits for the first and its own reason is dropped: an explicit leave that
    // arrives during a forced one does not set m_lastExplicitLeaveAt.
    if (m_leaveInFlight)
        return awaitShared(*m_leaveInFlight);
    auto flight = SharedResult<void>::start(runLeave(reason));
    // runLeave resets m_leaveInFlight itself near its end. If it finished within start, storing
    // the flight now would put back a finished one, and the next leave would wait on that and tear
    // nothing down.
    if (!flight.isFinished())
        m_leaveInFlight = flight;
    return awaitShared(std::move(flight));
}

namespace {
// Parameters are held by value because this can outlive the controller. A signal that fails or
// times out becomes a report line, so runLeave can await it without a try.
QCoro::Task<void> sendLeaveSignal(std::function<QCoro::Task<void>(QString)> signal,
                                  QString gazeboId, std::chrono::milliseconds limit,
                                  std::function<void(QString)> report) {
    if (!signal)
        co_return;
    try {
        co_await boundedWait(signal(gazeboId), limit);
        report(QStringLiteral("event=leave_signal outcome=succeeded"));
    } catch (const BoundedWaitTimeout &) {
        report(QStringLiteral("event=leave_signal outcome=failed type=BoundedWaitTimeout"));
    } catch (...) {
        report(QStringLiteral("event=leave_signal outcome=failed type=Error"));
    }
}
} // namespace

// Everything this needs after its first wait is held by the coroutine
// itself: the leave that `dispose` starts finishes after the controller is
// gone.
QCoro::Task<void> GazeboCallController::runLeave(GazeboLeaveReason reason) {
    QPointer self(this);
    const GazeboCallTimings timings = m_deps.timings;
    const auto service = m_deps.foregroundService;
    const auto leaveSignal = m_deps.leaveSignal;
    const auto onLeft = m_deps.onLocalParticipantLeft;
    const auto reportLine = [self](QString line) {
        if (self)
            self->report(std::move(line));
    };

    reportLine(QStringLiteral("event=leave outcome=started reason=%1").arg(toText(reason)));
    m_joinFence.begin();
    m_microphoneIntents.reset();
    m_audioRouteIntents.reset();
    m_audioDeviceIntents.reset();
    m_state.microphoneBusy = false;
    ++m_screenShareAttempt;
    cancelScreenSharePendingTimer();
    cancelReconnectWatchdog();
    m_reconnectStartedAt.reset();
    m_joinInFlight.reset();
    setPhase(GazeboCallPhase::leaving);

    // Without a joined gazebo there is neither a service stop nor a leave signal; the room is
    // still torn down.
    const std::optional<QString> gazeboId = joinedGazeboId();
    const std::optional<QString> nonce = m_sessionNonce;
    const std::optional<std::int64_t> callGeneration = m_callGeneration;
    std::optional<SharedResult<void>> serviceStop;
    // The stop and the signal start here but are awaited after the media teardown, so their times
    // overlap: a 2 s stop beside a 3 s teardown costs 3 s, not 5.
    if (service && gazeboId && nonce && callGeneration)
        serviceStop = SharedResult<void>::start(swallowed(boundedWait(
            service->stop(*gazeboId, *callGeneration, *nonce), timings.teardownTimeout)));
    std::optional<SharedResult<void>> signal;
    if (gazeboId)
        signal = SharedResult<void>::start(
            sendLeaveSignal(leaveSignal, *gazeboId, timings.teardownTimeout, reportLine));

    reportLine(QStringLiteral("event=media_teardown outcome=started"));
    // Events are cut and m_room emptied before the first wait, so the closing room no longer
    // drives the controller. The local pointer keeps the room alive meanwhile.
    QObject::disconnect(m_roomEvents);
    std::shared_ptr<GazeboMediaRoom> room = std::exchange(m_room, {});
    try {
        // A disposal waits for the whole teardown, whose steps have a limit each. With a limit of
        // T that can take 3T: share stop beside unpublish, then disconnect, then dispose. Other
        // reasons stop waiting after T.
        if (reason == GazeboLeaveReason::disposed)
            co_await disposeRoom(room);
        else
            co_await boundedWait(disposeRoom(room), timings.teardownTimeout);
        reportLine(QStringLiteral("event=media_teardown outcome=succeeded"));
    } catch (const BoundedWaitTimeout &) {
        reportLine(QStringLiteral("event=media_teardown outcome=bounded type=BoundedWaitTimeout"));
    } catch (...) {
        reportLine(QStringLiteral("event=media_teardown outcome=bounded type=Error"));
    }

    if (serviceStop)
        co_await *serviceStop;
    // Comes after the stop has ended, and also runs when no gazebo was joined.
    if (service)
        co_await swallowed(boundedWait(service->releasePreparedCall(), timings.teardownTimeout));
    if (signal)
        co_await *signal;
    // Called before the test of self, so it runs even when the controller is gone. An exception
    // from it must not keep the state below from being reset.
    if (gazeboId && onLeft) {
        try {
            onLeft(*gazeboId);
        } catch (...) {
        }
    }
    if (!self)
        co_return;

    m_state.microphoneEnabled = false;
    m_state.screenShareRequested = false;
    m_state.screenShareConfirmed = false;
    m_state.screenSharePending = false;
    m_state.mediaParticipants.clear();
    m_state.error.reset();
    // An explicit leave sets no end message, and one that is already there is kept.
    if (reason != GazeboLeaveReason::explicitLeave && !m_state.endMessage)
        m_state.endMessage = endMessageFor(reason);
    m_state.joinedGazebo.reset();
    m_sessionNonce.reset();
    m_callGeneration.reset();
    m_state.connectedAt.reset();
    if (reason == GazeboLeaveReason::explicitLeave)
        m_lastExplicitLeaveAt = m_deps.clock();
    // Cleared before the phase turns idle, so the controller does not become idle while still
    // holding the old flight.
    m_leaveInFlight.reset();
    setPhase(GazeboCallPhase::idle);
    report(QStringLiteral("event=leave outcome=completed reason=%1").arg(toText(reason)));
}

QCoro::Task<void>
GazeboCallController::tearDownSpecificRoom(std::shared_ptr<GazeboMediaRoom> room) {
    // Only the current room has its events cut and m_room cleared; for another room the current
    // call stays untouched.
    if (room && room == m_room) {
        QObject::disconnect(m_roomEvents);
        m_room.reset();
    }
    return disposeRoom(std::move(room));
}

namespace {
QCoro::Task<void> runRoomTeardown(std::shared_ptr<GazeboMediaRoom> room,
                                  std::chrono::milliseconds limit) {
    // Share stop and unpublish run side by side, and both have ended or timed out before the
    // disconnect. Each outcome is swallowed, so dispose is reached whatever failed earlier.
    auto shareStop = SharedResult<void>::start(
        swallowed(boundedWait(room->setScreenShareEnabled(false), limit)));
    co_await swallowed(boundedWait(room->stopAndUnpublish(), limit));
    co_await shareStop;
    co_await swallowed(boundedWait(room->disconnect(), limit));
    co_await swallowed(boundedWait(room->dispose(), limit));
}
} // namespace

QCoro::Task<void> GazeboCallController::disposeRoom(std::shared_ptr<GazeboMediaRoom> room) {
    if (!room)
        return completed();
    // Weak pointers note which rooms have begun teardown without keeping them alive; expired ones
    // go first so the list does not grow with each call.
    std::erase_if(m_tornDownRooms, [](const auto &weak) { return weak.expired(); });
    // A second request for the same room gets a finished task at once and does not wait for the
    // first teardown.
    for (const auto &weak : m_tornDownRooms)
        if (weak.lock() == room)
            return completed();
    m_tornDownRooms.push_back(room);
    return runRoomTeardown(std::move(room), m_deps.timings.teardownTimeout);
}

// Forced exits, admissions, presence ------------------------------------------

QCoro::Task<void> GazeboCallController::forceLeaveForGazebo(QString gazeboId,
                                                            GazeboLeaveReason reason) {
    if (m_state.selectedGazebo && m_state.selectedGazebo->id() == gazeboId) {
        ++m_state.selectionGeneration;
        m_state.selectedGazebo.reset();
        m_state.presenceParticipants.reset();
        notify();
    }
    // The staged admission goes even when this gazebo is neither selected nor joined.
    m_admissions.remove(gazeboId);
    if (joinedGazeboId() == gazeboId)
        return leave(reason);
    return completed();
}

void GazeboCallController::stageInvitationTicket(GazeboInvitationAdmission admission) {
    if (m_disposed)
        return;
    // Read before the admission is moved from below.
    const QString id = admission.ticket.gazebo.id();
    m_admissions.insert(id, std::make_shared<GazeboInvitationAdmission>(std::move(admission)));
}

void GazeboCallController::clearInvitationAdmissions() {
    m_admissions.clear();
}

void GazeboCallController::updatePresenceParticipants(const QString &gazeboId,
                                                      GazeboCallParticipants participants) {
    if (m_disposed)
        return;
    // Participants of a gazebo that is not the one shown are dropped, such as a list that arrives
    // after a switch.
    const auto &shown = m_state.shownGazebo();
    if (!shown || shown->id() != gazeboId)
        return;
    m_state.presenceParticipants = std::move(participants);
    notify();
}

void GazeboCallController::refreshGazebo(const Gazebo &gazebo) {
    if (m_disposed)
        return;
    bool changed = false;
    // Both copies may need replacing, yet listeners hear of it once, and not at all when the value
    // is equal.
    for (auto *held : {&m_state.selectedGazebo, &m_state.joinedGazebo})
        if (*held && (*held)->id() == gazebo.id() && !(**held == gazebo)) {
            *held = gazebo;
            changed = true;
        }
    if (changed)
        notify();
}

void GazeboCallController::dispose() {
    if (m_disposed)
        return;
    if (m_deps.foregroundService)
        m_deps.foregroundService->setOnAction({});
    m_admissions.clear();
    // Disposed first: the leave below must notify nobody.
    m_disposed = true;
    // Not awaited: runLeave can finish without the controller. When the call is idle no leave
    // runs, and the lines below do the clearing.
    if (m_state.phase != GazeboCallPhase::idle)
        fireAndForget(leave(GazeboLeaveReason::disposed), QStringLiteral("call leave"));
    m_state.selectedGazebo.reset();
    m_state.presenceParticipants.reset();
    cancelReconnectWatchdog();
    cancelScreenSharePendingTimer();
}

} // namespace velmorix
