/*
 * Reads numbers and times from JSON under rules shared by the gazebo parsers, answering none for
 * input that does not fit.
 */
#include "gazebo_json.h"

#include "core/checked_number.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

using namespace Qt::StringLiterals;

namespace velmorix::gazebojson {

std::optional<std::int64_t> integer(const Json *value) {
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // A parsed non-negative number is stored as unsigned; above 9223372036854775807 it does not
    // fit and the result is none.
    if (value->is_number_unsigned())
        return checkedNarrow<std::int64_t>(value->get<std::uint64_t>());
    return value->get<std::int64_t>();
}

std::optional<Instant> parseTime(QStringView text) {
    static const QRegularExpression zoned(uR"((?:[Zz]|[+-]\d{2}(?::?\d{2})?)$)"_s);
    static const QRegularExpression hasTime(uR"(^\d{4}-\d{2}-\d{2}[Tt ]\d)"_s);
    auto instant = parseIso8601(text);
    if (!instant)
        return std::nullopt;
    const QString owned = text.toString();
    // A text with a zone, or one holding only a date, is returned as parsed, without a local
    // shift.
    if (!hasTime.match(owned).hasMatch() || zoned.match(owned).hasMatch())
        return instant;
    // Read as UTC wall-clock time: shift by the local offset of that moment.
    const auto millis = toEpochMillis(*instant);
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc());
    const QDateTime local(wall.date(), wall.time(), Qt::LocalTime);
    // At UTC+3 the text "2024-05-01T12:00:00" was read as 12:00 UTC; taking off 10800 seconds
    // gives 09:00 UTC.
    const auto shifted = *instant - std::chrono::seconds(local.offsetFromUtc());
    if (!isInInstantRange(shifted))
        return std::nullopt;
    return shifted;
}

std::optional<Instant> timeOf(const Json *value) {
    if (!value || !value->is_string())
        return std::nullopt;
    return parseTime(fromStd(value->get_ref<const std::string &>()));
}

std::optional<QString> canonicalDecimal(QStringView text) {
    static const QRegularExpression pattern(u"^([+-]?)([0-9]+)$"_s);
    const auto match = pattern.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    QString digits = match.captured(2);
    qsizetype first = 0;
    // Stops one short of the end so that a text of zeros keeps one digit: "+007" becomes "7" and
    // "-000" becomes "0" without its sign.
    while (first + 1 < digits.size() && digits[first] == u'0')
        ++first;
    digits = digits.mid(first);
    if (match.captured(1) == u"-" && digits != u"0")
        digits.prepend(u'-');
    return digits;
}

} // namespace velmorix::gazebojson
