/*
 * Derives a chat row's colour, initials and short time label from the row's own data, keeping no
 * state between calls.
 */
#include "chat_row_view.h"

#include "identity_color.h"

using namespace Qt::StringLiterals;

namespace velmorix::ChatRowView {

std::uint32_t avatarColor(const ChatRowItem &item) {
    return identityColor(item.id);
}

QString initials(const ChatRowItem &item) {
    return chatInitials(item.title);
}

QString two(int n) {
    return QString::number(n).rightJustified(2, u'0');
}

QString timeLabel(const ChatRowItem &item, const QDateTime &now, const QTimeZone &zone) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(toEpochMillis(item.lastActivityAt), zone);
    const QDate day = at.date();
    // Calendar arithmetic on dates, so a daylight-saving day of 23 or 25
    // hours still has one "yesterday".
    const QDate today = now.toTimeZone(zone).date();
    if (day == today)
        return two(at.time().hour()) + u':' + two(at.time().minute());
    if (day == today.addDays(-1))
        return u"Вчера"_s;
    // Days other than today and yesterday land here, later ones included, and the year is left
    // out: 5 March gives "05.03".
    return two(day.day()) + u'.' + two(day.month());
}

} // namespace velmorix::ChatRowView
