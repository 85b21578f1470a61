#pragma once

#include "account_storage_attachment.h"
#include "app_service_graph.h"
#include "core/async.h"

#include <QObject>
#include <QString>

#include <optional>

namespace velmorix {

struct InviteLink;

// Follows the session: on every change of the auth state it starts or stops
// the per-account work, enters and leaves workspaces, and adopts the
// workspaces and groups an accepted invitation leads to.
class AppSessionFollower : public QObject {
    Q_OBJECT
public:
    AppSessionFollower(AppServiceGraph &services, AccountStorageAttachment &storage,
                       QObject *parent = nullptr);
    ~AppSessionFollower() override;

    // Acts on the auth state as it is now.
    void follow();
    [[nodiscard]] SharedResult<void> enterWorkspace();
    [[nodiscard]] bool entering() const {
        return m_workspaceEntry && !m_workspaceEntry->isFinished();
    }
    QCoro::Task<void> leaveWorkspace();
    QCoro::Task<void> adoptJoinedWorkspace(QString workspaceId);
    QCoro::Task<void> adoptInvitedGroup(ChatInviteAccepted accepted);
    // Hands an invite link to its inbox; `how` ends the console line.
    void offerInvite(const InviteLink &link, const QString &how);
    QCoro::Task<void> onRealtimeSessionInvalid();
    void announceWorkspaceGone(std::optional<QString> reason);
    // The application came to the front.
    void applicationActivated();

    // Whether the first signed-in pass of this workspace ran.
    [[nodiscard]] bool started() const { return m_sessionStarted; }
    // The workspace entered, while started.
    [[nodiscard]] std::optional<QString> followedWorkspace() const {
        return m_sessionStarted ? m_followedWorkspaceId : std::nullopt;
    }
    // The session ends: the next sign-in is a first pass again.
    void stop() {
        m_sessionStarted = false;
        m_followedWorkspaceId.reset();
    }
    void forgetToken() { m_followedToken.reset(); }
    // Whether push was started; it counts as stopped from here on.
    [[nodiscard]] bool takePushStarted() { return std::exchange(m_pushStarted, false); }

Q_SIGNALS:
    // A pass over the auth state begins.
    void passStarted();

private:
    QCoro::Task<void> rebuildForWorkspace();
    [[nodiscard]] bool disposed() const { return m_services.isDisposed(); }

    AppServiceGraph &m_services;
    AccountStorageAttachment &m_storage;
    bool m_sessionStarted = false;
    std::optional<QString> m_followedWorkspaceId;
    std::optional<SharedResult<void>> m_workspaceEntry;
    std::optional<QString> m_followedToken;
    bool m_pushStarted = false;
};

} // namespace velmorix
