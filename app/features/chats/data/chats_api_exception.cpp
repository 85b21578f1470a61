/*
 * Builds the texts of chat failures: the standard what() gets message and detail in UTF-8, while
 * the parts stay separately readable.
 */
#include "chats_api_exception.h"

namespace velmorix {

// The base is initialised before the members, so it reads message and detail before they are moved
// away. Message "A" with detail "x" gives "A (x)". The code appears in neither text form.
ChatsApiException::ChatsApiException(QString message, std::optional<QString> detail,
                                     std::optional<QString> code)
    : std::runtime_error(
          (detail ? message + QStringLiteral(" (") + *detail + u')' : message).toStdString())
    , m_message(std::move(message))
    , m_detail(std::move(detail))
    , m_code(std::move(code)) {
}

QString ChatsApiException::toString() const {
    QString text = QStringLiteral("ChatsApiException: ") + m_message;
    if (m_detail)
        text += QStringLiteral(" (") + *m_detail + u')';
    return text;
}

ChatsSessionInvalidException::ChatsSessionInvalidException()
    : ChatsApiException(QStringLiteral("Сессия истекла"),
                        QStringLiteral("invalid_session (HTTP 401)")) {
}

// Built on first use; C++ makes that initialisation thread-safe.
const ChatsSessionInvalidException &ChatsSessionInvalidException::instance() {
    static const ChatsSessionInvalidException value;
    return value;
}

QString toText(ChatAccess access) {
    switch (access) {
    case ChatAccess::present:
        return QStringLiteral("ChatAccess.present");
    case ChatAccess::gone:
        return QStringLiteral("ChatAccess.gone");
    case ChatAccess::unknown:
        break;
    }
    // Also answers for values outside the enumerators.
    return QStringLiteral("ChatAccess.unknown");
}

} // namespace velmorix
