#pragma once

#include <chrono>
#include <functional>

class QObject;

namespace velmorix {

// Starts a single-shot timer and hands back its cancel. Stores take timers as
// a function so that tests can drive time themselves; this is the one the app
// passes. With a context the timer goes with it, so a fire never reaches an
// owner that is gone; cancelling after the fire, or twice, does nothing.
using CancelTimer = std::function<void()>;
using StartCancellableTimer =
    std::function<CancelTimer(std::chrono::milliseconds delay, std::function<void()> fire)>;

[[nodiscard]] CancelTimer startCancellableTimer(std::chrono::milliseconds delay,
                                                std::function<void()> fire,
                                                QObject *context = nullptr);

// startCancellableTimer bound to a context, in the shape stores take.
[[nodiscard]] StartCancellableTimer qtTimers(QObject *context = nullptr);

} // namespace velmorix
