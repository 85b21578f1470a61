#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace velmorix {

// A pending delayed call; destroying it cancels the call. The callback may
// destroy its own timer.
class DelayedCall {
public:
    virtual ~DelayedCall() = default;
};

// Arms one delayed call. Injectable, so that tests step time by hand.
using DelayedCallFactory = std::function<std::unique_ptr<DelayedCall>(std::chrono::milliseconds delay,
                                                                   std::function<void()> fire)>;

// QTimer on the event loop.
[[nodiscard]] DelayedCallFactory qtDelayedCalls();

} // namespace velmorix
