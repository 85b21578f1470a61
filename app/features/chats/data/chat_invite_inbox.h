#pragma once

#include "features/chats/data/group_invites_api.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

enum class ChatInvitePhase {
    idle,
    needsSignIn,
    accepting,
    chooseHome,
    createWorkspace,
    invalid,
    failed
};

[[nodiscard]] QString toWire(ChatInvitePhase phase);

// One of the user's workspaces that an invited group can live in.
struct OwnWorkspace {
    QString id;
    QString name;
    bool operator==(const OwnWorkspace &) const = default;
};

// Walks one group invite link through sign-in, acceptance, the choice of a
// home workspace or the creation of a first one, then names the group for
// the home shell to open. The state is read-only for the offer sheet.
class ChatInviteInbox final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(bool shown READ isShown NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList workspaces READ workspaceList NOTIFY changed)
    Q_PROPERTY(QString chatToOpen READ chatToOpenText NOTIFY chatToOpenChanged)
    Q_PROPERTY(bool alreadyMember READ alreadyMember NOTIFY chatToOpenChanged)
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using WorkspacesReader = std::function<std::vector<OwnWorkspace>()>;
    // Brings the accepted group into view; returns when done.
    using GroupAdopter = std::function<QCoro::Task<void>(ChatInviteAccepted accepted)>;

    static constexpr std::chrono::milliseconds defaultOpenWindow{30000};

    ChatInviteInbox(ChatInvitesApi *api, WorkspacesReader workspaces, GroupAdopter adopt,
                    TokenGetter token, std::chrono::milliseconds openWindow = defaultOpenWindow,
                    QObject *parent = nullptr);
    ~ChatInviteInbox() override;

    [[nodiscard]] ChatInvitePhase phase() const { return m_phase; }
    [[nodiscard]] QString phaseName() const { return toWire(m_phase); }
    [[nodiscard]] bool isShown() const { return m_shown; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] const std::vector<OwnWorkspace> &workspaces() const { return m_workspaces; }
    [[nodiscard]] QVariantList workspaceList() const;
    [[nodiscard]] const std::optional<QString> &chatToOpen() const { return m_chatToOpen; }
    [[nodiscard]] QString chatToOpenText() const { return m_chatToOpen.value_or(QString()); }
    [[nodiscard]] bool alreadyMember() const { return m_alreadyMember; }
    [[nodiscard]] bool hasPendingInvite() const { return m_pending.has_value(); }

    QCoro::Task<void> offer(QString token);
    // On every sign-in state change to signed in with or without a workspace.
    QCoro::Task<void> resume(bool signedInWithWorkspace);
    QCoro::Task<void> chooseHome(QString workspaceId);
    QCoro::Task<void> retry();
    void standAside();
    void dismiss();
    void chatOpened(const QString &chatId);
    void dispose();

Q_SIGNALS:
    void changed();
    void chatToOpenChanged();

private:
    QCoro::Task<void> attempt(std::optional<QString> home);
    void publishChatToOpen(const QString &chatId, bool alreadyMember);
    void clearChatToOpen();
    void notify();

    ChatInvitesApi *m_api;
    WorkspacesReader m_readWorkspaces;
    GroupAdopter m_adopt;
    TokenGetter m_token;
    std::optional<QString> m_pending;
    std::optional<QString> m_commandId;
    std::uint64_t m_generation = 0;
    std::optional<QString> m_home;
    ChatInvitePhase m_phase = ChatInvitePhase::idle;
    std::optional<QString> m_error;
    std::vector<OwnWorkspace> m_workspaces;
    bool m_shown = false;
    std::optional<QString> m_chatToOpen;
    QTimer m_openTimer;
    bool m_alreadyMember = false;
    bool m_disposed = false;
};

} // namespace velmorix
