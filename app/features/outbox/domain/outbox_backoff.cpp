/*
 * Computes the randomised wait before an outbox retry and supplies the random source for it.
 */
#include "outbox_backoff.h"

#include "core/errors.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmorix {

JitterSource secureJitterSource() {
    return [] { return QRandomGenerator::system()->generateDouble(); };
}

Micros fullJitterDelay(std::int64_t attempt, double random, const OutboxTimings &timings) {
    if (attempt < 1)
        throw std::invalid_argument("attempt must be at least 1");
    // The exponent cap only keeps the power finite; the ceiling bites first.
    const auto exponent = std::min<std::int64_t>(attempt - 1, 20);
    // Both limits are cut to whole milliseconds, so a base below one millisecond counts as 0 and
    // makes the delay 0.
    const double base =
        double(std::chrono::floor<std::chrono::milliseconds>(timings.backoffBase).count());
    const double cap =
        double(std::chrono::floor<std::chrono::milliseconds>(timings.backoffCeiling).count());
    // With the default timings, attempt 3 and random 0.5 give min(1000 * 4, 300000) * 0.5 = 2000
    // ms; attempt 10 would reach 512000 and is held at 300000.
    const double ceiling = std::min(base * std::ldexp(1.0, int(exponent)), cap);
    // The negated range test also rejects NaN, for which both comparisons are false.
    if (!(random >= 0.0 && random < 1.0))
        throw StateError("full-jitter source must be in [0, 1)");
    return std::chrono::milliseconds(std::int64_t(std::floor(ceiling * random)));
}

} // namespace velmorix
