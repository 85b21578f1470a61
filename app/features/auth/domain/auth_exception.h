#pragma once

#include "core/json_type_error.h"

#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace velmorix {

// A failure of the session endpoints: a Russian message for the user and the
// technical detail beside it.
class AuthException : public std::runtime_error {
public:
    AuthException(QString message, QString detail);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QString &detail() const { return m_detail; }
    // "AuthException: <message> (<detail>)"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    QString m_detail;
};

// The server no longer accepts the session (HTTP 401): the one failure on
// which the local session is discarded.
class AuthSessionExpiredException final : public AuthException {
public:
    AuthSessionExpiredException();
};

// A failure of a sign-in or account request, ready to be shown.
class CredentialsException final : public std::runtime_error {
public:
    CredentialsException(QString message, std::optional<QString> code = std::nullopt,
                         std::optional<std::chrono::seconds> retryAfter = std::nullopt,
                         std::optional<QString> detail = std::nullopt);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &code() const { return m_code; }
    [[nodiscard]] const std::optional<std::chrono::seconds> &retryAfter() const {
        return m_retryAfter;
    }
    [[nodiscard]] const std::optional<QString> &detail() const { return m_detail; }
    // "CredentialsException(<code or null>): <message>"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    std::optional<QString> m_code;
    std::optional<std::chrono::seconds> m_retryAfter;
    std::optional<QString> m_detail;
};

} // namespace velmorix
