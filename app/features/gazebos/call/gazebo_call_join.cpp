/*
 * Takes a join from the request to a connected room: ticket, freshness check, room, microphone
 * permission, call service, connection, and last the microphone. Concurrent callers share one
 * running join. Each join holds a generation, and after a suspension the code first checks that
 * the owner still exists and then that its join or room is still current, since a leave or a newer
 * join may have come meanwhile. A superseded attempt cleans up what it made and returns without an
 * error. Failures travel up to runJoin, which may try once more and otherwise writes the failed
 * state.
 */
#include "features/gazebos/call/gazebo_call_join.h"

#include "core/bounded_wait.h"
#include "features/gazebos/call/gazebo_call_failures.h"
#include "features/gazebos/call/gazebo_call_tasks.h"
#include "features/gazebos/data/gazebos_api_exception.h"

#include <QPointer>

namespace velmorix {

using gazebo_call::awaitShared;
using gazebo_call::completed;

GazeboCallJoin::GazeboCallJoin(GazeboCallCore &core, GazeboCallAudio &audio,
                               GazeboCallScreenShare &screenShare, GazeboCallServiceLink &service,
                               GazeboRoomTeardown &teardown, EventHandler onRoomEvent)
    : m_core(core)
    , m_audio(audio)
    , m_screenShare(screenShare)
    , m_service(service)
    , m_teardown(teardown)
    , m_onRoomEvent(std::move(onRoomEvent)) {
}

void GazeboCallJoin::stageAdmission(GazeboInvitationAdmission admission) {
    // Read before the admission is moved from in the next statement.
    const QString id = admission.ticket.gazebo.id();
    m_admissions.insert(id, std::make_shared<GazeboInvitationAdmission>(std::move(admission)));
}

void GazeboCallJoin::forgetAdmission(const QString &gazeboId) {
    m_admissions.remove(gazeboId);
}

void GazeboCallJoin::clearAdmissions() {
    m_admissions.clear();
}

void GazeboCallJoin::left(GazeboLeaveReason reason) {
    // Other reasons leave the stored time alone, so they do not open the window in which a failed
    // rejoin is tried again.
    if (reason == GazeboLeaveReason::explicitLeave)
        m_lastExplicitLeaveAt = m_core.deps.clock();
}

// Asks for ticketFreshnessMargin of remaining life, not just an unexpired ticket, as connecting
// still takes time. connectFreshTicket asks twice: on receiving the ticket and just before
// connecting.
bool GazeboCallJoin::ticketExpiresTooSoon(const GazeboTicket &ticket) const {
    try {
        return !isCredentialFresh(ticket.expiresAt, ticketFreshnessMargin, m_core.deps.clock());
    } catch (...) {
        // Without a clock the ticket is taken as it is; the server judges it.
        return false;
    }
}

// Allows the second try only for a current join that fails shortly after an explicit leave. An API
// failure is final, and an expired ticket already has its own second try in connectFreshTicket.
bool GazeboCallJoin::shouldRetryRecentRejoin(const std::exception_ptr &failure,
                                             std::uint64_t generation) const {
    if (!m_core.isCurrentJoin(generation) || isProgrammingError(failure))
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosApiException &) {
        return false;
    } catch (const GazeboExpiredTicketAdmission &) {
        return false;
    } catch (...) {
        // Any other failure may pass: the window below decides.
    }
    if (!m_lastExplicitLeaveAt)
        return false;
    try {
        const Micros since = m_core.deps.clock() - *m_lastExplicitLeaveAt;
        // A negative span means the clock went back since the leave, and counts as outside the
        // window.
        return since >= Micros{0} && since <= recentRejoinWindow;
    } catch (...) {
        // Without a clock there is no window to be inside.
        return false;
    }
}

QCoro::Task<void> GazeboCallJoin::join(Gazebo gazebo, bool microphoneEnabled) {
    // A caller arriving during a join gets that join's result, whichever gazebo or microphone
    // choice it passed.
    if (m_joinInFlight)
        return awaitShared(*m_joinInFlight);
    const GazeboCallPhase phase = m_core.state.phase;
    if (m_core.disposed || (phase != GazeboCallPhase::idle && phase != GazeboCallPhase::failed))
        return completed();
    const std::uint64_t generation = m_core.joinFence.begin();
    auto flight =
        SharedResult<void>::start(runJoin(std::move(gazebo), microphoneEnabled, generation));
    // runJoin may finish before start returns, and its own reset of m_joinInFlight has then
    // already run. Storing the finished flight would hand its old result to every later call.
    if (!flight.isFinished())
        m_joinInFlight = flight;
    return awaitShared(std::move(flight));
}

QCoro::Task<void> GazeboCallJoin::runJoin(Gazebo gazebo, bool microphoneEnabled,
                                          std::uint64_t generation) {
    // The coroutine can outlive the controller, and m_core with it. This pointer lives in the
    // coroutine's own frame, so it can be asked after a suspension before any member or the state
    // reference is touched.
    QPointer<QObject> alive(&m_core.owner);
    GazeboCallState &state = m_core.state;
    m_audio.resetMicrophone();
    state.microphoneBusy = false;
    // The wish is kept apart from microphoneEnabled, which starts as false here and is not raised
    // by the wish alone: the microphone is turned on only after the room has connected.
    state.microphonePreferenceEnabled = microphoneEnabled;
    state.joinedGazebo = gazebo;
    state.microphoneEnabled = false;
    state.screenShareRequested = false;
    state.screenShareConfirmed = false;
    m_screenShare.cancelPendingTimer();
    state.screenSharePending = false;
    state.microphonePermissionDenied = false;
    state.microphoneUnavailable = false;
    state.error.reset();
    state.endMessage.reset();
    m_joinStartedAt = m_core.deps.clock();
    m_core.report(QStringLiteral("event=join outcome=started"), generation);
    m_core.setPhase(GazeboCallPhase::joining);
    m_core.notify();

    // The failure is carried out of the handler because co_await is not allowed inside a catch
    // block, and the retry below has to wait.
    std::exception_ptr failure;
    try {
        co_await connectFreshTicket(gazebo, microphoneEnabled, generation, false, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure && shouldRetryRecentRejoin(failure, generation)) {
        m_core.report(QStringLiteral("event=join_retry outcome=scheduled failure=%1 type=%2")
                          .arg(callFailureKind(failure), callFailureType(failure)),
                      generation);
        // With the default timing this waits 350 ms. The person may leave during the wait, so the
        // join is checked again before a new attempt.
        co_await delayFor(m_core.deps.timings.rejoinRetryDelay);
        if (!alive || !m_core.isCurrentJoin(generation))
            co_return;
        failure = nullptr;
        try {
            // Starts with isRetry false and no permission answer, so this attempt has its own
            // allowance for an expired ticket and goes through the permission step anew.
            co_await connectFreshTicket(gazebo, microphoneEnabled, generation, false, std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;
        if (!failure)
            m_core.report(QStringLiteral("event=join_retry outcome=succeeded"), generation);
    }
    // A superseded join must not write its error or the failed phase over the state of the call
    // that replaced it.
    if (failure && m_core.isCurrentJoin(generation)) {
        m_core.report(
            QStringLiteral("event=join outcome=failed phase=%1 failure=%2 type=%3")
                .arg(toText(state.phase), callFailureKind(failure), callFailureType(failure)),
            generation);
        // Set before the phase, as setPhase notifies at once and listeners should find the error
        // together with the failed phase.
        state.error = joinFailureMessage(failure);
        m_core.setPhase(GazeboCallPhase::failed);
        m_core.notify();
    }
    if (m_core.isCurrentJoin(generation))
        m_joinInFlight.reset();
}

// A staged admission gives its own ticket once and calls refresh after that; with no admission the
// ticket is fetched. Example: the first attempt takes the staged ticket, finds it about to expire,
// and the retry gets a refreshed one.
QCoro::Task<GazeboTicket> GazeboCallJoin::ticketForJoin(QString gazeboId) {
    const auto admission = m_admissions.value(gazeboId);
    if (!admission)
        co_return co_await m_core.deps.fetchTicket(gazeboId);
    if (!admission->used) {
        // Marked on handing out rather than on success, so a ticket that led to a failed attempt
        // is not offered again.
        admission->used = true;
        co_return admission->ticket;
    }
    // The admission object stays alive through its own pointer even when
    // the controller forgets it meanwhile.
    GazeboTicket fresh = co_await admission->refresh();
    admission->ticket = fresh;
    co_return fresh;
}

// Runs beside the join, which does not wait for it. Its failure is caught and only reported, so a
// failed prewarm does not fail the join. Room and ticket come by value because the caller may
// finish first.
QCoro::Task<void> GazeboCallJoin::prepareConnection(std::shared_ptr<GazeboMediaRoom> room,
                                                    GazeboTicket ticket, std::uint64_t generation) {
    QPointer<QObject> alive(&m_core.owner);
    const std::optional<Instant> start = m_core.deps.clock();
    std::exception_ptr failure;
    try {
        auto step = room->prepareConnection(ticket.url, ticket.token);
        co_await boundedWait(std::move(step), m_core.deps.timings.prewarmTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || !m_core.isCurrentRoom(room.get(), generation))
        co_return;
    if (failure)
        m_core.report(QStringLiteral("event=prewarm outcome=failed elapsedMs=%1 failure=%2 type=%3")
                          .arg(m_core.elapsedMs(start))
                          .arg(callFailureKind(failure), callFailureType(failure)),
                      generation);
    else
        m_core.report(QStringLiteral("event=prewarm outcome=succeeded elapsedMs=%1")
                          .arg(m_core.elapsedMs(start)),
                      generation);
}

// One attempt, which calls itself at most once: isRetry is false on the first pass and true on the
// second, where another expired ticket is thrown. permissionGranted is empty until the permission
// step has run, and its answer is passed on so that the person is not asked twice. For example, a
// ticket that lapses while the question is open leads to a second pass with a new ticket and room
// but the same answer.
QCoro::Task<void> GazeboCallJoin::connectFreshTicket(Gazebo gazebo, bool microphoneEnabled,
                                                     std::uint64_t generation, bool isRetry,
                                                     std::optional<bool> permissionGranted) {
    QPointer<QObject> alive(&m_core.owner);
    const auto &timings = m_core.deps.timings;
    GazeboCallState &state = m_core.state;

    // Ticket.
    const std::optional<Instant> ticketStart = m_core.deps.clock();
    std::optional<GazeboTicket> ticket;
    std::exception_ptr failure;
    try {
        auto step = ticketForJoin(gazebo.id());
        ticket = co_await boundedWait(std::move(step), timings.ticketTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the failure, so a ticket error of an abandoned join is dropped and not
    // reported as a failure.
    if (!alive || !m_core.isCurrentJoin(generation))
        co_return;
    if (failure) {
        m_core.report(QStringLiteral("event=ticket outcome=failed elapsedMs=%1 failure=%2 type=%3")
                          .arg(m_core.elapsedMs(ticketStart))
                          .arg(callFailureKind(failure), callFailureType(failure)),
                      generation);
        std::rethrow_exception(failure);
    }
    // The ticket's record replaces the caller's only when both name the same gazebo; otherwise the
    // call keeps the one it was asked to join.
    if (ticket->gazebo.id() == gazebo.id()) {
        state.joinedGazebo = ticket->gazebo;
        gazebo = ticket->gazebo;
    }
    m_core.report(QStringLiteral("event=ticket outcome=succeeded elapsedMs=%1")
                      .arg(m_core.elapsedMs(ticketStart)),
                  generation);

    // Freshness.
    if (ticketExpiresTooSoon(*ticket)) {
        if (!isRetry)
            co_return co_await connectFreshTicket(gazebo, microphoneEnabled, generation, true,
                                                  permissionGranted);
        throw GazeboExpiredTicketAdmission();
    }

    // Room.
    std::shared_ptr<GazeboMediaRoom> room = m_core.deps.roomFactory->create();
    // The former room's events are cut off before the new room takes its place. The room is stored
    // ahead of the connection because isCurrentRoom compares against it.
    QObject::disconnect(m_core.roomEvents);
    m_core.room = room;
    m_core.roomEvents =
        QObject::connect(room.get(), &GazeboMediaRoom::events, &m_core.owner,
                         [this, raw = room.get(), generation](const GazeboMediaEvent &event) {
                             // The raw pointer serves only for comparison. Capturing the shared
                             // pointer would let the room's own connection keep it alive.
                             if (m_core.isCurrentRoom(raw, generation))
                                 m_onRoomEvent(event);
                         });
    if (auto *playback = dynamic_cast<GazeboAudioPlaybackMediaRoom *>(room.get()))
        state.audioPlaybackBlocked = !playback->canPlaybackAudio();
    else
        state.audioPlaybackBlocked = false;
    m_core.setPhase(GazeboCallPhase::joining);

    // Prewarm, in parallel with the permission question and the call service.
    fireAndForget(prepareConnection(room, *ticket, generation), QStringLiteral("call prewarm"));

    // Microphone permission.
    if (!permissionGranted) {
        // Given a value even when no microphone is wanted, because the last step dereferences it.
        // With no permission callback the answer also stays false.
        permissionGranted = false;
        if (microphoneEnabled) {
            bool granted = false;
            try {
                if (m_core.deps.requestMicrophonePermission)
                    granted = co_await m_core.deps.requestMicrophonePermission();
            } catch (...) {
                // A question that fails is no permission.
                granted = false;
            }
            if (!alive)
                co_return;
            permissionGranted = granted;
            // The answer is shown only while this room is current, so a late one does not alter
            // another call's flags.
            if (m_core.isCurrentRoom(room.get(), generation)) {
                state.microphonePermissionDenied = !granted;
                m_core.notify();
            }
        }
    }

    // Call identity and the call service.
    if (!m_core.isCurrentRoom(room.get(), generation)) {
        // The room is passed explicitly, as m_core.room may by now belong to a newer join.
        co_await m_teardown.tearDownSpecificRoom(room);
        co_return;
    }
    const GazeboCallServiceLink::Identity identity = co_await m_service.prepare(gazebo, generation);
    if (!alive)
        co_return;
    if (!m_core.isCurrentRoom(room.get(), generation)) {
        // What was prepared is taken back under the identity received from prepare, before the
        // room goes down.
        co_await m_service.stopPrepared(gazebo.id(), identity.nonce, identity.generation);
        if (alive)
            co_await m_teardown.tearDownSpecificRoom(room);
        co_return;
    }

    // Freshness again: the permission question may have taken a while.
    if (ticketExpiresTooSoon(*ticket)) {
        co_await m_service.stopPrepared(gazebo.id(), identity.nonce, identity.generation);
        if (!alive)
            co_return;
        co_await m_teardown.tearDownSpecificRoom(room);
        // The join is checked rather than the room, since this attempt's room has just been torn
        // down and a retry makes another.
        if (!alive || !m_core.isCurrentJoin(generation))
            co_return;
        if (!isRetry)
            co_return co_await connectFreshTicket(gazebo, microphoneEnabled, generation, true,
                                                  permissionGranted);
        throw GazeboExpiredTicketAdmission();
    }

    // Connect.
    failure = nullptr;
    try {
        auto step = room->connect(ticket->url, ticket->token);
        co_await boundedWait(std::move(step), timings.connectTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        // Service and room are released before the failure is judged, so both a retry and a
        // rethrow start with nothing left from this attempt.
        co_await m_service.stopPrepared(gazebo.id(), identity.nonce, identity.generation);
        if (!alive)
            co_return;
        co_await m_teardown.tearDownSpecificRoom(room);
        if (!alive || !m_core.isCurrentJoin(generation))
            co_return;
        bool expired = false;
        try {
            std::rethrow_exception(failure);
        } catch (const GazeboExpiredTicketAdmission &) {
            // Only noted here, since the retry has to be awaited outside the handler.
            expired = true;
        } catch (...) {
            // Not an expired ticket: thrown again below as it is.
            expired = false;
        }
        if (expired && !isRetry)
            co_return co_await connectFreshTicket(gazebo, microphoneEnabled, generation, true,
                                                  permissionGranted);
        std::rethrow_exception(failure);
    }
    if (!m_core.isCurrentRoom(room.get(), generation)) {
        co_await m_teardown.tearDownSpecificRoom(room);
        co_return;
    }

    // Connected.
    const GazeboAudioRoute chosenRoute = state.audioRoute;
    state.mediaParticipants = room->participants();
    state.audioRoute = room->audioRoute();
    if (!state.connectedAt)
        state.connectedAt = m_core.deps.clock();
    // Taken before listeners hear of the connection and before the route change is awaited, so a
    // microphone turn they take comes after this one.
    const LatestIntentToken microphoneToken = m_audio.nextMicrophoneTurn();
    m_core.setPhase(GazeboCallPhase::connected);
    // Dropped only once connected. After a failed attempt the admission stays, already marked
    // used, and the next join goes through its refresh.
    m_admissions.remove(gazebo.id());
    m_core.notify();
    if (chosenRoute != state.audioRoute) {
        co_await m_audio.setAudioRoute(chosenRoute);
        if (!alive)
            co_return;
    }
    if (!m_core.isCurrentRoom(room.get(), generation))
        co_return;
    // Not awaited, so a slow service start holds up neither the microphone nor the join's result.
    fireAndForget(m_service.start(gazebo, generation), QStringLiteral("call service start"));
    m_core.report(QStringLiteral("event=join outcome=succeeded elapsedMs=%1")
                      .arg(m_core.elapsedMs(m_joinStartedAt)),
                  generation);
    // A successful join closes the retry window until the next explicit leave.
    m_lastExplicitLeaveAt.reset();
    // Needs both the wish and the permission. The step is awaited, so callers sharing this join
    // also wait for the microphone.
    if (microphoneEnabled && *permissionGranted) {
        auto step = m_audio.enableMicrophoneAfterJoin(microphoneToken, generation, room);
        co_await std::move(step);
    }
}

} // namespace velmorix
