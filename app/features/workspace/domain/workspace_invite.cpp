/*
 * Turns the server's JSON for invites, their creation, preview and acceptance into value types,
 * raising FormatException when a needed field is missing or unreadable. Optional fields fall back
 * to a default or to none instead of failing the record. The parsed state is what the server last
 * said; stateAt weighs it against the expiry and the use count at a given moment, so its result
 * can change without a new answer.
 */
#include "workspace_invite.h"

#include "core/errors.h"

#include <array>
#include <utility>

namespace velmorix {
namespace {

// Both directions of the wire mapping search this one table. The unknown state is left out because
// it is the fallback when a search finds nothing.
const std::array<std::pair<WorkspaceInviteState, const char16_t *>, 4> stateNames{{
    {WorkspaceInviteState::active, u"active"},
    {WorkspaceInviteState::revoked, u"revoked"},
    {WorkspaceInviteState::expired, u"expired"},
    {WorkspaceInviteState::exhausted, u"exhausted"},
}};

Instant requiredTime(const Json &json, std::string_view key) {
    const auto text = stringField(json, key);
    if (!text)
        throw FormatException("invite without an id or an expiry");
    const auto at = parseIso8601(*text);
    if (!at)
        throw FormatException("invite with an unreadable " + std::string(key));
    return *at;
}

// Blank text counts as absent: "  " gives none and " Guests " gives "Guests".
std::optional<QString> trimmedText(const Json &json, std::string_view key) {
    const auto text = stringField(json, key);
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

// A state the table does not list, or no state at all, reads as unknown rather than failing the
// whole invite. The match is case-sensitive.
WorkspaceInviteState workspaceInviteStateFromWire(const std::optional<QString> &wire) {
    if (wire) {
        for (const auto &[state, name] : stateNames) {
            if (*wire == QStringView(name))
                return state;
        }
    }
    return WorkspaceInviteState::unknown;
}

QString toWire(WorkspaceInviteState state) {
    for (const auto &[known, name] : stateNames) {
        if (known == state)
            return QString::fromUtf16(name);
    }
    return QStringLiteral("unknown");
}

WorkspaceInvite WorkspaceInvite::fromJson(const Json &json) {
    if (!json.is_object())
        throw FormatException("invite is not an object");
    WorkspaceInvite invite;
    const auto id = stringField(json, "id");
    // The expiry is tested for presence here so that a missing id and a missing expiry give the
    // same error before any time is parsed.
    if (!id || id->isEmpty() || !stringField(json, "expiresAt"))
        throw FormatException("invite without an id or an expiry");
    invite.id = *id;
    invite.state = workspaceInviteStateFromWire(stringField(json, "state"));
    invite.expiresAt = requiredTime(json, "expiresAt");
    // A limit below 1 is not stored, so 0 reads like an absent limit.
    if (const auto max = intField(json, "maxUses"); max && *max >= 1)
        invite.maxUses = *max;
    if (const auto used = intField(json, "usedCount"); used && *used >= 1)
        invite.usedCount = *used;
    // A missing creation time borrows the expiry, but one that is present and unreadable still
    // raises.
    invite.createdAt =
        stringField(json, "createdAt") ? requiredTime(json, "createdAt") : invite.expiresAt;
    // An unreadable revocation time becomes none and does not fail the invite.
    if (const auto revoked = stringField(json, "revokedAt"))
        invite.revokedAt = parseIso8601(*revoked);
    invite.email = trimmedText(json, "email");
    invite.label = trimmedText(json, "label");
    return invite;
}

WorkspaceInviteState WorkspaceInvite::stateAt(Instant now) const {
    if (state != WorkspaceInviteState::active)
        return state;
    // Expiry is checked before use, and its boundary is included: at exactly expiresAt the invite
    // is expired, even if its uses have run out as well.
    if (now >= expiresAt)
        return WorkspaceInviteState::expired;
    // With maxUses 5, a usedCount of 4 is still active and 5 is exhausted; without a limit this
    // never applies.
    if (maxUses && usedCount >= *maxUses)
        return WorkspaceInviteState::exhausted;
    return WorkspaceInviteState::active;
}

CreatedInvite CreatedInvite::fromJson(const Json &json) {
    const Json *invite = findField(json, "invite");
    const auto url = stringField(json, "url");
    if (!invite || !invite->is_object() || !url || url->isEmpty())
        throw FormatException("create answered without an invite or a url");
    return CreatedInvite{WorkspaceInvite::fromJson(*invite), *url};
}

InvitePreview InvitePreview::fromJson(const Json &json) {
    const Json *workspace = findField(json, "workspace");
    if (!workspace || !workspace->is_object())
        throw FormatException("preview without a workspace");
    // A missing name is tolerated and becomes an empty string; only the workspace object itself is
    // required.
    return InvitePreview{stringField(*workspace, "name").value_or(QString())};
}

InviteAcceptance InviteAcceptance::fromJson(const Json &json) {
    const auto workspaceId = stringField(json, "workspaceId");
    if (!workspaceId || workspaceId->isEmpty())
        throw FormatException("acceptance without a workspace");
    const Json *already = findField(json, "alreadyMember");
    // Only a JSON true counts. The type is tested before get, which would raise on a value that is
    // not a boolean.
    return InviteAcceptance{*workspaceId, already && already->is_boolean() && already->get<bool>()};
}

} // namespace velmorix
