#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix::test {

class FakeChatsBackend;
class FakePeopleBackend;
class FakeSocketHub;

// Invitations with real behaviour over the accounts of a FakeAuthBackend:
// the invite links of a workspace (/v1/workspace/invites) for its owners and
// admins, the guest invites of a private group (/v1/chats/{id}/invites) for
// the group's owners and admins, the preview of a link without a session,
// and accepting a workspace or a group link. Every command is idempotent by
// its command id; tokens are 43 URL-safe characters from a secure source;
// invites expire, run out of uses and are revoked. Changes reach the admins'
// sockets as "workspace.invite.updated" and "chat.invite.updated".
class FakeInvitesBackend final : public QObject {
    Q_OBJECT
public:
    FakeInvitesBackend(FakeBackend &backend, FakeAuthBackend &auth, FakeSocketHub *hub = nullptr,
                       FakePeopleBackend *people = nullptr, FakeChatsBackend *chats = nullptr,
                       Clock clock = systemClock(), QObject *parent = nullptr);
    ~FakeInvitesBackend() override;

    struct Invite {
        QString id;
        QString token;
        QString workspaceId;
        // Empty for a workspace invite.
        QString chatId;
        QString state = QStringLiteral("active");
        Instant expiresAt;
        std::optional<std::int64_t> maxUses;
        std::int64_t usedCount = 0;
        Instant createdAt;
        std::optional<Instant> revokedAt;
        std::optional<QString> email;
        std::optional<QString> label;
        QString createdBy;
    };

    static constexpr std::chrono::hours defaultLifetime{24 * 7};

    // An active workspace invite; answers it.
    Invite createWorkspaceInvite(const QString &workspaceId, const QString &createdBy,
                                 std::optional<std::int64_t> maxUses = {},
                                 std::optional<QString> email = {});
    // An active guest invite to a group: a link, or a letter with `email`.
    Invite createGroupInvite(const QString &workspaceId, const QString &chatId,
                             const QString &createdBy, std::optional<QString> email = {},
                             std::optional<QString> label = {});
    [[nodiscard]] QList<Invite> invites() const { return m_invites; }
    Invite *invite(const QString &id);

    // "velmorix://invite/<token>" and "velmorix://chat-invite/<token>".
    [[nodiscard]] static QString linkOf(const Invite &invite);

    // Called with every link an invite created or re-sent with an e-mail
    // would mail.
    std::function<void(const QString &email, const QString &link)> onMail;

    [[nodiscard]] Json snapshot() const;
    // Throws FormatException on a malformed snapshot, leaving the state as it was.
    void restore(const Json &snapshot);

private:
    struct Caller {
        FakeAuthBackend::Account account;
        QString workspaceId;
        QString role;
    };

    void installWorkspaceRoutes();
    void installGroupRoutes();
    void installAcceptRoutes();
    std::optional<Caller> callerOf(const RecordedRequest &request, FakeResponse &failure) const;
    [[nodiscard]] bool isGroupAdmin(const QString &chatId, const QString &userId) const;
    [[nodiscard]] Json inviteJson(const Invite &invite) const;
    [[nodiscard]] QString stateOf(const Invite &invite) const;
    Invite *byToken(const QString &token);
    Invite &make(const QString &workspaceId, const QString &chatId, const QString &createdBy,
                 const Json &body);
    FakeResponse create(const Caller &caller, const QString &chatId, const RecordedRequest &r);
    FakeResponse resend(const Caller &caller, const QString &chatId, const RecordedRequest &r);
    FakeResponse revoke(const Caller &caller, const QString &chatId, const RecordedRequest &r);
    // Answers a repeated command as the first time.
    FakeResponse once(const QString &userId, const RecordedRequest &request,
                      const std::function<FakeResponse()> &run);
    void announce(const Invite &invite);
    [[nodiscard]] QString nameOf(const QString &workspaceId) const;
    QString nextId(const char *prefix);

    FakeBackend &m_backend;
    FakeAuthBackend &m_auth;
    QPointer<FakeSocketHub> m_hub;
    FakePeopleBackend *m_people;
    FakeChatsBackend *m_chats;
    Clock m_clock;
    QList<Invite> m_invites;
    QHash<QString, QPair<QByteArray, FakeResponse>> m_commands; // by "<user>|<command id>"
    std::int64_t m_counter = 0;
};

} // namespace velmorix::test
