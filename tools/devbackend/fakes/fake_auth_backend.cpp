/*
 * Plays the sign-in server in memory: the constructor installs routes on the shared backend that
 * create accounts, check credentials and hand out bearer tokens. Accounts are keyed by trimmed,
 * lower-case email, and sessions, challenges, registrations and Google identities point to them by
 * that same key. A new email goes from a challenge with a code, through a registration token, to
 * an account with a session. Time comes from the given clock. A snapshot carries accounts, live
 * sessions, Google identities and the id counter, but no open challenges or registrations.
 */
#include "fake_auth_backend.h"

#include "core/errors.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

// Lookups by email go through this form, so User@Host with a space in front and user@host name the
// same account.
QString key(const QString &email) {
    return email.trimmed().toLower();
}

// A field without a value reads as an empty string, so the routes below handle absent and empty
// input alike.
QString text(const Json &body, const char *name) {
    return stringField(body, name).value_or(QString());
}

QString requiredText(const Json &object, const char *name) {
    if (auto value = stringField(object, name))
        return *value;
    throw FormatException(std::string("snapshot: missing text field ") + name);
}

// The result refers into the given object, which must stay alive while the array is walked.
const Json &requiredArray(const Json &object, const char *name) {
    const Json *value = findField(object, name);
    if (!value || !value->is_array())
        throw FormatException(std::string("snapshot: missing array ") + name);
    return *value;
}

const Json &requiredObject(const Json &value, const char *what) {
    if (!value.is_object())
        throw FormatException(std::string("snapshot: not an object: ") + what);
    return value;
}

} // namespace

FakeAuthBackend::FakeAuthBackend(FakeBackend &backend, Clock clock)
    : m_backend(backend)
    , m_clock(std::move(clock)) {
    // The routes capture this object, so it must live for as long as the backend can still call
    // them.
    installRoutes();
}

// Wider than what addDemoAccount grants, which leaves out changing and promoting roles,
// deactivating and reactivating.
QStringList FakeAuthBackend::ownerCapabilities() {
    return {u"workspace.members.read"_s,         u"workspace.members.role.write"_s,
            u"workspace.members.role.promote"_s, u"workspace.members.deactivate"_s,
            u"workspace.members.reactivate"_s,   u"workspace.invites.read"_s,
            u"workspace.invites.write"_s,        u"workspace.delete"_s};
}

// One counter serves all prefixes, so numbers are not consecutive within a kind. From a counter at
// 0, signing up one new email gives challenge-1, registration-2, ws-3 and user-4; the workspace id
// comes before the user id because it is made as an argument, before addDemoAccount runs.
QString FakeAuthBackend::nextId(const char *prefix) {
    return QString::fromLatin1(prefix) + u'-' + QString::number(++m_counter);
}

// An account already held under the same email is replaced. An empty password is stored as none at
// all, which the password route answers with password_not_configured rather than comparing it.
QString FakeAuthBackend::addDemoAccount(const QString &email, const QString &password,
                                        const QString &displayName, const QString &workspaceId) {
    Account account;
    account.userId = nextId("user");
    account.email = email.trimmed();
    account.displayName = displayName;
    account.password = password.isEmpty() ? std::nullopt : std::optional<QString>(password);
    account.workspaces.append(Workspace{workspaceId,
                                        u"Demo"_s,
                                        u"owner"_s,
                                        {u"workspace.members.read"_s, u"workspace.invites.read"_s,
                                         u"workspace.invites.write"_s, u"workspace.delete"_s}});
    m_accounts.insert(key(email), account);
    return account.userId;
}

// An unknown email creates an empty account here, so callers check hasAccount or a live session
// first. The reference holds only until accounts are added or removed.
FakeAuthBackend::Account &FakeAuthBackend::account(const QString &email) {
    return m_accounts[key(email)];
}

bool FakeAuthBackend::hasAccount(const QString &email) const {
    return m_accounts.contains(key(email));
}

QList<FakeAuthBackend::Account> FakeAuthBackend::accounts() const {
    QList<Account> all = m_accounts.values();
    // The hash has no fixed order, so the list is sorted to come out the same each time. The order
    // is that of text: user-10 comes before user-2.
    std::sort(all.begin(), all.end(),
              [](const Account &a, const Account &b) { return a.userId < b.userId; });
    return all;
}

// Accounts are keyed by email, so an id takes a walk through all of them. The pointer leads into
// the hash and must not be kept across changes to the accounts.
const FakeAuthBackend::Account *FakeAuthBackend::accountWithId(const QString &userId) const {
    for (const Account &account : m_accounts)
        if (account.userId == userId)
            return &account;
    return nullptr;
}

// Makes no account; the Google route does that at the first sign-in with this token. A blank name
// is not stored, and the route falls back to "Google User" when it finds none.
void FakeAuthBackend::addGoogleIdentity(const QString &idToken, const QString &email,
                                        const QString &displayName) {
    m_googleIdentities.insert(idToken, key(email));
    if (!displayName.trimmed().isEmpty())
        m_googleNames.insert(idToken, displayName.trimmed());
}

// Does not check that the account exists; isLive refuses a session whose account is missing.
// Sessions the account already has stay as they are.
QString FakeAuthBackend::issueSession(const QString &email) {
    // 24 bytes divide evenly by three, so Base64 turns them into 32 characters without padding.
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::global()->generate(random.begin(), random.end());
    const QString token = QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding));
    m_sessions.insert(token, LiveSession{key(email), m_clock() + sessionLifetime, m_clock()});
    return token;
}

void FakeAuthBackend::revokeSession(const QString &token) {
    m_sessions.remove(token);
}

void FakeAuthBackend::revokeSessionsOf(const QString &email) {
    const QString owner = key(email);
    m_sessions.removeIf([&](const auto &entry) { return key(entry.value().email) == owner; });
}

void FakeAuthBackend::revokeAllSessions() {
    m_sessions.clear();
}

bool FakeAuthBackend::isLive(const QString &token) const {
    const auto it = m_sessions.find(token);
    // A session ends at the very instant of its expiry, not after it. The account check lets the
    // account deletion route end every session of that account without searching for them.
    return it != m_sessions.end() && it->expiresAt > m_clock() && m_accounts.contains(it->email);
}

QStringList FakeAuthBackend::liveTokens() const {
    QStringList tokens;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
        if (isLive(it.key()))
            tokens.append(it.key());
    tokens.sort();
    return tokens;
}

// Looks at sign-up and password reset challenges alike and gives the code of the latest one.
// Challenges that were completed or resent are removed, so their codes no longer turn up.
std::optional<QString> FakeAuthBackend::lastCode(const QString &email) const {
    std::optional<QString> code;
    Instant latest{};
    // The test for an empty result accepts the first match whatever its time, even one before the
    // starting value of latest.
    for (const auto &challenge : m_challenges)
        if (challenge.email == key(email) && (!code || challenge.sentAt >= latest)) {
            code = challenge.code;
            latest = challenge.sentAt;
        }
    return code;
}

// Accounts, tokens and Google identities are written in sorted order, because DevState compares
// the dumped text and would take a different hash order for a change. Expired sessions are left
// out, so the snapshot can change through the passing of time alone.
Json FakeAuthBackend::snapshot() const {
    Json accounts = Json::array();
    forEachSorted(m_accounts, [&](const QString &, const Account &a) {
        Json workspaces = Json::array();
        for (const Workspace &w : a.workspaces) {
            Json capabilities = Json::array();
            for (const QString &c : w.capabilities)
                capabilities.push_back(toStd(c));
            workspaces.push_back({{"id", toStd(w.id)},
                                  {"name", toStd(w.name)},
                                  {"role", toStd(w.role)},
                                  {"capabilities", capabilities},
                                  {"pendingDeletion", w.pendingDeletion}});
            // The purge time and member count appear only when set, and restore reads them as
            // optional.
            if (w.purgeAt)
                workspaces.back()["purgeAt"] = toStd(formatIso8601(*w.purgeAt));
            if (w.memberCount)
                workspaces.back()["memberCount"] = *w.memberCount;
        }
        accounts.push_back({{"userId", toStd(a.userId)},
                            {"email", toStd(a.email)},
                            {"displayName", toStd(a.displayName)},
                            {"password", a.password ? Json(toStd(*a.password)) : Json(nullptr)},
                            {"workspaces", workspaces}});
    });
    Json sessions = Json::array();
    for (const QString &token : liveTokens()) {
        const LiveSession session = m_sessions.value(token);
        sessions.push_back({{"token", toStd(token)},
                            {"email", toStd(session.email)},
                            {"expiresAt", toStd(formatIso8601(session.expiresAt))}});
    }
    Json google = Json::array();
    forEachSorted(m_googleIdentities, [&](const QString &idToken, const QString &email) {
        google.push_back({{"idToken", toStd(idToken)}, {"email", toStd(email)}});
    });
    return Json{{"accounts", accounts},
                {"sessions", sessions},
                {"googleIdentities", google},
                {"counter", m_counter}};
}

// Throws FormatException when a required part is missing or has the wrong type. Open challenges
// and registrations are not touched.
void FakeAuthBackend::restore(const Json &snapshot) {
    requiredObject(snapshot, "auth state");
    // Built aside first, so that a malformed snapshot leaves the state as it was.
    QHash<QString, Account> accounts;
    for (const Json &item : requiredArray(snapshot, "accounts")) {
        requiredObject(item, "account");
        Account a;
        a.userId = requiredText(item, "userId");
        a.email = requiredText(item, "email");
        a.displayName = requiredText(item, "displayName");
        // The snapshot writes null for an account without a password, so unlike the fields above
        // this one may hold no text.
        a.password = stringField(item, "password");
        for (const Json &w : requiredArray(item, "workspaces")) {
            requiredObject(w, "workspace");
            Workspace workspace{requiredText(w, "id"),
                                requiredText(w, "name"),
                                requiredText(w, "role"),
                                {},
                                boolField(w, "pendingDeletion").value_or(false)};
            if (const auto purge = stringField(w, "purgeAt"))
                workspace.purgeAt = parseIso8601(*purge);
            // A count outside 1 to 999999 is ignored rather than refused: 0 and 1000000 both leave
            // the member count unset.
            if (const auto count = intField(w, "memberCount");
                count && *count > 0 && *count < 1000000)
                workspace.memberCount = int(*count);
            for (const Json &c : requiredArray(w, "capabilities")) {
                if (!c.is_string())
                    throw FormatException("snapshot: capability is not text");
                workspace.capabilities.append(fromStd(c.get<std::string>()));
            }
            a.workspaces.append(workspace);
        }
        // The key is worked out again from the email, so two entries whose emails differ only in
        // case collapse into the later one.
        accounts.insert(key(a.email), a);
    }
    QHash<QString, LiveSession> sessions;
    for (const Json &item : requiredArray(snapshot, "sessions")) {
        requiredObject(item, "session");
        const auto expiresAt = parseIso8601(requiredText(item, "expiresAt"));
        if (!expiresAt)
            throw FormatException("snapshot: session expiry is not a time");
        // The sign-in time is not part of the snapshot, so a restored session counts as signed in
        // at Instant{}. With a deletionSignInWindow shorter than the time since then, deleting the
        // account asks for a new sign-in.
        sessions.insert(requiredText(item, "token"),
                        LiveSession{key(requiredText(item, "email")), *expiresAt, Instant{}});
    }
    QHash<QString, QString> google;
    for (const Json &item : requiredArray(snapshot, "googleIdentities")) {
        requiredObject(item, "Google identity");
        google.insert(requiredText(item, "idToken"), key(requiredText(item, "email")));
    }
    const auto counter = intField(snapshot, "counter");
    // The range is checked before the value is narrowed to int. Without the stored counter, new
    // ids could repeat restored ones; with it at 7, the next user is user-8.
    if (!counter || *counter < 0 || *counter > std::numeric_limits<int>::max())
        throw FormatException("snapshot: missing id counter");

    // Nothing from here on can find the snapshot malformed, so the four members change together or
    // not at all.
    m_accounts = std::move(accounts);
    m_sessions = std::move(sessions);
    m_googleIdentities = std::move(google);
    m_counter = int(*counter);
}

Json FakeAuthBackend::contextOf(const Account &account) const {
    Json memberships = Json::array();
    std::optional<Workspace> current;
    for (const auto &w : account.workspaces) {
        // The external id is derived from the id: ws-3 becomes ext-ws-3.
        Json workspace = {
            {"id", toStd(w.id)}, {"externalId", toStd(u"ext-"_s + w.id)}, {"name", toStd(w.name)}};
        if (w.pendingDeletion)
            workspace["state"] = "pending_deletion";
        // The client learns the purge time only while deletion is pending, although the snapshot
        // keeps it whenever it is set.
        if (w.pendingDeletion && w.purgeAt)
            workspace["purgeAt"] = toStd(formatIso8601(*w.purgeAt));
        if (w.memberCount)
            workspace["memberCount"] = *w.memberCount;
        Json capabilities = Json::array();
        for (const auto &c : w.capabilities)
            capabilities.push_back(toStd(c));
        memberships.push_back(
            {{"workspace", workspace}, {"role", toStd(w.role)}, {"capabilities", capabilities}});
        if (!w.pendingDeletion && !current)
            current = w;
    }
    Json context = Json::object();
    context["user"] = {{"id", toStd(account.userId)},
                       {"displayName", toStd(account.displayName)},
                       {"email", toStd(account.email)},
                       {"emailVerified", true}};
    context["workspace"] = nullptr;
    context["memberships"] = memberships;
    // Without a subject of its own, the account user-4 gets subject-user-4, which stays the same
    // across sign-ins.
    context["identitySubject"] =
        toStd(account.identitySubject.value_or(u"subject-"_s + account.userId));
    return context;
}

// The common end of the sign-in routes. The account must exist by now, since an unknown email
// would be answered with the context of an empty account.
FakeResponse FakeAuthBackend::sessionAnswer(const QString &email) {
    const QString token = issueSession(email);
    Json body = Json::object();
    body["sessionToken"] = toStd(token);
    // Read back from the stored session rather than worked out again, so the answer matches what
    // isLive checks even when the clock has moved on.
    body["expiresAt"] = toStd(formatIso8601(m_sessions.value(token).expiresAt));
    body["session"] = contextOf(m_accounts.value(key(email)));
    return FakeResponse::json(200, body);
}

// Gives the account's key, not the email as the user typed it. A missing header, another scheme
// and a token that is not live all give no value, which the routes turn into invalid_session.
std::optional<QString> FakeAuthBackend::bearerAccount(const RecordedRequest &request) const {
    const QByteArray header = request.header("Authorization").value_or(QByteArray());
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromUtf8(header.mid(7));
    if (!isLive(token))
        return std::nullopt;
    return m_sessions.value(token).email;
}

FakeAuthBackend::Challenge &FakeAuthBackend::newChallenge(const QString &email,
                                                          bool forPasswordReset) {
    Challenge challenge;
    challenge.id = nextId("challenge");
    challenge.email = key(email);
    // The upper bound is exclusive, so codes run from 100000 to 999999 and have six digits without
    // padding.
    challenge.code = QString::number(QRandomGenerator::global()->bounded(100000, 1000000));
    challenge.forPasswordReset = forPasswordReset;
    challenge.sentAt = m_clock();
    return *m_challenges.insert(challenge.id, challenge);
}

FakeResponse FakeAuthBackend::challengeAnswer(const Challenge &challenge) const {
    Json body = Json::object();
    body["challengeId"] = toStd(challenge.id);
    body["expiresAt"] = toStd(formatIso8601(challenge.sentAt + std::chrono::minutes(10)));
    // The same interval that resend enforces, so a client that waits this long is not turned away
    // as too early.
    body["retryAfterSeconds"] = resendInterval.count();
    return FakeResponse::json(200, body);
}

// Shared by the sign-up and password routes. The purpose has to match, so a sign-up challenge sent
// to the password route is answered as invalid_challenge, just like an unknown id.
FakeResponse FakeAuthBackend::resend(const RecordedRequest &request, bool forPasswordReset) {
    const QString id = text(request.json(), "challengeId");
    auto it = m_challenges.find(id);
    if (it == m_challenges.end() || it->forPasswordReset != forPasswordReset)
        return FakeResponse::error(400, u"invalid_challenge"_s);
    // With an interval of 60 seconds, a request 45 seconds after sending leaves 15 and gets a 429
    // naming them. The cast cuts fractions, so less than one second left counts as no wait.
    const auto wait =
        std::chrono::duration_cast<std::chrono::seconds>(it->sentAt + resendInterval - m_clock());
    if (wait.count() > 0) {
        Json body = {{"error", {{"code", "resend_too_soon"}, {"message", "too soon"}}},
                     {"retryAfterSeconds", wait.count()}};
        return FakeResponse::json(429, body);
    }
    // The client has to go on with the new id and code, as the old id answers invalid_challenge
    // from now on. The send time starts anew too, and with it the wait before the next resend.
    const Challenge &next = newChallenge(it->email, forPasswordReset);
    m_challenges.remove(id);
    return challengeAnswer(next);
}

void FakeAuthBackend::installRoutes() {
    FakeBackend &b = m_backend;

    b.route("POST", u"/v1/auth/email/start"_s, [this](const RecordedRequest &r) {
        const QString email = text(r.json(), "email");
        // Surrounding spaces are refused here, not trimmed away.
        if (!email.contains(u'@') || email != email.trimmed())
            return FakeResponse::error(400, u"invalid_request"_s);
        // An account made through Google is sent to the password step as well, where it gets
        // password_not_configured.
        if (hasAccount(email))
            return FakeResponse::json(200, {{"next", "password"}});
        FakeResponse response = challengeAnswer(newChallenge(email, false));
        Json body = parseJson(response.body);
        Json withNext = {{"next", "otp"}};
        // Merges the challenge's fields into the object with "next", so the client gets the step
        // and the challenge in one flat body.
        withNext.update(body);
        return FakeResponse::json(200, withNext);
    });
    b.route("POST", u"/v1/auth/email/otp/resend"_s,
            [this](const RecordedRequest &r) { return resend(r, false); });
    b.route("POST", u"/v1/auth/email/otp/verify"_s, [this](const RecordedRequest &r) {
        const Json body = r.json();
        const auto it = m_challenges.constFind(text(body, "challengeId"));
        if (it == m_challenges.constEnd() || it->forPasswordReset)
            return FakeResponse::error(400, u"invalid_challenge"_s);
        // A wrong code leaves the challenge in place, so the same id can be tried again.
        if (it->code != text(body, "code"))
            return FakeResponse::error(400, u"invalid_otp"_s);
        // The token stands for the checked email: the complete route takes the email from it and
        // ignores any in its own request.
        const QString token = nextId("registration");
        m_registrations.insert(token, it->email);
        m_challenges.remove(it.key());
        return FakeResponse::json(
            200, {{"registrationToken", toStd(token)},
                  {"expiresAt", toStd(formatIso8601(m_clock() + std::chrono::minutes(30)))}});
    });
    b.route("POST", u"/v1/auth/email/complete"_s, [this](const RecordedRequest &r) {
        const Json body = r.json();
        // Taking the token uses it up before the checks below, so a password that is too short
        // means starting again with a new challenge. An unknown token gives an empty email.
        const QString email = m_registrations.take(text(body, "registrationToken"));
        if (email.isEmpty())
            return FakeResponse::error(400, u"invalid_registration_token"_s);
        // The email was free when the challenge began, but a Google sign-in or a second
        // registration may have taken it since.
        if (hasAccount(email))
            return FakeResponse::error(409, u"email_in_use"_s);
        const QString password = text(body, "password");
        if (password.size() < 8)
            return FakeResponse::error(400, u"invalid_request"_s);
        addDemoAccount(email, password, text(body, "displayName"), nextId("ws"));
        // addDemoAccount names its workspace "Demo"; one made by signing up gets the configured
        // name instead.
        account(email).workspaces.first().name = newWorkspaceName;
        return sessionAnswer(email);
    });
    b.route("POST", u"/v1/auth/email/password"_s, [this](const RecordedRequest &r) {
        const Json body = r.json();
        const QString email = text(body, "email");
        // An unknown email and a wrong password get the same answer from this route.
        if (!hasAccount(email))
            return FakeResponse::error(401, u"invalid_credentials"_s);
        const Account &a = account(email);
        if (!a.password)
            return FakeResponse::error(400, u"password_not_configured"_s);
        if (*a.password != text(body, "password"))
            return FakeResponse::error(401, u"invalid_credentials"_s);
        return sessionAnswer(email);
    });
    b.route("POST", u"/v1/auth/password/forgot"_s, [this](const RecordedRequest &r) {
        const QString email = text(r.json(), "email");
        // Unknown addresses get a challenge too, so that none can be probed.
        return challengeAnswer(newChallenge(email, true));
    });
    b.route("POST", u"/v1/auth/password/resend"_s,
            [this](const RecordedRequest &r) { return resend(r, true); });
    b.route("POST", u"/v1/auth/password/reset"_s, [this](const RecordedRequest &r) {
        const Json body = r.json();
        const auto it = m_challenges.constFind(text(body, "challengeId"));
        if (it == m_challenges.constEnd() || !it->forPasswordReset)
            return FakeResponse::error(400, u"invalid_challenge"_s);
        if (it->code != text(body, "code"))
            return FakeResponse::error(400, u"invalid_otp"_s);
        // Copied because the challenge it belongs to is removed before the email is last used.
        const QString email = it->email;
        // The forgot route makes challenges for unknown addresses too, so even a correct code may
        // have no account behind it. Without this check, account() would create an empty one.
        if (!hasAccount(email))
            return FakeResponse::error(400, u"invalid_challenge"_s);
        m_challenges.remove(it.key());
        account(email).password = text(body, "password");
        return sessionAnswer(email);
    });
    b.route("POST", u"/v1/auth/google"_s, [this](const RecordedRequest &r) {
        const QString idToken = text(r.json(), "idToken");
        const QString email = m_googleIdentities.value(idToken);
        // A token that addGoogleIdentity or restore never registered has no email.
        if (email.isEmpty())
            return FakeResponse::error(401, u"invalid_provider_credential"_s);
        // The first sign-in creates the account, without a password. When the email already has an
        // account, that one is signed in and keeps its name and workspaces.
        if (!hasAccount(email)) {
            addDemoAccount(email, {}, m_googleNames.value(idToken, u"Google User"_s), nextId("ws"));
            account(email).workspaces.first().name = newWorkspaceName;
        }
        return sessionAnswer(email);
    });
    b.route("POST", u"/v1/auth/password/change"_s, [this](const RecordedRequest &r) {
        const auto email = bearerAccount(r);
        if (!email)
            return FakeResponse::error(401, u"invalid_session"_s);
        const Json body = r.json();
        Account &a = account(*email);
        // An account without a password, such as one made through Google, sets its first one here
        // without naming a current one. A wrong current password answers 400, while 401 in this
        // route means that the session is not live.
        if (a.password && *a.password != text(body, "currentPassword"))
            return FakeResponse::error(400, u"invalid_credentials"_s);
        a.password = text(body, "newPassword");
        return FakeResponse::empty(204);
    });
    b.route("DELETE", u"/v1/account"_s, [this](const RecordedRequest &r) {
        const auto email = bearerAccount(r);
        if (!email)
            return FakeResponse::error(401, u"invalid_session"_s);
        // bearerAccount has already found a Bearer header, so it is present here, and 7 skips the
        // prefix.
        const QString token = QString::fromUtf8(r.header("Authorization")->mid(7));
        // Without a window no session is stale. With one of five minutes, a sign-in exactly five
        // minutes old still passes and one of six minutes does not.
        const bool stale = deletionSignInWindow &&
                           m_clock() - m_sessions.value(token).signedInAt > *deletionSignInWindow;
        if (requireReauthenticationToDelete || stale)
            return FakeResponse::error(403, u"reauthentication_required"_s);
        // The sessions stay in their hash, but isLive refuses them now that the account is gone.
        m_accounts.remove(*email);
        return FakeResponse::empty(204);
    });
    b.route("GET", u"/v1/session/me"_s, [this](const RecordedRequest &r) {
        const auto email = bearerAccount(r);
        if (!email)
            return FakeResponse::error(401, u"invalid_session"_s);
        return FakeResponse::json(200, contextOf(m_accounts.value(*email)));
    });
    b.route("POST", u"/v1/session/renew"_s, [this](const RecordedRequest &r) {
        const auto email = bearerAccount(r);
        if (!email)
            return FakeResponse::error(401, u"invalid_session"_s);
        const QString previous = QString::fromUtf8(r.header("Authorization")->mid(7));
        // Read before the old session is revoked, as afterwards only a default value would be
        // left.
        const Instant signedInAt = m_sessions.value(previous).signedInAt;
        revokeSession(previous);
        const QString token = issueSession(*email);
        // issueSession stamps the current time, which would make a renewal pass for a fresh
        // sign-in when the account is to be deleted. Only the expiry starts anew.
        m_sessions[token].signedInAt = signedInAt;
        return FakeResponse::json(
            200, {{"sessionToken", toStd(token)},
                  {"expiresAt", toStd(formatIso8601(m_sessions.value(token).expiresAt))}});
    });
    b.route("POST", u"/v1/session/logout"_s, [this](const RecordedRequest &r) {
        const QByteArray header = r.header("Authorization").value_or(QByteArray());
        // An unknown or already revoked token removes nothing and still gets 204, so logging out
        // twice does no harm. A missing header leaves an empty token.
        revokeSession(QString::fromUtf8(header.mid(7)));
        return FakeResponse::empty(204);
    });
}

} // namespace velmorix::test
