/*
 * Builds the texts the settings page shows for the person and the current workspace. The header is
 * put together field by field from the profile and the session's user, so one header may mix both.
 * A missing text and a blank one are treated alike, which lets a single emptiness test pick the
 * fallback.
 */
#include "features/home/domain/settings_rules.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QString trimmed(const std::optional<QString> &text) {
    return text ? text->trimmed() : QString();
}

} // namespace

SettingsHeader settingsHeader(const std::optional<WorkspaceUser> &profile,
                              const std::optional<AuthUser> &user) {
    SettingsHeader header;
    header.name = profile ? trimmed(profile->displayName()) : QString();
    // A profile with a blank name but a job title gives the user's name beside the profile's job
    // title.
    if (header.name.isEmpty() && user)
        header.name = trimmed(user->displayName);
    if (header.name.isEmpty())
        header.name = u"Аккаунт Velmorix"_s;
    header.jobTitle = profile ? trimmed(profile->jobTitle()) : QString();
    header.email = profile ? trimmed(profile->email()) : QString();
    if (header.email.isEmpty() && user)
        header.email = trimmed(user->email);
    header.avatarUrl = profile ? trimmed(profile->avatarUrl()) : QString();
    // The initials come from the session's user even when the name came from the profile.
    header.initials = user ? user->initials() : u"?"_s;
    return header;
}

std::optional<WorkspaceItem> workspaceItem(const SessionContext *context) {
    if (!context || !context->hasWorkspace)
        return std::nullopt;
    WorkspaceItem item;
    item.name = trimmed(context->workspace.name);
    // One whole character, also beyond the basic plane.
    const qsizetype first = !item.name.isEmpty() && item.name.front().isHighSurrogate() ? 2 : 1;
    // The badge is taken before the fallback name is set: "acme" gives "A", while a nameless
    // workspace gets "V" and not the fallback's first letter.
    item.badge = item.name.isEmpty() ? u"V"_s : item.name.left(first).toUpper();
    if (item.name.isEmpty())
        item.name = u"Пространство"_s;
    item.role = workspaceRoleWord(context->role);
    return item;
}

QString workspaceRoleWord(const QString &role) {
    if (role.isEmpty())
        return u"Рабочее пространство"_s;
    if (role == u"owner")
        return u"Владелец"_s;
    if (role == u"admin")
        return u"Администратор"_s;
    if (role == u"member")
        return u"Участник"_s;
    if (role == u"guest")
        return u"Гость"_s;
    // The comparisons above are case-sensitive, so "Owner" would end up here unchanged.
    return role;
}

} // namespace velmorix
