#pragma once

#include "core/instant.h"

#include <memory>

namespace velmorix::test {

// A wall clock that moves only when the test moves it. Copies share the time.
class ManualClock {
public:
    explicit ManualClock(Instant start = fromEpochMillis(1'700'000'000'000))
        : m_now(std::make_shared<Instant>(start)) {}

    [[nodiscard]] Instant now() const { return *m_now; }
    void set(Instant at) { *m_now = at; }
    void advance(Micros by) { *m_now += by; }
    [[nodiscard]] Clock clock() const {
        return [now = m_now] { return *now; };
    }

private:
    std::shared_ptr<Instant> m_now;
};

} // namespace velmorix::test
