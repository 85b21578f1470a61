#pragma once

#include <QString>

#include <optional>

namespace velmorix {

// Presence of a workspace member as the user directory reports it.
enum class PresenceStatus { Online, Away, Busy, Offline, Unknown };

struct PresenceDot {
    bool shown = false;
    PresenceStatus status = PresenceStatus::Offline;
    QString colorSlot; // palette slot name
    QString label;     // for assistive technology
};

// The avatar's dot: a given presence wins over `online`; an offline owner
// gets a dot only with `showOffline`.
[[nodiscard]] PresenceDot presenceDotFor(std::optional<PresenceStatus> presence, bool online,
                                         bool showOffline);

} // namespace velmorix
