#pragma once

#include "core/ui/toast_messenger.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/home/presentation/info_pane_inputs.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

// The information pane of a group or channel: it makes and owns the group
// store and the media and files catalogue, loads the workspace's bots as
// candidates (again after a workspace switch), runs mute, leave and delete,
// and closes itself once when access to the group is lost.
class GroupInfoPaneState : public QObject, public InfoPaneInputs {
    Q_OBJECT
    Q_PROPERTY(velmorix::HomeScreenState *home READ home WRITE setHome NOTIFY inputsChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY inputsChanged)
    Q_PROPERTY(QObject *store READ groupObject NOTIFY changed)
    Q_PROPERTY(QObject *attachments READ attachmentsObject NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(int botCount READ botCount NOTIFY changed)
    // The workspace's bots as the group screen reads them.
    Q_PROPERTY(QVariantList botsValue READ botsValue NOTIFY changed)
    // An AvatarUploaderHandle for the group's picture, or null.
    Q_PROPERTY(QObject *avatarUploader READ avatarUploader NOTIFY changed)
public:
    explicit GroupInfoPaneState(QObject *parent = nullptr);
    ~GroupInfoPaneState() override;

    [[nodiscard]] HomeScreenState *home() const { return m_home; }
    void setHome(HomeScreenState *home);
    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    void setChatId(const QString &chatId);

    // The first show. Idempotent.
    Q_INVOKABLE void start();
    // A scope the pane reads changed (the session): the bots follow the
    // workspace.
    void scopesChanged();
    // Disposes the stores and closes the bots interface. Idempotent.
    Q_INVOKABLE void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    [[nodiscard]] GroupStore *group() const { return m_group.get(); }
    [[nodiscard]] QObject *groupObject() const { return m_group.get(); }
    [[nodiscard]] ChatAttachmentStore *attachments() const { return m_attachments.get(); }
    [[nodiscard]] QObject *attachmentsObject() const { return m_attachments.get(); }
    // The row's `muted` flag; false when the row is missing.
    [[nodiscard]] bool muted() const;
    [[nodiscard]] const std::vector<BotRecord> &bots() const { return m_bots; }
    [[nodiscard]] int botCount() const { return int(m_bots.size()); }
    [[nodiscard]] QVariantList botsValue() const;
    [[nodiscard]] QObject *avatarUploader() const { return m_avatarUploader.get(); }
    [[nodiscard]] const std::optional<QString> &botsWorkspace() const { return m_botsWorkspace; }

    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void leave();
    Q_INVOKABLE void deleteGroup();
    // A new threads store for the screen, which owns it (C++'s, never the
    // script collector's).
    Q_INVOKABLE QObject *createThreads();
    // A new guest-invitations store for the add-members dialog, which owns
    // it like the threads store; null without one.
    Q_INVOKABLE QObject *createGuestInvites();

Q_SIGNALS:
    void inputsChanged();
    void changed();
    // The group is gone for the user: the pane closes.
    void gone();
    void toastRequested(const QString &text, int tone);

private:
    enum class Exit { leave, remove };
    void bindHome();
    [[nodiscard]] std::optional<ChatListItem> row() const;
    void onAccessLost();
    static QCoro::Task<void> loadBots(QPointer<GroupInfoPaneState> self, QString token,
                                      int generation);
    static QCoro::Task<void> runMute(QPointer<GroupInfoPaneState> self,
                                     QPointer<ChatListStore> store, QString chatId, bool mute);
    static QCoro::Task<void> runExit(QPointer<GroupInfoPaneState> self,
                                     QPointer<ChatListStore> store, QString chatId, Exit exit);

    bool m_started = false;
    bool m_disposed = false;
    QMetaObject::Connection m_storeChanged;
    QMetaObject::Connection m_authChanged;

    std::unique_ptr<GroupStore> m_group;
    std::unique_ptr<ChatAttachmentStore> m_attachments;
    std::unique_ptr<BotsApi> m_botsApi;
    std::unique_ptr<AvatarUploaderHandle> m_avatarUploader;
    std::optional<QString> m_botsWorkspace;
    int m_botsGeneration = 0;
    std::vector<BotRecord> m_bots;
    bool m_accessLost = false;
};

} // namespace velmorix
