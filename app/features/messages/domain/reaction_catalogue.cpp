/*
 * Keeps the list of reactions on offer. The constructor and adopt() both pass their input through
 * clean(), which is what keeps the list free of blanks and repeats. An unusable list falls back to
 * the defaults at construction but leaves the current list alone later.
 */
#include "reaction_catalogue.h"

#include <QSet>

namespace velmorix {

ReactionCatalogue::ReactionCatalogue(std::optional<QStringList> reactions, QObject *parent)
    : QObject(parent)
    , m_reactions(clean(reactions).value_or(defaultReactions())) {
}

QStringList ReactionCatalogue::defaultReactions() {
    return {QStringLiteral("👍"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("😂"),
            QStringLiteral("🎉"), QStringLiteral("🔥")};
}

std::optional<QStringList> ReactionCatalogue::clean(const std::optional<QStringList> &reactions) {
    if (!reactions)
        return std::nullopt;
    QStringList kept;
    QSet<QString> seen;
    for (const QString &reaction : *reactions) {
        if (reaction.trimmed().isEmpty() || seen.contains(reaction))
            continue;
        seen.insert(reaction);
        kept.append(reaction);
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

bool ReactionCatalogue::allows(const QString &emoji) const {
    return m_reactions.contains(emoji);
}

void ReactionCatalogue::adopt(const std::optional<QStringList> &reactions) {
    auto kept = clean(reactions);
    // The comparison includes order, so the same emoji rearranged count as a change.
    if (!kept || *kept == m_reactions)
        return;
    // Assigned before the signal, so directly connected slots already read the new list.
    m_reactions = std::move(*kept);
    Q_EMIT changed();
}

} // namespace velmorix
