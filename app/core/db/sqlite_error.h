#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace velmorix {

// A failure reported by SQLite. Carries the primary or extended result code
// that sqlite3_errcode gave, when there was one.
class SqliteException : public std::runtime_error {
public:
    SqliteException(const std::string &message, std::optional<int> resultCode)
        : std::runtime_error(message)
        , m_resultCode(resultCode) {}

    [[nodiscard]] std::optional<int> resultCode() const { return m_resultCode; }

private:
    std::optional<int> m_resultCode;
};

} // namespace velmorix
