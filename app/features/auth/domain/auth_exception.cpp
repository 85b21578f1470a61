/*
 * Builds the texts of the authentication failures: what() and toString() are put together from the
 * same message and details that the accessors return.
 */
#include "auth_exception.h"

namespace velmorix {

using namespace Qt::StringLiterals;

// The base is initialised first, so the message and detail are still intact here and are moved
// only afterwards.
AuthException::AuthException(QString message, QString detail)
    : std::runtime_error((message + u" ("_s + detail + u')').toStdString())
    , m_message(std::move(message))
    , m_detail(std::move(detail)) {
}

QString AuthException::toString() const {
    return u"AuthException: "_s + m_message + u" ("_s + m_detail + u')';
}

AuthSessionExpiredException::AuthSessionExpiredException()
    : AuthException(u"Сессия истекла"_s, u"invalid_session (HTTP 401)"_s) {
}

// what() carries the message alone; code, wait time and detail are reachable only through their
// accessors.
CredentialsException::CredentialsException(QString message, std::optional<QString> code,
                                           std::optional<std::chrono::seconds> retryAfter,
                                           std::optional<QString> detail)
    : std::runtime_error(message.toStdString())
    , m_message(std::move(message))
    , m_code(std::move(code))
    , m_retryAfter(retryAfter)
    , m_detail(std::move(detail)) {
}

QString CredentialsException::toString() const {
    return u"CredentialsException("_s + m_code.value_or(u"null"_s) + u"): "_s + m_message;
}

} // namespace velmorix
