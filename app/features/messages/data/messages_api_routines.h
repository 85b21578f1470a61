#pragma once

// The answer handling that every request of MessagesApi shares.

#include "core/errors.h"
#include "core/json.h"
#include "core/json_type_error.h"
#include "core/net/transport.h"
#include "features/messages/data/messages_api_exception.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace velmorix::messagesapi {

inline const QString incompleteAnswer = QStringLiteral("Сервер вернул неполный ответ");

// The body as a JSON object, if it is one.
[[nodiscard]] std::optional<Json> bodyObject(const HttpResponse &response);
// The text form of the answer's error.code, whatever the status.
[[nodiscard]] std::optional<QString> codeOf(const HttpResponse &response);
// An integer member of the answer's error object.
[[nodiscard]] std::optional<std::int64_t> errorInteger(const HttpResponse &response,
                                                       std::string_view key);
// The common check: 200 and 201 give the body object, 401 the session
// failure, anything else the plain status failure.
[[nodiscard]] Json decode(const HttpResponse &response, const QString &failureText);
// The plain status failure.
[[nodiscard]] MessagesApiException statusFailure(const HttpResponse &response,
                                                 const QString &failureText);
// The answer's object under `key`, or "Сервер вернул неполный ответ" with
// `missingDetail`.
[[nodiscard]] const Json &part(const Json &answer, std::string_view key, const char *missingDetail);

// Runs a record reader; format and type errors become "Сервер вернул
// неполный ответ" with the error's text as detail.
template<typename Reader> auto parse(Reader &&reader) -> decltype(reader()) {
    try {
        return reader();
    } catch (const FormatException &e) {
        throw MessagesApiException(incompleteAnswer, QString::fromUtf8(e.what()));
    } catch (const JsonTypeError &e) {
        throw MessagesApiException(incompleteAnswer, QString::fromUtf8(e.what()));
    }
}

} // namespace velmorix::messagesapi
