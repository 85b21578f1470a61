#pragma once

#include "features/workspace/data/invite_endpoints.h"

namespace velmorix {

// The invite links of the current workspace, and the two steps of someone
// who received one: the preview (no session needed) and joining.
class WorkspaceInvitesApi final : public InviteEndpoints, public InviteListing {
public:
    WorkspaceInvitesApi(QUrl origin, WorkspaceScopedClient *client);

    QCoro::Task<std::vector<WorkspaceInvite>> list(QString sessionToken) override;
    // The workspace endpoint takes no expiry: a given one is not sent.
    QCoro::Task<CreatedInvite> create(QString commandId, std::optional<QString> email,
                                      std::optional<std::chrono::seconds> expiry,
                                      std::optional<QString> label, QString sessionToken) override;
    QCoro::Task<void> resend(QString commandId, QString inviteId, QString sessionToken) override;
    QCoro::Task<WorkspaceInvite> revoke(QString commandId, QString inviteId,
                                        QString sessionToken) override;
    [[nodiscard]] bool announces(const SocketEvent &event) const override;

    QCoro::Task<InvitePreview> preview(QString linkToken);
    QCoro::Task<InviteAcceptance> accept(QString commandId, QString sessionToken,
                                         QString linkToken);

    [[nodiscard]] static const InviteCodeTable &codes();
};

} // namespace velmorix
