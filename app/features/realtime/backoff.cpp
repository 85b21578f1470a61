/*
 * Draws random reconnect delays whose upper limit doubles with each attempt until the cap.
 */
#include "backoff.h"

#include <QRandomGenerator>

#include <algorithm>

namespace velmorix {

RandomSource defaultRandomSource() {
    return [](std::int64_t inclusiveLimit) -> std::int64_t {
        if (inclusiveLimit <= 0)
            return 0;
        // bounded() excludes its upper end, so 1 is added to make the limit itself reachable.
        return QRandomGenerator::global()->bounded(qint64(0), qint64(inclusiveLimit) + 1);
    };
}

Backoff::Backoff(std::chrono::milliseconds base, std::chrono::milliseconds cap, RandomSource random)
    : m_base(base)
    , m_cap(cap)
    , m_random(random ? std::move(random) : defaultRandomSource()) {
}

std::chrono::milliseconds Backoff::next() {
    // The shift is bounded so that it cannot overflow before the cap applies.
    const int n = std::min(m_attempts, 20);
    // With a base of 500 ms and a cap of 30 s, the fourth call has n = 3 and a limit of 4000 ms.
    const std::int64_t limit = std::min<std::int64_t>(m_base.count() << n, m_cap.count());
    ++m_attempts;
    const std::int64_t drawn = std::clamp<std::int64_t>(m_random(limit), 0, limit);
    return std::chrono::milliseconds(drawn);
}

} // namespace velmorix
