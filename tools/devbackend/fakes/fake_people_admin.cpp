// Member administration and bots of FakePeopleBackend.
#include "fake_people_backend.h"
#include "fakes/fake_socket_hub.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

// Owners and admins pass; any other role, an empty one included, does not. Member commands and all
// bot routes rest on this.
bool manages(const QString &role) {
    return role == u"owner"_s || role == u"admin"_s;
}

// Yields the body only if it is a JSON object. Unparsable text and other JSON, such as an array,
// both give nothing, so callers have one case to refuse.
std::optional<Json> objectBody(const RecordedRequest &r) {
    try {
        Json body = r.json();
        if (body.is_object())
            return body;
    } catch (const std::exception &) {
        // Not JSON: answered as a request without a body.
    }
    return std::nullopt;
}

} // namespace

// Extends userJson with the membership's status, deactivation time and version. The membership is
// looked up afresh, so a change must be in m_memberships before this is called. The version is
// what a client sends back as expectedVersion.
Json FakePeopleBackend::memberJson(const FakeAuthBackend::Account &account,
                                   const QString &workspaceId, const QString &viewerId) const {
    Json json = userJson(account, workspaceId, viewerId);
    const Membership membership = membershipOf(workspaceId, account.userId);
    json["status"] = toStd(membership.status);
    // Both branches are wrapped in Json to give the conditional one type; an active member gets an
    // explicit null.
    json["deactivatedAt"] = membership.deactivatedAt
                                ? Json(toStd(formatIso8601(*membership.deactivatedAt)))
                                : Json(nullptr);
    json["version"] = membership.version;
    return json;
}

// Registers the member list and the two commands. The handlers keep this, so the object must
// outlive their use by m_backend.
void FakePeopleBackend::installMemberRoutes() {
    m_backend.route("GET", u"/v1/workspace/members"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        // The filter is required: a missing status is refused just like an unknown one.
        const QString status = r.query.queryItemValue(u"status"_s);
        if (status != u"active"_s && status != u"inactive"_s)
            return FakeResponse::error(400, u"invalid_request"_s);
        const QString q = r.query.queryItemValue(u"q"_s, QUrl::FullyDecoded).trimmed();
        QList<FakeAuthBackend::Account> people = membersOf(caller->workspaceId);
        // Keeps members on the requested side of inactive, then those whose name or email contains
        // the search text in any case. An empty search keeps them all.
        people.removeIf([&](const FakeAuthBackend::Account &a) {
            const bool inactive =
                membershipOf(caller->workspaceId, a.userId).status == u"inactive"_s;
            if (inactive != (status == u"inactive"_s))
                return true;
            return !q.isEmpty() && !a.displayName.contains(q, Qt::CaseInsensitive) &&
                   !a.email.contains(q, Qt::CaseInsensitive);
        });
        // Equal names fall back to the user id. Each page sorts anew and cuts by offset, so
        // without a fixed order members could repeat or go missing between pages.
        std::sort(people.begin(), people.end(), [](const auto &a, const auto &b) {
            const int byName = a.displayName.compare(b.displayName, Qt::CaseInsensitive);
            return byName != 0 ? byName < 0 : a.userId < b.userId;
        });
        const QString cursor = r.query.queryItemValue(u"cursor"_s);
        bool ok = false;
        // A cursor is the letter m and an offset. Without the m, ok stays false, so any other
        // non-empty text is refused below, while an empty cursor means the first page.
        const int offset = cursor.startsWith(u'm') ? cursor.mid(1).toInt(&ok) : 0;
        if (!cursor.isEmpty() && (!ok || offset < 0))
            return FakeResponse::error(400, u"invalid_cursor"_s);
        const int limit = 50;
        Json items = Json::array();
        for (int i = offset; i < people.size() && i < offset + limit; ++i)
            items.push_back(memberJson(people[i], caller->workspaceId, caller->account.userId));
        // With 120 matches the cursors are m50 and m100, and the third page ends with null since
        // 150 is not below 120. An offset past the end gives an empty page.
        const bool more = offset + limit < people.size();
        return FakeResponse::json(
            200, Json{{"items", items},
                      {"nextCursor", more ? Json(toStd(u"m"_s + QString::number(offset + limit)))
                                          : Json(nullptr)}});
    });
    m_backend.route("PUT", u"/v1/workspace/members/{id}/status"_s,
                    [this](const RecordedRequest &r) { return memberCommand(r, true); });
    m_backend.route("PUT", u"/v1/workspace/members/{id}/role"_s,
                    [this](const RecordedRequest &r) { return memberCommand(r, false); });
}

// Runs a status change if status is true, otherwise a role change. Both share the checks on
// caller, repeated command, target and version, and differ only in the field read and the rules
// for its value.
FakeResponse FakePeopleBackend::memberCommand(const RecordedRequest &r, bool status) {
    FakeResponse failure;
    const auto caller = callerOf(r, failure);
    if (!caller)
        return failure;
    const auto body = objectBody(r);
    const auto commandId = body ? stringField(*body, "commandId") : std::nullopt;
    const auto expected = body ? intField(*body, "expectedVersion") : std::nullopt;
    const auto target = body ? stringField(*body, status ? "status" : "role") : std::nullopt;
    // Refused before the command id is looked up, so a malformed request leaves nothing recorded
    // under its id.
    if (!commandId || commandId->isEmpty() || !expected || !target)
        return FakeResponse::error(400, u"invalid_request"_s);
    // The user id is part of the key, so two users may pick the same command id.
    const QString key = caller->account.userId + u'|' + *commandId;
    // A repeated id with the same body gets the first answer back and changes nothing; with
    // another body it is a conflict. Without this a retry would fail the version check, as the
    // first run raised the version.
    if (const auto it = m_commands.constFind(key); it != m_commands.cend()) {
        return it->first == r.body ? it->second
                                   : FakeResponse::error(409, u"command_id_conflict"_s);
    }
    // From here on each outcome goes through remember with the key and body, refusals included, so
    // a new attempt needs a new command id.
    const auto answer = [&](FakeResponse response) { return remember(key, r.body, response); };
    if (!manages(caller->role))
        return answer(FakeResponse::error(403, u"workspace_action_forbidden"_s));
    const QString memberId = r.params.value(u"id"_s);
    std::optional<FakeAuthBackend::Account> member;
    // Only the caller's workspace is searched; a user who exists elsewhere is answered as not
    // found.
    for (const auto &account : membersOf(caller->workspaceId)) {
        if (account.userId == memberId)
            member = account;
    }
    if (!member)
        return answer(FakeResponse::error(404, u"workspace_member_not_found"_s));
    // Comes before the owner check, so an owner naming themselves gets this error and not the one
    // for protected owners.
    if (member->userId == caller->account.userId)
        return answer(FakeResponse::error(403, u"workspace_self_change_forbidden"_s));
    // Holds for every caller, other owners included.
    if (roleIn(*member, caller->workspaceId) == u"owner"_s)
        return answer(FakeResponse::error(403, u"workspace_owner_protected"_s));
    const QString membershipKey = caller->workspaceId + u'|' + member->userId;
    Membership membership = m_memberships.value(membershipKey);
    // Tested before the value itself, so a caller with an outdated view learns the current state.
    // Expecting 3 when the version is 4 returns the member as it is now, from which the command
    // can be built again.
    if (*expected != membership.version) {
        return answer(FakeResponse::json(
            409, Json{{"error",
                       {{"code", "membership_version_conflict"},
                        {"currentMember",
                         memberJson(*member, caller->workspaceId, caller->account.userId)}}}}));
    }
    if (status) {
        if (*target != u"active"_s && *target != u"inactive"_s)
            return answer(FakeResponse::error(400, u"invalid_request"_s));
        // A change to the present value is an error and does not raise the version.
        if (*target == membership.status)
            return answer(FakeResponse::error(409, u"workspace_status_unchanged"_s));
        // Status and time move together: only an inactive member has a deactivation time, and
        // reactivation clears it.
        membership.status = *target;
        membership.deactivatedAt =
            *target == u"inactive"_s ? std::optional(m_clock()) : std::nullopt;
    } else {
        // Ownership cannot be handed out here; owner is no accepted target.
        if (*target != u"admin"_s && *target != u"member"_s)
            return answer(FakeResponse::error(400, u"invalid_request"_s));
        if (membership.status == u"inactive"_s)
            return answer(FakeResponse::error(409, u"workspace_member_inactive"_s));
        if (*target == roleIn(*member, caller->workspaceId))
            return answer(FakeResponse::error(409, u"workspace_role_unchanged"_s));
        // The role lives in the auth account, not in Membership, and only the entry for this
        // workspace changes.
        for (auto &workspace : m_auth.account(member->email).workspaces) {
            if (workspace.id == caller->workspaceId)
                workspace.role = *target;
        }
    }
    // Raised once per successful change of either kind, so a role change also outdates a status
    // command prepared earlier. The insert must precede the memberJson call for the answer.
    ++membership.version;
    m_memberships.insert(membershipKey, membership);
    // A deactivated member is signed out everywhere.
    if (status && membership.status == u"inactive"_s)
        m_auth.revokeSessionsOf(member->email);
    // member is a copy taken before the change, so the account is read again for the answer.
    const FakeAuthBackend::Account updated = m_auth.account(member->email);
    // The hub is optional; without one the change still takes effect, but no events are sent.
    if (m_hub) {
        Json data{{"memberId", toStd(member->userId)}, {"version", membership.version}};
        if (status) {
            data["status"] = toStd(membership.status);
            data["deactivatedAt"] = membership.deactivatedAt
                                        ? Json(toStd(formatIso8601(*membership.deactivatedAt)))
                                        : Json(nullptr);
        } else {
            data["role"] = toStd(*target);
        }
        m_hub->publishToWorkspace(caller->workspaceId,
                                  event(status ? u"workspace.member.status_changed"_s
                                               : u"workspace.member.role_changed"_s,
                                        data));
        // Besides the workspace-wide event, a deactivated member gets one scoped to their own user
        // id.
        if (status && membership.status == u"inactive"_s) {
            Json revoked = event(u"workspace.access_revoked"_s, Json{{"reason", "deactivated"}});
            revoked["scope"] = Json{{"type", "user"}, {"id", toStd(member->userId)}};
            m_hub->publishToMember(caller->workspaceId, member->userId, revoked);
        }
    }
    return answer(FakeResponse::json(
        200, Json{{"member", memberJson(updated, caller->workspaceId, caller->account.userId)}}));
}

// Registers listing, creation, rotation and revocation of bots. The helper lambdas are locals, so
// the handlers capture them by value; a reference would dangle once this method returns.
void FakePeopleBackend::installBotRoutes() {
    const auto botJson = [](const Bot &bot) {
        Json scopes = Json::array();
        for (const QString &scope : bot.scopes)
            scopes.push_back(toStd(scope));
        return Json{{"id", toStd(bot.id)},
                    {"name", toStd(bot.name)},
                    {"scopes", scopes},
                    {"revokedAt",
                     bot.revokedAt ? Json(toStd(formatIso8601(*bot.revokedAt))) : Json(nullptr)}};
    };
    // A new credential; only its digest stays here.
    const auto issue = [](Bot &bot) {
        QByteArray secret(32, Qt::Uninitialized);
        // The 32 bytes are filled as 8 words of 4 bytes, so the length must stay a multiple of 4.
        // In hex they make 64 digits, or 68 characters with the prefix.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()),
                                              secret.size() / 4);
        const QString token = u"vbt_"_s + QString::fromLatin1(secret.toHex());
        // The digest covers the whole token with its prefix, so a comparison has to hash the text
        // exactly as handed out.
        bot.credentialDigest = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
        return token;
    };
    // Returns a caller who may manage bots, or nothing with failure filled in, either by callerOf
    // or with the 403 set here.
    const auto managerOf = [this](const RecordedRequest &r,
                                  FakeResponse &failure) -> std::optional<Caller> {
        auto caller = callerOf(r, failure);
        if (caller && !manages(caller->role)) {
            failure = FakeResponse::error(403, u"bot_forbidden"_s);
            return std::nullopt;
        }
        return caller;
    };
    m_backend.route("GET", u"/v1/bots"_s, [this, botJson, managerOf](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = managerOf(r, failure);
        if (!caller)
            return failure;
        Json bots = Json::array();
        // Revoked bots stay in the list and are told apart by revokedAt.
        for (const Bot &bot : std::as_const(m_bots)) {
            if (bot.workspaceId == caller->workspaceId)
                bots.push_back(botJson(bot));
        }
        return FakeResponse::json(200, Json{{"bots", bots}});
    });
    m_backend.route(
        "POST", u"/v1/bots"_s, [this, botJson, managerOf, issue](const RecordedRequest &r) {
            FakeResponse failure;
            const auto caller = managerOf(r, failure);
            if (!caller)
                return failure;
            const auto body = objectBody(r);
            const auto commandId = body ? stringField(*body, "commandId") : std::nullopt;
            // A missing body or name becomes an empty string, so one check below covers both as
            // well as a name of blanks.
            const QString name =
                (body ? stringField(*body, "name") : std::nullopt).value_or(QString()).trimmed();
            // The length is taken after trimming and counts UTF-16 units, so an emoji outside the
            // basic plane takes two of the 64.
            if (!commandId || name.isEmpty() || name.size() > 64)
                return FakeResponse::error(400, u"invalid_bot_name"_s);
            // Shares m_commands with memberCommand, so a command id the user has spent on a member
            // change conflicts here.
            const QString key = caller->account.userId + u'|' + *commandId;
            if (const auto it = m_commands.constFind(key); it != m_commands.cend())
                return it->first == r.body ? it->second
                                           : FakeResponse::error(409, u"command_id_conflict"_s);
            Bot bot{nextId("bot-"), caller->workspaceId, name, {}, std::nullopt, {}};
            // Scopes are optional: anything but an array leaves the bot without them, and entries
            // that are not strings are skipped. The body is known to exist, since commandId came
            // from it.
            if (const Json *scopes = findField(*body, "scopes"); scopes && scopes->is_array()) {
                for (const Json &scope : *scopes) {
                    if (scope.is_string())
                        bot.scopes << fromStd(scope.get<std::string>());
                }
            }
            // Must run before the append, which stores a copy: a digest set later would miss the
            // stored bot.
            const QString token = issue(bot);
            m_bots.append(bot);
            // The remembered answer includes the token, so repeating the request returns the same
            // bot and credential instead of creating a second one.
            return remember(
                key, r.body,
                FakeResponse::json(
                    201, Json{{"bot", botJson(bot)}, {"credential", {{"token", toStd(token)}}}}));
        });
    // The pointer leads into m_bots and holds only until the list changes. A bot of another
    // workspace is treated as unknown.
    const auto findBot = [this](const Caller &caller, const QString &id) -> Bot * {
        for (Bot &bot : m_bots) {
            if (bot.id == id && bot.workspaceId == caller.workspaceId)
                return &bot;
        }
        return nullptr;
    };
    m_backend.route(
        "POST", u"/v1/bots/{id}/rotate"_s,
        [this, managerOf, findBot, issue](const RecordedRequest &r) {
            FakeResponse failure;
            const auto caller = managerOf(r, failure);
            if (!caller)
                return failure;
            Bot *bot = findBot(*caller, r.params.value(u"id"_s));
            if (!bot)
                return FakeResponse::error(404, u"bot_not_found"_s);
            // A revoked bot gets no new credential, so revocation is final on these routes.
            if (bot->revokedAt)
                return FakeResponse::error(409, u"bot_revoked"_s);
            // Overwrites the digest, so the previous token no longer matches. No command id is
            // involved: each repeat issues yet another token.
            const QString token = issue(*bot);
            return FakeResponse::json(200, Json{{"credential", {{"token", toStd(token)}}}});
        });
    m_backend.route("DELETE", u"/v1/bots/{id}"_s,
                    [this, managerOf, findBot, botJson](const RecordedRequest &r) {
                        FakeResponse failure;
                        const auto caller = managerOf(r, failure);
                        if (!caller)
                            return failure;
                        Bot *bot = findBot(*caller, r.params.value(u"id"_s));
                        if (!bot)
                            return FakeResponse::error(404, u"bot_not_found"_s);
                        // Deleting again succeeds and keeps the first revocation time.
                        if (!bot->revokedAt)
                            bot->revokedAt = m_clock();
                        // The bot itself stays in m_bots, but without a digest its last token has
                        // nothing left to match.
                        bot->credentialDigest.clear();
                        return FakeResponse::json(200, Json{{"bot", botJson(*bot)}});
                    });
}

} // namespace velmorix::test
