#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace velmorix {

// Durations, sizes, sequences and times from the network or the cache reach
// arithmetic only through these. Each answers none where the plain operation
// would overflow, wrap or meet an unrepresentable double, so a hostile value
// becomes the reader's own "no value" instead of undefined behaviour.

[[nodiscard]] constexpr std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

[[nodiscard]] constexpr std::optional<std::int64_t> checkedMultiply(std::int64_t a,
                                                                    std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

// The double truncated toward zero; none for NaN, the infinities and values
// outside the int64 range. 2^63 itself is out: it is the first double above
// the largest int64.
[[nodiscard]] constexpr std::optional<std::int64_t> checkedTruncate(double value) {
    constexpr double limit = 9223372036854775808.0; // 2^63, exact as a double
    if (!(value >= -limit && value < limit))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The integer as another integer type (int64 from a JSON unsigned, int for
// Qt); none when it does not fit.
template<typename To, typename From>
[[nodiscard]] constexpr std::optional<To> checkedNarrow(From value) {
    if (!std::in_range<To>(value))
        return std::nullopt;
    return static_cast<To>(value);
}

// A count of `Unit` (milliseconds, seconds) as microseconds; none when the
// product leaves the range of a microsecond duration.
template<typename Unit>
[[nodiscard]] constexpr std::optional<std::chrono::microseconds>
checkedDuration(std::int64_t count) {
    constexpr std::int64_t factor =
        std::chrono::duration_cast<std::chrono::microseconds>(Unit{1}).count();
    const auto micros = checkedMultiply(count, factor);
    if (!micros)
        return std::nullopt;
    return std::chrono::microseconds{*micros};
}

[[nodiscard]] constexpr std::optional<std::chrono::microseconds> checkedMillis(std::int64_t ms) {
    return checkedDuration<std::chrono::milliseconds>(ms);
}

[[nodiscard]] constexpr std::optional<std::chrono::microseconds>
checkedSeconds(std::int64_t seconds) {
    return checkedDuration<std::chrono::seconds>(seconds);
}

// A JSON integer member above 0 counting milliseconds, as microseconds. None
// when missing, of another type, not above 0 or too long for a duration.
// Defined beside the other field readers of core/json.
[[nodiscard]] std::optional<std::chrono::microseconds>
positiveMillisField(const nlohmann::ordered_json &object, std::string_view key);

} // namespace velmorix
