#pragma once

#include "features/chats/data/chat_invite_inbox.h"
#include "features/push/push_inbox.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace velmorix {

class HomeScreenState;

// Links the home screen follows from outside: a push notification's chat
// (in its workspace, switching to it first) and a chat an invitation opened
// (in the list, or found in the archive).
class HomeLinks : public QObject {
    Q_OBJECT
public:
    explicit HomeLinks(HomeScreenState &home);

    [[nodiscard]] PushInbox *pushInbox() const { return m_pushInbox; }
    void setPushInbox(PushInbox *inbox);
    [[nodiscard]] ChatInviteInbox *chatInvites() const { return m_chatInvites; }
    void setChatInvites(ChatInviteInbox *inbox);
    // The home screen started: both inboxes are followed and read once.
    void start();
    void dispose();
    // Shows the pending link's chat once the list holds it.
    void followPushLink();
    void followInvitedChat();

private:
    static QCoro::Task<void> followPushLinkAsync(QPointer<HomeLinks> self, PushInbox::Link link,
                                                 QString workspaceId);
    static QCoro::Task<void> openInvitedFromArchive(QPointer<HomeLinks> self,
                                                    QPointer<ChatInviteInbox> inbox,
                                                    QString chatId);

    HomeScreenState &m_home;
    QPointer<PushInbox> m_pushInbox;
    QMetaObject::Connection m_pushChanged;
    QPointer<ChatInviteInbox> m_chatInvites;
    QMetaObject::Connection m_invitesChanged;
    bool m_followingPushWorkspace = false;
    std::optional<QString> m_invitedArchiveLookup;
};

} // namespace velmorix
