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

// Reads ISO-8601 date-times: "T", "t" or a blank between date and time, a
// fraction of any length (cut to microseconds), "Z" or a "+hh:mm", "+hhmm" or
// "+hh" offset. A time without an offset is read as UTC: every time the
// backend sends carries one. A date alone is midnight UTC.
[[nodiscard]] std::optional<Instant> parseIso8601(QStringView text);

// "2025-03-04T05:06:07.123Z", or "2025-03-04T05:06:07.123456Z" when the
// microseconds are not zero.
[[nodiscard]] QString formatIso8601(Instant instant);

[[nodiscard]] constexpr std::int64_t toEpochMillis(Instant instant) {
    return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}
[[nodiscard]] constexpr Instant fromEpochMillis(std::int64_t millis) {
    return Instant{std::chrono::milliseconds{millis}};
}
[[nodiscard]] constexpr std::int64_t toEpochMicros(Instant instant) {
    return instant.time_since_epoch().count();
}
[[nodiscard]] constexpr Instant fromEpochMicros(std::int64_t micros) {
    return Instant{Micros{micros}};
}

// Injectable wall clock. Services take one so that tests can step time.
using Clock = std::function<Instant()>;

[[nodiscard]] Instant systemNow();
[[nodiscard]] Clock systemClock();

} // namespace velmorix
