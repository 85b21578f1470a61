/*
 * Runs a call from selection to leave, over parts that share one core state. Joining, sound and
 * screen sharing are delegated, while leaving, media events and selection are handled here. The
 * ways out in this controller meet in startLeave, which lets one runLeave work at a time; that
 * goes from outdating pending work through the room's teardown to the idle phase. Two counters
 * guard the waits: the join fence for work tied to a room, and selectionGeneration for a choice
 * overtaken by a later one.
 */
#include "features/gazebos/call/gazebo_call_controller.h"

#include "core/bounded_wait.h"
#include "core/diagnostics/diagnostic_record.h"
#include "features/gazebos/call/gazebo_audio_device_lists.h"
#include "features/gazebos/call/gazebo_call_tasks.h"

#include <algorithm>
#include <stdexcept>

namespace velmorix {

using gazebo_call::awaitShared;
using gazebo_call::completed;
using gazebo_call::swallowed;

GazeboCallController::GazeboCallController(GazeboCallDependencies dependencies, QObject *parent)
    : GazeboCallStatus(parent)
    , m_core(*this, std::move(dependencies))
    , m_service(m_core)
    , m_teardown(m_core)
    , m_audio(m_core, m_service)
    , m_screenShare(m_core)
    , m_join(m_core, m_audio, m_screenShare, m_service, m_teardown,
             [this](const GazeboMediaEvent &event) { onEvent(event); }) {
    // Lets the other parts end the call through this controller, as the microphone does when a
    // switch times out.
    m_core.leave = [this](GazeboLeaveReason reason) { return leave(reason); };
    m_reconnectWatchdog.setSingleShot(true);
    if (m_core.deps.foregroundService) {
        // The service keeps this callback, so it holds the controller weakly and answers with a
        // finished task once the controller is gone.
        m_core.deps.foregroundService->setOnAction(
            [self = QPointer(this)](QString gazeboId, QString nonce, std::int64_t generation,
                                    GazeboForegroundCallAction action,
                                    std::optional<bool> microphone) -> QCoro::Task<void> {
                if (!self)
                    return completed();
                return self->onForegroundAction(std::move(gazeboId), std::move(nonce), generation,
                                                action, microphone);
            });
    }
}

GazeboCallController::~GazeboCallController() {
    QObject::disconnect(m_core.roomEvents);
}

std::optional<Micros> GazeboCallController::connectedDuration() const {
    if (!m_core.state.connectedAt)
        return std::nullopt;
    try {
        // The clock may have been set back: 10:00:03 against a connectedAt of 10:00:05 would give
        // minus two seconds and is shown as zero.
        return std::max(Micros{0}, m_core.deps.clock() - *m_core.state.connectedAt);
    } catch (...) {
        // A clock that fails shows the call as just connected.
        return Micros{0};
    }
}

QCoro::Task<void> GazeboCallController::join(Gazebo gazebo, bool microphoneEnabled) {
    return m_join.join(std::move(gazebo), microphoneEnabled);
}

// Leave -----------------------------------------------------------------------

QCoro::Task<void> GazeboCallController::leave(GazeboLeaveReason reason) {
    return startLeave(reason, true);
}

// select, switchTo and leaveKeepingSelection pass false, as they have already counted a selection
// of their own. With true the counter goes up even while idle, so a select or switchTo still
// waiting gives up when it resumes.
QCoro::Task<void> GazeboCallController::startLeave(GazeboLeaveReason reason, bool clearSelection) {
    GazeboCallState &state = m_core.state;
    if (clearSelection) {
        ++state.selectionGeneration;
        if (state.selectedGazebo) {
            state.selectedGazebo.reset();
            m_core.notify();
        }
    }
    if (state.phase == GazeboCallPhase::idle)
        return completed();
    // A second request joins the leave that is running; its own reason is not used.
    if (m_leaveInFlight)
        return awaitShared(*m_leaveInFlight);
    auto flight = SharedResult<void>::start(runLeave(reason));
    // A leave that ended without suspending has already cleared m_leaveInFlight, so storing it now
    // would hand later leaves a finished result.
    if (!flight.isFinished())
        m_leaveInFlight = flight;
    return awaitShared(std::move(flight));
}

namespace {
// A failed or late signal becomes a report line and is not raised, so awaiting it does not stop
// the leave. It works on its own copies and needs no controller.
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
    // Copied now, because m_core may be gone by the time the later steps need them.
    const GazeboCallTimings timings = m_core.deps.timings;
    const auto service = m_core.deps.foregroundService;
    const auto leaveSignal = m_core.deps.leaveSignal;
    const auto onLeft = m_core.deps.onLocalParticipantLeft;
    const auto reportLine = [self](QString line) {
        if (self)
            self->m_core.report(std::move(line));
    };

    reportLine(QStringLiteral("event=leave outcome=started reason=%1").arg(toText(reason)));
    // Pending work is outdated before the room goes: the fence moves on, sound wishes are dropped,
    // and the watchdog can no longer end a call that is already ending.
    m_core.joinFence.begin();
    m_audio.resetAll();
    m_core.state.microphoneBusy = false;
    m_screenShare.endAttempts();
    cancelReconnectWatchdog();
    m_reconnectStartedAt.reset();
    m_join.dropFlight();
    m_core.setPhase(GazeboCallPhase::leaving);

    // Read while the state still holds them; joinedGazebo and the service's session are cleared
    // further down.
    const std::optional<QString> gazeboId = joinedGazeboId();
    const std::optional<QString> nonce = m_service.sessionNonce();
    const std::optional<std::int64_t> callGeneration = m_service.callGeneration();
    std::optional<SharedResult<void>> serviceStop;
    // The service stop and the leave signal start before the media teardown and are awaited after
    // it, so a slow reply does not delay closing the room. Without a gazebo id, nonce and call
    // generation there is no session to name, and nothing is stopped.
    if (service && gazeboId && nonce && callGeneration)
        serviceStop = SharedResult<void>::start(swallowed(boundedWait(
            service->stop(*gazeboId, *callGeneration, *nonce), timings.teardownTimeout)));
    std::optional<SharedResult<void>> signal;
    if (gazeboId)
        signal = SharedResult<void>::start(
            sendLeaveSignal(leaveSignal, *gazeboId, timings.teardownTimeout, reportLine));

    reportLine(QStringLiteral("event=media_teardown outcome=started"));
    // Disconnected first, so that events from the closing room no longer reach onEvent.
    QObject::disconnect(m_core.roomEvents);
    // Emptying m_core.room stops code that checks for the current room; the local pointer keeps
    // the room alive for the teardown.
    std::shared_ptr<GazeboMediaRoom> room = std::exchange(m_core.room, {});
    try {
        // A leave started by dispose waits for the teardown without a limit. The others go on
        // after teardownTimeout, so that a stuck room cannot hold the phase at leaving.
        if (reason == GazeboLeaveReason::disposed)
            co_await m_teardown.disposeRoom(room);
        else
            co_await boundedWait(m_teardown.disposeRoom(room), timings.teardownTimeout);
        reportLine(QStringLiteral("event=media_teardown outcome=succeeded"));
    } catch (const BoundedWaitTimeout &) {
        reportLine(QStringLiteral("event=media_teardown outcome=bounded type=BoundedWaitTimeout"));
    } catch (...) {
        reportLine(QStringLiteral("event=media_teardown outcome=bounded type=Error"));
    }

    if (serviceStop)
        co_await *serviceStop;
    if (service)
        co_await swallowed(boundedWait(service->releasePreparedCall(), timings.teardownTimeout));
    if (signal)
        co_await *signal;
    // Called before the check of self, so the handler is told even when the controller is gone.
    // Its exceptions are only recorded, as the state below must still reach idle.
    if (gazeboId && onLeft) {
        try {
            onLeft(*gazeboId);
        } catch (const std::exception &error) {
            fireAndForget(DiagnosticRecord::write(
                              QStringLiteral("gazebo_call.left_handler_failed"),
                              {{QStringLiteral("error"), QString::fromUtf8(error.what())}}),
                          QStringLiteral("diagnostic"));
        } catch (...) {
            fireAndForget(
                DiagnosticRecord::write(QStringLiteral("gazebo_call.left_handler_failed")),
                QStringLiteral("diagnostic"));
        }
    }
    if (!self)
        co_return;

    GazeboCallState &state = m_core.state;
    state.microphoneEnabled = false;
    state.screenShareRequested = false;
    state.screenShareConfirmed = false;
    state.screenSharePending = false;
    state.mediaParticipants.clear();
    state.error.reset();
    // An end message set by whatever caused the leave, such as the watchdog's, stays in place. An
    // explicit leave adds none.
    if (reason != GazeboLeaveReason::explicitLeave && !state.endMessage)
        state.endMessage = endMessageFor(reason);
    state.joinedGazebo.reset();
    m_service.forget();
    state.connectedAt.reset();
    m_join.left(reason);
    // Cleared before the phase is idle, so the next call's leave starts a run of its own instead
    // of joining this one.
    m_leaveInFlight.reset();
    m_core.setPhase(GazeboCallPhase::idle);
    m_core.report(QStringLiteral("event=leave outcome=completed reason=%1").arg(toText(reason)));
}

// Media events ----------------------------------------------------------------

void GazeboCallController::onEvent(const GazeboMediaEvent &event) {
    // Late events are dropped when the room is gone or going, as they would set the phase or end
    // message of a call that is already ending.
    if (m_core.disposed || !m_core.room || m_core.state.phase == GazeboCallPhase::leaving)
        return;
    const std::uint64_t generation = m_core.joinFence.current();
    switch (event.kind) {
    case GazeboMediaEventKind::reconnecting: {
        // Repeated events belong to one outage: the start time and the watchdog stay those of the
        // first. With a limit of 30 s and events at 0 s and 20 s, the timer still fires at 30 s.
        const bool first = !m_reconnectStartedAt;
        if (first)
            m_reconnectStartedAt = m_core.deps.clock();
        m_core.report(QStringLiteral("event=media_reconnect outcome=started"), generation);
        m_core.setPhase(GazeboCallPhase::reconnecting);
        if (first)
            startReconnectWatchdog(generation);
        m_service.update();
        break;
    }
    case GazeboMediaEventKind::reconnected:
        cancelReconnectWatchdog();
        m_core.report(QStringLiteral("event=media_reconnect outcome=succeeded elapsedMs=%1")
                          .arg(m_core.elapsedMs(m_reconnectStartedAt)),
                      generation);
        m_reconnectStartedAt.reset();
        m_core.setPhase(GazeboCallPhase::connected);
        m_screenShare.reconcile();
        m_core.notify();
        m_service.update();
        break;
    case GazeboMediaEventKind::changed:
        m_core.state.mediaParticipants =
            event.participants ? *event.participants : m_core.room->participants();
        m_screenShare.reconcile();
        m_core.notify();
        break;
    case GazeboMediaEventKind::disconnected:
        cancelReconnectWatchdog();
        m_core.report(QStringLiteral("event=media_disconnect outcome=terminal"), generation);
        // Set before the leave, which would otherwise put in its general text for this reason.
        m_core.state.endMessage =
            event.reason.value_or(QStringLiteral("Соединение с беседкой завершено"));
        fireAndForget(leave(GazeboLeaveReason::disconnected), QStringLiteral("call leave"));
        break;
    case GazeboMediaEventKind::audioLevel:
        m_audioLevel = event.level.value_or(0.0);
        Q_EMIT audioLevelChanged();
        break;
    case GazeboMediaEventKind::audioPlaybackChanged:
        // Anything but true counts as blocked, and that is the state in which enableAudioPlayback
        // does its work.
        m_core.state.audioPlaybackBlocked = event.playing != true;
        m_core.notify();
        break;
    }
}

void GazeboCallController::startReconnectWatchdog(std::uint64_t generation) {
    cancelReconnectWatchdog();
    // The earlier handler holds an older generation and room; left connected, it would run as well
    // on the next timeout.
    QObject::disconnect(&m_reconnectWatchdog, nullptr, this, nullptr);
    QObject::connect(
        &m_reconnectWatchdog, &QTimer::timeout, this, [this, generation, raw = m_core.room.get()] {
            // The outage may be over, or the room replaced, by the time the timer fires.
            if (!m_core.isCurrentRoom(raw, generation) ||
                m_core.state.phase != GazeboCallPhase::reconnecting)
                return;
            m_core.state.endMessage =
                QStringLiteral("Не удалось восстановить соединение с беседкой");
            m_core.report(QStringLiteral("event=media_reconnect outcome=timed_out"), generation);
            fireAndForget(leave(GazeboLeaveReason::disconnected), QStringLiteral("call leave"));
        });
    m_reconnectWatchdog.start(m_core.deps.timings.reconnectTimeout);
}

void GazeboCallController::cancelReconnectWatchdog() {
    m_reconnectWatchdog.stop();
}

// Forced exits, admissions, presence ------------------------------------------

QCoro::Task<void> GazeboCallController::forceLeaveForGazebo(QString gazeboId,
                                                            GazeboLeaveReason reason) {
    GazeboCallState &state = m_core.state;
    // The selection and the joined call are handled apart, since one gazebo may be selected while
    // another is still joined. Raising the counter stops a switch that is waiting to enter this
    // one.
    if (state.selectedGazebo && state.selectedGazebo->id() == gazeboId) {
        ++state.selectionGeneration;
        state.selectedGazebo.reset();
        state.presenceParticipants.reset();
        m_core.notify();
    }
    // Done whether or not this gazebo is joined, so that a staged admission does not outlast the
    // forced exit.
    m_join.forgetAdmission(gazeboId);
    if (joinedGazeboId() == gazeboId)
        return leave(reason);
    return completed();
}

void GazeboCallController::stageInvitationTicket(GazeboInvitationAdmission admission) {
    if (m_core.disposed)
        return;
    m_join.stageAdmission(std::move(admission));
}

void GazeboCallController::clearInvitationAdmissions() {
    m_join.clearAdmissions();
}

void GazeboCallController::updatePresenceParticipants(const QString &gazeboId,
                                                      GazeboCallParticipants participants) {
    if (m_core.disposed)
        return;
    // An update for a gazebo no longer shown would put its people under another one.
    const auto &shown = m_core.state.shownGazebo();
    if (!shown || shown->id() != gazeboId)
        return;
    m_core.state.presenceParticipants = std::move(participants);
    m_core.notify();
}

void GazeboCallController::refreshGazebo(const Gazebo &gazebo) {
    if (m_core.disposed)
        return;
    bool changed = false;
    // Both held copies may be the same gazebo; they are replaced where they differ, and listeners
    // are told once.
    for (auto *held : {&m_core.state.selectedGazebo, &m_core.state.joinedGazebo})
        if (*held && (*held)->id() == gazebo.id() && !(**held == gazebo)) {
            *held = gazebo;
            changed = true;
        }
    if (changed)
        m_core.notify();
}

void GazeboCallController::dispose() {
    if (m_core.disposed)
        return;
    // Detached first, so that foreground actions stop before the call is taken down.
    if (m_core.deps.foregroundService)
        m_core.deps.foregroundService->setOnAction({});
    m_join.clearAdmissions();
    // Disposed first: the leave below must notify nobody.
    m_core.disposed = true;
    if (m_core.state.phase != GazeboCallPhase::idle)
        fireAndForget(leave(GazeboLeaveReason::disposed), QStringLiteral("call leave"));
    m_core.state.selectedGazebo.reset();
    m_core.state.presenceParticipants.reset();
    cancelReconnectWatchdog();
    m_screenShare.cancelPendingTimer();
}

// Controls --------------------------------------------------------------------

QCoro::Task<void> GazeboCallController::setMicrophoneEnabled(bool enabled) {
    return m_audio.setMicrophoneEnabled(enabled);
}

QCoro::Task<void> GazeboCallController::setMicrophonePreferenceEnabled(bool enabled) {
    return m_audio.setMicrophonePreferenceEnabled(enabled);
}

QCoro::Task<void> GazeboCallController::setAudioRoute(GazeboAudioRoute route) {
    return m_audio.setAudioRoute(route);
}

QCoro::Task<void> GazeboCallController::enableAudioPlayback() {
    return m_audio.enableAudioPlayback();
}

QCoro::Task<std::optional<GazeboAudioDevices>> GazeboCallController::audioDevices() {
    return m_audio.audioDevices();
}

QCoro::Task<bool> GazeboCallController::setAudioInputDevice(GazeboAudioDevice device) {
    return m_audio.setAudioDevice(std::move(device), true);
}

QCoro::Task<bool> GazeboCallController::setAudioOutputDevice(GazeboAudioDevice device) {
    return m_audio.setAudioDevice(std::move(device), false);
}

QCoro::Task<bool> GazeboCallController::setScreenShareEnabled(bool enabled,
                                                              std::optional<QString> sourceId) {
    return m_screenShare.setEnabled(enabled, std::move(sourceId));
}

std::vector<GazeboAudioDevice>
GazeboCallController::uniqueAudioDevices(const std::vector<GazeboAudioDevice> &devices,
                                         const std::optional<QString> &selectedId) {
    return velmorix::uniqueAudioDevices(devices, selectedId);
}

std::optional<QString>
GazeboCallController::resolveSelectedAudioDeviceId(const std::vector<GazeboAudioDevice> &all,
                                                   const std::vector<GazeboAudioDevice> &unique,
                                                   const std::optional<QString> &selectedId) {
    return velmorix::resolveSelectedAudioDeviceId(all, unique, selectedId);
}

QCoro::Task<void> GazeboCallController::onForegroundAction(QString gazeboId, QString nonce,
                                                           std::int64_t generation,
                                                           GazeboForegroundCallAction action,
                                                           std::optional<bool> microphoneEnabled) {
    QPointer self(this);
    // An action must name the present session by gazebo, nonce and generation, so one left over
    // from an earlier call does nothing.
    if (m_core.disposed || !m_service.names(gazeboId, nonce, generation))
        co_return;
    if (action == GazeboForegroundCallAction::hangUp) {
        co_await leave();
        co_return;
    }
    if (!microphoneEnabled)
        co_return;
    co_await setMicrophoneEnabled(*microphoneEnabled);
    // setMicrophoneEnabled does not raise when a switch fails, so the result is compared. Asking
    // for on with permission refused leaves the state off and ends here with an exception, which
    // tells the caller.
    if (self && m_core.state.microphoneEnabled != *microphoneEnabled)
        throw std::logic_error("The microphone state was not applied");
}

// Selection -------------------------------------------------------------------

QCoro::Task<void> GazeboCallController::select(Gazebo gazebo, GazeboCallParticipants participants) {
    QPointer self(this);
    GazeboCallState &state = m_core.state;
    const auto &shown = state.shownGazebo();
    const bool inCall = state.phase == GazeboCallPhase::joining ||
                        state.phase == GazeboCallPhase::connected ||
                        state.phase == GazeboCallPhase::reconnecting;
    // Nothing to do when the person is already in this gazebo; after a failure the same one may be
    // chosen again.
    if (m_core.disposed || (shown && shown->id() == gazebo.id() && inCall))
        co_return;
    // Each choice takes a number. If A takes 4 and waits for the leave, and B then takes 5, A
    // resumes, finds 4 against 5 and returns without overwriting B.
    const int generation = ++state.selectionGeneration;
    // Passed false because with true startLeave would raise the counter itself, and the check
    // below would then give up this very choice.
    if (state.phase != GazeboCallPhase::idle)
        co_await startLeave(GazeboLeaveReason::explicitLeave, false);
    if (!self || m_core.disposed || generation != state.selectionGeneration)
        co_return;
    state.selectedGazebo = std::move(gazebo);
    state.presenceParticipants = std::move(participants);
    m_core.notify();
}

// Selects and joins in one go. The new gazebo becomes the selection before the old call has ended,
// whereas select sets it only afterwards.
QCoro::Task<void> GazeboCallController::switchTo(Gazebo gazebo,
                                                 GazeboCallParticipants optimisticParticipants) {
    QPointer self(this);
    GazeboCallState &state = m_core.state;
    const auto &shown = state.shownGazebo();
    const bool inCall = state.phase == GazeboCallPhase::joining ||
                        state.phase == GazeboCallPhase::connected ||
                        state.phase == GazeboCallPhase::reconnecting;
    if (m_core.disposed || (shown && shown->id() == gazebo.id() && inCall))
        co_return;
    const int generation = ++state.selectionGeneration;
    // Set before updatePresenceParticipants, which drops people for a gazebo that is not shown.
    state.selectedGazebo = gazebo;
    updatePresenceParticipants(gazebo.id(), std::move(optimisticParticipants));
    m_core.notify();
    if (state.phase != GazeboCallPhase::idle) {
        co_await startLeave(GazeboLeaveReason::explicitLeave, false);
        if (!self || m_core.disposed || generation != state.selectionGeneration)
            co_return;
    }
    // The preference is read after the leave, so a change made during that wait counts.
    co_await join(gazebo, state.microphonePreferenceEnabled);
    if (!self || m_core.disposed || generation != state.selectionGeneration)
        co_return;
    // The selection was needed only until the join had run; it is cleared unless a newer choice
    // now owns it.
    state.selectedGazebo.reset();
    m_core.notify();
}

void GazeboCallController::clearSelection() {
    if (m_core.disposed || m_core.state.phase != GazeboCallPhase::idle)
        return;
    // Keeps a select or switchTo that has not resumed yet from putting its choice back after this.
    ++m_core.state.selectionGeneration;
    m_core.state.selectedGazebo.reset();
    m_core.state.presenceParticipants.reset();
    m_core.notify();
}

QCoro::Task<void> GazeboCallController::joinSelected() {
    const auto shown = m_core.state.shownGazebo();
    if (!shown)
        return completed();
    return switchTo(*shown, participants());
}

QCoro::Task<void> GazeboCallController::leaveKeepingSelection() {
    const auto shown = m_core.state.shownGazebo();
    if (!shown)
        return completed();
    // Participants and gazebo are stored before the leave clears the joined call, so the gazebo
    // stays selected with the people last seen in it.
    GazeboCallParticipants current = participants();
    ++m_core.state.selectionGeneration;
    m_core.state.selectedGazebo = shown;
    m_core.state.presenceParticipants = std::move(current);
    m_core.notify();
    return startLeave(GazeboLeaveReason::explicitLeave, false);
}

// Works from the failed phase only, while joinedGazebo still names the gazebo to try again.
QCoro::Task<void> GazeboCallController::retry() {
    if (!m_core.state.joinedGazebo || m_core.state.phase != GazeboCallPhase::failed)
        return completed();
    return join(*m_core.state.joinedGazebo, m_core.state.microphonePreferenceEnabled);
}

} // namespace velmorix
