#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QObject;

namespace velmorix::test {
class FakeGazebosBackend;
struct FakeGazebosSettings;
}

namespace velmorix::devbackend {

// Who sits in a gazebo without a media connection (user id, name), by gazebo.
using Residents = QHash<QString, QList<std::pair<QString, QString>>>;

// The loopback media server the tickets point at, checking them with the
// tickets' key; the gazebos' presence then follows who is
// connected to each media room, with the residents. Null when the build has
// no media client or the port is taken (then `say` tells why, and presence
// follows the tickets).
[[nodiscard]] std::shared_ptr<QObject>
startMediaServer(const std::function<void(const QString &)> &say, test::FakeGazebosBackend &gazebos,
                 const test::FakeGazebosSettings &tickets, Residents residents);

} // namespace velmorix::devbackend
