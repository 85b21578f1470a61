/*
 * Answers directory and profile requests from in-memory state laid over the accounts that m_auth
 * holds, and derives presence from the hub's open sockets. A directory request passes callerOf, a
 * profile request a session check of its own, and both answer through userJson, which joins
 * account, profile, presence and direct chat. Socket signals change m_sockets first and then run
 * updatePresence, which publishes a frame only when the derived status differs from the stored
 * one. The snapshot holds profiles, memberships, bots and the id counter, and restore replaces
 * them together instead of merging.
 */
#include "fake_people_backend.h"

#include "core/errors.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_socket_hub.h"

#include <QUuid>

#include <algorithm>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

// Decodes percent escapes fully, so "Ann%20Lee" can be compared with a plain display name. A
// parameter that is absent comes back as an empty string, which callers treat as not given.
QString queryValue(const RecordedRequest &r, const QString &name) {
    return r.query.queryItemValue(name, QUrl::FullyDecoded);
}

// Reads the position out of a cursor made of a prefix and a number: with prefix "u", "u50" gives
// 50. A missing cursor, another prefix, a non-number or a negative number gives 0, so a bad cursor
// restarts at the first page instead of failing the request.
int offsetOf(const RecordedRequest &r, const QString &prefix) {
    const QString cursor = queryValue(r, u"cursor"_s);
    if (!cursor.startsWith(prefix))
        return 0;
    bool ok = false;
    const int offset = cursor.mid(prefix.size()).toInt(&ok);
    return ok && offset > 0 ? offset : 0;
}

// Keeps "not set" and "set to empty text" apart in the output: the first becomes JSON null, the
// second an empty string.
Json optionalText(const std::optional<QString> &text) {
    return text ? Json(toStd(*text)) : Json(nullptr);
}

} // namespace

FakePeopleBackend::FakePeopleBackend(FakeBackend &backend, FakeAuthBackend &auth,
                                     FakeSocketHub *hub, FakeChatsBackend *chats, Clock clock,
                                     QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_auth(auth)
    , m_hub(hub)
    , m_chats(chats)
    , m_clock(std::move(clock)) {
    // The routes are installed before the hub check below, so a backend built without a hub still
    // answers HTTP; presence then stays "offline" for everyone.
    installUserRoutes();
    installProfileRoutes();
    installMemberRoutes();
    installBotRoutes();
    if (!m_hub)
        return;
    connect(m_hub, &FakeSocketHub::socketOpened, this,
            [this](QWebSocket *socket, const FakeSocketHub::Client &client) {
                // A new socket counts as active, so a user goes online on connecting, without
                // having to send "presence.set" first.
                m_sockets.insert(socket, SocketState{client.userId, true});
                updatePresence(client.userId);
            });
    connect(m_hub, &FakeSocketHub::socketClosed, this,
            [this](QWebSocket *socket, const FakeSocketHub::Client &client) {
                // The entry must go before presence is recomputed; otherwise the closing socket
                // would still count and the user's last one would never turn them offline.
                m_sockets.remove(socket);
                updatePresence(client.userId);
            });
    connect(m_hub, &FakeSocketHub::frameReceived, this,
            [this](QWebSocket *socket, const FakeSocketHub::Client &client, const Json &frame) {
                if (stringField(frame, "type") != u"presence.set"_s)
                    return;
                // A missing state compares unequal to both words and returns here, which is why
                // the dereference below always finds a value. Any other word is ignored without an
                // answer.
                const auto state = stringField(frame, "state");
                if (state != u"active"_s && state != u"idle"_s)
                    return;
                // Looks up without inserting: operator[] would add an entry with no user id for a
                // socket that was never seen opening.
                const auto it = m_sockets.find(socket);
                if (it == m_sockets.end())
                    return;
                // Only this socket changes. With a second socket of the same user still active, an
                // "idle" here leaves the user online.
                it->active = *state == u"active"_s;
                updatePresence(client.userId);
            });
}

FakePeopleBackend::~FakePeopleBackend() = default;

// Returns the last status stored by updatePresence, not a fresh count of sockets, so that
// updatePresence can use it as the previous value.
QString FakePeopleBackend::presenceOf(const QString &userId) const {
    return m_presence.value(userId, u"offline"_s);
}

// The time is written when a user turns offline and is kept when they return, so an online user
// can have one too. Empty until the first such change.
std::optional<Instant> FakePeopleBackend::lastSeenOf(const QString &userId) const {
    const auto it = m_lastSeen.constFind(userId);
    return it == m_lastSeen.cend() ? std::nullopt : std::optional(*it);
}

// A stored profile wins. Until the first successful PATCH there is none, and one is derived on
// every call from the account's display name, with version 1; nothing is saved by reading. An
// unknown user id gives an empty profile.
FakePeopleBackend::Profile FakePeopleBackend::profileOf(const QString &userId) const {
    if (const auto it = m_profiles.constFind(userId); it != m_profiles.cend())
        return *it;
    Profile profile;
    for (const auto &account : m_auth.accounts()) {
        if (account.userId != userId)
            continue;
        const QString name = account.displayName.trimmed();
        const qsizetype space = name.indexOf(u' ');
        // Splits at the first space only: "Ada King Lovelace" gives first name "Ada" and last name
        // "King Lovelace". A name of one word leaves the last name unset.
        profile.firstName = space < 0 ? name : name.left(space);
        if (space >= 0)
            profile.lastName = name.mid(space + 1);
    }
    return profile;
}

// With no stored entry the result is a default Membership, active at version 1, so accounts need
// no entry here to be let in. The lookup does not create one. It also does not tell whether the
// user belongs to the workspace; the account's workspace list decides that.
FakePeopleBackend::Membership FakePeopleBackend::membershipOf(const QString &workspaceId,
                                                              const QString &userId) const {
    return m_memberships.value(workspaceId + u'|' + userId);
}

void FakePeopleBackend::setMembership(const QString &workspaceId, const QString &userId,
                                      Membership membership) {
    // The key must be built exactly as in membershipOf, workspace first: "w1|u7". An existing
    // entry is replaced whole, version included.
    m_memberships.insert(workspaceId + u'|' + userId, membership);
}

// Call this after m_sockets has been changed. It scans all sockets for the user's own: none means
// offline, at least one active means online, and only idle ones mean away. One idle and one active
// socket therefore give online.
void FakePeopleBackend::updatePresence(const QString &userId) {
    bool any = false;
    bool active = false;
    for (const auto &state : std::as_const(m_sockets)) {
        if (state.userId != userId)
            continue;
        any = true;
        active = active || state.active;
    }
    const QString status = !any ? u"offline"_s : active ? u"online"_s : u"away"_s;
    // Opening a second tab or repeating "active" changes nothing and publishes nothing. A user
    // with no stored status counts as offline, so the first socket does announce them.
    if (status == presenceOf(userId))
        return;
    // Must be stored before lastSeenOf is read below, or the offline frame would carry the
    // previous time, or none on the first disconnect.
    if (status == u"offline"_s)
        m_lastSeen.insert(userId, m_clock());
    // Stored before the announcements, so code that asks presenceOf while handling them sees the
    // new status.
    m_presence.insert(userId, status);
    Json data{{"userId", toStd(userId)}, {"status", toStd(status)}};
    // The time goes out only with an offline status, although one from an earlier disconnect may
    // be on record for a user who is now online or away.
    if (const auto seen = lastSeenOf(userId); seen && status == u"offline"_s)
        data["lastSeenAt"] = toStd(formatIso8601(*seen));
    publishToCoMembers(userId, event(u"presence.changed"_s, data));
    if (m_chats)
        m_chats->announcePresence(userId, data);
}

// Goes through the account's own workspace list and sends the same frame to each. The event is
// built once by the caller, so its id is the same in all of them.
void FakePeopleBackend::publishToCoMembers(const QString &userId, const Json &frame) {
    // m_hub is a QPointer and turns null when the hub is destroyed, so it is tested on each call
    // and not just in the constructor.
    if (!m_hub)
        return;
    for (const auto &account : m_auth.accounts()) {
        if (account.userId != userId)
            continue;
        for (const auto &workspace : account.workspaces)
            m_hub->publishToWorkspace(workspace.id, frame);
    }
}

// Wraps data in the common envelope. Each call makes a new random id and reads the clock, so build
// an event once and reuse the frame when several receivers should see the same event.
Json FakePeopleBackend::event(const QString &type, const Json &data) const {
    return Json{{"type", toStd(type)},
                {"version", 1},
                {"id", toStd(u"evt-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))},
                {"occurredAt", toStd(formatIso8601(m_clock()))},
                {"data", data}};
}

// Checks in a fixed order: session (401), workspace header (400), then access (403). On an empty
// result failure holds the answer to send; on success it is left untouched.
std::optional<FakePeopleBackend::Caller> FakePeopleBackend::callerOf(const RecordedRequest &request,
                                                                     FakeResponse &failure) const {
    const auto email = m_auth.accountOf(request);
    if (!email) {
        failure = FakeResponse::error(401, u"invalid_session"_s);
        return std::nullopt;
    }
    const auto workspaceId = request.header("X-Workspace-Id");
    if (!workspaceId || workspaceId->isEmpty()) {
        failure = FakeResponse::error(400, u"workspace_required"_s);
        return std::nullopt;
    }
    const FakeAuthBackend::Account account = m_auth.account(*email);
    for (const auto &workspace : account.workspaces) {
        // A workspace awaiting deletion is skipped like one the account does not have, so both end
        // in the same workspace_access_denied below.
        if (workspace.id != QString::fromUtf8(*workspaceId) || workspace.pendingDeletion)
            continue;
        // Being listed in the account is not enough: a stored inactive membership closes the
        // workspace, with an error code of its own that tells the client access was withdrawn.
        if (membershipOf(workspace.id, account.userId).status == u"inactive"_s) {
            failure = FakeResponse::error(403, u"workspace_access_revoked"_s);
            return std::nullopt;
        }
        return Caller{account, workspace.id, workspace.role};
    }
    failure = FakeResponse::error(403, u"workspace_access_denied"_s);
    return std::nullopt;
}

// Selects by the accounts' workspace lists alone. Inactive memberships are included, so callers
// that want only active people must filter them out, as the directory route does.
QList<FakeAuthBackend::Account> FakePeopleBackend::membersOf(const QString &workspaceId) const {
    QList<FakeAuthBackend::Account> members;
    for (const auto &account : m_auth.accounts()) {
        for (const auto &workspace : account.workspaces) {
            if (workspace.id == workspaceId) {
                members.append(account);
                // One match is enough; stopping here adds an account at most once.
                break;
            }
        }
    }
    return members;
}

QString FakePeopleBackend::roleIn(const FakeAuthBackend::Account &account,
                                  const QString &workspaceId) const {
    for (const auto &workspace : account.workspaces) {
        if (workspace.id == workspaceId)
            return workspace.role;
    }
    // Reached when the account is not in the workspace, as can happen on the profile routes, which
    // do not check the workspace header.
    return u"member"_s;
}

// Builds the answer for one person as seen by viewerId. The viewer affects only directChatId,
// which is null when people look at themselves or when there is no chats backend.
Json FakePeopleBackend::userJson(const FakeAuthBackend::Account &account,
                                 const QString &workspaceId, const QString &viewerId) const {
    const Profile profile = profileOf(account.userId);
    std::optional<QString> direct;
    if (m_chats && account.userId != viewerId)
        direct = m_chats->directChatOf(workspaceId, viewerId, account.userId);
    Json presence{{"status", toStd(presenceOf(account.userId))}, {"lastSeenAt", nullptr}};
    if (const auto seen = lastSeenOf(account.userId))
        presence["lastSeenAt"] = toStd(formatIso8601(*seen));
    return Json{{"id", toStd(account.userId)},
                {"displayName", toStd(account.displayName)},
                {"email", toStd(account.email)},
                {"emailVerified", true},
                {"avatarUrl", optionalText(profile.avatarUrl)},
                {"role", toStd(roleIn(account, workspaceId))},
                {"presence", presence},
                {"directChatId", optionalText(direct)},
                {"firstName", toStd(profile.firstName)},
                {"lastName", optionalText(profile.lastName)},
                {"jobTitle", optionalText(profile.jobTitle)},
                {"about", optionalText(profile.about)},
                {"profileVersion", profile.version}};
}

void FakePeopleBackend::installUserRoutes() {
    // Filters, sorts, then cuts out one page. The list is rebuilt on every request and the cursor
    // is just a position, so people who join or leave between two requests can shift the following
    // page.
    m_backend.route("GET", u"/v1/users"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        const QString q = queryValue(r, u"q"_s).trimmed();
        QList<FakeAuthBackend::Account> people = membersOf(caller->workspaceId);
        people.removeIf([&](const FakeAuthBackend::Account &a) {
            // Inactive members are dropped before the search text is considered, so they do not
            // take up places in a page.
            if (membershipOf(caller->workspaceId, a.userId).status == u"inactive"_s)
                return true;
            // Without search text everyone stays. Otherwise a match in either the name or the
            // e-mail is enough, whatever the case.
            return !q.isEmpty() && !a.displayName.contains(q, Qt::CaseInsensitive) &&
                   !a.email.contains(q, Qt::CaseInsensitive);
        });
        // The user id breaks ties between equal names. Without it two people called the same could
        // swap places between requests, and one might be shown twice and the other not at all.
        std::sort(people.begin(), people.end(), [](const auto &a, const auto &b) {
            const int byName = a.displayName.compare(b.displayName, Qt::CaseInsensitive);
            return byName != 0 ? byName < 0 : a.userId < b.userId;
        });
        const int offset = offsetOf(r, u"u"_s);
        bool ok = false;
        const int asked = queryValue(r, u"limit"_s).toInt(&ok);
        // The page size is 1 to 50: 20 stays 20, 200 is cut to 50, and a missing, zero, negative
        // or unreadable limit becomes 50.
        const int limit = ok && asked > 0 ? std::min(asked, 50) : 50;
        Json items = Json::array();
        for (int i = offset; i < people.size() && i < offset + limit; ++i)
            items.push_back(userJson(people[i], caller->workspaceId, caller->account.userId));
        // With 120 people and the default limit, the pages start at 0, 50 and 100 with cursors
        // "u50" and "u100"; on the third, 150 is past the end and nextCursor is null. The "u" must
        // match the prefix given to offsetOf above.
        const bool more = offset + limit < people.size();
        return FakeResponse::json(
            200, Json{{"items", items},
                      {"nextCursor", more ? Json(toStd(u"u"_s + QString::number(offset + limit)))
                                          : Json(nullptr)}});
    });
    m_backend.route("GET", u"/v1/users/{id}"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        const QString id = r.params.value(u"id"_s);
        // Unlike the list, this does not drop inactive members, so they can still be looked up by
        // id. Someone outside the caller's workspace gets the same 404 as an id that does not
        // exist.
        for (const auto &account : membersOf(caller->workspaceId)) {
            if (account.userId == id)
                return FakeResponse::json(
                    200, userJson(account, caller->workspaceId, caller->account.userId));
        }
        return FakeResponse::error(404, u"user_not_found"_s);
    });
}

void FakePeopleBackend::installProfileRoutes() {
    // The profile is the account's own; the workspace only adds the role.
    const auto self = [this](const RecordedRequest &r,
                             FakeResponse &failure) -> std::optional<FakeAuthBackend::Account> {
        // Only the session is checked, not the workspace, so the own profile stays reachable for
        // an account whose membership is inactive. The account is returned as a copy; changing it
        // does not change the stored one.
        const auto email = m_auth.accountOf(r);
        if (!email) {
            failure = FakeResponse::error(401, u"invalid_session"_s);
            return std::nullopt;
        }
        return m_auth.account(*email);
    };
    m_backend.route("GET", u"/v1/profile"_s, [this, self](const RecordedRequest &r) {
        FakeResponse failure;
        const auto account = self(r, failure);
        if (!account)
            return failure;
        const QString workspace = QString::fromUtf8(r.header("X-Workspace-Id").value_or(""));
        // The account is passed as its own viewer, so directChatId is null.
        return FakeResponse::json(200, userJson(*account, workspace, account->userId));
    });
    // Edits a copy of the profile and stores it only after every check has passed, so a refused
    // request leaves nothing half changed.
    m_backend.route("PATCH", u"/v1/profile"_s, [this, self](const RecordedRequest &r) {
        FakeResponse failure;
        const auto account = self(r, failure);
        if (!account)
            return failure;
        Json body;
        try {
            body = r.json();
        } catch (const std::exception &) {
            // Not JSON: no expected version, refused just below.
        }
        // Body stays null when parsing failed, and a JSON array or number is no object either; all
        // of these end in the same 400.
        const auto expected = body.is_object() ? intField(body, "expectedVersion") : std::nullopt;
        if (!expected)
            return FakeResponse::error(400, u"invalid_request"_s);
        Profile profile = profileOf(account->userId);
        // The client must name the version it last saw. If two edits both start from version 3,
        // the first stores version 4 and the second, still expecting 3, gets a 409 instead of
        // overwriting it.
        if (*expected != profile.version)
            return FakeResponse::error(409, u"profile_version_conflict"_s);
        const Profile before = profile;
        if (const auto first = stringField(body, "firstName")) {
            // The first name is the one part of the display name that must exist, so text of
            // nothing but spaces is refused.
            if (first->trimmed().isEmpty())
                return FakeResponse::error(400, u"invalid_first_name"_s);
            profile.firstName = first->trimmed();
        }
        // Text is trimmed before it is stored. A key that is absent, or whose value is a number or
        // another unsuited type, leaves the field as it was.
        const auto edit = [&](const char *key, std::optional<QString> &field) {
            if (const Json *value = findField(body, key)) {
                if (value->is_null())
                    field.reset();
                else if (value->is_string())
                    field = fromStd(value->get<std::string>()).trimmed();
            }
        };
        edit("lastName", profile.lastName);
        edit("jobTitle", profile.jobTitle);
        edit("about", profile.about);
        // Null removes the photo, so the key is looked up as it is.
        if (const auto avatar = body.find("avatarAttachmentId"); avatar != body.end()) {
            if (avatar->is_null()) {
                profile.avatarUrl.reset();
            } else {
                // An id that is not text, or an avatarUrlOf that was never set, gives no address
                // and so the same 404 as an unknown attachment. Calling an unset std::function
                // would throw, hence the test before the call.
                const auto url =
                    avatar->is_string() && avatarUrlOf
                        ? avatarUrlOf(account->email, fromStd(avatar->get<std::string>()))
                        : std::nullopt;
                if (!url)
                    return FakeResponse::error(404, u"profile_avatar_unavailable"_s);
                profile.avatarUrl = *url;
            }
        }
        // Compares the trimmed results, not the request, so sending "Ada " over a stored "Ada"
        // counts as unchanged: no new version and no event.
        if (profile.firstName == before.firstName && profile.lastName == before.lastName &&
            profile.jobTitle == before.jobTitle && profile.about == before.about &&
            profile.avatarUrl == before.avatarUrl)
            return FakeResponse::error(409, u"profile_unchanged"_s);
        profile.version = before.version + 1;
        m_profiles.insert(account->userId, profile);
        // A reference into the auth backend this time: the new display name has to reach the
        // account itself, since the directory, the search and the sorting read it there.
        FakeAuthBackend::Account &stored = m_auth.account(account->email);
        stored.displayName =
            profile.lastName ? profile.firstName + u' ' + *profile.lastName : profile.firstName;
        publishToCoMembers(account->userId,
                           event(u"workspace.user.profile_changed"_s,
                                 Json{{"userId", toStd(account->userId)},
                                      {"version", profile.version},
                                      {"displayName", toStd(stored.displayName)},
                                      {"avatarUrl", optionalText(profile.avatarUrl)}}));
        const QString workspace = QString::fromUtf8(r.header("X-Workspace-Id").value_or(""));
        // Answers from stored, not from the account copied at the start, which still has the old
        // display name.
        return FakeResponse::json(200, userJson(stored, workspace, account->userId));
    });
}

// Counts up before use, so the first number is 1. All prefixes share the counter, so two ids never
// get the same number.
QString FakePeopleBackend::nextId(const char *prefix) {
    return QString::fromLatin1(prefix) + QString::number(++m_counter);
}

// Keeps the request body together with its answer under the command's key and hands the answer
// back, so a caller can store and return in one expression. A second call with the same key
// replaces the entry.
FakeResponse FakePeopleBackend::remember(const QString &key, const QByteArray &body,
                                         FakeResponse answer) {
    m_commands.insert(key, {body, answer});
    return answer;
}

// Takes only lasting state: sockets, presence, last-seen times and the remembered command answers
// are left out. Profiles appear only for users who have changed theirs, the others being derived
// from their accounts.
Json FakePeopleBackend::snapshot() const {
    Json profiles = Json::object();
    forEachSorted(m_profiles, [&](const QString &userId, const Profile &p) {
        profiles[toStd(userId)] =
            Json{{"firstName", toStd(p.firstName)},        {"lastName", optionalText(p.lastName)},
                 {"jobTitle", optionalText(p.jobTitle)},   {"about", optionalText(p.about)},
                 {"avatarUrl", optionalText(p.avatarUrl)}, {"version", p.version}};
    });
    Json memberships = Json::object();
    forEachSorted(m_memberships, [&](const QString &key, const Membership &m) {
        memberships[toStd(key)] =
            Json{{"status", toStd(m.status)},
                 {"deactivatedAt",
                  m.deactivatedAt ? Json(toStd(formatIso8601(*m.deactivatedAt))) : Json(nullptr)},
                 {"version", m.version}};
    });
    Json bots = Json::array();
    for (const Bot &bot : m_bots) {
        Json scopes = Json::array();
        for (const QString &scope : bot.scopes)
            scopes.push_back(toStd(scope));
        bots.push_back(Json{{"id", toStd(bot.id)},
                            {"workspaceId", toStd(bot.workspaceId)},
                            {"name", toStd(bot.name)},
                            {"scopes", scopes},
                            {"revokedAt", bot.revokedAt ? Json(toStd(formatIso8601(*bot.revokedAt)))
                                                        : Json(nullptr)},
                            {"credentialDigest", bot.credentialDigest.toHex().toStdString()}});
    }
    return Json{{"profiles", profiles},
                {"memberships", memberships},
                {"bots", bots},
                {"counter", m_counter}};
}

void FakePeopleBackend::restore(const Json &snapshot) {
    // Separates absent from malformed: a missing or null value is empty and lets the caller choose
    // a default, while a value of another type throws.
    const auto text = [](const Json &object, const char *key) -> std::optional<QString> {
        const Json *value = findField(object, key);
        if (!value || value->is_null())
            return std::nullopt;
        if (!value->is_string())
            throw FormatException(std::string("people snapshot: ") + key + " is not text");
        return fromStd(value->get<std::string>());
    };
    // Follows the same rule as text, and also throws for text that is no ISO 8601 time.
    const auto time = [&](const Json &object, const char *key) -> std::optional<Instant> {
        const auto value = text(object, key);
        if (!value)
            return std::nullopt;
        const auto at = parseIso8601(*value);
        if (!at)
            throw FormatException(std::string("people snapshot: bad ") + key);
        return at;
    };
    if (!snapshot.is_object())
        throw FormatException("people snapshot is not an object");
    // Everything is read into locals first, so an exception from text or time leaves the members
    // untouched. A section that is missing or of the wrong type yields an empty collection, which
    // then replaces the current one.
    QHash<QString, Profile> profiles;
    if (const Json *all = findField(snapshot, "profiles"); all && all->is_object()) {
        for (auto it = all->begin(); it != all->end(); ++it) {
            Profile profile;
            profile.firstName = text(*it, "firstName").value_or(QString());
            profile.lastName = text(*it, "lastName");
            profile.jobTitle = text(*it, "jobTitle");
            profile.about = text(*it, "about");
            profile.avatarUrl = text(*it, "avatarUrl");
            profile.version = intField(*it, "version").value_or(1);
            profiles.insert(fromStd(it.key()), profile);
        }
    }
    QHash<QString, Membership> memberships;
    if (const Json *all = findField(snapshot, "memberships"); all && all->is_object()) {
        for (auto it = all->begin(); it != all->end(); ++it) {
            Membership membership;
            // The defaults match those of Membership itself, so an entry without status or version
            // means active at version 1.
            membership.status = text(*it, "status").value_or(u"active"_s);
            membership.deactivatedAt = time(*it, "deactivatedAt");
            membership.version = intField(*it, "version").value_or(1);
            memberships.insert(fromStd(it.key()), membership);
        }
    }
    QList<Bot> bots;
    if (const Json *all = findField(snapshot, "bots"); all && all->is_array()) {
        for (const Json &entry : *all) {
            Bot bot;
            bot.id = text(entry, "id").value_or(QString());
            bot.workspaceId = text(entry, "workspaceId").value_or(QString());
            bot.name = text(entry, "name").value_or(QString());
            if (const Json *scopes = findField(entry, "scopes"); scopes && scopes->is_array()) {
                for (const Json &scope : *scopes) {
                    // Scopes that are not text are skipped, whereas a wrong type in the bot's own
                    // text fields refuses the whole snapshot.
                    if (scope.is_string())
                        bot.scopes << fromStd(scope.get<std::string>());
                }
            }
            bot.revokedAt = time(entry, "revokedAt");
            bot.credentialDigest =
                QByteArray::fromHex(text(entry, "credentialDigest").value_or(QString()).toLatin1());
            // A missing id was turned into an empty one above, so this one test refuses both.
            if (bot.id.isEmpty())
                throw FormatException("people snapshot: bot without an id");
            bots.append(bot);
        }
    }
    m_profiles = profiles;
    m_memberships = memberships;
    m_bots = bots;
    // Without a saved counter the current one is kept instead of going back to 0, so numbers
    // already given out in this run are not used again.
    m_counter = intField(snapshot, "counter").value_or(m_counter);
}

} // namespace velmorix::test
