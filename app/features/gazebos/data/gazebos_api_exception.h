#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace velmorix {

// The failure of one gazebos request: a Russian message for the user, the
// server's error code, a technical detail and the server's retry hint.
class GazebosApiException : public std::runtime_error {
public:
    explicit GazebosApiException(QString message, std::optional<QString> code = {},
                                 std::optional<QString> detail = {},
                                 std::optional<std::int64_t> retryAfterSeconds = {});

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &code() const { return m_code; }
    [[nodiscard]] const std::optional<QString> &detail() const { return m_detail; }
    [[nodiscard]] const std::optional<std::int64_t> &retryAfterSeconds() const {
        return m_retryAfterSeconds;
    }
    // "GazebosApiException: <message>" and " (<detail>)" when there is one.
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    std::optional<QString> m_code;
    std::optional<QString> m_detail;
    std::optional<std::int64_t> m_retryAfterSeconds;
};

// HTTP 401 on any gazebos request: callers revalidate the session.
class GazebosSessionInvalidException final : public GazebosApiException {
public:
    // The one value every 401 raises.
    [[nodiscard]] static const GazebosSessionInvalidException &instance();

private:
    GazebosSessionInvalidException();
};

} // namespace velmorix
