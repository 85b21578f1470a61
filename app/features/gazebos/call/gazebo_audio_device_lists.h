#pragma once

#include "features/gazebos/call/gazebo_media_room.h"

#include <QString>

#include <optional>
#include <vector>

namespace velmorix {

// Devices as lists show them: one entry per physical device, in order of
// first appearance, a real device preferred over a default alias.
[[nodiscard]] std::vector<GazeboAudioDevice>
uniqueAudioDevices(const std::vector<GazeboAudioDevice> &devices,
                   const std::optional<QString> &selectedId);
// The entry of the unique list that stands for the selected device.
[[nodiscard]] std::optional<QString>
resolveSelectedAudioDeviceId(const std::vector<GazeboAudioDevice> &all,
                             const std::vector<GazeboAudioDevice> &unique,
                             const std::optional<QString> &selectedId);

} // namespace velmorix
