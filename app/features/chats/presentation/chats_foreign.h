#pragma once

#include "features/chats/data/archived_chats_store.h"
#include "features/chats/data/chat_attachment_store.h"
#include "features/chats/data/chat_invite_inbox.h"
#include "features/chats/data/group_store.h"
#include "features/chats/data/group_threads_store.h"

#include <QQmlEngine>

namespace velmorix {

// The per-pane stores as the chat screens take them: created and disposed
// by the pane that shows a screen, never by QML.
struct GroupStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::GroupStore)
    QML_NAMED_ELEMENT(GroupStore)
    QML_UNCREATABLE("owned by its pane")
};

struct ChatAttachmentStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::ChatAttachmentStore)
    QML_NAMED_ELEMENT(ChatAttachmentStore)
    QML_UNCREATABLE("owned by its pane")
};

struct GroupThreadsStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::GroupThreadsStore)
    QML_NAMED_ELEMENT(GroupThreadsStore)
    QML_UNCREATABLE("owned by its screen")
};

struct ArchivedChatsStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::ArchivedChatsStore)
    QML_NAMED_ELEMENT(ArchivedChatsStore)
    QML_UNCREATABLE("owned by its pane")
};

struct ChatInviteInboxForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::ChatInviteInbox)
    QML_NAMED_ELEMENT(ChatInviteInbox)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
