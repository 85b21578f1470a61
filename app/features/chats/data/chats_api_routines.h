#pragma once

// The answer handling that the read and the command halves of ChatsApi share.

#include "core/errors.h"
#include "core/json.h"
#include "core/json_type_error.h"
#include "core/net/transport.h"
#include "features/chats/data/chats_api_exception.h"
#include "features/chats/domain/chat_list_item.h"

#include <QString>

#include <optional>

namespace velmorix::chatsapi {

inline const QString incompleteAnswer = QStringLiteral("Сервер вернул неполный ответ");

// The answer as a JSON object; a format error becomes the operation's
// failure with "malformed response: …".
[[nodiscard]] Json decode(const HttpResponse &response, const QString &message);
// The text form of the answer's error.code, when there is one.
[[nodiscard]] std::optional<QString> codeOf(const HttpResponse &response);
[[nodiscard]] std::optional<QString> groupMessageFor(const QString &code);
[[nodiscard]] std::optional<QString> messageFor(const QString &code);
// The answer's "chat" object as a row ("create response without a chat").
[[nodiscard]] ChatListItem chatFrom(const Json &answer);

// Runs a record reader; format and type errors become "Сервер вернул
// неполный ответ" with the error's text as detail.
template<typename Reader> auto parse(Reader &&reader) -> decltype(reader()) {
    try {
        return reader();
    } catch (const FormatException &e) {
        throw ChatsApiException(incompleteAnswer, QString::fromUtf8(e.what()));
    } catch (const JsonTypeError &e) {
        // A wrongly typed member is as unusable as a missing one; left
        // unmapped, it would escape every caller that handles our failures.
        throw ChatsApiException(incompleteAnswer, QString::fromUtf8(e.what()));
    }
}

} // namespace velmorix::chatsapi
