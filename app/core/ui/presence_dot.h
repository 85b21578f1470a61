#pragma once

#include "core/presence_status.h"

#include <QString>

#include <optional>

namespace velmorix {

struct PresenceDot {
    bool shown = false;
    PresenceStatus status = PresenceStatus::offline;
    QString colorSlot; // palette slot name
    QString label;     // for assistive technology
};

// The avatar's dot: a given presence wins over `online`; an offline owner
// gets a dot only with `showOffline`.
[[nodiscard]] PresenceDot presenceDotFor(std::optional<PresenceStatus> presence, bool online,
                                         bool showOffline);

} // namespace velmorix
