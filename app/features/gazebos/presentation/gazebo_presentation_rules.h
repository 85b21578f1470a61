#pragma once

#include "core/instant.h"
#include "features/gazebos/domain/gazebo.h"

#include <QString>

#include <vector>

namespace velmorix {

// The rooms the gazebos screen lists: the workspace's own standing public
// voice rooms, in the store's order. Group, private, link, instant and video
// rooms stay out.
[[nodiscard]] bool isListedGazebo(const Gazebo &gazebo);
[[nodiscard]] std::vector<Gazebo> listedGazebos(const std::vector<Gazebo> &gazebos);

// The initials of a presence avatar: the first character of each of the
// first two words, upper-cased; "?" without a word.
[[nodiscard]] QString presenceInitials(const QString &displayName);

// "00:07", "59:59", "1:00:00": the time since `startedAt`; a start in the
// future counts as now.
[[nodiscard]] QString recordingDurationText(Instant startedAt, Instant now);

} // namespace velmorix
