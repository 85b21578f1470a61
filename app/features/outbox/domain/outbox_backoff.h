#pragma once

#include "core/instant.h"

#include <functional>

namespace velmorix {

// The outbox's timings; tests shorten them.
struct OutboxTimings {
    Micros lease = std::chrono::seconds(30);
    Micros renewal = std::chrono::seconds(10);
    Micros backoffBase = std::chrono::seconds(1);
    Micros backoffCeiling = std::chrono::seconds(300);
};

// Uniform reals in [0, 1).
using JitterSource = std::function<double()>;

// The process's cryptographically secure source.
[[nodiscard]] JitterSource secureJitterSource();

// Full-jitter back-off after the `attempt`-th try (1 for the first): a whole
// number of milliseconds drawn uniformly below min(base * 2^(attempt-1),
// ceiling). Raises std::invalid_argument for an attempt below 1 and
// StateError when `random` is outside [0, 1).
[[nodiscard]] Micros fullJitterDelay(std::int64_t attempt, double random,
                                     const OutboxTimings &timings = {});

} // namespace velmorix
