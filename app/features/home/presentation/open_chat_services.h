#pragma once

#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/draft_sync.h"
#include "features/home/data/home_chat_objects.h"
#include "features/messages/data/draft_text.h"
#include "features/messages/data/forward_store.h"
#include "features/messages/data/timeline_store.h"
#include "features/messages/domain/thread_controls.h"
#include "features/users/data/user_directory_store.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class ChatsApi;

// What the open-chat pane reads and runs besides its chat row. The home
// screen fills it from the account's services and its per-chat objects;
// tests hand in their own.
struct OpenChatServices {
    QPointer<ChatListStore> store;
    QPointer<UserDirectoryStore> directory;
    // The thread commands' interface; none leaves them failing.
    ChatsApi *chatsApi = nullptr;
    std::function<std::optional<QString>()> token;
    // The signed-in user's id when the session has a context.
    std::function<std::optional<QString>()> selfId;
    // The session's workspace role is "owner" or "admin".
    std::function<bool()> workspaceModerator;
    // The home screen's per-chat objects; the pane never disposes them.
    std::function<TimelineStore *(const QString &chatId)> timelineFor;
    std::function<QObject *(const QString &chatId)> uploadsFor;
    std::function<DraftText *(const QString &chatId)> draftFor;
    ForwardStore::OpenTimeline openTimeline;
    // A hold on the chat's draft synchroniser, shared with any other pane on
    // the chat (`HomeChatObjects::draftSyncFor`); without it the pane makes
    // its own.
    std::function<std::shared_ptr<HomeDraftSync>(const QString &chatId, DraftComposerText *composer,
                                                 QObject *timeline,
                                                 const HomeChatObjects::DraftSyncMaker &make)>
        shareDraftSync;
    // One page of a chat's history around a message, at most `limit` long.
    std::function<QCoro::Task<std::vector<Message>>(QString chatId, QString messageId,
                                                    QString token)>
        historyAround;
    // A forward store for a message of `sourceChatId`; none without the
    // messages interface.
    std::function<std::unique_ptr<ForwardStore>(Message message, QString sourceChatId)> makeForward;
    // The draft synchroniser's timer; production's by default.
    DraftScheduler draftScheduler;
};

} // namespace velmorix
