/*
 * Builds the Russian labels for a thread's reply count and the age of its last reply.
 * threadProgressLabel joins the two and leaves the age out when there are no replies or no time.
 * The current time and the zone come from the caller, so the same arguments give the same text.
 */
#include "thread_labels.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// The day depends on the zone: one instant can fall on different dates in two zones.
QDate localDate(Instant at, const QTimeZone &zone) {
    return QDateTime::fromMSecsSinceEpoch(toEpochMillis(at), QTimeZone::utc())
        .toTimeZone(zone)
        .date();
}

QString two(int value) {
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

QString threadRepliesLabel(std::int64_t count) {
    if (count < 1)
        return u"Нет ответов"_s;
    const std::int64_t lastTwo = count % 100;
    const std::int64_t last = count % 10;
    QString word = u"ответов"_s;
    // Numbers ending in 11 to 14 keep the default form whatever their last digit: 12 and 111 give
    // "ответов", but 21 gives "ответ" and 22 "ответа".
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1)
            word = u"ответ"_s;
        else if (last >= 2 && last <= 4)
            word = u"ответа"_s;
    }
    return QString::number(count) + u' ' + word;
}

QString threadAgo(Instant then, Instant now, const QTimeZone &zone) {
    // The cast drops part minutes, so 59 seconds count as 0. A `then` later than `now` gives 0 or
    // less and also reads as just now.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - then).count();
    if (minutes < 1)
        return u"только что"_s;
    if (minutes < 60)
        return QString::number(minutes) + u" мин"_s;
    const QDate thenDay = localDate(then, zone);
    const QDate nowDay = localDate(now, zone);
    // Full hours, rounded down: 150 minutes give 2.
    if (thenDay == nowDay)
        return QString::number(minutes / 60) + u" ч"_s;
    // Counted in calendar days, not in 24 hours: from 23:30 to 00:40 is 70 minutes and reads as
    // yesterday, while 23:50 to 00:10 was already answered in minutes above.
    if (thenDay.daysTo(nowDay) == 1)
        return u"вчера"_s;
    return two(thenDay.day()) + u'.' + two(thenDay.month());
}

QString threadProgressLabel(std::optional<Instant> lastReplyAt, Instant now, std::int64_t count,
                            const QTimeZone &zone) {
    const QString replies = threadRepliesLabel(count);
    if (count > 0 && lastReplyAt)
        return replies + u" · "_s + threadAgo(*lastReplyAt, now, zone);
    return replies;
}

} // namespace velmorix
