#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace velmorix {

struct AuthUser {
    QString id;
    std::optional<QString> displayName;
    std::optional<QString> email;

    // One or two upper-case letters for avatars, or "?". Whole grapheme
    // clusters are taken, so an emoji or a combined letter is never split.
    [[nodiscard]] QString initials() const;

    static AuthUser fromJson(const Json &json);
};

enum class WorkspaceState { active, pendingDeletion };

// "WorkspaceState.active"
[[nodiscard]] QString toText(WorkspaceState state);

struct Workspace {
    QString id;
    QString externalId;
    std::optional<QString> name;
    WorkspaceState state = WorkspaceState::active;
    std::optional<Instant> deletedAt;
    std::optional<Instant> purgeAt;
    std::optional<std::int64_t> memberCount;

    static Workspace fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
};

struct WorkspaceMembership {
    Workspace workspace;
    QString role = QStringLiteral("member");
    QSet<QString> capabilities;

    static WorkspaceMembership fromJson(const Json &json);
};

// What the backend reports about a session: the user, the current workspace,
// every membership and the rights in the current workspace.
struct SessionContext {
    AuthUser user;
    Workspace workspace;
    std::vector<WorkspaceMembership> memberships;
    QString role;
    QSet<QString> capabilities;
    std::optional<QString> identitySubject;
    bool hasWorkspace = false;

    // None when the object names a user but neither a workspace nor a
    // membership. Format errors otherwise.
    static std::optional<SessionContext> maybeFrom(const Json &json,
                                                   const std::optional<QString> &preferred);
    static SessionContext fromJson(const Json &json, const std::optional<QString> &preferred);

    [[nodiscard]] SessionContext activeIn(const WorkspaceMembership &membership) const;

    [[nodiscard]] bool can(const QString &capability) const {
        return capabilities.contains(capability);
    }
    [[nodiscard]] bool canReadInvites() const {
        return can(QStringLiteral("workspace.invites.read"));
    }
    [[nodiscard]] bool canWriteInvites() const {
        return can(QStringLiteral("workspace.invites.write"));
    }
    [[nodiscard]] bool canAdministerMembers() const {
        return can(QStringLiteral("workspace.members.read"));
    }
};

// An identifier as text whatever its JSON type: numbers become their decimal
// text, a missing or null value the empty text.
[[nodiscard]] QString idText(const Json *value);

} // namespace velmorix
