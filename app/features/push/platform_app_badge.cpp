#include "platform_app_badge.h"

#include <algorithm>

namespace velmorix {

PlatformAppBadge::PlatformAppBadge(Setter setter)
    : m_setter(std::move(setter)) {
}

QCoro::Task<void> PlatformAppBadge::show(int count) {
    if (m_disabled)
        co_return;
    count = std::max(count, 0);
    if (m_lastShown == count)
        co_return;
    if (!m_setter) {
        m_disabled = true;
        co_return;
    }
    // The inbox owns the badge for the whole process and serialises shows, so
    // `this` outlives the call.
    const Outcome outcome = co_await m_setter(count);
    if (outcome == Outcome::shown)
        m_lastShown = count;
    else
        m_disabled = true;
}

} // namespace velmorix
