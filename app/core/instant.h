#pragma once

#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

// A UTC instant with microsecond precision. QDateTime keeps only milliseconds,
// and the backend's times carry microseconds that must survive a round trip.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;
using Micros = std::chrono::microseconds;

// The instants the app reads and writes: years 0001 to 9999 in UTC, the
// years ISO-8601 text holds in four digits. Every time from outside (text,
// stored integers) outside this range is refused as damaged, so whatever the
// formatter writes, the reader reads back.
inline constexpr Instant minInstant{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};
inline constexpr Instant maxInstant{
    std::chrono::sys_days{std::chrono::year{10000} / std::chrono::January / 1} - Micros{1}};

[[nodiscard]] constexpr bool isInInstantRange(Instant instant) {
    return instant >= minInstant && instant <= maxInstant;
}

// Reads ISO-8601 date-times: "T", "t" or a blank between date and time, a
// fraction of any length (cut to microseconds), "Z" or a "+hh:mm", "+hhmm" or
// "+hh" offset. A time without an offset is read as UTC: every time the
// backend sends carries one. A date alone is midnight UTC. None for text that
// is not such a date-time and for one whose UTC value falls outside the
// instant range ("9999-12-31T23:30:00-01:00" is in year 10000).
[[nodiscard]] std::optional<Instant> parseIso8601(QStringView text);

// "2025-03-04T05:06:07.123Z", or "2025-03-04T05:06:07.123456Z" when the
// microseconds are not zero. An instant outside the range is written as the
// nearest end of it.
[[nodiscard]] QString formatIso8601(Instant instant);

[[nodiscard]] constexpr std::int64_t toEpochMillis(Instant instant) {
    return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}
[[nodiscard]] constexpr std::int64_t toEpochMicros(Instant instant) {
    return instant.time_since_epoch().count();
}

// Stored times as the database keeps them. None outside the instant range:
// readers treat such a value as a damaged field.
[[nodiscard]] constexpr std::optional<Instant> checkedFromEpochMillis(std::int64_t millis) {
    constexpr std::int64_t lowest = toEpochMillis(minInstant);
    constexpr std::int64_t highest = toEpochMillis(maxInstant);
    if (millis < lowest || millis > highest)
        return std::nullopt;
    return Instant{std::chrono::milliseconds{millis}};
}
[[nodiscard]] constexpr std::optional<Instant> checkedFromEpochMicros(std::int64_t micros) {
    if (micros < toEpochMicros(minInstant) || micros > toEpochMicros(maxInstant))
        return std::nullopt;
    return Instant{Micros{micros}};
}

// For values the app made itself; readers of stored data use the checked
// forms. Milliseconds outside the range give its nearest end rather than
// overflow on the way to microseconds.
[[nodiscard]] constexpr Instant fromEpochMillis(std::int64_t millis) {
    if (const auto instant = checkedFromEpochMillis(millis))
        return *instant;
    return millis < 0 ? minInstant : maxInstant;
}
[[nodiscard]] constexpr Instant fromEpochMicros(std::int64_t micros) {
    return Instant{Micros{micros}};
}

// Injectable wall clock. Services take one so that tests can step time.
using Clock = std::function<Instant()>;

[[nodiscard]] Instant systemNow();
[[nodiscard]] Clock systemClock();

} // namespace velmorix
