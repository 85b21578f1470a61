/*
 * Guards a walk over cursor pages. For each page the caller passes its items to note(), then
 * reports to take() whether one was new, and waits delayBeforeNext() before the next request.
 */
#include "core/net/paging_walk.h"

#include <algorithm>
#include <cstdint>

namespace velmorix {

void PagingWalk::restart(const std::optional<QString> &first) {
    m_seen.clear();
    m_items.clear();
    m_pages = 0;
    m_cut = PagingCut::none;
    // The start counts as followed, so a page that leads back to it ends the walk.
    if (first)
        m_seen.insert(*first);
}

std::chrono::milliseconds PagingWalk::delayBeforeNext() const {
    const int over = m_pages - m_limits.eagerPages;
    if (over < 0)
        return std::chrono::milliseconds{0};
    // Doubling past a few steps only ever reaches the ceiling.
    const int steps = std::min(over, 20);
    // With the default limits, four pages taken give 100 ms, five 200 ms, and eight would give
    // 1600 ms but stop at 1000 ms.
    return std::min(m_limits.backoffBase * (std::int64_t{1} << steps), m_limits.backoffCeiling);
}

bool PagingWalk::note(const QString &key) {
    const qsizetype before = m_items.size();
    m_items.insert(key);
    return m_items.size() != before;
}

bool PagingWalk::take(const std::optional<QString> &next, bool added) {
    ++m_pages;
    if (!next)
        return false;
    if (m_seen.contains(*next))
        m_cut = PagingCut::repeatedCursor;
    else if (!added)
        m_cut = PagingCut::emptyPage;
    else if (m_pages >= m_limits.maxPages)
        m_cut = PagingCut::pageLimit;
    if (m_cut != PagingCut::none)
        return false;
    m_seen.insert(*next);
    return true;
}

} // namespace velmorix
