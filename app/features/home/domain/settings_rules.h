#pragma once

#include "features/auth/domain/session_context.h"
#include "features/users/domain/workspace_user.h"

#include <QString>

#include <optional>

namespace velmorix {

// The settings overview's profile header: what the own profile says, else
// what the session's user says.
struct SettingsHeader {
    QString name;
    // Empty: not shown.
    QString jobTitle;
    QString email;
    // The photo: the profile's avatar address, else an initials avatar.
    QString avatarUrl;
    QString initials;
};

[[nodiscard]] SettingsHeader settingsHeader(const std::optional<WorkspaceUser> &profile,
                                            const std::optional<AuthUser> &user);

// The current workspace's item: its name, badge letter and the role line.
struct WorkspaceItem {
    QString name;
    QString badge;
    QString role;
};

// None without a workspace in the session.
[[nodiscard]] std::optional<WorkspaceItem> workspaceItem(const SessionContext *context);

// "Владелец", "Администратор", "Участник", "Гость"; "Рабочее пространство"
// without a role; any other role as it arrives.
[[nodiscard]] QString workspaceRoleWord(const QString &role);

} // namespace velmorix
