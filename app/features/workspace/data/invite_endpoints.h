#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "core/net/url_query.h"
#include "core/net/workspace_scoped_client.h"
#include "features/workspace/domain/workspace_invite.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmorix {

class SocketEvent;
struct HttpResponse;

// Every failure of the invite interfaces: a Russian message for the user,
// the server's code when it sent one, how long to wait when it said so, and
// an English detail for logs.
class WorkspaceInvitesException : public std::runtime_error {
public:
    WorkspaceInvitesException(QString message, std::optional<QString> code = {},
                              std::optional<std::chrono::seconds> retryAfter = {},
                              QString detail = {});

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &code() const { return m_code; }
    [[nodiscard]] const std::optional<std::chrono::seconds> &retryAfter() const {
        return m_retryAfter;
    }
    [[nodiscard]] const QString &detail() const { return m_detail; }
    // "WorkspaceInvitesException(<code or null>): <message>"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    std::optional<QString> m_code;
    std::optional<std::chrono::seconds> m_retryAfter;
    QString m_detail;
};

// HTTP 401.
class InvitesSessionInvalidException final : public WorkspaceInvitesException {
public:
    [[nodiscard]] static const InvitesSessionInvalidException &instance();

private:
    InvitesSessionInvalidException();
};

// The link is unknown, used up, expired or revoked, whatever the status was.
class InviteInvalidException final : public WorkspaceInvitesException {
public:
    [[nodiscard]] static const InviteInvalidException &instance();

private:
    InviteInvalidException();
};

// The user was deactivated in the workspace the link leads to.
class InviteMembershipDisabledException final : public WorkspaceInvitesException {
public:
    [[nodiscard]] static const InviteMembershipDisabledException &instance();

private:
    InviteMembershipDisabledException();
};

// A list of invites that WorkspaceInvitesStore can manage without knowing
// whose invites they are.
class InviteListing {
public:
    virtual ~InviteListing() = default;

    virtual QCoro::Task<std::vector<WorkspaceInvite>> list(QString sessionToken) = 0;
    virtual QCoro::Task<CreatedInvite> create(QString commandId, std::optional<QString> email,
                                              std::optional<std::chrono::seconds> expiry,
                                              std::optional<QString> label,
                                              QString sessionToken) = 0;
    virtual QCoro::Task<void> resend(QString commandId, QString inviteId, QString sessionToken) = 0;
    virtual QCoro::Task<WorkspaceInvite> revoke(QString commandId, QString inviteId,
                                                QString sessionToken) = 0;
    // Whether the event changes this list.
    [[nodiscard]] virtual bool announces(const SocketEvent &event) const = 0;
};

// What sets one invite interface apart: its own messages and the codes that
// mean the link itself is no good.
struct InviteCodeTable {
    QHash<QString, QString> messages;
    QSet<QString> invalidLinkCodes;
    bool membershipDisabled = false;
};

// The base of the invite interfaces: sends one request, decodes the answer
// and turns every failure into a WorkspaceInvitesException.
class InviteEndpoints {
public:
    InviteEndpoints(QUrl origin, WorkspaceScopedClient *client, const InviteCodeTable &codes);
    virtual ~InviteEndpoints() = default;

    InviteEndpoints(const InviteEndpoints &) = delete;
    InviteEndpoints &operator=(const InviteEndpoints &) = delete;

    // Everything a request needs, copied so that an exchange never reaches
    // back into an interface that may be gone when it ends.
    struct Target {
        QUrl origin;
        QPointer<WorkspaceScopedClient> client;
        const InviteCodeTable *codes = nullptr;
    };

    // Answers the decoded object of a successful answer.
    static QCoro::Task<Json> send(Target target, QString fallback, QByteArray method, QString path,
                                  std::optional<Json> payload = {},
                                  std::optional<QString> sessionToken = {}, QueryItems query = {});

    // Runs a decoding step; a format error inside it is an incomplete answer.
    template<typename Step> static auto parse(Step &&step) -> decltype(step()) {
        try {
            return step();
        } catch (const FormatException &e) {
            throw incomplete(QString::fromUtf8(e.what()));
        }
    }

    [[nodiscard]] static WorkspaceInvitesException incomplete(QString detail);
    // The id as one percent-encoded path segment; an id that cannot be one
    // fails as the operation itself would, before anything is sent.
    [[nodiscard]] static QString segment(const QString &id, const QString &fallback);
    [[nodiscard]] static WorkspaceInvitesException
    failure(const HttpResponse &response, const QString &path, const QString &fallback,
            const std::optional<QString> &code, const InviteCodeTable &codes);
    [[nodiscard]] static std::optional<std::chrono::seconds>
    retryAfter(const HttpResponse &response);
    // Decodes the invites of a list answer, skipping elements that are no objects.
    [[nodiscard]] static std::vector<WorkspaceInvite> invitesOf(const Json &answer);
    [[nodiscard]] static WorkspaceInvite revokedOf(const Json &answer);

protected:
    [[nodiscard]] Target target() const { return {m_origin, m_client, m_codes}; }

private:
    QUrl m_origin;
    QPointer<WorkspaceScopedClient> m_client;
    const InviteCodeTable *m_codes;
};

} // namespace velmorix
