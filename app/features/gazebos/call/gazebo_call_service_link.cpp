/*
 * Ties the running call to the platform's call service through an identity of nonce and
 * generation. prepare() creates and stores that identity, start() and update() send it with the
 * call's state, and the stop and clear steps withdraw it. Both fields may be replaced while a
 * coroutine waits, so the steps carry their own copies and compare them with the fields
 * afterwards. A service that is absent, refuses or throws does not stop the call.
 */
#include "features/gazebos/call/gazebo_call_service_link.h"

#include "core/bounded_wait.h"
#include "features/gazebos/call/gazebo_call_tasks.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>

namespace velmorix {

using gazebo_call::swallowed;

namespace {
// Sixteen random bytes, each written as two hex digits, give 32 characters. The zero padding keeps
// that length fixed: a byte of 10 becomes "0a", not "a".
QString newSessionNonce() {
    QString nonce;
    for (int i = 0; i < 16; ++i)
        nonce += QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(256), 2, 16,
                                          QLatin1Char('0'));
    return nonce;
}

// Strictly increasing within the process even if the clock stands still or goes back: with
// previous at 1000 and a clock reading of 990, the result is 1001.
std::int64_t nextCallGeneration(Instant now) {
    static std::int64_t previous = 0;
    previous = std::max(toEpochMicros(now), previous + 1);
    return previous;
}
} // namespace

GazeboCallServiceLink::GazeboCallServiceLink(GazeboCallCore &core)
    : m_core(core) {
}

// An unset nonce or generation equals no value, so after forget() nothing matches.
bool GazeboCallServiceLink::names(const QString &gazeboId, const QString &nonce,
                                  std::int64_t generation) const {
    return m_core.joinedGazeboId() == gazeboId && m_sessionNonce == nonce &&
           m_callGeneration == generation;
}

void GazeboCallServiceLink::forget() {
    m_sessionNonce.reset();
    m_callGeneration.reset();
}

QCoro::Task<GazeboCallServiceLink::Identity>
GazeboCallServiceLink::prepare(Gazebo gazebo, std::uint64_t joinGeneration) {
    // The owner may be destroyed during a wait below. Its pointer then turns null, and neither
    // m_core nor the fields may be touched.
    QPointer<QObject> alive(&m_core.owner);
    const Identity identity{newSessionNonce(), nextCallGeneration(m_core.deps.clock())};
    // Stored before the first wait, so names() already recognises this call while the service is
    // still preparing.
    m_sessionNonce = identity.nonce;
    m_callGeneration = identity.generation;
    auto service = m_core.deps.foregroundService;
    if (!service)
        co_return identity;
    bool prepared = false;
    try {
        // The microphone is passed as off here; start() and update() send its real state.
        auto step = service->prepare(gazebo.id(), identity.generation, false, identity.nonce,
                                     GazeboForegroundCallState::connected, gazebo.title());
        prepared = co_await boundedWait(std::move(step), m_core.deps.timings.callServiceTimeout);
    } catch (...) {
        // Reported below as unavailable; the call goes on without the service.
        prepared = false;
    }
    // With the owner gone, the local identity is still valid to return, but reporting and clearing
    // would reach into m_core.
    if (!alive || prepared)
        co_return identity;
    m_core.report(QStringLiteral("event=platform_call_service outcome=unavailable"),
                  joinGeneration);
    co_await clearPreparedIdentity(identity.nonce, identity.generation);
    co_return identity;
}

QCoro::Task<void> GazeboCallServiceLink::start(Gazebo gazebo, std::uint64_t joinGeneration) {
    QPointer<QObject> alive(&m_core.owner);
    auto service = m_core.deps.foregroundService;
    if (!service || !m_sessionNonce || !m_callGeneration)
        co_return;
    // Copied because another prepare() or forget() may change the fields during the wait, and the
    // stop at the end must name the call that was started.
    const QString nonce = *m_sessionNonce;
    const std::int64_t callGeneration = *m_callGeneration;
    bool started = false;
    try {
        started =
            co_await service->start(gazebo.id(), callGeneration, m_core.state.microphoneEnabled,
                                    nonce, GazeboForegroundCallState::connected, gazebo.title());
    } catch (...) {
        // Reported below as unavailable, as a refusal is.
        started = false;
    }
    // The answer counts only while the same join, gazebo and nonce are current. Otherwise the call
    // ended or was replaced during the wait, and the service is stopped under the copied identity.
    if (alive && m_core.isCurrentJoin(joinGeneration) && m_core.joinedGazeboId() == gazebo.id() &&
        m_sessionNonce == nonce) {
        if (!started)
            m_core.report(QStringLiteral("event=android_foreground_service outcome=unavailable"),
                          joinGeneration);
        co_return;
    }
    co_await swallowed(service->stop(gazebo.id(), callGeneration, nonce));
}

void GazeboCallServiceLink::update() {
    auto service = m_core.deps.foregroundService;
    const GazeboCallState &state = m_core.state;
    if (!service || !state.joinedGazebo || !m_sessionNonce || !m_callGeneration)
        return;
    // In the other phases there is no live connection to describe, so the service is told nothing.
    if (state.phase != GazeboCallPhase::connected && state.phase != GazeboCallPhase::reconnecting)
        return;
    const auto serviceState = state.phase == GazeboCallPhase::reconnecting
                                  ? GazeboForegroundCallState::reconnecting
                                  : GazeboForegroundCallState::connected;
    fireAndForget(service->update(state.joinedGazebo->id(), *m_callGeneration,
                                  state.microphoneEnabled, *m_sessionNonce, serviceState,
                                  state.joinedGazebo->title()),
                  QStringLiteral("call service update"));
}

// The identity comes in by value, so a late stop still names its own call after a new one has
// begun.
QCoro::Task<void> GazeboCallServiceLink::stopPrepared(QString gazeboId, QString nonce,
                                                      std::int64_t generation) {
    QPointer<QObject> alive(&m_core.owner);
    if (auto service = m_core.deps.foregroundService)
        co_await swallowed(boundedWait(service->stop(gazeboId, generation, nonce),
                                       m_core.deps.timings.teardownTimeout));
    if (alive)
        co_await clearPreparedIdentity(nonce, generation);
}

QCoro::Task<void> GazeboCallServiceLink::clearPreparedIdentity(QString nonce,
                                                               std::int64_t generation) {
    QPointer<QObject> alive(&m_core.owner);
    // A newer identity belongs to another call, whose preparation must not be released here.
    if (m_sessionNonce != nonce || m_callGeneration != generation)
        co_return;
    if (auto service = m_core.deps.foregroundService)
        co_await swallowed(
            boundedWait(service->releasePreparedCall(), m_core.deps.timings.teardownTimeout));
    // Checked again because a new prepare() may have stored its identity while the release was
    // pending; forgetting it would cut that call off from its service.
    if (alive && m_sessionNonce == nonce && m_callGeneration == generation)
        forget();
}

} // namespace velmorix
