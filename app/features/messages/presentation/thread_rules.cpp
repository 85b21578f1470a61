/*
 * Works out titles, labels, notification levels and chip texts for message threads. The free
 * functions hold the rules and take the time as an argument where they need it; the ThreadRules
 * methods are thin entries for QML that convert its doubles, supply the current time and pack
 * results into maps and lists. Nothing is stored between calls, so each result follows from its
 * arguments, the clock, the time zone and, for faces, the user directory.
 */
#include "thread_rules.h"

#include "core/checked_number.h"
#include "core/ui/code_point_limit.h"
#include "features/chats/domain/thread_labels.h"
#include "features/users/presentation/user_row_view.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

constexpr int titleLimit = 80;

// QML hands back the model's 64-bit numbers as doubles: the largest of them
// round up to 2^63, outside int64.
std::optional<Instant> instantOf(double ms) {
    const std::optional<std::int64_t> whole = checkedTruncate(ms);
    // The sign is tested after the conversion, so a time that cannot be converted and one of zero
    // or less both come out as none.
    if (!whole || *whole <= 0)
        return std::nullopt;
    return fromEpochMillis(*whole);
}

std::int64_t countOf(double count) {
    // A count that cannot be converted becomes 0 instead of failing the whole label.
    return checkedTruncate(count).value_or(0);
}

} // namespace

QString nameOf(ThreadChoice choice) {
    // With no default branch, a compiler that warns about unhandled enumerators can point out a
    // choice added without a name. A value outside the enum gives an empty string.
    switch (choice) {
    case ThreadChoice::openParent:
        return u"openParent"_s;
    case ThreadChoice::rename:
        return u"rename"_s;
    case ThreadChoice::notifyAll:
        return u"notifyAll"_s;
    case ThreadChoice::notifyMentions:
        return u"notifyMentions"_s;
    case ThreadChoice::notifyNone:
        return u"notifyNone"_s;
    case ThreadChoice::join:
        return u"join"_s;
    case ThreadChoice::leave:
        return u"leave"_s;
    case ThreadChoice::archive:
        return u"archive"_s;
    case ThreadChoice::unarchive:
        return u"unarchive"_s;
    }
    return {};
}

std::optional<ThreadChoice> threadChoiceNamed(const QString &name) {
    // Goes through the enum by number, so the choices must stay consecutive from 0 with unarchive
    // last; one added after it would never be found by name.
    for (int i = 0; i <= int(ThreadChoice::unarchive); ++i)
        if (nameOf(ThreadChoice(i)) == name)
            return ThreadChoice(i);
    return std::nullopt;
}

QString suggestedThreadTitle(const QString &text) {
    static const QRegularExpression blanks(u"\\s+"_s);
    QString line;
    // Stops at the first line with text; if every line is blank, line ends up empty and so does
    // the title.
    for (const QString &raw : text.split(u'\n')) {
        line = raw.trimmed();
        if (!line.isEmpty())
            break;
    }
    // Runs of blanks are joined before counting, so spare spaces and tabs do not use up the limit.
    line.replace(blanks, u" "_s);
    if (CodePointLimit::countCodePoints(line) <= titleLimit)
        return line;
    // Cut at a whole character, as the field itself would.
    QString cut = CodePointLimit(titleLimit).fit(line);
    // The cut can fall just after a space: if the 80th character is one, it is dropped and 79
    // remain.
    while (!cut.isEmpty() && cut.back().isSpace())
        cut.chop(1);
    return cut;
}

bool threadTitleReady(bool mustChange, const QString &text, const QString &initial) {
    if (!mustChange)
        return true;
    const QString title = text.trimmed();
    // Both sides are trimmed, so adding spaces around the current title does not count as a
    // rename.
    return !title.isEmpty() && title != initial.trimmed();
}

QString threadNotifyLevel(const QString &notify) {
    if (notify == u"mentions" || notify == u"none")
        return notify;
    return u"all"_s;
}

ThreadChipText threadChipText(const QString &title, std::int64_t replyCount,
                              std::optional<Instant> lastReplyAt, bool archived, Instant now,
                              const QTimeZone &zone) {
    ThreadChipText text;
    // A blank title falls back to the general word, which the accessible name below then uses as
    // well.
    text.title = title.trimmed().isEmpty() ? u"Ветка"_s : title.trimmed();
    text.replies = threadRepliesLabel(replyCount);
    // The archive note takes the place of the age, so an archived thread never shows when its last
    // reply came.
    if (archived)
        text.note = u"в архиве"_s;
    else if (lastReplyAt)
        text.note = threadAgo(*lastReplyAt, now, zone);
    text.accessibleName = u"Ветка «"_s + text.title + u"», "_s + text.replies;
    if (!text.note.isEmpty())
        text.accessibleName += u", "_s + text.note;
    return text;
}

QString ThreadRules::suggestedTitle(const QString &text) {
    return suggestedThreadTitle(text);
}

bool ThreadRules::titleReady(bool mustChange, const QString &text, const QString &initial) {
    return threadTitleReady(mustChange, text, initial);
}

QString ThreadRules::notifyLevel(const QString &notify) {
    return threadNotifyLevel(notify);
}

QString ThreadRules::notifyLabel(const QString &notify) {
    // Normalised first, so an unknown or empty level gets the label of "all".
    const QString level = threadNotifyLevel(notify);
    if (level == u"mentions")
        return u"Упоминания"_s;
    if (level == u"none")
        return u"Ничего"_s;
    return u"Все"_s;
}

QString ThreadRules::progressLabel(double lastReplyMs, double replyCount) {
    return threadProgressLabel(instantOf(lastReplyMs), systemNow(), countOf(replyCount));
}

QVariantMap ThreadRules::chip(const QString &title, double replyCount, double lastReplyMs,
                              bool archived) {
    const ThreadChipText text =
        threadChipText(title, countOf(replyCount), instantOf(lastReplyMs), archived, systemNow());
    return {{u"title"_s, text.title},
            {u"replies"_s, text.replies},
            {u"note"_s, text.note},
            {u"accessibleName"_s, text.accessibleName}};
}

QVariantList ThreadRules::faces(UserDirectoryStore *directory, const QStringList &authorIds) {
    QVariantList out;
    // mid accepts a list shorter than three and returns what there is, in the given order.
    for (const QString &id : authorIds.mid(0, 3)) {
        // A null directory and an unknown author are treated alike: the face is still added with
        // its id, empty initials and whatever a default row gives for the avatar and title. The
        // number of faces therefore depends only on the ids.
        const std::optional<WorkspaceUser> user =
            directory ? directory->user(id) : std::optional<WorkspaceUser>();
        const UserRowView row = user ? UserRowView(*user) : UserRowView();
        out.append(QVariantMap{{u"id"_s, id},
                               {u"initials"_s, user ? row.initials() : QString()},
                               {u"avatarUrl"_s, row.avatarUrl()},
                               {u"title"_s, row.title()}});
    }
    return out;
}

} // namespace velmorix
