/*
 * Supplies the default network monitor, which reports no changes.
 */
#include "network_monitor.h"

namespace velmorix {

std::unique_ptr<NetworkMonitor> createNetworkMonitor() {
    return std::make_unique<AlwaysOnlineNetworkMonitor>();
}

} // namespace velmorix
