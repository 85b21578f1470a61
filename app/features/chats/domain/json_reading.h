#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmorix::chatjson {

// Readers of a fixed JSON type: a missing or null member is none, a member of
// another type raises JsonTypeError naming the key.
[[nodiscard]] std::optional<QString> text(const Json &object, std::string_view key);
[[nodiscard]] std::optional<bool> flag(const Json &object, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> integer(const Json &object, std::string_view key);

// A time that must be readable when it is text: other types give none, text
// that is no ISO-8601 time raises FormatException.
[[nodiscard]] std::optional<Instant> strictTime(const Json &object, std::string_view key);
// A time when it is readable text, else none.
[[nodiscard]] std::optional<Instant> lenientTime(const Json &object, std::string_view key);

// A JSON integer of at least 0, else 0.
[[nodiscard]] std::int64_t count(const Json &object, std::string_view key);

} // namespace velmorix::chatjson
