#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace velmorix {

// A failure reported by SQLite. Carries the primary or extended result code
// that sqlite3_errcode gave, when there was one.
class SqliteException : public std::runtime_error {
public:
    SqliteException(const std::string &message, std::optional<int> resultCode, int systemErrno = 0)
        : std::runtime_error(message)
        , m_resultCode(resultCode)
        , m_systemErrno(systemErrno) {}

    [[nodiscard]] std::optional<int> resultCode() const { return m_resultCode; }
    // The errno of the file operation that failed last, 0 when none did.
    [[nodiscard]] int systemErrno() const { return m_systemErrno; }
    // The disk or the file size limit is full: not damage, the file is kept.
    [[nodiscard]] bool isOutOfSpace() const;
    // SQLite found the file damaged or not a database.
    [[nodiscard]] bool isCorruption() const;

private:
    std::optional<int> m_resultCode;
    int m_systemErrno = 0;
};

} // namespace velmorix
