#include "features/gazebos/call/gazebo_call_controller.h"

#include "core/async.h"
#include "core/net/transport.h"
#include "core/bounded_wait.h"
#include "features/gazebos/data/gazebos_api_exception.h"

#include <QRandomGenerator>

#include <algorithm>

namespace velmorix {

namespace {

// A state or argument fault of our own code: never retried.
bool isProgrammingError(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::logic_error &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString newSessionNonce() {
    QString nonce;
    for (int i = 0; i < 16; ++i)
        nonce += QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(256), 2, 16,
                                          QLatin1Char('0'));
    return nonce;
}

std::int64_t nextCallGeneration(Instant now) {
    static std::int64_t previous = 0;
    previous = std::max(toEpochMicros(now), previous + 1);
    return previous;
}

template<typename T> QCoro::Task<void> swallowed(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

QCoro::Task<void> completed() {
    co_return;
}

QCoro::Task<void> awaitShared(SharedResult<void> result) {
    co_await result;
}

} // namespace

GazeboCallController::GazeboCallController(GazeboCallDependencies dependencies, QObject *parent)
    : GazeboCallStatus(parent)
    , m_deps(std::move(dependencies)) {
    m_reconnectWatchdog.setSingleShot(true);
    m_screenSharePendingTimer.setSingleShot(true);
    if (!m_deps.clock)
        m_deps.clock = systemClock();
    if (m_deps.foregroundService) {
        m_deps.foregroundService->setOnAction(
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
    QObject::disconnect(m_roomEvents);
}

std::optional<QString> GazeboCallController::joinedGazeboId() const {
    if (!m_state.joinedGazebo)
        return std::nullopt;
    return m_state.joinedGazebo->id();
}

std::optional<Micros> GazeboCallController::connectedDuration() const {
    if (!m_state.connectedAt)
        return std::nullopt;
    try {
        return std::max(Micros{0}, m_deps.clock() - *m_state.connectedAt);
    } catch (...) {
        return Micros{0};
    }
}

bool GazeboCallController::isCurrentJoin(std::uint64_t generation) const {
    return !m_disposed && m_joinFence.isCurrent(generation);
}

bool GazeboCallController::isCurrentRoom(const GazeboMediaRoom *room,
                                         std::uint64_t generation) const {
    return isCurrentJoin(generation) && room && room == m_room.get();
}

void GazeboCallController::setPhase(GazeboCallPhase phase) {
    if (m_state.phase == phase)
        return;
    m_state.phase = phase;
    notify();
}

void GazeboCallController::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

void GazeboCallController::report(QString line, std::optional<std::uint64_t> generation) {
    if (m_disposed || !m_deps.diagnostic)
        return;
    if (generation && !m_joinFence.isCurrent(*generation))
        return;
    QTimer::singleShot(0, this, [this, line = std::move(line)] {
        if (!m_disposed && m_deps.diagnostic)
            m_deps.diagnostic(line);
    });
}

qint64 GazeboCallController::elapsedMs(std::optional<Instant> start) const {
    if (!start)
        return 0;
    try {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deps.clock() - *start).count();
        return std::max<qint64>(0, elapsed);
    } catch (...) {
        return 0;
    }
}

bool GazeboCallController::ticketExpiresTooSoon(const GazeboTicket &ticket) const {
    try {
        return !isCredentialFresh(ticket.expiresAt, ticketFreshnessMargin, m_deps.clock());
    } catch (...) {
        return false;
    }
}

QString GazeboCallController::failureKind(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BoundedWaitTimeout &) {
        return QStringLiteral("timeout");
    } catch (const TransportException &e) {
        switch (e.kind()) {
        case TransportFailureKind::timeout:
            return QStringLiteral("timeout");
        case TransportFailureKind::network:
            return QStringLiteral("network");
        case TransportFailureKind::unexpected:
            return QStringLiteral("unexpected");
        }
    } catch (const HttpClientException &) {
        return QStringLiteral("network");
    } catch (...) {
    }
    return QStringLiteral("unexpected");
}

QString GazeboCallController::failureType(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BoundedWaitTimeout &) {
        return QStringLiteral("BoundedWaitTimeout");
    } catch (const GazeboExpiredTicketAdmission &) {
        return QStringLiteral("GazeboExpiredTicketAdmission");
    } catch (const GazebosSessionInvalidException &) {
        return QStringLiteral("GazebosSessionInvalidException");
    } catch (const GazebosApiException &) {
        return QStringLiteral("GazebosApiException");
    } catch (const TransportException &) {
        return QStringLiteral("TransportException");
    } catch (const HttpClientException &) {
        return QStringLiteral("HttpClientException");
    } catch (const std::logic_error &) {
        return QStringLiteral("StateError");
    } catch (...) {
        return QStringLiteral("Error");
    }
}

QString GazeboCallController::joinFailureMessage(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosSessionInvalidException &e) {
        return e.message();
    } catch (const GazebosApiException &e) {
        if (!e.message().isEmpty())
            return e.message();
    } catch (...) {
    }
    const QString kind = failureKind(failure);
    if (kind == QLatin1String("timeout"))
        return QStringLiteral("Сервер беседки не ответил вовремя. Попробуйте ещё раз");
    if (kind == QLatin1String("network"))
        return QStringLiteral("Нет соединения с сервером беседки. Проверьте интернет");
    return QStringLiteral("Не удалось подключиться к беседке");
}

bool GazeboCallController::shouldRetryRecentRejoin(const std::exception_ptr &failure,
                                                   std::uint64_t generation) const {
    if (!isCurrentJoin(generation) || isProgrammingError(failure))
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosApiException &) {
        return false;
    } catch (const GazeboExpiredTicketAdmission &) {
        return false;
    } catch (...) {
    }
    if (!m_lastExplicitLeaveAt)
        return false;
    try {
        const Micros since = m_deps.clock() - *m_lastExplicitLeaveAt;
        return since >= Micros{0} && since <= recentRejoinWindow;
    } catch (...) {
        return false;
    }
}

// Join ------------------------------------------------------------------------

QCoro::Task<void> GazeboCallController::join(Gazebo gazebo, bool microphoneEnabled) {
    if (m_joinInFlight)
        return awaitShared(*m_joinInFlight);
    if (m_disposed ||
        (m_state.phase != GazeboCallPhase::idle && m_state.phase != GazeboCallPhase::failed))
        return completed();
    const std::uint64_t generation = m_joinFence.begin();
    auto flight =
        SharedResult<void>::start(runJoin(std::move(gazebo), microphoneEnabled, generation));
    if (!flight.isFinished())
        m_joinInFlight = flight;
    return awaitShared(std::move(flight));
}

QCoro::Task<void> GazeboCallController::runJoin(Gazebo gazebo, bool microphoneEnabled,
                                                std::uint64_t generation) {
    QPointer self(this);
    m_microphoneIntents.reset();
    m_state.microphoneBusy = false;
    m_state.microphonePreferenceEnabled = microphoneEnabled;
    m_state.joinedGazebo = gazebo;
    m_state.microphoneEnabled = false;
    m_state.screenShareRequested = false;
    m_state.screenShareConfirmed = false;
    cancelScreenSharePendingTimer();
    m_state.screenSharePending = false;
    m_state.microphonePermissionDenied = false;
    m_state.microphoneUnavailable = false;
    m_state.error.reset();
    m_state.endMessage.reset();
    m_joinStartedAt = m_deps.clock();
    report(QStringLiteral("event=join outcome=started"), generation);
    setPhase(GazeboCallPhase::joining);
    notify();

    std::exception_ptr failure;
    try {
        co_await connectFreshTicket(gazebo, microphoneEnabled, generation, false, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && shouldRetryRecentRejoin(failure, generation)) {
        report(QStringLiteral("event=join_retry outcome=scheduled failure=%1 type=%2")
                   .arg(failureKind(failure), failureType(failure)),
               generation);
        co_await delayFor(m_deps.timings.rejoinRetryDelay);
        if (!self || !isCurrentJoin(generation))
            co_return;
        failure = nullptr;
        try {
            co_await connectFreshTicket(gazebo, microphoneEnabled, generation, false, std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!failure)
            report(QStringLiteral("event=join_retry outcome=succeeded"), generation);
    }
    if (failure && isCurrentJoin(generation)) {
        report(QStringLiteral("event=join outcome=failed phase=%1 failure=%2 type=%3")
                   .arg(toText(m_state.phase), failureKind(failure), failureType(failure)),
               generation);
        m_state.error = joinFailureMessage(failure);
        setPhase(GazeboCallPhase::failed);
        notify();
    }
    if (isCurrentJoin(generation))
        m_joinInFlight.reset();
}

QCoro::Task<GazeboTicket> GazeboCallController::ticketForJoin(QString gazeboId) {
    const auto admission = m_admissions.value(gazeboId);
    if (!admission)
        co_return co_await m_deps.fetchTicket(gazeboId);
    if (!admission->used) {
        admission->used = true;
        co_return admission->ticket;
    }
    // The admission object stays alive through its own pointer even when
    // the controller forgets it meanwhile.
    GazeboTicket fresh = co_await admission->refresh();
    admission->ticket = fresh;
    co_return fresh;
}

QCoro::Task<void> GazeboCallController::prepareConnection(std::shared_ptr<GazeboMediaRoom> room,
                                                          GazeboTicket ticket,
                                                          std::uint64_t generation) {
    QPointer self(this);
    const std::optional<Instant> start = m_deps.clock();
    std::exception_ptr failure;
    try {
        auto step = room->prepareConnection(ticket.url, ticket.token);
        co_await boundedWait(std::move(step), m_deps.timings.prewarmTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrentRoom(room.get(), generation))
        co_return;
    if (failure)
        report(QStringLiteral("event=prewarm outcome=failed elapsedMs=%1 failure=%2 type=%3")
                   .arg(elapsedMs(start))
                   .arg(failureKind(failure), failureType(failure)),
               generation);
    else
        report(QStringLiteral("event=prewarm outcome=succeeded elapsedMs=%1").arg(elapsedMs(start)),
               generation);
}

QCoro::Task<void> GazeboCallController::connectFreshTicket(Gazebo gazebo, bool microphoneEnabled,
                                                           std::uint64_t generation, bool isRetry,
                                                           std::optional<bool> permissionGranted) {
    QPointer self(this);
    const auto &timings = m_deps.timings;

    // Ticket.
    const std::optional<Instant> ticketStart = m_deps.clock();
    std::optional<GazeboTicket> ticket;
    std::exception_ptr failure;
    try {
        auto step = ticketForJoin(gazebo.id());
        ticket = co_await boundedWait(std::move(step), timings.ticketTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrentJoin(generation))
        co_return;
    if (failure) {
        report(QStringLiteral("event=ticket outcome=failed elapsedMs=%1 failure=%2 type=%3")
                   .arg(elapsedMs(ticketStart))
                   .arg(failureKind(failure), failureType(failure)),
               generation);
        std::rethrow_exception(failure);
    }
    if (ticket->gazebo.id() == gazebo.id()) {
        m_state.joinedGazebo = ticket->gazebo;
        gazebo = ticket->gazebo;
    }
    report(
        QStringLiteral("event=ticket outcome=succeeded elapsedMs=%1").arg(elapsedMs(ticketStart)),
        generation);

    // Freshness.
    if (ticketExpiresTooSoon(*ticket)) {
        if (!isRetry)
            co_return co_await connectFreshTicket(gazebo, microphoneEnabled, generation, true,
                                                  permissionGranted);
        throw GazeboExpiredTicketAdmission();
    }

    // Room.
    std::shared_ptr<GazeboMediaRoom> room = m_deps.roomFactory->create();
    QObject::disconnect(m_roomEvents);
    m_room = room;
    m_roomEvents =
        QObject::connect(room.get(), &GazeboMediaRoom::events, this,
                         [this, raw = room.get(), generation](const GazeboMediaEvent &event) {
                             if (isCurrentRoom(raw, generation))
                                 onEvent(event);
                         });
    if (auto *playback = dynamic_cast<GazeboAudioPlaybackMediaRoom *>(room.get()))
        m_state.audioPlaybackBlocked = !playback->canPlaybackAudio();
    else
        m_state.audioPlaybackBlocked = false;
    setPhase(GazeboCallPhase::joining);

    // Prewarm, in parallel with the permission question and the call service.
    fireAndForget(prepareConnection(room, *ticket, generation), QStringLiteral("call prewarm"));

    // Microphone permission.
    if (!permissionGranted) {
        permissionGranted = false;
        if (microphoneEnabled) {
            bool granted = false;
            try {
                if (m_deps.requestMicrophonePermission)
                    granted = co_await m_deps.requestMicrophonePermission();
            } catch (...) {
                granted = false;
            }
            if (!self)
                co_return;
            permissionGranted = granted;
            if (isCurrentRoom(room.get(), generation)) {
                m_state.microphonePermissionDenied = !granted;
                notify();
            }
        }
    }

    // Call identity and the call service.
    if (!isCurrentRoom(room.get(), generation)) {
        co_await tearDownSpecificRoom(room);
        co_return;
    }
    const QString nonce = newSessionNonce();
    const std::int64_t callGeneration = nextCallGeneration(m_deps.clock());
    m_sessionNonce = nonce;
    m_callGeneration = callGeneration;
    if (auto service = m_deps.foregroundService) {
        bool prepared = false;
        try {
            auto step = service->prepare(gazebo.id(), callGeneration, false, nonce,
                                         GazeboForegroundCallState::connected, gazebo.title());
            prepared = co_await boundedWait(std::move(step), timings.callServiceTimeout);
        } catch (...) {
            prepared = false;
        }
        if (!self)
            co_return;
        if (!prepared) {
            report(QStringLiteral("event=platform_call_service outcome=unavailable"), generation);
            co_await clearPreparedCallIdentity(nonce, callGeneration);
            if (!self)
                co_return;
        }
    }
    if (!isCurrentRoom(room.get(), generation)) {
        co_await stopPreparedCall(gazebo.id(), nonce, callGeneration);
        if (self)
            co_await tearDownSpecificRoom(room);
        co_return;
    }

    // Freshness again: the permission question may have taken a while.
    if (ticketExpiresTooSoon(*ticket)) {
        co_await stopPreparedCall(gazebo.id(), nonce, callGeneration);
        if (!self)
            co_return;
        co_await tearDownSpecificRoom(room);
        if (!self || !isCurrentJoin(generation))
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
    if (!self)
        co_return;
    if (failure) {
        co_await stopPreparedCall(gazebo.id(), nonce, callGeneration);
        if (!self)
            co_return;
        co_await tearDownSpecificRoom(room);
        if (!self || !isCurrentJoin(generation))
            co_return;
        bool expired = false;
        try {
            std::rethrow_exception(failure);
        } catch (const GazeboExpiredTicketAdmission &) {
            expired = true;
        } catch (...) {
        }
        if (expired && !isRetry)
            co_return co_await connectFreshTicket(gazebo, microphoneEnabled, generation, true,
                                                  permissionGranted);
        std::rethrow_exception(failure);
    }
    if (!isCurrentRoom(room.get(), generation)) {
        co_await tearDownSpecificRoom(room);
        co_return;
    }

    // Connected.
    const GazeboAudioRoute chosenRoute = m_state.audioRoute;
    m_state.mediaParticipants = room->participants();
    m_state.audioRoute = room->audioRoute();
    if (!m_state.connectedAt)
        m_state.connectedAt = m_deps.clock();
    const LatestIntentToken microphoneToken = m_microphoneIntents.next();
    setPhase(GazeboCallPhase::connected);
    m_admissions.remove(gazebo.id());
    notify();
    if (chosenRoute != m_state.audioRoute) {
        co_await setAudioRoute(chosenRoute);
        if (!self)
            co_return;
    }
    if (!isCurrentRoom(room.get(), generation))
        co_return;
    fireAndForget(startForegroundService(gazebo, generation), QStringLiteral("call service start"));
    report(
        QStringLiteral("event=join outcome=succeeded elapsedMs=%1").arg(elapsedMs(m_joinStartedAt)),
        generation);
    m_lastExplicitLeaveAt.reset();
    if (microphoneEnabled && *permissionGranted) {
        LatestIntentExecutor::Intent intent = [self, generation, microphoneToken,
                                               room]() -> QCoro::Task<void> {
            if (!self || !self->isCurrentRoom(room.get(), generation) ||
                !microphoneToken.isCurrent())
                return completed();
            return self->applyMicrophoneEnabled(true, generation, microphoneToken, room);
        };
        auto step = m_microphoneIntents.run(microphoneToken, std::move(intent));
        co_await std::move(step);
    }
}

QCoro::Task<void> GazeboCallController::startForegroundService(Gazebo gazebo,
                                                               std::uint64_t generation) {
    QPointer self(this);
    auto service = m_deps.foregroundService;
    if (!service || !m_sessionNonce || !m_callGeneration)
        co_return;
    const QString nonce = *m_sessionNonce;
    const std::int64_t callGeneration = *m_callGeneration;
    bool started = false;
    try {
        started =
            co_await service->start(gazebo.id(), callGeneration, m_state.microphoneEnabled, nonce,
                                    GazeboForegroundCallState::connected, gazebo.title());
    } catch (...) {
        started = false;
    }
    if (self && isCurrentJoin(generation) && joinedGazeboId() == gazebo.id() &&
        m_sessionNonce == nonce) {
        if (!started)
            report(QStringLiteral("event=android_foreground_service outcome=unavailable"),
                   generation);
        co_return;
    }
    co_await swallowed(service->stop(gazebo.id(), callGeneration, nonce));
}

void GazeboCallController::updateForegroundService() {
    auto service = m_deps.foregroundService;
    if (!service || !m_state.joinedGazebo || !m_sessionNonce || !m_callGeneration)
        return;
    if (m_state.phase != GazeboCallPhase::connected &&
        m_state.phase != GazeboCallPhase::reconnecting)
        return;
    const auto state = m_state.phase == GazeboCallPhase::reconnecting
                           ? GazeboForegroundCallState::reconnecting
                           : GazeboForegroundCallState::connected;
    fireAndForget(service->update(m_state.joinedGazebo->id(), *m_callGeneration,
                                  m_state.microphoneEnabled, *m_sessionNonce, state,
                                  m_state.joinedGazebo->title()),
                  QStringLiteral("call service update"));
}

QCoro::Task<void> GazeboCallController::stopPreparedCall(QString gazeboId, QString nonce,
                                                         std::int64_t generation) {
    QPointer self(this);
    if (auto service = m_deps.foregroundService)
        co_await swallowed(boundedWait(service->stop(gazeboId, generation, nonce),
                                       m_deps.timings.teardownTimeout));
    if (self)
        co_await clearPreparedCallIdentity(nonce, generation);
}

QCoro::Task<void> GazeboCallController::clearPreparedCallIdentity(QString nonce,
                                                                  std::int64_t generation) {
    QPointer self(this);
    if (m_sessionNonce != nonce || m_callGeneration != generation)
        co_return;
    if (auto service = m_deps.foregroundService)
        co_await swallowed(
            boundedWait(service->releasePreparedCall(), m_deps.timings.teardownTimeout));
    if (self && m_sessionNonce == nonce && m_callGeneration == generation) {
        m_sessionNonce.reset();
        m_callGeneration.reset();
    }
}

// Media events ----------------------------------------------------------------

void GazeboCallController::onEvent(const GazeboMediaEvent &event) {
    if (m_disposed || !m_room || m_state.phase == GazeboCallPhase::leaving)
        return;
    const std::uint64_t generation = m_joinFence.current();
    switch (event.kind) {
    case GazeboMediaEventKind::reconnecting: {
        const bool first = !m_reconnectStartedAt;
        if (first)
            m_reconnectStartedAt = m_deps.clock();
        report(QStringLiteral("event=media_reconnect outcome=started"), generation);
        setPhase(GazeboCallPhase::reconnecting);
        if (first)
            startReconnectWatchdog(generation);
        updateForegroundService();
        break;
    }
    case GazeboMediaEventKind::reconnected:
        cancelReconnectWatchdog();
        report(QStringLiteral("event=media_reconnect outcome=succeeded elapsedMs=%1")
                   .arg(elapsedMs(m_reconnectStartedAt)),
               generation);
        m_reconnectStartedAt.reset();
        setPhase(GazeboCallPhase::connected);
        reconcileScreenShare();
        notify();
        updateForegroundService();
        break;
    case GazeboMediaEventKind::changed:
        m_state.mediaParticipants =
            event.participants ? *event.participants : m_room->participants();
        reconcileScreenShare();
        notify();
        break;
    case GazeboMediaEventKind::disconnected:
        cancelReconnectWatchdog();
        report(QStringLiteral("event=media_disconnect outcome=terminal"), generation);
        m_state.endMessage =
            event.reason.value_or(QStringLiteral("Соединение с беседкой завершено"));
        fireAndForget(leave(GazeboLeaveReason::disconnected), QStringLiteral("call leave"));
        break;
    case GazeboMediaEventKind::audioLevel:
        m_audioLevel = event.level.value_or(0.0);
        Q_EMIT audioLevelChanged();
        break;
    case GazeboMediaEventKind::audioPlaybackChanged:
        m_state.audioPlaybackBlocked = event.playing != true;
        notify();
        break;
    }
}

void GazeboCallController::startReconnectWatchdog(std::uint64_t generation) {
    cancelReconnectWatchdog();
    QObject::disconnect(&m_reconnectWatchdog, nullptr, this, nullptr);
    QObject::connect(
        &m_reconnectWatchdog, &QTimer::timeout, this, [this, generation, raw = m_room.get()] {
            if (!isCurrentRoom(raw, generation) || m_state.phase != GazeboCallPhase::reconnecting)
                return;
            m_state.endMessage = QStringLiteral("Не удалось восстановить соединение с беседкой");
            report(QStringLiteral("event=media_reconnect outcome=timed_out"), generation);
            fireAndForget(leave(GazeboLeaveReason::disconnected), QStringLiteral("call leave"));
        });
    m_reconnectWatchdog.start(m_deps.timings.reconnectTimeout);
}

void GazeboCallController::cancelReconnectWatchdog() {
    m_reconnectWatchdog.stop();
}

void GazeboCallController::cancelScreenSharePendingTimer() {
    m_screenSharePendingTimer.stop();
}

} // namespace velmorix
