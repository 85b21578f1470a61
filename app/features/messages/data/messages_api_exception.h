#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace velmorix {

// The failure of one messages request: a Russian sentence for the user, an
// English detail for the logs, the server's error code, whether the exchange
// itself failed (the only retryable case) and the answer's status.
class MessagesApiException : public std::runtime_error {
public:
    explicit MessagesApiException(QString message, std::optional<QString> detail = {},
                                  std::optional<QString> code = {}, bool retryable = false,
                                  std::optional<int> statusCode = {});

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &detail() const { return m_detail; }
    [[nodiscard]] const std::optional<QString> &code() const { return m_code; }
    [[nodiscard]] bool retryable() const { return m_retryable; }
    [[nodiscard]] std::optional<int> statusCode() const { return m_statusCode; }
    // "MessagesApiException: <message>" and " (<detail>)" when there is one.
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    std::optional<QString> m_detail;
    std::optional<QString> m_code;
    bool m_retryable = false;
    std::optional<int> m_statusCode;
};

// HTTP 401: callers revalidate the session.
class MessagesSessionInvalidException final : public MessagesApiException {
public:
    MessagesSessionInvalidException();
};

#define VELMORIX_FIXED_MESSAGES_FAILURE(Name)                                                      \
    class Name final : public MessagesApiException {                                               \
    public:                                                                                        \
        Name();                                                                                    \
    };

VELMORIX_FIXED_MESSAGES_FAILURE(MessagesGoneException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesReplyGoneException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesAttachmentGoneException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesForwardSourceGoneException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesForwardModeRefusedException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesNotForwardableException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesEditRefusedException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesEditWindowExpiredException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesDeleteForbiddenException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesReactionRefusedException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesReadUnsupportedException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesSearchCursorException)
VELMORIX_FIXED_MESSAGES_FAILURE(MessagesSearchTooOftenException)

#undef VELMORIX_FIXED_MESSAGES_FAILURE

// Someone else changed the message first.
class MessagesEditConflictException final : public MessagesApiException {
public:
    explicit MessagesEditConflictException(std::optional<std::int64_t> currentRevision);
    [[nodiscard]] std::optional<std::int64_t> currentRevision() const { return m_currentRevision; }

private:
    std::optional<std::int64_t> m_currentRevision;
};

// A mark beyond the chat's history; the server names how far it goes.
class MessagesReadAheadException final : public MessagesApiException {
public:
    explicit MessagesReadAheadException(std::int64_t availableSequence);
    [[nodiscard]] std::int64_t availableSequence() const { return m_availableSequence; }

private:
    std::int64_t m_availableSequence;
};

// The sync cursor is no longer known: the timeline reloads instead.
class MessagesRecoveryImpossibleException final : public MessagesApiException {
public:
    explicit MessagesRecoveryImpossibleException(QString bodyExcerpt);
};

} // namespace velmorix
