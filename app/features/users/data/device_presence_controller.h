#pragma once

#include "features/realtime/app_lifecycle.h"
#include "features/users/data/platform_desktop_sources.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>

namespace velmorix {

class RealtimeConnection;
class SocketEvent;

enum class DevicePresenceIntent { active, idle };

// "active" or "idle".
[[nodiscard]] QString toWire(DevicePresenceIntent intent);

// Every interval of device presence; tests shorten them.
struct DevicePresenceTimings {
    std::chrono::milliseconds idleThreshold{300'000};
    std::chrono::milliseconds renewal{45'000};
    std::chrono::milliseconds poll{1'000};
    // An idle-time answer later than this counts as a platform error, so one
    // hung display query cannot stop polling for good.
    std::chrono::milliseconds answerLimit{5'000};
};

// Tells the backend whether the user is at this computer: the host's idle
// time becomes an intent, sent as "presence.set" at once on a change, every
// 45 s while active, and again on every new connection.
class DevicePresenceController final : public QObject {
    Q_OBJECT
public:
    DevicePresenceController(RealtimeConnection *connection,
                             std::unique_ptr<PlatformDesktopIdleSource> idleSource,
                             std::unique_ptr<PlatformDesktopPowerSource> powerSource,
                             AppLifecycleSource *lifecycle, DevicePresenceTimings timings = {},
                             QObject *parent = nullptr);
    ~DevicePresenceController() override;

    void start();
    QCoro::Task<void> stop();
    void didChangeAppLifecycleState(AppLifecycleState state);

    [[nodiscard]] bool isStarted() const { return m_started; }
    [[nodiscard]] DevicePresenceIntent desired() const { return m_desired; }
    [[nodiscard]] bool hasDesired() const { return m_hasDesired; }
    [[nodiscard]] std::int64_t revision() const { return m_revision; }

private:
    void pollDesktop(bool force = false);
    QCoro::Task<void> askIdle(std::uint64_t generation, std::uint64_t request, bool force);
    void abandonPoll();
    void setDesired(DevicePresenceIntent intent, bool force = false);
    void syncRenewal();
    void send();
    void onEvent(const SocketEvent &event);
    void onPower(DesktopPowerEvent event);

    QPointer<RealtimeConnection> m_connection;
    std::unique_ptr<PlatformDesktopIdleSource> m_idleSource;
    std::unique_ptr<PlatformDesktopPowerSource> m_powerSource;
    QPointer<AppLifecycleSource> m_lifecycle;
    DevicePresenceTimings m_timings;

    bool m_started = false;
    DevicePresenceIntent m_desired = DevicePresenceIntent::active;
    bool m_hasDesired = false;
    std::int64_t m_revision = 0;
    std::uint64_t m_pollGeneration = 0;
    std::uint64_t m_pollRequest = 0;
    bool m_polling = false;
    QTimer m_pollTimer;
    QTimer m_renewalTimer;
    QTimer m_answerTimer;
    QMetaObject::Connection m_eventSubscription;
    QMetaObject::Connection m_powerSubscription;
    QMetaObject::Connection m_lifecycleSubscription;
};

} // namespace velmorix
