#pragma once

#include "core/instant.h"
#include "features/chats/data/chat_attachment_store.h"
#include "features/chats/data/chat_list_store.h"
#include "features/users/data/user_directory_store.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace velmorix {

// What the information panes read and make. The home screen fills it from
// the account's services; tests hand in their own.
struct InfoPaneServices {
    QPointer<ChatListStore> store;
    QPointer<UserDirectoryStore> directory;
    // A chat's media and files catalogue calling `onLost` when access ends;
    // none without the chats interface.
    std::function<std::unique_ptr<ChatAttachmentStore>(QString chatId,
                                                       std::function<void()> onLost)>
        makeAttachments;
    Clock clock = systemClock();
};

} // namespace velmorix
