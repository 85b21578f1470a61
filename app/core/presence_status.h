#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace velmorix {

// A person's presence as the backend reports it. Shared by the people
// directory, group members and the kit's presence dot.
enum class PresenceStatus { busy, online, away, offline, unknown };

// "busy", "online", "away" or "offline"; any other text, and none, read as
// unknown.
[[nodiscard]] PresenceStatus presenceFromWire(std::optional<QStringView> text);
// The wire text; "unknown" for unknown (never sent, only for logs).
[[nodiscard]] QString toWire(PresenceStatus status);
// "PresenceStatus.busy"
[[nodiscard]] QString toText(PresenceStatus status);
// Online, busy and away count as connected.
[[nodiscard]] constexpr bool isConnected(PresenceStatus status) {
    return status == PresenceStatus::online || status == PresenceStatus::busy ||
           status == PresenceStatus::away;
}

} // namespace velmorix
