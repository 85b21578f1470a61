/*
 * Reduces a list of people to those without a visible direct chat and sorts them by title, with
 * Cyrillic letters, the Kazakh ones in their alphabet places, ahead of other characters.
 */
#include "features/home/domain/chat_contact_merge.h"

#include <algorithm>
#include <array>

namespace velmorix {

namespace {

// Position is the sort rank, so ә (1) falls between а (0) and б (2); lower case only, as callers
// lower the text first.
constexpr std::u32string_view cyrillicRunes = U"аәбвгғдеёжзийкқлмнңоөпрстуұүфхһцчшщъыіьэюя";

int rank(char32_t codePoint) {
    const auto at = cyrillicRunes.find(codePoint);
    // The offset keeps other characters behind the alphabet: Latin "a" (97) ranks 1097.
    return at == std::u32string_view::npos ? int(codePoint) + 1000 : int(at);
}

} // namespace

int compareAlphabetically(const QString &left, const QString &right) {
    const QList<uint> a = left.trimmed().toLower().toUcs4();
    const QList<uint> b = right.trimmed().toLower().toUcs4();
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i] == b[i])
            continue;
        const int ra = rank(char32_t(a[i]));
        const int rb = rank(char32_t(b[i]));
        return ra < rb ? -1 : (ra > rb ? 1 : 0);
    }
    // With the common part equal, the shorter title comes first.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::vector<WorkspaceUser> sortContactsAlphabetically(std::vector<WorkspaceUser> people) {
    std::stable_sort(people.begin(), people.end(),
                     [](const WorkspaceUser &l, const WorkspaceUser &r) {
                         const int byTitle = compareAlphabetically(l.title(), r.title());
                         // Equal titles fall back to the id, so the order doesn't depend on the
                         // input's.
                         return byTitle != 0 ? byTitle < 0 : l.id() < r.id();
                     });
    return people;
}

std::vector<WorkspaceUser> contactsWithoutDirectChat(const std::optional<QString> &currentUserId,
                                                     const std::vector<WorkspaceUser> &people,
                                                     const QSet<QString> &visibleDirectChatIds) {
    if (!currentUserId || currentUserId->isEmpty())
        return {};
    std::vector<WorkspaceUser> kept;
    for (const WorkspaceUser &person : people) {
        // While it is unknown whether a direct chat exists, the person is left out.
        if (person.id() == *currentUserId || !person.directChatKnown())
            continue;
        const auto &chat = person.directChatId();
        // A direct chat outside the visible set doesn't exclude its person.
        if (chat && visibleDirectChatIds.contains(*chat))
            continue;
        kept.push_back(person);
    }
    return sortContactsAlphabetically(std::move(kept));
}

} // namespace velmorix
