/*
 * Turns instants into the clock times and day labels of a conversation. Each function first
 * converts to local time in the given zone, so the same instant can fall on different dates in
 * different zones.
 */
#include "message_time.h"

#include <QDateTime>

#include <array>

namespace velmorix {

namespace {

QDateTime localOf(Instant time, const QTimeZone &zone) {
    return QDateTime::fromMSecsSinceEpoch(toEpochMillis(time), zone);
}

// Indexed by month minus one, as QDate counts months from 1: March is 3 and reads entry 2.
const std::array<QString, 12> genitiveMonths{
    QStringLiteral("января"),  QStringLiteral("февраля"), QStringLiteral("марта"),
    QStringLiteral("апреля"),  QStringLiteral("мая"),     QStringLiteral("июня"),
    QStringLiteral("июля"),    QStringLiteral("августа"), QStringLiteral("сентября"),
    QStringLiteral("октября"), QStringLiteral("ноября"),  QStringLiteral("декабря")};

} // namespace

QDate localDateOf(Instant time, const QTimeZone &zone) {
    return localOf(time, zone).date();
}

QString formatMessageTime(Instant time, const QTimeZone &zone) {
    const QTime local = localOf(time, zone).time();
    return QStringLiteral("%1:%2")
        .arg(local.hour(), 2, 10, QLatin1Char('0'))
        .arg(local.minute(), 2, 10, QLatin1Char('0'));
}

QString formatMessageDay(Instant time, Instant now, const QTimeZone &zone) {
    const QDate day = localDateOf(time, zone);
    const QDate today = localDateOf(now, zone);
    // Counted in calendar days: a day that lost an hour to a clock change
    // still counts as one.
    const qint64 difference = day.daysTo(today);
    // With today at 2 January 2025, 1 January gives 1 and "Вчера", while 31 December gives 2 and
    // "31 декабря 2024". A day after today gives a negative difference and is shown as a date.
    if (difference == 0)
        return QStringLiteral("Сегодня");
    if (difference == 1)
        return QStringLiteral("Вчера");
    QString label = QString::number(day.day()) + QLatin1Char(' ') +
                    genitiveMonths[std::size_t(day.month() - 1)];
    if (day.year() != today.year())
        label += QLatin1Char(' ') + QString::number(day.year());
    return label;
}

} // namespace velmorix
