#pragma once

#include "features/workspace/data/workspace_invites_api.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

enum class InviteInboxPhase { idle, previewing, ready, needsSignIn, joining, invalid, failed };

[[nodiscard]] QString toWire(InviteInboxPhase phase);

// Walks one workspace invite link through its steps: the invited
// workspace's name (no session needed), a sign-in when there is none, the
// join once the user agrees, then the move to the joined workspace. The
// state is read-only for the offer sheet.
class InviteInbox final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(bool shown READ isShown NOTIFY changed)
    Q_PROPERTY(QString previewName READ previewName NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    // Moves the app to the joined workspace; returns when it is there.
    using WorkspaceAdopter = std::function<QCoro::Task<void>(QString workspaceId)>;

    InviteInbox(WorkspaceInvitesApi *api, WorkspaceAdopter adopt, TokenGetter token,
                QObject *parent = nullptr);
    ~InviteInbox() override;

    [[nodiscard]] InviteInboxPhase phase() const { return m_phase; }
    [[nodiscard]] QString phaseName() const { return toWire(m_phase); }
    [[nodiscard]] bool isShown() const { return m_shown; }
    [[nodiscard]] const std::optional<InvitePreview> &preview() const { return m_preview; }
    [[nodiscard]] QString previewName() const { return m_preview ? m_preview->name : QString(); }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] bool hasPendingInvite() const { return m_pending.has_value(); }

    QCoro::Task<void> offer(QString token);
    QCoro::Task<void> resume();
    QCoro::Task<void> join();
    void standAside();
    void dismiss();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> describe();
    [[nodiscard]] bool isCurrent(const QString &token) const { return m_pending == token; }
    void notify();

    WorkspaceInvitesApi *m_api;
    WorkspaceAdopter m_adopt;
    TokenGetter m_token;
    std::optional<QString> m_pending;
    std::optional<QString> m_commandId;
    InviteInboxPhase m_phase = InviteInboxPhase::idle;
    std::optional<InvitePreview> m_preview;
    std::optional<QString> m_error;
    bool m_shown = false;
    // Raised by every offer, so that a join that ends after a newer offer
    // leaves that offer's state alone.
    std::uint64_t m_offers = 0;
    bool m_disposed = false;
};

} // namespace velmorix
