#pragma once

#include "features/workspace/data/invite_endpoints.h"

#include <QCoroTask>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class InviteLinkCache;
class RealtimeConnection;

enum class WorkspaceInvitesPhase { idle, loading, ready, failed };

// One list of invite links, workspace or group, for an administrator: load,
// create, re-send and revoke, each action single-flight and carrying a
// command id that is reused while a repeat may still reach the server. The
// links this user created are kept by invite id, in memory and in the
// account's link cache, because a list never carries them again.
class WorkspaceInvitesStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using Revalidate = std::function<QCoro::Task<void>()>;

    WorkspaceInvitesStore(InviteListing *listing, Revalidate revalidate,
                          RealtimeConnection *realtime, TokenGetter token,
                          QObject *parent = nullptr);
    ~WorkspaceInvitesStore() override;

    [[nodiscard]] const std::vector<WorkspaceInvite> &invites() const { return m_invites; }
    [[nodiscard]] WorkspaceInvitesPhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<QString> &loadError() const { return m_loadError; }
    [[nodiscard]] const std::optional<QString> &actionError() const { return m_actionError; }
    [[nodiscard]] const std::optional<CreatedInvite> &lastCreated() const { return m_lastCreated; }
    [[nodiscard]] const std::map<QString, QString> &links() const { return m_links; }
    // The listed invite with `id`, or null.
    [[nodiscard]] const WorkspaceInvite *invite(const QString &id) const;
    // The link kept for an invite made on this device, else empty.
    [[nodiscard]] QString linkOf(const QString &id) const;
    [[nodiscard]] bool isCreating() const { return m_creating; }
    [[nodiscard]] bool isRevoking(const QString &inviteId) const {
        return m_revoking.contains(inviteId);
    }
    [[nodiscard]] bool isResending(const QString &inviteId) const {
        return m_resending.contains(inviteId);
    }
    [[nodiscard]] bool wasResent(const QString &inviteId) const {
        return m_resent.contains(inviteId);
    }

    QCoro::Task<void> load();
    QCoro::Task<void> create(std::optional<QString> email, std::optional<QString> label,
                             std::optional<std::chrono::seconds> expiry = {});
    QCoro::Task<void> resend(WorkspaceInvite invite);
    QCoro::Task<void> revoke(WorkspaceInvite invite);
    // The action error once, without notifying.
    std::optional<QString> takeActionError();
    // The account's link cache; none detaches it.
    QCoro::Task<void> useCache(std::shared_ptr<InviteLinkCache> cache);
    // Forgets the account's list and actions; the kept links stay until the
    // cache is detached.
    void clear();
    void dispose();

    [[nodiscard]] static QString createKey(const std::optional<QString> &email,
                                           const std::optional<QString> &label,
                                           const std::optional<std::chrono::seconds> &expiry);

Q_SIGNALS:
    void changed();

private:
    void notify();
    QString commandIdFor(const QString &key);
    // An action's invite failure: its command id, revalidation or message.
    void actionFailed(const WorkspaceInvitesException &error, const QString &key);
    void onEvent(const SocketEvent &event);

    InviteListing *m_listing;
    Revalidate m_revalidate;
    TokenGetter m_token;
    QMetaObject::Connection m_eventConnection;

    std::vector<WorkspaceInvite> m_invites;
    WorkspaceInvitesPhase m_phase = WorkspaceInvitesPhase::idle;
    std::optional<QString> m_loadError;
    std::optional<QString> m_actionError;
    std::optional<CreatedInvite> m_lastCreated;
    std::map<QString, QString> m_links;
    std::shared_ptr<InviteLinkCache> m_cache;
    std::uint64_t m_cacheEpoch = 0;
    bool m_creating = false;
    QSet<QString> m_revoking;
    QSet<QString> m_resending;
    QSet<QString> m_resent;
    QHash<QString, QString> m_commandIds;
    std::uint64_t m_loadGeneration = 0;
    bool m_disposed = false;
};

} // namespace velmorix
