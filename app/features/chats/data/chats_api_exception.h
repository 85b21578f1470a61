#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace velmorix {

// The failure of one chats operation: a Russian message for the user, an
// English detail for logs and the backend's error code, when it gave one.
class ChatsApiException : public std::runtime_error {
public:
    explicit ChatsApiException(QString message, std::optional<QString> detail = {},
                               std::optional<QString> code = {});

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &detail() const { return m_detail; }
    [[nodiscard]] const std::optional<QString> &code() const { return m_code; }
    // "ChatsApiException: <message>" and " (<detail>)" when there is one.
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    std::optional<QString> m_detail;
    std::optional<QString> m_code;
};

// HTTP 401 on any chats operation: callers revalidate the session.
class ChatsSessionInvalidException final : public ChatsApiException {
public:
    // The one value every 401 raises.
    [[nodiscard]] static const ChatsSessionInvalidException &instance();

private:
    ChatsSessionInvalidException();
};

// What the access probe learned of a chat.
enum class ChatAccess { present, gone, unknown };

// "ChatAccess.present"
[[nodiscard]] QString toText(ChatAccess access);

} // namespace velmorix
