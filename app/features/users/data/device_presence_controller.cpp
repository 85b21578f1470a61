/*
 * Turns polled idle time into an active or idle intent and sends it over the realtime connection.
 * A poll tick leads through pollDesktop() and askIdle() to setDesired(), which sends on a change
 * and restarts or stops the renewal timer. One idle query runs at a time: m_pollRequest tells the
 * current query from an abandoned one, and m_pollGeneration drops answers from before a stop or
 * restart. Suspend sets idle directly, without a query.
 */
#include "device_presence_controller.h"

#include "core/async.h"
#include "core/json.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_event.h"

namespace velmorix {

QString toWire(DevicePresenceIntent intent) {
    return intent == DevicePresenceIntent::active ? QStringLiteral("active")
                                                  : QStringLiteral("idle");
}

DevicePresenceController::DevicePresenceController(
    RealtimeConnection *connection, std::unique_ptr<PlatformDesktopIdleSource> idleSource,
    std::unique_ptr<PlatformDesktopPowerSource> powerSource, AppLifecycleSource *lifecycle,
    DevicePresenceTimings timings, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_idleSource(std::move(idleSource))
    , m_powerSource(std::move(powerSource))
    , m_lifecycle(lifecycle)
    , m_timings(timings) {
    m_pollTimer.setObjectName(QStringLiteral("presencePoll"));
    m_pollTimer.setInterval(m_timings.poll);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { pollDesktop(); });
    m_renewalTimer.setObjectName(QStringLiteral("presenceRenewal"));
    m_renewalTimer.setInterval(m_timings.renewal);
    connect(&m_renewalTimer, &QTimer::timeout, this, &DevicePresenceController::send);
    m_answerTimer.setObjectName(QStringLiteral("presenceAnswerLimit"));
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(m_timings.answerLimit);
    connect(&m_answerTimer, &QTimer::timeout, this, &DevicePresenceController::abandonPoll);
}

DevicePresenceController::~DevicePresenceController() {
    // Fences a poll still waiting for its answer.
    ++m_pollGeneration;
    ++m_pollRequest;
}

void DevicePresenceController::start() {
    if (m_started)
        return;
    m_started = true;
    ++m_pollGeneration;
    // Forgetting the intent makes the first answer after a start count as a change, so it is sent
    // even if it equals the last one. m_revision keeps counting across restarts.
    m_hasDesired = false;
    if (m_lifecycle) {
        m_lifecycleSubscription = connect(m_lifecycle, &AppLifecycleSource::stateChanged, this,
                                          &DevicePresenceController::didChangeAppLifecycleState);
    }
    if (m_connection) {
        m_eventSubscription = connect(m_connection, &RealtimeConnection::eventReceived, this,
                                      &DevicePresenceController::onEvent);
    }
    if (m_powerSource) {
        m_powerSubscription = connect(m_powerSource.get(), &PlatformDesktopPowerSource::powerEvent,
                                      this, &DevicePresenceController::onPower);
    }
    m_pollTimer.start();
    pollDesktop();
    syncRenewal();
}

QCoro::Task<void> DevicePresenceController::stop() {
    if (!m_started)
        co_return;
    m_started = false;
    // m_polling and the answer timer are left as they are: a query still in flight clears
    // m_polling when it answers or runs out of time, and its old generation keeps the result from
    // being used. After a quick restart, polling resumes only once that query has ended.
    ++m_pollGeneration;
    disconnect(m_lifecycleSubscription);
    m_pollTimer.stop();
    m_renewalTimer.stop();
    disconnect(m_eventSubscription);
    disconnect(m_powerSubscription);
    co_return;
}

void DevicePresenceController::didChangeAppLifecycleState(AppLifecycleState state) {
    if (m_started && state == AppLifecycleState::resumed)
        pollDesktop();
}

void DevicePresenceController::pollDesktop(bool force) {
    if (!m_started || m_polling || !m_idleSource)
        return;
    m_polling = true;
    const std::uint64_t request = ++m_pollRequest;
    m_answerTimer.start();
    fireAndForget(askIdle(m_pollGeneration, request, force),
                  QStringLiteral("[presence] idle time"));
}

QCoro::Task<void> DevicePresenceController::askIdle(std::uint64_t generation, std::uint64_t request,
                                                    bool force) {
    QPointer<DevicePresenceController> self(this);
    std::optional<std::chrono::milliseconds> idle;
    try {
        auto answer = m_idleSource->idleTime();
        idle = co_await std::move(answer);
    } catch (const PlatformException &) {
        // The idle source failed: as below, this tick decides nothing.
    } catch (const MissingPluginException &) {
        // A platform error: this tick decides nothing.
    }
    // Abandoned after the answer limit, or the controller is gone.
    if (!self || m_pollRequest != request)
        co_return;
    m_answerTimer.stop();
    m_polling = false;
    if (!m_started || m_pollGeneration != generation || !idle)
        co_return;
    // With the default threshold, 299,999 ms gives active and 300,000 ms gives idle.
    setDesired(*idle < m_timings.idleThreshold ? DevicePresenceIntent::active
                                               : DevicePresenceIntent::idle,
               force);
}

void DevicePresenceController::abandonPoll() {
    if (!m_polling)
        return;
    // Moves the number on, so a late answer is ignored and cannot clear m_polling for a newer
    // query. If query 7 times out, the number becomes 8 and the next poll takes 9, so the answer
    // to 7 no longer matches.
    ++m_pollRequest;
    m_polling = false;
}

void DevicePresenceController::setDesired(DevicePresenceIntent intent, bool force) {
    const bool changed = force || !m_hasDesired || intent != m_desired;
    m_hasDesired = true;
    m_desired = intent;
    if (changed) {
        send();
        syncRenewal();
    }
}

void DevicePresenceController::syncRenewal() {
    // Idle is sent once and not renewed. After a change to active, the renewal period counts anew
    // from that send.
    m_renewalTimer.stop();
    if (m_started && m_hasDesired && m_desired == DevicePresenceIntent::active)
        m_renewalTimer.start();
}

void DevicePresenceController::send() {
    // Without a ready connection the frame is dropped, not queued; onEvent() sends the current
    // intent once "connection.ready" arrives. The revision grows only for frames handed to the
    // connection.
    if (!m_started || !m_connection || m_connection->status() != RealtimeStatus::ready)
        return;
    ++m_revision;
    Json frame = Json::object();
    frame["type"] = "presence.set";
    frame["version"] = 1;
    frame["state"] = toStd(toWire(m_desired));
    frame["revision"] = m_revision;
    (void)m_connection->send(QString::fromUtf8(dumpJson(frame)));
}

void DevicePresenceController::onEvent(const SocketEvent &event) {
    if (event.type() == u"connection.ready" && m_hasDesired)
        send();
}

void DevicePresenceController::onPower(DesktopPowerEvent event) {
    if (!m_started)
        return;
    // After a resume the forced poll sends its answer even when the intent is unchanged.
    if (event == DesktopPowerEvent::suspend)
        setDesired(DevicePresenceIntent::idle);
    else
        pollDesktop(true);
}

} // namespace velmorix
