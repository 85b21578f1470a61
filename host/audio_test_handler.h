#pragma once

#include "core/channels/method_channel.h"

#include <functional>
#include <optional>

namespace velmorix {

struct AudioTestRequest {
    QString deviceId; // "default": the desktop's default output
    double volume = 0.5;
};

// The argument rules of "play": none when the call is not implemented for
// this argument (not a map, empty, no text "deviceId").
[[nodiscard]] std::optional<AudioTestRequest> audioTestRequestFrom(const QVariant &arguments);

// Plays the test sound; stops the one still playing first.
class TestSoundPlayer {
public:
    virtual ~TestSoundPlayer() = default;
    // Answers the failure message, or none once the sound has started.
    virtual std::optional<QString> play(const AudioTestRequest &request) = 0;
};

// `player` answers null once the window is gone: the call then plays nothing.
[[nodiscard]] MethodCallHandler makeAudioTestHandler(std::function<TestSoundPlayer *()> player);

} // namespace velmorix
