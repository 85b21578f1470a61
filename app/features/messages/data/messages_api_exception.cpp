/*
 * Builds the exceptions that message requests raise, each with a Russian message for the user and
 * an optional technical detail. The base constructor joins the two into the what() text and keeps
 * the parts separately; derived types fix them in their own constructors, so a throw site mostly
 * just names a type. Three types also take a run-time value: a revision, a sequence or a body
 * excerpt.
 */
#include "messages_api_exception.h"

namespace velmorix {

// The base class is initialised first, so the what() text is built from message and detail before
// they are moved into the members. "A" with detail "B" gives "A (B)", "A" without detail stays
// "A", and a present but empty detail gives "A ()". Code, retryable and status are not part of the
// text.
MessagesApiException::MessagesApiException(QString message, std::optional<QString> detail,
                                           std::optional<QString> code, bool retryable,
                                           std::optional<int> statusCode)
    : std::runtime_error(
          (message + (detail ? QStringLiteral(" (") + *detail + u')' : QString())).toStdString())
    , m_message(std::move(message))
    , m_detail(std::move(detail))
    , m_code(std::move(code))
    , m_retryable(retryable)
    , m_statusCode(statusCode) {
}

// Uses the same layout as what() behind a fixed prefix, so a subclass using this version is not
// named in the output.
QString MessagesApiException::toString() const {
    QString text = QStringLiteral("MessagesApiException: ") + m_message;
    if (m_detail)
        text += QStringLiteral(" (") + *m_detail + u')';
    return text;
}

// Passes neither code nor status, so both come from the constructor's default arguments; the 401
// exists here only as detail text.
MessagesSessionInvalidException::MessagesSessionInvalidException()
    : MessagesApiException(QStringLiteral("Сессия истекла"),
                           QStringLiteral("invalid_session (HTTP 401)")) {
}

// message and detail must be string literals, because QStringLiteral needs them at compile time;
// commas inside the quotes do not split the macro's arguments. code is a whole expression so that
// an entry can pass std::nullopt.
#define VELMORIX_FIXED(Name, message, detail, code)                                                \
    Name::Name()                                                                                   \
        : MessagesApiException(QStringLiteral(message), QStringLiteral(detail), code) {            \
    }

// Three entries share the detail "HTTP 404", so tell them apart by type or code, not by text. This
// one's what() ends in "(HTTP 404)" and does not show message_not_found.
VELMORIX_FIXED(MessagesGoneException, "Сообщение не найдено", "HTTP 404",
               QStringLiteral("message_not_found"))
VELMORIX_FIXED(MessagesReplyGoneException, "Сообщение, на которое вы отвечаете, недоступно",
               "reply_not_found", QStringLiteral("not_found"))
VELMORIX_FIXED(MessagesAttachmentGoneException, "Файл больше недоступен", "HTTP 404",
               QStringLiteral("attachment_not_found"))
VELMORIX_FIXED(MessagesForwardSourceGoneException, "Исходное сообщение недоступно", "HTTP 404",
               QStringLiteral("source_message_not_found"))
VELMORIX_FIXED(MessagesForwardModeRefusedException, "Так переслать нельзя", "HTTP 403",
               QStringLiteral("forward_mode_not_allowed"))
VELMORIX_FIXED(MessagesNotForwardableException, "Это сообщение нельзя переслать", "HTTP 409",
               QStringLiteral("message_not_forwardable"))
VELMORIX_FIXED(MessagesEditRefusedException, "Это сообщение нельзя изменить", "HTTP 409",
               QStringLiteral("message_not_editable"))
VELMORIX_FIXED(MessagesEditWindowExpiredException,
               "Прошло слишком много времени, сообщение уже не изменить", "HTTP 409",
               QStringLiteral("message_edit_window_expired"))
VELMORIX_FIXED(MessagesDeleteForbiddenException, "Это сообщение нельзя удалить", "HTTP 403",
               QStringLiteral("message_delete_forbidden"))
VELMORIX_FIXED(MessagesReactionRefusedException, "На это сообщение нельзя поставить реакцию",
               "HTTP 409/422", QStringLiteral("message_not_reactable"))
VELMORIX_FIXED(MessagesReadUnsupportedException, "Сервер не принимает отметки о прочтении",
               "route not found", std::nullopt)
VELMORIX_FIXED(MessagesSearchCursorException, "Продолжение поиска устарело", "HTTP 400",
               QStringLiteral("invalid_cursor"))
VELMORIX_FIXED(MessagesSearchTooOftenException, "Слишком часто. Попробуйте через несколько секунд",
               "HTTP 429", QStringLiteral("rate_limited"))

#undef VELMORIX_FIXED

MessagesEditConflictException::MessagesEditConflictException(
    std::optional<std::int64_t> currentRevision)
    : MessagesApiException(QStringLiteral("Сообщение уже изменили"), QStringLiteral("HTTP 409"),
                           QStringLiteral("message_edit_conflict"))
    , m_currentRevision(currentRevision) {
}

// The number is stored as well as formatted, so handlers need not parse text. For 41 the detail is
// "sequence_ahead (available: 41)", which what() wraps in a second pair of parentheses.
MessagesReadAheadException::MessagesReadAheadException(std::int64_t availableSequence)
    : MessagesApiException(QStringLiteral("Отметка о прочтении опережает историю"),
                           QStringLiteral("sequence_ahead (available: %1)").arg(availableSequence))
    , m_availableSequence(availableSequence) {
}

// The excerpt becomes the detail as given, with no shortening here; an empty one still counts as
// present.
MessagesRecoveryImpossibleException::MessagesRecoveryImpossibleException(QString bodyExcerpt)
    : MessagesApiException(QStringLiteral("Не удалось догнать пропущенное"),
                           std::move(bodyExcerpt)) {
}

} // namespace velmorix
