/*
 * Turns a chat's messages into display rows in one pass, and tells whether two rows share a
 * sender. Each message first settles its notice, then its day, then whether it joins the album row
 * at the end. Only that last row is looked at, so whatever adds a row in between, a day label
 * included, splits an album. The pass runs oldest first, while sameAuthorAt expects the reverse
 * order.
 */
#include "transcript_rows.h"

#include "features/messages/domain/system_notice.h"
#include "message_time.h"

#include <QDateTime>

namespace velmorix {

QString TranscriptRow::key() const {
    // A day row holds no messages, so it must return before front() is reached.
    if (kind == Kind::day)
        return QStringLiteral("day:") + dayLabel;
    return messages.front().id;
}

std::vector<TranscriptRow> transcriptRows(const std::vector<Message> &messages, Instant now,
                                          const QTimeZone &zone) {
    std::vector<TranscriptRow> rows;
    rows.reserve(messages.size() + 8);
    QString lastDay;
    // Time zone conversions are the costly part: one per local day, not
    // one per message.
    Instant dayStart = maxInstant;
    Instant dayEnd = minInstant;
    QString dayLabel;
    for (const Message &message : messages) {
        std::optional<QString> notice;
        if (message.content.isSystem() || message.senderId.isEmpty()) {
            notice = systemNoticeFor(message);
            if (!notice)
                continue;
        }
        // The range starts out inverted, so the first message always computes it. It is half-open:
        // a message at exactly midnight belongs to the new day. The end comes from the next date,
        // not from adding 24 hours, since a clock change can make a day 23 or 25 hours long.
        if (message.createdAt < dayStart || message.createdAt >= dayEnd) {
            const QDate date = localDateOf(message.createdAt, zone);
            dayStart = fromEpochMillis(QDateTime(date, QTime(0, 0), zone).toMSecsSinceEpoch());
            dayEnd =
                fromEpochMillis(QDateTime(date.addDays(1), QTime(0, 0), zone).toMSecsSinceEpoch());
            dayLabel = formatMessageDay(message.createdAt, now, zone);
        }
        const QString &day = dayLabel;
        if (day != lastDay) {
            rows.push_back({TranscriptRow::Kind::day, day, {}, {}});
            lastDay = day;
        }
        std::optional<QString> albumId;
        if (message.content.isAttachment()) {
            albumId = message.content.groupId();
            if (albumId && albumId->isEmpty())
                albumId.reset();
        }
        if (!notice && albumId && !rows.empty()) {
            TranscriptRow &last = rows.back();
            if (last.kind == TranscriptRow::Kind::album &&
                last.first().content.groupId() == albumId &&
                last.first().senderId == message.senderId) {
                last.messages.push_back(message);
                continue;
            }
        }
        if (notice)
            rows.push_back({TranscriptRow::Kind::notice, {}, *notice, {message}});
        else if (albumId)
            rows.push_back({TranscriptRow::Kind::album, {}, {}, {message}});
        else
            rows.push_back({TranscriptRow::Kind::message, {}, {}, {message}});
    }
    // An album of one becomes a plain message, which sameAuthorAt can then match. This waits for
    // the end of the pass because a later message may still join the row.
    for (TranscriptRow &row : rows) {
        if (row.kind == TranscriptRow::Kind::album && row.messages.size() == 1)
            row.kind = TranscriptRow::Kind::message;
    }
    return rows;
}

bool sameAuthorAt(const std::vector<TranscriptRow> &newestFirst, const TranscriptRow &row,
                  qsizetype index) {
    if (row.kind != TranscriptRow::Kind::message || index < 0 ||
        index >= qsizetype(newestFirst.size()))
        return false;
    const TranscriptRow &other = newestFirst[std::size_t(index)];
    return other.kind == TranscriptRow::Kind::message &&
           other.first().senderId == row.first().senderId;
}

} // namespace velmorix
