#pragma once

#include <QSet>
#include <QString>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace velmorix {

// A list a screen reads page by page behind a cursor: the rows so far, the
// cursor of the next page, the last failure, and whether the first page or
// a further one is loading. Rows are told apart by their `id`; a page that
// repeats a row already shown adds nothing.
template<typename Row> class PagedList {
public:
    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }
    [[nodiscard]] const std::optional<QString> &cursor() const { return m_cursor; }
    [[nodiscard]] std::exception_ptr error() const { return m_error; }
    [[nodiscard]] bool loadingFirst() const { return m_loadingFirst; }
    [[nodiscard]] bool loadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool loading() const { return m_loadingFirst || m_loadingMore; }

    // Starts loading the first page (`reset`) or the next one. False, with
    // nothing changed, while a page loads or when no further page exists.
    bool begin(bool reset) {
        if (loading() || (!reset && !m_cursor))
            return false;
        if (reset) {
            m_loadingFirst = true;
            m_error = nullptr;
        } else {
            m_loadingMore = true;
        }
        return true;
    }
    // The page arrived: the first page replaces the rows, a later one adds
    // those not shown yet. `next` is the cursor of the page after it, if any.
    void take(bool reset, std::vector<Row> page, std::optional<QString> next) {
        if (reset)
            m_rows.clear();
        QSet<QString> seen;
        for (const Row &row : m_rows)
            seen.insert(row.id);
        for (Row &row : page) {
            if (seen.contains(row.id))
                continue;
            seen.insert(row.id);
            m_rows.push_back(std::move(row));
        }
        m_cursor = std::move(next);
        m_error = nullptr;
    }
    void fail(std::exception_ptr error) { m_error = std::move(error); }
    // The load that `begin` started is over, answered or not.
    void settle() {
        m_loadingFirst = false;
        m_loadingMore = false;
    }
    // Forgets the rows and the cursor (another list is shown now).
    void clear() {
        m_rows.clear();
        m_cursor.reset();
    }
    void clearError() { m_error = nullptr; }

private:
    std::vector<Row> m_rows;
    std::optional<QString> m_cursor;
    std::exception_ptr m_error;
    bool m_loadingFirst = false;
    bool m_loadingMore = false;
};

} // namespace velmorix
