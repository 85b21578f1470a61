/*
 * Carries the audio inputs and outputs with the optionally selected id of each kind, as plain
 * values that can be compared.
 */
#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace velmorix {

// An audio device as a call offers it.
struct GazeboAudioDevice {
    QString deviceId;
    QString label;

    friend bool operator==(const GazeboAudioDevice &, const GazeboAudioDevice &) = default;
};

struct GazeboAudioDevices {
    std::vector<GazeboAudioDevice> inputs;
    std::vector<GazeboAudioDevice> outputs;
    std::optional<QString> selectedInputId;
    std::optional<QString> selectedOutputId;

    // Vector order counts: the same devices in another order are unequal.
    friend bool operator==(const GazeboAudioDevices &, const GazeboAudioDevices &) = default;
};

} // namespace velmorix
