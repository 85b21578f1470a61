#pragma once

#include "session.h"
#include "session_context.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace velmorix {

// A stored session not yet confirmed by the server (also before it is read).
struct AuthUnknown {};

struct Unauthenticated {};

// A valid session without a usable workspace.
struct WorkspaceMissing {
    Session session;
    // The memberships whose workspace is pending deletion, to offer restoring.
    std::vector<WorkspaceMembership> pendingMemberships;
};

struct Authenticated {
    Session session;
    // Absent only right after a renewal that did not start from Authenticated.
    std::optional<SessionContext> context;

    [[nodiscard]] Authenticated withContext(SessionContext next) const {
        return Authenticated{session, std::move(next)};
    }
};

using AuthState = std::variant<AuthUnknown, Unauthenticated, WorkspaceMissing, Authenticated>;

// "AuthUnknown", "Unauthenticated", "WorkspaceMissing", "Authenticated".
[[nodiscard]] inline QString authStateName(const AuthState &state) {
    switch (state.index()) {
    case 0:
        return QStringLiteral("AuthUnknown");
    case 1:
        return QStringLiteral("Unauthenticated");
    case 2:
        return QStringLiteral("WorkspaceMissing");
    default:
        return QStringLiteral("Authenticated");
    }
}

} // namespace velmorix
