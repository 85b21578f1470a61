/*
 * Serves the HTTP calls that create, list, re-send, revoke, preview and accept invitations held in
 * memory. A management call first passes a gate that turns the session and the X-Workspace-Id
 * header into a Caller; commands then run inside once(), which replays the stored answer when a
 * command id is repeated. One Invite type covers both kinds: an empty chatId means a workspace
 * invite, and handlers compare it so that neither kind is reached through the other's routes.
 * Expiry and exhaustion are worked out on reading by stateOf(). Accepting changes the accounts of
 * m_auth or the members of m_chats, then tells the admins through announce().
 */
#include "fake_invites_backend.h"

#include "core/errors.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_socket_hub.h"

#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace velmorix::test {
namespace {

// Used for workspace roles and for the roles of group members alike, so a change here moves both
// gates at once.
bool manages(const QString &role) {
    return role == u"owner" || role == u"admin";
}

// Eight 32-bit words give 32 random bytes. Base64 turns those into 44 characters, the last of them
// padding, which is dropped to leave 43. The URL alphabet lets the token stand in a link without
// escaping.
QString secureToken() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// An absent value becomes an explicit null, so the key is still present in the answer.
Json optionalText(const std::optional<QString> &text) {
    return text ? Json(toStd(*text)) : Json(nullptr);
}

Json optionalTime(const std::optional<Instant> &at) {
    return at ? Json(toStd(formatIso8601(*at))) : Json(nullptr);
}

// A field of blanks counts as absent: "  " gives nothing, while " a@b " gives "a@b". Without this,
// a blank e-mail would make a link invite look like a mailed one.
std::optional<QString> trimmedField(const Json &body, std::string_view key) {
    const auto text = stringField(body, key);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

// A body that does not parse, or is not an object, reads as an empty object. Handlers then meet
// missing fields and answer with their usual errors instead of letting an exception out.
Json bodyOf(const RecordedRequest &r) {
    try {
        Json body = r.json();
        return body.is_object() ? body : Json::object();
    } catch (const std::exception &) {
        return Json::object();
    }
}

// For the times an invite cannot do without. A missing or unreadable one throws, which makes
// restore() give up before it replaces the list.
Instant timeOf(const Json &json, std::string_view key) {
    const auto text = stringField(json, key);
    const auto at = text ? parseIso8601(*text) : std::nullopt;
    if (!at)
        throw FormatException("invite snapshot without " + std::string(key));
    return *at;
}

} // namespace

// The hub, people and chats may be null: without a hub nothing is announced, without people the
// disabled-member check is skipped, and without chats the group routes answer 404. The route
// handlers capture this object and the destructor does not withdraw them, so it has to live as
// long as the backend may call them.
FakeInvitesBackend::FakeInvitesBackend(FakeBackend &backend, FakeAuthBackend &auth,
                                       FakeSocketHub *hub, FakePeopleBackend *people,
                                       FakeChatsBackend *chats, Clock clock, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_auth(auth)
    , m_hub(hub)
    , m_people(people)
    , m_chats(chats)
    , m_clock(std::move(clock)) {
    installWorkspaceRoutes();
    installGroupRoutes();
    installAcceptRoutes();
}

FakeInvitesBackend::~FakeInvitesBackend() = default;

// The path tells a client which accept call to use, since the token itself does not show its kind.
QString FakeInvitesBackend::linkOf(const Invite &invite) {
    return (invite.chatId.isEmpty() ? u"velmorix://invite/"_s : u"velmorix://chat-invite/"_s) +
           invite.token;
}

// Counts before use, so a fresh backend starts at "inv-1". The counter travels in the snapshot, so
// ids handed out after a restore do not repeat earlier ones.
QString FakeInvitesBackend::nextId(const char *prefix) {
    return QString::fromLatin1(prefix) + QString::number(++m_counter);
}

// The pointer leads into m_invites and holds only until that list changes. make() prepends to it
// and restore() replaces it, so do not keep the pointer across either.
FakeInvitesBackend::Invite *FakeInvitesBackend::invite(const QString &id) {
    auto it = std::find_if(m_invites.begin(), m_invites.end(),
                           [&](const Invite &held) { return held.id == id; });
    return it == m_invites.end() ? nullptr : &*it;
}

// An empty token finds nothing. Handlers pass an empty string when the body has no token, and that
// must never match an invite. The pointer is as short-lived as the one from invite().
FakeInvitesBackend::Invite *FakeInvitesBackend::byToken(const QString &token) {
    auto it = std::find_if(m_invites.begin(), m_invites.end(),
                           [&](const Invite &held) { return held.token == token; });
    return it == m_invites.end() || token.isEmpty() ? nullptr : &*it;
}

// Expiry and exhaustion are never written back; they follow from the clock and the use count at
// each call. A stored state other than "active" wins over both. The moment of expiresAt itself
// already counts as expired, and an invite that is both past its time and used up reads "expired",
// because time is tested first.
QString FakeInvitesBackend::stateOf(const Invite &invite) const {
    if (invite.state != u"active")
        return invite.state;
    if (m_clock() >= invite.expiresAt)
        return u"expired"_s;
    // With maxUses 1, the first join brings usedCount to 1 and the invite is exhausted from then
    // on. Without maxUses there is no limit.
    if (invite.maxUses && invite.usedCount >= *invite.maxUses)
        return u"exhausted"_s;
    return invite.state;
}

// The form clients see: the state is the derived one, and the token is left out, so listing
// invites does not hand out working links. snapshot() builds on this and adds what is left out.
Json FakeInvitesBackend::inviteJson(const Invite &invite) const {
    return Json{{"id", toStd(invite.id)},
                {"state", toStd(stateOf(invite))},
                {"expiresAt", toStd(formatIso8601(invite.expiresAt))},
                {"maxUses", invite.maxUses ? Json(*invite.maxUses) : Json(nullptr)},
                {"usedCount", invite.usedCount},
                {"createdAt", toStd(formatIso8601(invite.createdAt))},
                {"revokedAt", optionalTime(invite.revokedAt)},
                {"email", optionalText(invite.email)},
                {"label", optionalText(invite.label)},
                {"createdBy", toStd(invite.createdBy)}};
}

// Workspaces have no list of their own here; the name is taken from the first account that belongs
// to the workspace. If no account does, it is empty.
QString FakeInvitesBackend::nameOf(const QString &workspaceId) const {
    for (const auto &account : m_auth.accounts()) {
        for (const auto &workspace : account.workspaces) {
            if (workspace.id == workspaceId)
                return workspace.name;
        }
    }
    return QString();
}

// Shared by the routes and the two public create methods, none of whose checks happen here. It
// neither announces nor sets maxUses; callers do that. The returned reference points into
// m_invites and holds until the list next changes.
FakeInvitesBackend::Invite &FakeInvitesBackend::make(const QString &workspaceId,
                                                     const QString &chatId,
                                                     const QString &createdBy, const Json &body) {
    Invite invite;
    invite.id = nextId("inv-");
    invite.token = secureToken();
    invite.workspaceId = workspaceId;
    invite.chatId = chatId;
    invite.createdAt = m_clock();
    std::chrono::seconds lifetime = defaultLifetime;
    // Zero, a negative number or a missing field keeps the default of seven days. A value of 3600
    // makes the invite end one hour after createdAt.
    if (const auto seconds = intField(body, "expiresInSeconds"); seconds && *seconds > 0)
        lifetime = std::chrono::seconds(*seconds);
    invite.expiresAt = invite.createdAt + lifetime;
    invite.email = trimmedField(body, "email");
    invite.label = trimmedField(body, "label");
    invite.createdBy = createdBy;
    // Prepending keeps the list newest first, the order in which the routes show it.
    m_invites.prepend(invite);
    // Only an invite with an address is mailed; one without is a link for the creator to pass on.
    if (invite.email && onMail)
        onMail(*invite.email, linkOf(invite));
    return m_invites.first();
}

// Makes an invite directly, without a session, a command id or an announcement, for setting up a
// scene. The caller gets a copy, so later uses or a revocation do not show in it; look it up with
// invite() to see them.
FakeInvitesBackend::Invite
FakeInvitesBackend::createWorkspaceInvite(const QString &workspaceId, const QString &createdBy,
                                          std::optional<std::int64_t> maxUses,
                                          std::optional<QString> email) {
    Json body = Json::object();
    if (email)
        body["email"] = toStd(*email);
    Invite &made = make(workspaceId, QString(), createdBy, body);
    // Set through the reference so that the limit lands on the held invite and not just on the
    // copy returned next.
    made.maxUses = maxUses;
    return made;
}

// Packs its arguments into a body so that make() trims and checks them exactly as it does for a
// request. It does not test that the chat exists or that the creator manages it.
FakeInvitesBackend::Invite FakeInvitesBackend::createGroupInvite(const QString &workspaceId,
                                                                 const QString &chatId,
                                                                 const QString &createdBy,
                                                                 std::optional<QString> email,
                                                                 std::optional<QString> label) {
    Json body = Json::object();
    if (email)
        body["email"] = toStd(*email);
    if (label)
        body["label"] = toStd(*label);
    return make(workspaceId, chatId, createdBy, body);
}

// Answers who is calling and in which workspace, or fills `failure` and returns nothing. No valid
// session gives 401; a missing header, a workspace the account is not in, or one pending deletion
// gives 403. The account in the Caller is a copy, so changes meant to last must go through m_auth.
std::optional<FakeInvitesBackend::Caller>
FakeInvitesBackend::callerOf(const RecordedRequest &request, FakeResponse &failure) const {
    const auto email = m_auth.accountOf(request);
    if (!email) {
        failure = FakeResponse::error(401, u"invalid_session"_s);
        return std::nullopt;
    }
    const auto workspaceId = request.header("X-Workspace-Id");
    const FakeAuthBackend::Account account = m_auth.account(*email);
    for (const auto &workspace : account.workspaces) {
        if (workspaceId && workspace.id == QString::fromUtf8(*workspaceId) &&
            !workspace.pendingDeletion)
            return Caller{account, workspace.id, workspace.role};
    }
    failure = FakeResponse::error(403, u"workspace_access_denied"_s);
    return std::nullopt;
}

// False when there is no chats backend, no such chat or no such member, so callers need no checks
// of their own first.
bool FakeInvitesBackend::isGroupAdmin(const QString &chatId, const QString &userId) const {
    if (!m_chats)
        return false;
    const auto *chat = m_chats->chat(chatId);
    const auto *member = chat ? chat->member(userId) : nullptr;
    return member && manages(member->role);
}

// Makes commands idempotent. The key joins user and command id, so two users may pick the same id.
// A repeat with the same bytes gets the stored answer without `run` being called again; different
// bytes under the same id give 409. Callers check session and role beforehand, so those refusals
// are not stored.
FakeResponse FakeInvitesBackend::once(const QString &userId, const RecordedRequest &request,
                                      const std::function<FakeResponse()> &run) {
    const auto commandId = stringField(bodyOf(request), "commandId");
    if (!commandId || commandId->isEmpty())
        return FakeResponse::error(400, u"invalid_request"_s);
    const QString key = userId + u'|' + *commandId;
    if (const auto it = m_commands.constFind(key); it != m_commands.cend()) {
        return it->first == request.body ? it->second
                                         : FakeResponse::error(409, u"invite_command_conflict"_s);
    }
    // Whatever `run` answers is kept, refusals included: a command that got 404 gets 404 again
    // under its id even if the invite has since appeared. A new attempt needs a new command id.
    FakeResponse answer = run();
    m_commands.insert(key, {request.body, answer});
    return answer;
}

// Tells admins that an invite changed, by id only; they have to fetch the list to see how. Call it
// after the change is made. The frame is built once, so every recipient sees the same event id.
void FakeInvitesBackend::announce(const Invite &invite) {
    if (!m_hub)
        return;
    const bool group = !invite.chatId.isEmpty();
    Json data{{"inviteId", toStd(invite.id)}};
    if (group)
        data["chatId"] = toStd(invite.chatId);
    const Json frame{{"type", group ? "chat.invite.updated" : "workspace.invite.updated"},
                     {"version", 1},
                     {"id", toStd(u"evt-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))},
                     {"occurredAt", toStd(formatIso8601(m_clock()))},
                     {"data", data}};
    // Recipients are looked for among the accounts of the invite's workspace. For a group invite
    // the role in the group decides, not the one in the workspace: a plain workspace member who
    // administers the group is told, and a workspace owner outside the group is not.
    for (const auto &account : m_auth.accounts()) {
        for (const auto &workspace : account.workspaces) {
            if (workspace.id != invite.workspaceId)
                continue;
            const bool admin =
                group ? isGroupAdmin(invite.chatId, account.userId) : manages(workspace.role);
            if (admin)
                m_hub->publishToMember(invite.workspaceId, account.userId, frame);
        }
    }
}

// The one answer that carries the link, since inviteJson() leaves the token out. Running inside
// once() means a retried request gets the same link and not a second invite.
FakeResponse FakeInvitesBackend::create(const Caller &caller, const QString &chatId,
                                        const RecordedRequest &r) {
    return once(caller.account.userId, r, [&] {
        Invite &made = make(caller.workspaceId, chatId, caller.account.userId, bodyOf(r));
        // A copy, so that announcing and answering do not lean on a reference into m_invites.
        const Invite copy = made;
        announce(copy);
        return FakeResponse::json(201,
                                  Json{{"invite", inviteJson(copy)}, {"url", toStd(linkOf(copy))}});
    });
}

// Mails the same link again: token, expiry and use count stay as they were, so nothing is
// announced. An empty chatId stands for the workspace routes and also picks their error codes.
FakeResponse FakeInvitesBackend::resend(const Caller &caller, const QString &chatId,
                                        const RecordedRequest &r) {
    return once(caller.account.userId, r, [&] {
        Invite *held = invite(r.params.value(u"invite"_s));
        // An invite of another workspace or chat gets the same 404 as an unknown id, so the answer
        // does not reveal that it exists. The chatId test also keeps group invites out of the
        // workspace routes.
        if (!held || held->workspaceId != caller.workspaceId || held->chatId != chatId)
            return FakeResponse::error(404, chatId.isEmpty() ? u"invite_not_found"_s
                                                             : u"group_invite_not_found"_s);
        // Only an invite that was mailed, can still be accepted and has not been used may be sent
        // again.
        if (!held->email || stateOf(*held) != u"active" || held->usedCount > 0)
            return FakeResponse::error(409, chatId.isEmpty() ? u"invalid_request"_s
                                                             : u"group_invite_not_resendable"_s);
        if (onMail)
            onMail(*held->email, linkOf(*held));
        return FakeResponse::json(200, Json{{"ok", true}});
    });
}

FakeResponse FakeInvitesBackend::revoke(const Caller &caller, const QString &chatId,
                                        const RecordedRequest &r) {
    return once(caller.account.userId, r, [&] {
        Invite *held = invite(r.params.value(u"invite"_s));
        if (!held || held->workspaceId != caller.workspaceId || held->chatId != chatId)
            return FakeResponse::error(404, chatId.isEmpty() ? u"invite_not_found"_s
                                                             : u"group_invite_not_found"_s);
        // Tests the stored state, not the derived one, so an expired or exhausted invite can still
        // be revoked and then reads "revoked". Revoking again under a new command id keeps the
        // first revokedAt and still answers 200 with the invite.
        if (held->state == u"active") {
            held->state = u"revoked"_s;
            held->revokedAt = m_clock();
        }
        const Invite copy = *held;
        announce(copy);
        return FakeResponse::json(200, Json{{"invite", inviteJson(copy)}});
    });
}

void FakeInvitesBackend::installWorkspaceRoutes() {
    const QString base = u"/v1/workspace/invites"_s;
    // The gate for the four workspace routes: a valid caller whose role in the chosen workspace
    // manages it. The handlers capture this lambda by value because it is local to the method,
    // while they stay on after it returns.
    const auto admin = [this](const RecordedRequest &r,
                              FakeResponse &failure) -> std::optional<Caller> {
        auto caller = callerOf(r, failure);
        if (caller && !manages(caller->role)) {
            failure = FakeResponse::error(403, u"invite_forbidden"_s);
            return std::nullopt;
        }
        return caller;
    };
    m_backend.route("GET", base, [this, admin](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = admin(r, failure);
        if (!caller)
            return failure;
        Json invites = Json::array();
        for (const Invite &held : m_invites) {
            // Guest invites carry the workspace id too, so the chatId test is what keeps them out
            // of this list.
            if (held.workspaceId == caller->workspaceId && held.chatId.isEmpty())
                invites.push_back(inviteJson(held));
        }
        return FakeResponse::json(200, Json{{"invites", invites}});
    });
    m_backend.route("POST", base, [this, admin](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = admin(r, failure);
        return caller ? create(*caller, QString(), r) : failure;
    });
    m_backend.route("POST", base + u"/{invite}/resend"_s, [this, admin](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = admin(r, failure);
        return caller ? resend(*caller, QString(), r) : failure;
    });
    m_backend.route("POST", base + u"/{invite}/revoke"_s, [this, admin](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = admin(r, failure);
        return caller ? revoke(*caller, QString(), r) : failure;
    });
}

void FakeInvitesBackend::installGroupRoutes() {
    const QString base = u"/v1/chats/{chat}/invites"_s;
    // The gate for the group routes. The order of its tests decides what a caller learns: someone
    // outside the chat gets the 404 of a missing chat, a member then learns that only private
    // groups have guest invites, and last comes the 403 for members who do not manage the group.
    const auto admin = [this](const RecordedRequest &r,
                              FakeResponse &failure) -> std::optional<Caller> {
        auto caller = callerOf(r, failure);
        if (!caller)
            return std::nullopt;
        const QString chatId = r.params.value(u"chat"_s);
        const auto *chat = m_chats ? m_chats->chat(chatId) : nullptr;
        if (!chat || chat->workspaceId != caller->workspaceId ||
            !chat->member(caller->account.userId)) {
            failure = FakeResponse::error(404, u"chat_not_found"_s);
            return std::nullopt;
        }
        if (chat->type != u"group" || chat->accessType != u"private") {
            failure = FakeResponse::error(409, u"group_guest_invites_private_only"_s);
            return std::nullopt;
        }
        if (!isGroupAdmin(chatId, caller->account.userId)) {
            failure = FakeResponse::error(403, u"group_action_forbidden"_s);
            return std::nullopt;
        }
        return caller;
    };
    m_backend.route("GET", base, [this, admin](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = admin(r, failure);
        if (!caller)
            return failure;
        const QString chatId = r.params.value(u"chat"_s);
        QList<Invite> held;
        for (const Invite &invite : m_invites) {
            if (invite.chatId == chatId)
                held.append(invite);
        }
        bool ok = false;
        const int asked = r.query.queryItemValue(u"limit"_s).toInt(&ok);
        // A missing, unreadable or non-positive limit means 100, and a larger one is cut to 100:
        // "20" gives 20, "500" and "-1" give 100.
        const int limit = ok && asked > 0 ? std::min(asked, 100) : 100;
        const QString cursor = r.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
        int offset = 0;
        if (!cursor.isEmpty()) {
            // A cursor is "o" and the index of the first invite to show, so "o100" starts at the
            // 101st. Anything without the "o", without a number after it, or with a negative
            // number gives 400. An index past the end is accepted and gives an empty page.
            offset = cursor.startsWith(u"o"_s) ? cursor.mid(1).toInt(&ok) : -1;
            if (!ok || offset < 0)
                return FakeResponse::error(400, u"invalid_request"_s);
        }
        Json invites = Json::array();
        for (int i = offset; i < held.size() && i < offset + limit; ++i)
            invites.push_back(inviteJson(held[i]));
        Json answer{{"invites", invites}};
        // With 250 invites and a limit of 100, the pages end with "o100", then "o200"; at 200 the
        // sum is 300, so the last page of 50 has no cursor.
        if (offset + limit < held.size())
            answer["nextCursor"] = toStd(u"o"_s + QString::number(offset + limit));
        return FakeResponse::json(200, answer);
    });
    m_backend.route("POST", base, [this, admin](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = admin(r, failure);
        return caller ? create(*caller, r.params.value(u"chat"_s), r) : failure;
    });
    m_backend.route("POST", base + u"/{invite}/resend"_s, [this, admin](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = admin(r, failure);
        return caller ? resend(*caller, r.params.value(u"chat"_s), r) : failure;
    });
    m_backend.route("POST", base + u"/{invite}/revoke"_s, [this, admin](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = admin(r, failure);
        return caller ? revoke(*caller, r.params.value(u"chat"_s), r) : failure;
    });
}

void FakeInvitesBackend::installAcceptRoutes() {
    // Needs no session, so it tells no more than the name of the workspace. An unknown token, a
    // group token and an invite no longer active share one 404.
    m_backend.route("POST", u"/v1/workspace/invites/preview"_s, [this](const RecordedRequest &r) {
        const Invite *held = byToken(stringField(bodyOf(r), "token").value_or(QString()));
        if (!held || !held->chatId.isEmpty() || stateOf(*held) != u"active")
            return FakeResponse::error(404, u"invite_invalid"_s);
        return FakeResponse::json(
            200, Json{{"workspace", {{"name", toStd(nameOf(held->workspaceId))}}}});
    });
    // Only the session is checked, not X-Workspace-Id: the caller is usually not in the workspace
    // yet, so callerOf() would refuse them.
    m_backend.route("POST", u"/v1/workspace/invites/accept"_s, [this](const RecordedRequest &r) {
        const auto email = m_auth.accountOf(r);
        if (!email)
            return FakeResponse::error(401, u"invalid_session"_s);
        const QString userId = m_auth.account(*email).userId;
        return once(userId, r, [&] {
            Invite *held = byToken(stringField(bodyOf(r), "token").value_or(QString()));
            if (!held || !held->chatId.isEmpty() || stateOf(*held) != u"active")
                return FakeResponse::error(404, u"invite_invalid"_s);
            // Has to be a reference: the workspace appended below must land on the account held by
            // m_auth.
            FakeAuthBackend::Account &account = m_auth.account(*email);
            const bool member =
                std::any_of(account.workspaces.cbegin(), account.workspaces.cend(),
                            [&](const auto &w) { return w.id == held->workspaceId; });
            // A disabled member still has the workspace on the account, so without this test the
            // answer would be a plain alreadyMember.
            if (member && m_people &&
                m_people->membershipOf(held->workspaceId, userId).status == u"inactive")
                return FakeResponse::error(403, u"invite_membership_disabled"_s);
            // Someone already in the workspace gets a success that costs no use and announces
            // nothing. The role of a newcomer is fixed to "member"; the invite has no say in it.
            if (!member) {
                FakeAuthBackend::Workspace joined;
                joined.id = held->workspaceId;
                joined.name = nameOf(held->workspaceId);
                joined.role = u"member"_s;
                account.workspaces.append(joined);
                held->usedCount += 1;
                announce(*held);
            }
            return FakeResponse::json(
                200, Json{{"workspaceId", toStd(held->workspaceId)}, {"alreadyMember", member}});
        });
    });
    // Accepting a guest invite also needs a home workspace for the guest. When that is not settled
    // the answer is 200 with accepted false and the next step to take. once() stores that answer
    // too, so after creating or choosing a workspace the client has to send a new command id; the
    // old one would replay the answer or, with a changed body, give 409.
    m_backend.route("POST", u"/v1/chat-invites/accept"_s, [this](const RecordedRequest &r) {
        const auto email = m_auth.accountOf(r);
        if (!email)
            return FakeResponse::error(401, u"invalid_session"_s);
        const QString userId = m_auth.account(*email).userId;
        return once(userId, r, [&] {
            const Json body = bodyOf(r);
            Invite *held = byToken(stringField(body, "token").value_or(QString()));
            if (!held || held->chatId.isEmpty() || stateOf(*held) != u"active" || !m_chats ||
                !m_chats->chat(held->chatId))
                return FakeResponse::error(404, u"group_invite_invalid"_s);
            // Workspaces pending deletion cannot serve as a home, so they count neither here nor
            // in the guest flag below.
            QStringList own;
            for (const auto &workspace : m_auth.account(*email).workspaces) {
                if (!workspace.pendingDeletion)
                    own << workspace.id;
            }
            const auto home = stringField(body, "homeWorkspaceId");
            if (own.isEmpty())
                return FakeResponse::json(200,
                                          Json{{"accepted", false}, {"next", "create_workspace"}});
            if (!home && own.size() > 1)
                return FakeResponse::json(
                    200, Json{{"accepted", false}, {"next", "choose_home_workspace"}});
            // Reached with a named home or with exactly one workspace, so first() is never called
            // on an empty list and never picks among several.
            const QString chosen = home.value_or(own.first());
            if (!own.contains(chosen))
                return FakeResponse::error(404, u"home_workspace_not_found"_s);
            // Read before addMember(), because afterwards it would be true for everyone and no use
            // would be counted.
            const bool already = m_chats->chat(held->chatId)->member(userId) != nullptr;
            if (!already) {
                m_chats->addMember(held->chatId, userId);
                held->usedCount += 1;
                announce(*held);
            }
            // `guest` is true when the caller is not in the workspace the invite belongs to. With
            // workspaces A and B, an invite from C makes a guest and one from B does not.
            return FakeResponse::json(200, Json{{"accepted", true},
                                                {"chatId", toStd(held->chatId)},
                                                {"homeWorkspaceId", toStd(chosen)},
                                                {"alreadyMember", already},
                                                {"guest", !own.contains(held->workspaceId)}});
        });
    });
}

// Starts from the form clients see and adds what that leaves out. The rows hold live tokens, so
// the snapshot opens whatever its invites open.
Json FakeInvitesBackend::snapshot() const {
    Json invites = Json::array();
    for (const Invite &held : m_invites) {
        Json row = inviteJson(held);
        // Replaces the derived state with the stored one. Saved as "expired", an invite would keep
        // that state after a restore whatever the clock said, and revoke() would no longer change
        // it.
        row["state"] = toStd(held.state);
        row["token"] = toStd(held.token);
        row["workspaceId"] = toStd(held.workspaceId);
        row["chatId"] = toStd(held.chatId);
        invites.push_back(row);
    }
    return Json{{"invites", invites}, {"counter", m_counter}};
}

// Rows are read into a separate list that replaces m_invites after the last one has parsed, so a
// bad row leaves the held invites alone. Pointers from invite() do not survive the replacement.
void FakeInvitesBackend::restore(const Json &snapshot) {
    const Json *rows = findField(snapshot, "invites");
    if (!rows || !rows->is_array())
        throw FormatException("invites snapshot without invites");
    QList<Invite> restored;
    for (const Json &row : *rows) {
        Invite held;
        held.id = stringField(row, "id").value_or(QString());
        held.token = stringField(row, "token").value_or(QString());
        held.workspaceId = stringField(row, "workspaceId").value_or(QString());
        // Without an id an invite cannot be revoked, without a token it cannot be accepted, and
        // without a workspace it belongs nowhere, so these have no default. Most other fields fall
        // back to those of a fresh invite.
        if (held.id.isEmpty() || held.token.isEmpty() || held.workspaceId.isEmpty())
            throw FormatException("invite snapshot without an id, a token or a workspace");
        held.chatId = stringField(row, "chatId").value_or(QString());
        held.state = stringField(row, "state").value_or(u"active"_s);
        held.expiresAt = timeOf(row, "expiresAt");
        held.createdAt = timeOf(row, "createdAt");
        held.maxUses = intField(row, "maxUses");
        held.usedCount = intField(row, "usedCount").value_or(0);
        if (const auto revoked = stringField(row, "revokedAt"))
            held.revokedAt = parseIso8601(*revoked);
        held.email = stringField(row, "email");
        held.label = stringField(row, "label");
        held.createdBy = stringField(row, "createdBy").value_or(QString());
        restored.append(held);
    }
    m_invites = restored;
    // A snapshot without a counter leaves the current one running instead of starting again from
    // zero, which could repeat ids.
    m_counter = intField(snapshot, "counter").value_or(m_counter);
}

} // namespace velmorix::test
