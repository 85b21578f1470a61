/*
 * Converts between ISO-8601 text and UTC instants, and supplies the system time. Reading moves a
 * Cursor once from left to right: date, time, then offset, with each part checked before it is
 * used. The first mismatch ends the read with none, so a half-moved cursor is never used again.
 * Writing clamps to the instant range first, which keeps the year at four digits.
 */
#include "instant.h"

#include <algorithm>
#include <iterator>

namespace velmorix {
namespace {

using namespace std::chrono;

// Holds a view, not a copy, so the text must outlive the cursor.
class Cursor {
public:
    explicit Cursor(QStringView text)
        : m_text(text) {}

    [[nodiscard]] bool atEnd() const { return m_pos >= m_text.size(); }
    // The null character given at the end is no digit, so digits() stops there without a check of
    // its own.
    [[nodiscard]] QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }
    bool take(QChar c) {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Exactly `count` ASCII digits.
    std::optional<int> digits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = peek();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
            ++m_pos;
        }
        return value;
    }
    // One or more digits, keeping the first six as microseconds.
    std::optional<int> fraction() {
        int micros = 0;
        int seen = 0;
        while (!atEnd() && peek() >= u'0' && peek() <= u'9') {
            // Later digits are still consumed but cut, not rounded: "1234567" gives 123456.
            if (seen < 6)
                micros = micros * 10 + (peek().unicode() - u'0');
            ++seen;
            ++m_pos;
        }
        if (seen == 0)
            return std::nullopt;
        // Scales a short fraction up to microseconds: ".5" is read as 5 and becomes 500000.
        for (int i = seen; i < 6; ++i)
            micros *= 10;
        return micros;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

// Text without a sign counts as UTC and nothing is consumed, so the caller must check for the end
// to refuse trailing characters.
std::optional<minutes> parseOffset(Cursor &in) {
    if (in.take(u'Z') || in.take(u'z'))
        return minutes{0};
    int sign = 0;
    if (in.take(u'+'))
        sign = 1;
    else if (in.take(u'-'))
        sign = -1;
    else
        return minutes{0};
    const auto hh = in.digits(2);
    if (!hh || *hh > 23)
        return std::nullopt;
    int mm = 0;
    if (!in.atEnd()) {
        // The colon is optional, so "+05:30" and "+0530" both give 330 minutes.
        in.take(u':');
        const auto m = in.digits(2);
        if (!m || *m > 59)
            return std::nullopt;
        mm = *m;
    }
    return minutes{sign * (*hh * 60 + mm)};
}

} // namespace

std::optional<Instant> parseIso8601(QStringView text) {
    Cursor in(text.trimmed());
    const auto year = in.digits(4);
    if (!year || !in.take(u'-'))
        return std::nullopt;
    const auto month = in.digits(2);
    if (!month || !in.take(u'-'))
        return std::nullopt;
    const auto day = in.digits(2);
    if (!day)
        return std::nullopt;
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                              std::chrono::day{unsigned(*day)}};
    // Refuses days the calendar lacks, such as February 30, before the conversion to a day count.
    if (!date.ok())
        return std::nullopt;

    Instant result = Instant{sys_days{date}};
    if (in.atEnd())
        return isInInstantRange(result) ? std::optional(result) : std::nullopt;
    if (!(in.take(u'T') || in.take(u't') || in.take(u' ')))
        return std::nullopt;

    const auto hour = in.digits(2);
    if (!hour || *hour > 24 || !in.take(u':'))
        return std::nullopt;
    const auto minute = in.digits(2);
    if (!minute || *minute > 59)
        return std::nullopt;
    int second = 0;
    int micros = 0;
    if (in.take(u':')) {
        const auto s = in.digits(2);
        if (!s || *s > 59)
            return std::nullopt;
        second = *s;
        if (in.take(u'.') || in.take(u',')) {
            const auto f = in.fraction();
            if (!f)
                return std::nullopt;
            micros = *f;
        }
    }
    // Hour 24 is allowed only as the exact end of a day: "2025-03-04T24:00" becomes midnight on
    // March 5.
    if (*hour == 24 && (*minute != 0 || second != 0 || micros != 0))
        return std::nullopt;
    const auto offset = parseOffset(in);
    if (!offset || !in.atEnd())
        return std::nullopt;

    result += hours{*hour} + minutes{*minute} + seconds{second} + Micros{micros};
    // The text gives local time, so the offset is taken away: 12:00+02:00 is 10:00 UTC.
    result -= *offset;
    // Checked after the offset, which can carry a date at either end out of range.
    if (!isInInstantRange(result))
        return std::nullopt;
    return result;
}

QString formatIso8601(Instant instant) {
    // Four year digits hold nothing else; the reader refuses the rest.
    instant = std::clamp(instant, minInstant, maxInstant);
    // Rounds down, not towards zero, so the time of day is never negative. One hour before the
    // epoch is day -1 at 23:00, not day 0 at -1 hour.
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<Micros> time{instant - day};
    const auto micros = time.subseconds().count();
    // Written digit by digit: the backends stamp every event and row with
    // this, and a formatted print costs several times as much.
    char16_t text[std::size("2025-03-04T05:06:07.123456Z")];
    // The array is sized from the longest form, the one with six fraction digits.
    char16_t *end = text;
    // Fills the field from its last digit backwards, which pads with zeros: 7 in width 2 gives
    // "07". An `after` of 0 writes no separator.
    const auto put = [&end](int value, int width, char16_t after) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            end[i] = char16_t(u'0' + value % 10);
        end += width;
        if (after)
            *end++ = after;
    };
    put(int(date.year()), 4, u'-');
    put(int(unsigned(date.month())), 2, u'-');
    put(int(unsigned(date.day())), 2, u'T');
    put(int(time.hours().count()), 2, u':');
    put(int(time.minutes().count()), 2, u':');
    put(int(time.seconds().count()), 2, u'.');
    put(int(micros / 1000), 3, 0);
    if (micros % 1000 != 0)
        put(int(micros % 1000), 3, 0);
    *end++ = u'Z';
    return QString(reinterpret_cast<const QChar *>(text), end - text);
}

Instant systemNow() {
    // The system clock may tick finer than a microsecond; the rest is cut.
    return floor<Micros>(system_clock::now());
}

Clock systemClock() {
    return &systemNow;
}

} // namespace velmorix
