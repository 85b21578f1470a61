#pragma once

#include "core/instant.h"
#include "features/attachments/domain/avatar_uploader.h"
#include "features/bots/data/bots_api.h"
#include "features/chats/data/chat_attachment_store.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/group_store.h"
#include "features/chats/data/group_threads_store.h"
#include "features/users/data/user_directory_store.h"
#include "features/workspace/data/workspace_invites_store.h"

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
    // The group's details, members and member commands; `onAccessLost` when
    // the group is not found for the user or a removal names them.
    std::function<std::unique_ptr<GroupStore>(QString chatId, std::function<void()> onAccessLost)>
        makeGroup;
    std::function<std::unique_ptr<GroupThreadsStore>(QString chatId)> makeThreads;
    // A bots interface over an HTTP client of its own, sending the workspace
    // that `workspaceId` answers.
    std::function<std::unique_ptr<BotsApi>(BotsApi::WorkspaceIdGetter workspaceId)> makeBots;
    // A group picture's uploader and a private group's guest invitations;
    // each may answer none.
    std::function<std::unique_ptr<AvatarUploaderHandle>()> makeAvatarUploader;
    std::function<std::unique_ptr<WorkspaceInvitesStore>(QString chatId)> makeGuestInvites;
    std::function<std::optional<QString>()> token;
    // The session's workspace, else the stored account's; none signed out.
    std::function<std::optional<QString>()> workspaceId;
    Clock clock = systemClock();
};

} // namespace velmorix
