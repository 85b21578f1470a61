#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/users/domain/workspace_user.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmorix {

enum class WorkspaceRole { owner, admin, member, unknown };
enum class WorkspaceMemberStatus { active, inactive, unknown };
// Which members a list shows; the wire text of the status it lists.
enum class WorkspaceMemberFilter { active, inactive };

// "owner", "admin", "member"; anything else and none read as unknown.
[[nodiscard]] WorkspaceRole workspaceRoleFromWire(const std::optional<QString> &text);
// The name: "owner", "admin", "member" or "unknown".
[[nodiscard]] QString toWire(WorkspaceRole role);
[[nodiscard]] WorkspaceMemberStatus memberStatusFromWire(const std::optional<QString> &text);
[[nodiscard]] QString toWire(WorkspaceMemberStatus status);
[[nodiscard]] QString toWire(WorkspaceMemberFilter filter);

// One member of the workspace as administration sees it: a user record with
// its membership status and version.
class WorkspaceMember final {
public:
    // Raises FormatException("workspace member without a version") unless
    // `version` is a JSON integer above 0, and the user record's own format
    // error for a missing id.
    [[nodiscard]] static WorkspaceMember fromJson(const Json &object);

    [[nodiscard]] const WorkspaceUser &user() const { return m_user; }
    [[nodiscard]] const QString &id() const { return m_user.id(); }
    [[nodiscard]] WorkspaceMemberStatus status() const { return m_status; }
    [[nodiscard]] const std::optional<Instant> &deactivatedAt() const { return m_deactivatedAt; }
    [[nodiscard]] std::int64_t version() const { return m_version; }
    [[nodiscard]] WorkspaceRole role() const { return workspaceRoleFromWire(m_user.role()); }
    [[nodiscard]] QString title() const { return m_user.title(); }
    // "WorkspaceMember(<id>, v<version>)"
    [[nodiscard]] QString toString() const;

    // Only a newer version applies; a deactivated member shows offline.
    [[nodiscard]] WorkspaceMember withStatus(WorkspaceMemberStatus status, std::int64_t version,
                                             std::optional<Instant> deactivatedAt = {}) const;
    [[nodiscard]] WorkspaceMember withRole(WorkspaceRole role, std::int64_t version) const;

private:
    WorkspaceMember(WorkspaceUser user, WorkspaceMemberStatus status,
                    std::optional<Instant> deactivatedAt, std::int64_t version)
        : m_user(std::move(user))
        , m_status(status)
        , m_deactivatedAt(deactivatedAt)
        , m_version(version) {}

    WorkspaceUser m_user;
    WorkspaceMemberStatus m_status;
    std::optional<Instant> m_deactivatedAt;
    std::int64_t m_version;
};

struct WorkspaceMemberPage {
    std::vector<WorkspaceMember> items;
    std::optional<QString> nextCursor;

    // `items` must be an array ("member page without items"); one bad member
    // fails the page; a `nextCursor` that is neither text nor null too.
    [[nodiscard]] static WorkspaceMemberPage fromJson(const Json &object);
};

} // namespace velmorix
