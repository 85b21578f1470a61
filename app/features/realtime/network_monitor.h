#pragma once

#include <QObject>

#include <memory>

namespace velmorix {

// A source of connectivity changes: `changed(true)` when the network came
// back, `changed(false)` when it went away.
class NetworkMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed(bool online);
};

// Never reports a change: the realtime connection then relies on its own
// watchdog and back-off to notice a lost network.
class AlwaysOnlineNetworkMonitor final : public NetworkMonitor {
    Q_OBJECT
public:
    using NetworkMonitor::NetworkMonitor;
};

[[nodiscard]] std::unique_ptr<NetworkMonitor> createNetworkMonitor();

} // namespace velmorix
