#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmorix {

// Draws a whole number from 0 to `inclusiveLimit`, both included.
using RandomSource = std::function<std::int64_t(std::int64_t inclusiveLimit)>;

// The default source: uniform, not cryptographic (jitter needs no secrecy).
[[nodiscard]] RandomSource defaultRandomSource();

// Full-jitter exponential back-off: the n-th delay after a reset is drawn
// from 0 to min(base * 2^n, cap).
class Backoff final {
public:
    Backoff(std::chrono::milliseconds base, std::chrono::milliseconds cap, RandomSource random);

    [[nodiscard]] std::chrono::milliseconds next();
    void reset() { m_attempts = 0; }
    [[nodiscard]] int attempts() const { return m_attempts; }

private:
    std::chrono::milliseconds m_base;
    std::chrono::milliseconds m_cap;
    RandomSource m_random;
    int m_attempts = 0;
};

} // namespace velmorix
