/*
 * Works out what a tap on a mention leads to. The local lookup is asked first, the chat's member
 * pages only for a person it does not know, and the resolve call, where there is one, has the last
 * word. The result carries either a person to show or the text of a toast.
 */
#include "conversation_mentions.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString profileFailure = u"Не удалось открыть профиль"_s;

MentionOutcome unavailable(const MentionTarget &target) {
    return {MentionOutcome::Kind::caution, u"Профиль "_s + target.displayName + u" недоступен"_s,
            std::nullopt};
}

// The chat member with the id, paging from the first page; none when the
// pages end (or repeat a cursor) without them.
QCoro::Task<std::optional<ChatMember>> rosterMember(MentionSources sources, QString userId) {
    // No roster gives the same answer as not being in it, so the caller goes on to resolve.
    if (!sources.loadMembers)
        co_return std::nullopt;
    std::optional<QString> cursor;
    QSet<QString> seen;
    while (true) {
        const std::optional<QString> from = cursor;
        const ChatMemberPage page = co_await sources.loadMembers(from);
        for (const ChatMember &member : page.items)
            if (member.userId == userId)
                co_return member;
        // With cursors A, B and then A again, the second A is already in seen and the search stops
        // instead of circling forever.
        if (!page.nextCursor || seen.contains(*page.nextCursor))
            co_return std::nullopt;
        seen.insert(*page.nextCursor);
        cursor = page.nextCursor;
    }
}

} // namespace

QCoro::Task<MentionOutcome> resolveMention(MentionTarget target, MentionSources sources) {
    try {
        std::optional<WorkspaceUser> person =
            sources.known ? sources.known(target.userId) : std::nullopt;
        if (!person) {
            // In an external chat an unknown person is unavailable at once, without any page being
            // loaded.
            if (sources.external || (sources.knownAsGuest && sources.knownAsGuest(target.userId)))
                co_return unavailable(target);
            const std::optional<ChatMember> member = co_await rosterMember(sources, target.userId);
            if (member && member->guest)
                co_return unavailable(target);
        }
        if (sources.resolve) {
            const QString id = target.userId;
            // Replaces the local answer: a person known here whom resolve no longer finds ends in
            // the caution below.
            person = co_await sources.resolve(id);
        }
        if (!person)
            co_return MentionOutcome{MentionOutcome::Kind::caution,
                                     target.displayName + u" больше не в workspace"_s,
                                     std::nullopt};
        co_return MentionOutcome{sources.external ? MentionOutcome::Kind::showCard
                                                  : MentionOutcome::Kind::openUser,
                                 {},
                                 person};
    } catch (const std::exception &error) {
        qWarning("[messages] mention: %s", error.what());
    }
    // Reached only after an exception, since each path through the try block returns.
    co_return MentionOutcome{MentionOutcome::Kind::failure, profileFailure, std::nullopt};
}

} // namespace velmorix
