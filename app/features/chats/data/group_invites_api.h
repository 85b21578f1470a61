#pragma once

#include "core/net/paging_walk.h"
#include "features/workspace/data/invite_endpoints.h"

#include <variant>

namespace velmorix {

// The guest invites of one private group, for WorkspaceInvitesStore.
class GroupInvitesApi final : public InviteEndpoints, public InviteListing {
public:
    static constexpr int pageSize = 100;

    GroupInvitesApi(QUrl origin, WorkspaceScopedClient *client, QString chatId);

    [[nodiscard]] const QString &chatId() const { return m_chatId; }

    // Every page, in the order received.
    QCoro::Task<std::vector<WorkspaceInvite>> list(QString sessionToken) override;
    QCoro::Task<CreatedInvite> create(QString commandId, std::optional<QString> email,
                                      std::optional<std::chrono::seconds> expiry,
                                      std::optional<QString> label, QString sessionToken) override;
    QCoro::Task<void> resend(QString commandId, QString inviteId, QString sessionToken) override;
    QCoro::Task<WorkspaceInvite> revoke(QString commandId, QString inviteId,
                                        QString sessionToken) override;
    // "chat.invite.updated" of this group.
    [[nodiscard]] bool announces(const SocketEvent &event) const override;

    [[nodiscard]] static const InviteCodeTable &codes();

    // How far `list` may page, and how it slows down; tests shorten it.
    void setPaging(PagingLimits limits) { m_paging = limits; }

private:
    QString m_chatId;
    PagingLimits m_paging{.maxPages = 50};
};

struct ChatInviteAccepted {
    QString chatId;
    QString homeWorkspaceId;
    bool alreadyMember = false;
};
// The backend needs to know into which of the user's workspaces the group goes.
struct ChatInviteChooseHome {};
// The user has no workspace yet.
struct ChatInviteCreateWorkspace {};

using ChatInviteOutcome =
    std::variant<ChatInviteAccepted, ChatInviteChooseHome, ChatInviteCreateWorkspace>;

// Raises FormatException when the answer is neither an acceptance nor a next step.
[[nodiscard]] ChatInviteOutcome chatInviteOutcomeFromJson(const Json &json);

// Accepting a group invite link.
class ChatInvitesApi final : public InviteEndpoints {
public:
    ChatInvitesApi(QUrl origin, WorkspaceScopedClient *client);

    QCoro::Task<ChatInviteOutcome> accept(QString commandId, std::optional<QString> homeWorkspaceId,
                                          QString sessionToken, QString linkToken);

    [[nodiscard]] static const InviteCodeTable &codes();
};

} // namespace velmorix
