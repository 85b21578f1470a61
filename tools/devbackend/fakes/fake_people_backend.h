#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix::test {

class FakeChatsBackend;
class FakeSocketHub;

// The people of each workspace with real behaviour, over the accounts of a
// FakeAuthBackend and per workspace ("X-Workspace-Id"): the directory with
// search, cursors and live presence (/v1/users), the own profile with
// versions (/v1/profile), member administration with versions and command
// ids (/v1/workspace/members) and bots (/v1/bots). Presence follows the
// hub's sockets: "presence.set" makes a user online while any socket is
// active and away when all are idle; the last socket closing makes them
// offline with a last-seen time. Every change is announced to the
// co-members' sockets. The direct chat ids come from the chats fake when one
// is given.
class FakePeopleBackend final : public QObject {
    Q_OBJECT
public:
    FakePeopleBackend(FakeBackend &backend, FakeAuthBackend &auth, FakeSocketHub *hub = nullptr,
                      FakeChatsBackend *chats = nullptr, Clock clock = systemClock(),
                      QObject *parent = nullptr);
    ~FakePeopleBackend() override;

    struct Profile {
        QString firstName;
        std::optional<QString> lastName;
        std::optional<QString> jobTitle;
        std::optional<QString> about;
        std::optional<QString> avatarUrl;
        std::int64_t version = 1;
    };
    struct Membership {
        QString status = QStringLiteral("active");
        std::optional<Instant> deactivatedAt;
        std::int64_t version = 1;
    };
    struct Bot {
        QString id;
        QString workspaceId;
        QString name;
        QStringList scopes;
        std::optional<Instant> revokedAt;
        // Only a digest of the credential is kept.
        QByteArray credentialDigest;
    };

    // "online", "away" or "offline".
    [[nodiscard]] QString presenceOf(const QString &userId) const;
    [[nodiscard]] std::optional<Instant> lastSeenOf(const QString &userId) const;
    [[nodiscard]] Profile profileOf(const QString &userId) const;
    [[nodiscard]] Membership membershipOf(const QString &workspaceId, const QString &userId) const;
    // Demo data: a membership as it stands (no events, no session ends).
    void setMembership(const QString &workspaceId, const QString &userId, Membership membership);

    // The address a staged profile photo is shown from, when the account
    // (by e-mail) uploaded a picture of that attachment id; none refuses it.
    // Unset, every photo is refused.
    std::function<std::optional<QString>(const QString &email, const QString &attachmentId)>
        avatarUrlOf;

    // Profiles, memberships and bots (presence lives only while sockets do).
    [[nodiscard]] Json snapshot() const;
    // Throws FormatException on a malformed snapshot, leaving the state as it was.
    void restore(const Json &snapshot);

private:
    struct Caller {
        FakeAuthBackend::Account account;
        QString workspaceId;
        QString role;
    };
    struct SocketState {
        QString userId;
        bool active = true;
    };

    void installUserRoutes();
    void installProfileRoutes();
    void installMemberRoutes();
    void installBotRoutes();
    std::optional<Caller> callerOf(const RecordedRequest &request, FakeResponse &failure) const;
    [[nodiscard]] QList<FakeAuthBackend::Account> membersOf(const QString &workspaceId) const;
    [[nodiscard]] Json userJson(const FakeAuthBackend::Account &account, const QString &workspaceId,
                                const QString &viewerId) const;
    [[nodiscard]] Json memberJson(const FakeAuthBackend::Account &account,
                                  const QString &workspaceId, const QString &viewerId) const;
    [[nodiscard]] QString roleIn(const FakeAuthBackend::Account &account,
                                 const QString &workspaceId) const;
    [[nodiscard]] Json event(const QString &type, const Json &data) const;
    // Recomputes the user's presence from their sockets; announces a change.
    void updatePresence(const QString &userId);
    void publishToCoMembers(const QString &userId, const Json &frame);
    FakeResponse memberCommand(const RecordedRequest &request, bool status);
    FakeResponse remember(const QString &key, const QByteArray &body, FakeResponse answer);
    QString nextId(const char *prefix);

    FakeBackend &m_backend;
    FakeAuthBackend &m_auth;
    QPointer<FakeSocketHub> m_hub;
    FakeChatsBackend *m_chats;
    Clock m_clock;
    QHash<QWebSocket *, SocketState> m_sockets;
    QHash<QString, QString> m_presence; // by user id; absent: offline
    QHash<QString, Instant> m_lastSeen;
    QHash<QString, Profile> m_profiles;                         // by user id, made on first change
    QHash<QString, Membership> m_memberships;                   // by "<workspace>|<user>"
    QHash<QString, QPair<QByteArray, FakeResponse>> m_commands; // by "<user>|<command id>"
    QList<Bot> m_bots;
    std::int64_t m_counter = 0;
};

} // namespace velmorix::test
