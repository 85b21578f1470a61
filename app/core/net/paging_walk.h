#pragma once

#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace velmorix {

// How far a walk over a server's pages may go, and how it slows down. A walk
// follows cursors the server hands out, so a server that never stops handing
// them out must not make the app ask for ever, nor as fast as it answers.
struct PagingLimits {
    int maxPages = 200;
    // Pages asked at once before the walk starts waiting between pages.
    int eagerPages = 4;
    std::chrono::milliseconds backoffBase{100};
    std::chrono::milliseconds backoffCeiling{1000};
};

// Why a walk ended before the server said it was complete.
enum class PagingCut { none, repeatedCursor, emptyPage, pageLimit };

// The guard of one walk over cursor pages: it ends the walk on a cursor it
// has already followed, on a page that brought nothing new and at the page
// limit, and tells how long to wait before the next page.
class PagingWalk final {
public:
    explicit PagingWalk(PagingLimits limits = {})
        : m_limits(limits) {}

    // A new walk; `first` is the cursor it starts from, when any.
    void restart(const std::optional<QString> &first = std::nullopt);

    // The wait before asking the next page: none for the first few.
    [[nodiscard]] std::chrono::milliseconds delayBeforeNext() const;

    // Takes the answer to a page: `next` is the cursor the page handed out,
    // `added` whether it brought anything not seen before in this walk. Answers
    // whether the walk may go on to `next`; once it may not, `cut` says why.
    // A page without `next` ends the walk whole.
    bool take(const std::optional<QString> &next, bool added);

    // Notes an item of the current page by its key (an id); answers whether
    // the walk had not met it yet.
    bool note(const QString &key);

    [[nodiscard]] PagingCut cut() const { return m_cut; }
    [[nodiscard]] int pages() const { return m_pages; }

private:
    PagingLimits m_limits;
    QSet<QString> m_seen;
    QSet<QString> m_items;
    int m_pages = 0;
    PagingCut m_cut = PagingCut::none;
};

} // namespace velmorix
