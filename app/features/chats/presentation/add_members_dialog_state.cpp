/*
 * Holds the choices made in a picker and derives from them the rows to show, the chips and the
 * final answer. Candidates and bots are fixed at construction, while the query, the guest switch
 * and the ordered list of picked ids change, each real change emitting changed. Picks are bare
 * ids, so the bot list is searched again whenever a pick must be labelled or sorted into bots and
 * people.
 */
#include "add_members_dialog_state.h"

#include "core/ui/identity_color.h"

#include <QColor>

using namespace Qt::StringLiterals;

namespace velmorix {

// Someone who may not add members starts on the guest view, because m_guests begins as the
// negation of mayAddMembers.
AddMembersDialogState::AddMembersDialogState(std::vector<WorkspaceUser> candidates,
                                             std::vector<BotRecord> bots, bool mayAddMembers,
                                             bool hasGuestSource, QObject *parent)
    : QObject(parent)
    , m_candidates(std::move(candidates))
    , m_bots(std::move(bots))
    , m_mayAdd(mayAddMembers)
    , m_hasGuestSource(hasGuestSource)
    , m_guests(!mayAddMembers) {
}

void AddMembersDialogState::setQuery(const QString &query) {
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT changed();
}

void AddMembersDialogState::setGuests(bool guests) {
    if (guests == m_guests)
        return;
    m_guests = guests;
    Q_EMIT changed();
}

bool AddMembersDialogState::isBot(const QString &id) const {
    return std::any_of(m_bots.begin(), m_bots.end(),
                       [&](const BotRecord &bot) { return bot.id == id; });
}

// Bots are searched first, which agrees with isBot when an id is in both lists. An id found in
// neither is shown as it is.
QString AddMembersDialogState::labelOf(const QString &id) const {
    for (const BotRecord &bot : m_bots)
        if (bot.id == id)
            return bot.name;
    for (const WorkspaceUser &user : m_candidates)
        if (user.id() == id)
            return user.title();
    return id;
}

QVariantList AddMembersDialogState::rows() const {
    // Trimming makes a query of spaces match every name, and lowering both sides makes the search
    // ignore case.
    const QString needle = m_query.trimmed().toLower();
    const auto matches = [&](const QString &name) {
        return needle.isEmpty() || name.toLower().contains(needle);
    };
    QVariantList bots;
    for (const BotRecord &bot : m_bots)
        if (matches(bot.name))
            bots << QVariantMap{{u"kind"_s, u"bot"_s},
                                {u"id"_s, bot.id},
                                {u"title"_s, bot.name},
                                {u"line"_s, QString::number(bot.scopes.size()) + u" разрешений"_s},
                                {u"picked"_s, m_picked.contains(bot.id)},
                                {u"enabled"_s, isEnabled(bot.id)}};
    QVariantList people;
    for (const WorkspaceUser &user : m_candidates)
        if (matches(user.title()))
            people << QVariantMap{{u"kind"_s, u"person"_s},
                                  {u"id"_s, user.id()},
                                  {u"title"_s, user.title()},
                                  {u"initials"_s, initialsOf(user.title())},
                                  {u"picked"_s, m_picked.contains(user.id())},
                                  {u"enabled"_s, isEnabled(user.id())}};
    // The gap goes only between two filled sections: one bot and two people give label, bot, gap,
    // label, person, person.
    QVariantList out;
    if (!bots.isEmpty()) {
        out << QVariantMap{{u"kind"_s, u"label"_s}, {u"title"_s, u"БОТЫ"_s}};
        out << bots;
        if (!people.isEmpty())
            out << QVariantMap{{u"kind"_s, u"gap"_s}};
    }
    if (!people.isEmpty()) {
        out << QVariantMap{{u"kind"_s, u"label"_s}, {u"title"_s, u"ЛЮДИ"_s}};
        out << people;
    }
    return out;
}

QVariantList AddMembersDialogState::chips() const {
    QVariantList out;
    for (const QString &id : m_picked)
        out << QVariantMap{{u"id"_s, id}, {u"label"_s, labelOf(id)}};
    return out;
}

AddParticipantsSelection AddMembersDialogState::selection() const {
    AddParticipantsSelection selection;
    for (const QString &id : m_picked)
        (isBot(id) ? selection.botIds : selection.userIds) << id;
    return selection;
}

// Removal is tested before the limit, so a full list of 100 can still be reduced. A new id beyond
// that is ignored without a signal, matching isEnabled.
void AddMembersDialogState::toggle(const QString &id) {
    if (m_picked.contains(id))
        m_picked.removeOne(id);
    else if (m_picked.size() < maxPicks)
        m_picked << id;
    else
        return;
    Q_EMIT changed();
}

} // namespace velmorix
