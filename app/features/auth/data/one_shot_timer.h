#pragma once

#include "core/instant.h"

#include <functional>
#include <memory>

namespace velmorix {

// A one-shot timer for far deadlines. Tests replace it to fire by hand.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // Replaces any armed deadline.
    virtual void start(Micros delay, std::function<void()> onFire) = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
};

using OneShotTimerFactory = std::function<std::unique_ptr<OneShotTimer>()>;

// On QTimer: delays beyond its int range are reached in steps, so a session
// that lasts months neither overflows nor fires early.
[[nodiscard]] std::unique_ptr<OneShotTimer> makeQtOneShotTimer();

} // namespace velmorix
