#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace velmorix::devbackend {

// The loopback media server the tickets point at (127.0.0.1:8788), checking
// them with the tickets' key. Null when the build has no media client or the
// port is taken (then `say` tells why).
[[nodiscard]] std::shared_ptr<QObject>
startMediaServer(const std::function<void(const QString &)> &say);

} // namespace velmorix::devbackend
