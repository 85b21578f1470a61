#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "fakes/fake_backend.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace velmorix::test {

// The session and credential endpoints of the backend with real behaviour:
// accounts, e-mail one-time codes, registration, passwords and resets,
// Google identities, sessions that expire and renew, 401 on a dead token.
// Installs its routes on a FakeBackend; tests may still override single
// routes there (later routes win).
class FakeAuthBackend final {
public:
    struct Workspace {
        QString id;
        QString name;
        QString role = QStringLiteral("owner");
        QStringList capabilities;
        bool pendingDeletion = false;
        // When a deletion becomes final; set by a delete.
        std::optional<Instant> purgeAt;
        // Reported as the workspace's member count when set.
        std::optional<int> memberCount;
    };

    struct Account {
        QString userId;
        QString email;
        QString displayName;
        std::optional<QString> password;
        QList<Workspace> workspaces;
        // What the session reports as the identity subject; none reports
        // "subject-" and the user id. Not kept in snapshots.
        std::optional<QString> identitySubject;
    };

    struct Challenge {
        QString id;
        QString email;
        QString code;
        bool forPasswordReset = false;
        Instant sentAt;
    };

    FakeAuthBackend(FakeBackend &backend, Clock clock = systemClock());

    // Everything the owner of a workspace may do: manage its people and
    // invitations, and delete it.
    static QStringList ownerCapabilities();

    // A demo account with one active workspace; answers its user id.
    QString addDemoAccount(const QString &email, const QString &password,
                           const QString &displayName = QStringLiteral("Demo User"),
                           const QString &workspaceId = QStringLiteral("ws-demo"));
    Account &account(const QString &email);
    [[nodiscard]] bool hasAccount(const QString &email) const;
    // Every account, in user-id order (other area fakes work over them).
    [[nodiscard]] QList<Account> accounts() const;
    // The account with that user id, without copying the others (names are
    // looked up on every send); null when there is none.
    [[nodiscard]] const Account *accountWithId(const QString &userId) const;
    // The workspace a newly registered account starts in.
    QString newWorkspaceName = QStringLiteral("Моя команда");
    // Google ID tokens the fake accepts, each naming an account's e-mail.
    // A new account made from it takes `displayName` ("Google User" when
    // empty).
    void addGoogleIdentity(const QString &idToken, const QString &email,
                           const QString &displayName = {});

    // Signs `email` in directly and answers the new session token.
    QString issueSession(const QString &email);
    void revokeSession(const QString &token);
    // Ends every session of one account.
    void revokeSessionsOf(const QString &email);
    void revokeAllSessions();
    [[nodiscard]] bool isLive(const QString &token) const;
    // The (lower-case) e-mail of the account whose live session the request's
    // bearer token is; none without one.
    [[nodiscard]] std::optional<QString> accountOf(const RecordedRequest &request) const {
        return bearerAccount(request);
    }
    [[nodiscard]] QStringList liveTokens() const;

    // The code last sent to `email`, as the user would read it in the mail.
    [[nodiscard]] std::optional<QString> lastCode(const QString &email) const;

    // Accounts (with workspaces and passwords), live sessions, Google
    // identities and the id counter, as JSON. One-time codes, challenges and
    // registration tokens are short-lived and left out.
    [[nodiscard]] Json snapshot() const;
    // Replaces the state that snapshot() holds; codes and challenges are
    // kept. Throws FormatException on a malformed snapshot, leaving the
    // state as it was.
    void restore(const Json &snapshot);

    std::chrono::seconds sessionLifetime{24 * 3600};
    std::chrono::seconds resendInterval{60};
    // DELETE /v1/account answers "reauthentication_required" while set, and
    // for a session signed in longer ago than the window when one is set
    // (renewals keep the sign-in time; restored sessions count as old).
    bool requireReauthenticationToDelete = false;
    std::optional<std::chrono::seconds> deletionSignInWindow;

private:
    struct LiveSession {
        QString email;
        Instant expiresAt;
        Instant signedInAt;
    };

    void installRoutes();
    FakeResponse sessionAnswer(const QString &email);
    Json contextOf(const Account &account) const;
    std::optional<QString> bearerAccount(const RecordedRequest &request) const;
    Challenge &newChallenge(const QString &email, bool forPasswordReset);
    FakeResponse challengeAnswer(const Challenge &challenge) const;
    FakeResponse resend(const RecordedRequest &request, bool forPasswordReset);
    QString nextId(const char *prefix);

    FakeBackend &m_backend;
    Clock m_clock;
    QHash<QString, Account> m_accounts; // by lower-case e-mail
    QHash<QString, QString> m_googleIdentities;
    QHash<QString, QString> m_googleNames; // by ID token, for new accounts
    QHash<QString, LiveSession> m_sessions;
    QHash<QString, Challenge> m_challenges;
    QHash<QString, QString> m_registrations; // registration token -> e-mail
    int m_counter = 0;
};

} // namespace velmorix::test
