/*
 * Builds the Russian warning texts of the workspace delete dialog and compares the typed name with
 * the real one. QML passes the member count as a double through audienceFor, which filters it
 * before audience chooses the wording.
 */
#include "workspace_delete_rules.h"

#include "core/checked_number.h"

using namespace Qt::StringLiterals;

namespace velmorix {

QString WorkspaceDeleteRules::audience(std::optional<std::int64_t> memberCount) {
    if (!memberCount)
        return u"Пространство перестанет быть доступно всем, кто в нём состоит. Их согласия не "
               u"спрашивают."_s;
    // The count includes the user, so 1 means nobody else is affected.
    const std::int64_t others = *memberCount - 1;
    if (others <= 0)
        return u"Пространство перестанет быть доступно. Кроме вас в нём никого нет."_s;
    const auto lastTwo = others % 100;
    // Russian uses the singular after numbers ending in 1, except those ending in 11: 21 others
    // take "участнику", while 11 and 111 take "участникам".
    const bool one = others % 10 == 1 && !(lastTwo >= 11 && lastTwo <= 14);
    return u"Пространство перестанет быть доступно вам и ещё "_s + QString::number(others) + u' ' +
           (one ? u"участнику"_s : u"участникам"_s) + u". Их согласия не спрашивают."_s;
}

QString WorkspaceDeleteRules::grace(int days) {
    return u"Чаты, файлы и беседки сохранятся "_s + QString::number(days) +
           u" дней — всё это время удаление можно отменить. После — безвозвратно."_s;
}

// Only the outer spaces and the case are ignored; spaces inside the name must match.
bool WorkspaceDeleteRules::confirmed(const QString &typed, const QString &name) {
    return typed.trimmed().toLower() == name.trimmed().toLower();
}

// Comparing NaN with 0 is false, so it takes the same path to no count as a negative number. Zero
// passes and reads as nobody else.
QString WorkspaceDeleteRules::audienceFor(double memberCount) {
    // A count QML passes as a double may be NaN or beyond int64: no count.
    return audience(memberCount >= 0 ? checkedTruncate(memberCount) : std::nullopt);
}

} // namespace velmorix
