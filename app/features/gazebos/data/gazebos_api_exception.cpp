/*
 * Builds the exceptions that gazebos requests raise and keeps one shared value for the expired
 * session.
 */
#include "gazebos_api_exception.h"

using namespace Qt::StringLiterals;

namespace velmorix {

// The base class is initialised first, so it copies message before the move into m_message empties
// it.
GazebosApiException::GazebosApiException(QString message, std::optional<QString> code,
                                         std::optional<QString> detail,
                                         std::optional<std::int64_t> retryAfterSeconds)
    : std::runtime_error(message.toStdString())
    , m_message(std::move(message))
    , m_code(std::move(code))
    , m_detail(std::move(detail))
    , m_retryAfterSeconds(retryAfterSeconds) {
}

QString GazebosApiException::toString() const {
    QString text = u"GazebosApiException: "_s + m_message;
    if (m_detail)
        text += u" ("_s + *m_detail + u')';
    return text;
}

// The function-local static is built once, on the first call, and the reference stays valid until
// program exit.
const GazebosSessionInvalidException &GazebosSessionInvalidException::instance() {
    static const GazebosSessionInvalidException value;
    return value;
}

GazebosSessionInvalidException::GazebosSessionInvalidException()
    : GazebosApiException(u"Сессия истекла"_s, u"invalid_session"_s) {
}

} // namespace velmorix
