#pragma once

#include "features/home/data/home_chat_objects.h"

#include <QPointer>

namespace velmorix {

class AccountServices;

// The home screen's per-chat stores over the signed-in account's services:
// a timeline store hydrating and loading at once, an upload store while an
// uploads interface is in scope. `root` owns the services and this factory;
// nothing is made once it is gone.
class AppHomeChatStores final : public HomeChatStoreFactory {
    Q_OBJECT
public:
    AppHomeChatStores(QObject *root, AccountServices *services);

    std::unique_ptr<HomeChatStore> makeTimeline(const QString &chatId) override;
    std::unique_ptr<HomeChatStore> makeUploads(const QString &chatId) override;
    std::unique_ptr<HomeChatStore> makeMentionDraft(const QString &chatId,
                                                    DraftText *text) override;
    std::unique_ptr<ForwardStore> makeForward(Message message, QString sourceChatId,
                                              ForwardStore::OpenTimeline openTimeline) override;
    QCoro::Task<std::optional<QString>>
    forwardDropped(ChatListItem row, DraggedMessage dragged,
                   ForwardStore::OpenTimeline openTimeline) override;
    std::unique_ptr<MessageSearchStore> makeMessageSearch() override;
    QCoro::Task<std::vector<Message>> historyAround(QString chatId, QString messageId,
                                                    QString token) override;
    std::unique_ptr<ChatAttachmentStore> makeAttachments(QString chatId,
                                                         std::function<void()> onLost) override;
    std::unique_ptr<GroupStore> makeGroup(QString chatId,
                                          std::function<void()> onAccessLost) override;
    std::unique_ptr<GroupThreadsStore> makeThreads(QString chatId) override;
    std::unique_ptr<BotsApi> makeBots(BotsApi::WorkspaceIdGetter workspaceId) override;
    std::unique_ptr<AvatarUploaderHandle> makeChatAvatarUploader() override;
    std::unique_ptr<WorkspaceInvitesStore> makeGuestInvites(QString chatId) override;
    void subscribeToChat(const QString &chatId) override;
    void unsubscribeFromChat(const QString &chatId) override;

private:
    // The signed-in user's own name for own rows, else the directory's title.
    std::optional<QString> nameOf(const QString &userId) const;

    // The services, or null once their root is gone.
    [[nodiscard]] AccountServices *services() const { return m_root ? m_services : nullptr; }

    QPointer<QObject> m_root;
    AccountServices *m_services;
};

} // namespace velmorix
