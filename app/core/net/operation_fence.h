#pragma once

#include "core/instant.h"

#include <cstdint>

namespace velmorix {

// A generation counter. Work captures begin()'s value and drops its result
// when the fence has moved on (a cancel, restart, suspend or dispose).
class OperationFence final {
public:
    std::uint64_t begin() { return ++m_generation; }
    [[nodiscard]] std::uint64_t current() const { return m_generation; }
    [[nodiscard]] bool isCurrent(std::uint64_t generation) const {
        return generation == m_generation;
    }

private:
    std::uint64_t m_generation = 0;
};

// True when `expiresAt` lies strictly after `now` plus `margin`.
[[nodiscard]] constexpr bool isCredentialFresh(Instant expiresAt, Micros margin, Instant now) {
    return expiresAt > now + margin;
}

} // namespace velmorix
