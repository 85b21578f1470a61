#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace velmorix {

enum class WorkspaceInviteState { active, revoked, expired, exhausted, unknown };

[[nodiscard]] WorkspaceInviteState workspaceInviteStateFromWire(const std::optional<QString> &wire);
[[nodiscard]] QString toWire(WorkspaceInviteState state);

// One invite link of a workspace or one guest invite of a group. A list
// never carries the link itself: only its creation answers the URL.
struct WorkspaceInvite {
    QString id;
    WorkspaceInviteState state = WorkspaceInviteState::unknown;
    Instant expiresAt;
    // None: no limit.
    std::optional<std::int64_t> maxUses;
    std::int64_t usedCount = 0;
    Instant createdAt;
    std::optional<Instant> revokedAt;
    std::optional<QString> email;
    std::optional<QString> label;

    // Raises FormatException for a record the app cannot show.
    [[nodiscard]] static WorkspaceInvite fromJson(const Json &json);

    // An active invite may have run out by time or by use since the server
    // said so; a stored final state stays as it is.
    [[nodiscard]] WorkspaceInviteState stateAt(Instant now) const;

    bool operator==(const WorkspaceInvite &) const = default;
};

// The answer to a creation: the invite and its shareable link.
struct CreatedInvite {
    WorkspaceInvite invite;
    QString url;

    [[nodiscard]] static CreatedInvite fromJson(const Json &json);
    bool operator==(const CreatedInvite &) const = default;
};

// What an invite link leads to, readable without a session.
struct InvitePreview {
    QString name;

    [[nodiscard]] static InvitePreview fromJson(const Json &json);
};

struct InviteAcceptance {
    QString workspaceId;
    bool alreadyMember = false;

    [[nodiscard]] static InviteAcceptance fromJson(const Json &json);
};

} // namespace velmorix
