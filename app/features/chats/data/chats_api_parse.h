#pragma once

#include "core/errors.h"
#include "core/json_type_error.h"
#include "features/chats/data/chats_api_exception.h"

namespace velmorix::chatsapi {

inline const QString incompleteAnswer = QStringLiteral("Сервер вернул неполный ответ");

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
