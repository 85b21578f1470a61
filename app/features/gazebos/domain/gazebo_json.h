#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace velmorix::gazebojson {

// A JSON integer (no fraction, no exponent) that fits 64 bits; none for a
// missing value, another type, or a larger number.
[[nodiscard]] std::optional<std::int64_t> integer(const Json *value);

// An ISO-8601 date-time in UTC. A text without a zone designator is local
// time and converted.
[[nodiscard]] std::optional<Instant> parseTime(QStringView text);

// The text's instant when `value` is such a text, else none.
[[nodiscard]] std::optional<Instant> timeOf(const Json *value);

// A decimal integer of any size as canonical text: an optional sign, then the
// digits without leading zeros ("-0" reads as "0"). None for anything else.
[[nodiscard]] std::optional<QString> canonicalDecimal(QStringView text);

} // namespace velmorix::gazebojson
