/*
 * Reads single members of a JSON object at three levels of strictness. The typed readers raise on
 * a wrong type, strictTime raises on unreadable text alone, and lenientTime and count turn bad
 * input into none or 0. Each one looks the key up by itself and keeps no state, so the order of
 * calls matters just for which error is raised first.
 */
#include "json_reading.h"

#include "core/errors.h"
#include "core/json_type_error.h"

namespace velmorix::chatjson {
namespace {

// Being noreturn, it lets the readers use the value right after their type check without another
// branch.
[[noreturn]] void wrongType(std::string_view key, const char *expected) {
    throw JsonTypeError("expected " + std::string(expected) + " under " + std::string(key));
}

} // namespace

std::optional<QString> text(const Json &object, std::string_view key) {
    const Json *value = findField(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "text");
    return fromStd(value->get_ref<const std::string &>());
}

std::optional<bool> flag(const Json &object, std::string_view key) {
    const Json *value = findField(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        wrongType(key, "a boolean");
    return value->get<bool>();
}

std::optional<std::int64_t> integer(const Json &object, std::string_view key) {
    const Json *value = findField(object, key);
    if (!value)
        return std::nullopt;
    // A number written with a fraction, such as 3.0, is a float in JSON terms and fails here even
    // though its value is whole.
    if (!value->is_number_integer())
        wrongType(key, "an integer");
    // An integer that intField cannot give raises too, instead of passing for a missing member.
    const auto number = intField(object, key);
    if (!number)
        wrongType(key, "a 64-bit integer");
    return number;
}

std::optional<Instant> strictTime(const Json &object, std::string_view key) {
    const auto value = stringField(object, key);
    if (!value)
        return std::nullopt;
    auto parsed = parseIso8601(*value);
    if (!parsed)
        throw FormatException("unreadable time under " + std::string(key));
    return parsed;
}

std::optional<Instant> lenientTime(const Json &object, std::string_view key) {
    const auto value = stringField(object, key);
    if (!value)
        return std::nullopt;
    return parseIso8601(*value);
}

std::int64_t count(const Json &object, std::string_view key) {
    const auto value = intField(object, key);
    // A negative number is treated like a missing one: -3 gives 0, 7 gives 7.
    return value && *value >= 0 ? *value : 0;
}

} // namespace velmorix::chatjson
