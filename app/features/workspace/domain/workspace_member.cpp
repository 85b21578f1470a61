/*
 * Parses workspace members and pages of them, and applies later changes to a member. Members are
 * immutable values: withStatus and withRole return a new copy, or the same content when the change
 * is not newer than what is held. The version therefore decides the order of changes, which is why
 * fromJson refuses a record without a positive one. Roles and statuses the app does not know read
 * as unknown instead of failing.
 */
#include "workspace_member.h"

#include "core/errors.h"

namespace velmorix {

// An empty optional equals none of the texts, so it falls through to unknown, as does a different
// case such as "Owner".
WorkspaceRole workspaceRoleFromWire(const std::optional<QString> &text) {
    if (text == QStringLiteral("owner"))
        return WorkspaceRole::owner;
    if (text == QStringLiteral("admin"))
        return WorkspaceRole::admin;
    if (text == QStringLiteral("member"))
        return WorkspaceRole::member;
    return WorkspaceRole::unknown;
}

QString toWire(WorkspaceRole role) {
    switch (role) {
    case WorkspaceRole::owner:
        return QStringLiteral("owner");
    case WorkspaceRole::admin:
        return QStringLiteral("admin");
    case WorkspaceRole::member:
        return QStringLiteral("member");
    case WorkspaceRole::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

WorkspaceMemberStatus memberStatusFromWire(const std::optional<QString> &text) {
    if (text == QStringLiteral("active"))
        return WorkspaceMemberStatus::active;
    if (text == QStringLiteral("inactive"))
        return WorkspaceMemberStatus::inactive;
    return WorkspaceMemberStatus::unknown;
}

QString toWire(WorkspaceMemberStatus status) {
    switch (status) {
    case WorkspaceMemberStatus::active:
        return QStringLiteral("active");
    case WorkspaceMemberStatus::inactive:
        return QStringLiteral("inactive");
    case WorkspaceMemberStatus::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString toWire(WorkspaceMemberFilter filter) {
    return filter == WorkspaceMemberFilter::active ? QStringLiteral("active")
                                                   : QStringLiteral("inactive");
}

WorkspaceMember WorkspaceMember::fromJson(const Json &object) {
    const Json *version = findField(object, "version");
    // The version is checked before the user record is parsed, so a record that lacks both a
    // version and an id reports the version.
    if (!version || !version->is_number_integer() || version->get<std::int64_t>() <= 0)
        throw FormatException("workspace member without a version");
    WorkspaceUser user = WorkspaceUser::fromJson(object);
    const auto deactivated = stringField(object, "deactivatedAt");
    // An unreadable deactivation time becomes none, while a bad version or user record raises.
    return WorkspaceMember(std::move(user), memberStatusFromWire(stringField(object, "status")),
                           deactivated ? parseIso8601(*deactivated) : std::nullopt,
                           version->get<std::int64_t>());
}

QString WorkspaceMember::toString() const {
    return QStringLiteral("WorkspaceMember(%1, v%2)").arg(id()).arg(m_version);
}

WorkspaceMember WorkspaceMember::withStatus(WorkspaceMemberStatus status, std::int64_t version,
                                            std::optional<Instant> deactivatedAt) const {
    // An equal version is stale too: a member at version 5 ignores a change numbered 5 and takes
    // one numbered 6.
    if (m_version >= version)
        return *this;
    if (status == WorkspaceMemberStatus::inactive) {
        // Presence is forced to offline along with the status. A change that brings no time keeps
        // the deactivation time already known.
        return WorkspaceMember(m_user.withPresence(PresenceStatus::offline), status,
                               deactivatedAt ? deactivatedAt : m_deactivatedAt, version);
    }
    // Any status other than inactive clears the deactivation time, so a reactivated member does
    // not keep the old one.
    return WorkspaceMember(m_user, status, std::nullopt, version);
}

// The role lives in the user record as wire text, so it is written there through toWire and role()
// parses it back. Status and deactivation time carry over.
WorkspaceMember WorkspaceMember::withRole(WorkspaceRole role, std::int64_t version) const {
    if (m_version >= version)
        return *this;
    return WorkspaceMember(m_user.withRole(toWire(role)), m_status, m_deactivatedAt, version);
}

WorkspaceMemberPage WorkspaceMemberPage::fromJson(const Json &object) {
    const Json *items = findField(object, "items");
    if (!items || !items->is_array())
        throw FormatException("member page without items");
    WorkspaceMemberPage page;
    for (const Json &entry : *items) {
        // Entries that are not objects are skipped, but an object that fails to parse raises out
        // of the loop and no page is returned.
        if (entry.is_object())
            page.items.push_back(WorkspaceMember::fromJson(entry));
    }
    const Json *cursor = findField(object, "nextCursor");
    // An absent cursor and a null one both leave nextCursor empty.
    if (cursor && !cursor->is_null()) {
        if (!cursor->is_string())
            throw FormatException("member page with a cursor that is not text");
        page.nextCursor = fromStd(cursor->get<std::string>());
    }
    return page;
}

} // namespace velmorix
