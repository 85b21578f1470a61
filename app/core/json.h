#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmorix {

// Key order matters on the wire and in stored payloads, and 1 must stay
// distinct from 1.0: every JSON value of the app is an ordered_json.
using Json = nlohmann::ordered_json;

// The one way into the app for outside JSON. Every reader of outside data
// (HTTP answers, realtime frames, stored session and configuration entries,
// cached payloads, outbox rows) parses through parseJson, directly or through
// decodeJsonObject; no other code calls the library's parser.
//
// Nesting deeper than maxJsonDepth is refused before the parser descends.
// Copying, comparing and dumping a Json recurse once per level, so every
// value that reached the app through here can be copied, dumped and turned
// into text on any thread without risk to the stack. No document the system
// exchanges or stores comes near the limit, so values the app builds from
// parsed ones and stores again still read back.
inline constexpr int maxJsonDepth = 128;

// Parses UTF-8 JSON text. Malformed UTF-8, syntax errors, nesting deeper than
// maxJsonDepth, numbers beyond the range of a double and every other failure
// of the JSON library raise FormatException.
[[nodiscard]] Json parseJson(const QByteArray &utf8);

// Compact text with non-ASCII characters kept as UTF-8.
[[nodiscard]] QByteArray dumpJson(const Json &value);

[[nodiscard]] inline std::string toStd(const QString &text) {
    return text.toStdString();
}
[[nodiscard]] inline QString fromStd(const std::string &text) {
    return QString::fromStdString(text);
}

// Field readers for records built from backend objects. Each answers none
// when the key is missing, null or of another type.
[[nodiscard]] const Json *findField(const Json &object, std::string_view key);
[[nodiscard]] std::optional<QString> stringField(const Json &object, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> intField(const Json &object, std::string_view key);
[[nodiscard]] std::optional<double> numberField(const Json &object, std::string_view key);
[[nodiscard]] std::optional<bool> boolField(const Json &object, std::string_view key);
[[nodiscard]] std::optional<Json> objectField(const Json &object, std::string_view key);

// A whole number that may arrive as a JSON integer, an integral float or its
// decimal text ("42").
[[nodiscard]] std::optional<std::int64_t> looseInt(const Json &value);

} // namespace velmorix
