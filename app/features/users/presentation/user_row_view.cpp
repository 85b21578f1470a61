/*
 * Turns a workspace user into what a list row shows: avatar colour, initials, presence line and
 * subtitle. The member getters answer with neutral values when the view holds no user, while the
 * functions that take a user or a name do the real work. Initials are cut by grapheme clusters, so
 * an accented letter or an emoji is not split.
 */
#include "user_row_view.h"

#include "core/ui/chat_row_view.h"
#include "core/ui/identity_color.h"

#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Five minutes in microseconds, 300,000,000, the unit in which the last-seen time is compared.
constexpr std::int64_t recentlyMicros = 5LL * 60 * 1'000'000;

bool isSeparator(QChar c) {
    return c.isSpace() || c == u'@' || c == u'.' || c == u'_' || c == u'-';
}

// The first `count` grapheme clusters of a word.
QStringView leadingClusters(QStringView word, int count) {
    // A run of plain letters below the combining marks splits per unit;
    // the boundary finder is only needed beyond it.
    bool simple = word.size() > count;
    // One unit past the cut is checked too, since a combining mark there belongs to the letter
    // before it: "e" followed by U+0301 with count 1 must go to the finder. The carriage return is
    // excluded because it forms one cluster with a following line feed.
    for (qsizetype i = 0; simple && i <= count && i < word.size(); ++i) {
        const char16_t unit = word[i].unicode();
        simple = (unit < 0x300 && unit != u'\r') || (unit >= 0x400 && unit < 0x483) ||
                 (unit >= 0x48A && unit < 0x530);
    }
    if (simple)
        return word.left(count);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word.data(), int(word.size()));
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The word has fewer clusters than asked for, so the last boundary found stands.
        if (next < 0)
            break;
        end = next;
    }
    return word.left(end);
}

QString clock(const QDateTime &at) {
    return ChatRowView::two(at.time().hour()) + u':' + ChatRowView::two(at.time().minute());
}

} // namespace

QColor UserRowView::avatarColor() const {
    return m_user ? QColor::fromRgba(identityColor(m_user->id())) : QColor();
}

QString UserRowView::avatarUrl() const {
    if (!m_user || !m_user->avatarUrl())
        return {};
    return m_user->avatarUrl()->trimmed();
}

// -1 stands for no user, apart from the unknown status of a real one.
int UserRowView::presence() const {
    return m_user ? int(m_user->presence()) : -1;
}

QString UserRowView::presenceSubtitle(bool stale) const {
    return m_user ? presenceSubtitle(*m_user, QDateTime::currentDateTime(), stale) : QString();
}

QString UserRowView::presenceSubtitle(const WorkspaceUser &user, const QDateTime &now, bool stale,
                                      const QTimeZone &zone) {
    // Busy, online and away answer at once; only offline and unknown go on to the last-seen time.
    switch (user.presence()) {
    case PresenceStatus::busy:
        return stale ? u"Последний статус: занят"_s : u"Занят"_s;
    case PresenceStatus::online:
        return stale ? u"Последний статус: в сети"_s : u"В сети"_s;
    case PresenceStatus::away:
        return stale ? u"Последний статус: отошёл"_s : u"Отошёл"_s;
    case PresenceStatus::offline:
    case PresenceStatus::unknown:
        break;
    }
    const std::optional<Instant> &lastSeen = user.lastSeenAt();
    if (!lastSeen)
        return stale ? u"Статус неизвестен"_s : u"Не в сети"_s;
    const std::int64_t nowMicros = now.toMSecsSinceEpoch() * 1000;
    const std::int64_t ago = nowMicros - toEpochMicros(*lastSeen);
    // Exactly five minutes is no longer recent. A last-seen time ahead of this clock gives a
    // negative value and falls through to the dated wording.
    if (ago >= 0 && ago < recentlyMicros)
        return u"Был(а) в сети недавно"_s;
    const QDateTime seen =
        QDateTime::fromMSecsSinceEpoch(toEpochMillis(*lastSeen), Qt::UTC).toTimeZone(zone);
    // Days are compared by calendar in the given zone, not by elapsed hours: seen at 23:50 and
    // read at 00:10 gives yesterday, though only 20 minutes have passed.
    const QDate today = now.toTimeZone(zone).date();
    const QDate day = seen.date();
    if (day == today)
        return u"Был(а) в сети сегодня в "_s + clock(seen);
    if (day == today.addDays(-1))
        return u"Был(а) в сети вчера в "_s + clock(seen);
    return u"Был(а) в сети "_s + ChatRowView::two(day.day()) + u'.' +
           ChatRowView::two(day.month()) + u" в "_s + clock(seen);
}

QString UserRowView::initialsOf(const WorkspaceUser &user) {
    // Checked first because title() would answer "Без имени", which would turn into the initials
    // "БИ".
    if (user.isAnonymous())
        return u"?"_s;
    return initialsOfName(user.title());
}

// Two words give one letter each, a single word its first two: "anna.petrova" becomes "AP" and
// "Anna" becomes "AN". Words after the second are ignored, and text made only of separators gives
// "?".
QString UserRowView::initialsOfName(const QString &name) {
    QStringView parts[2];
    int found = 0;
    const QStringView text(name);
    qsizetype i = 0;
    while (found < 2 && i < text.size()) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !isSeparator(text[i]))
            ++i;
        if (i > start)
            parts[found++] = text.sliced(start, i - start);
    }
    if (found == 0)
        return u"?"_s;
    if (found == 1)
        return leadingClusters(parts[0], 2).toString().toUpper();
    return (leadingClusters(parts[0], 1).toString() + leadingClusters(parts[1], 1).toString())
        .toUpper();
}

std::optional<QString> UserRowView::subtitleOf(const WorkspaceUser &user) {
    if (!user.email())
        return std::nullopt;
    const QString email = user.email()->trimmed();
    // Without a display name the title is already the e-mail, and the row would show it twice.
    if (email.isEmpty() || email == user.title())
        return std::nullopt;
    return email;
}

} // namespace velmorix
