#include "reaction_catalogue.h"

#include <QSet>

namespace velmorix {

ReactionCatalogue::ReactionCatalogue(QStringList reactions, QObject *parent)
    : QObject(parent)
    , m_reactions(std::move(reactions)) {
}

QStringList ReactionCatalogue::defaultReactions() {
    return {QStringLiteral("👍"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("😂"),
            QStringLiteral("🎉"), QStringLiteral("🔥")};
}

void ReactionCatalogue::adopt(const QStringList &reactions) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString &reaction : reactions) {
        if (reaction.trimmed().isEmpty() || seen.contains(reaction))
            continue;
        seen.insert(reaction);
        kept.append(reaction);
    }
    if (kept.isEmpty() || kept == m_reactions)
        return;
    m_reactions = std::move(kept);
    Q_EMIT changed();
}

} // namespace velmorix
