// What the panes the home screen opens read of it: the account's services
// and the screen's per-chat objects, each bundle made afresh per pane.
#include "features/home/presentation/home_pane_services.h"

#include "features/home/presentation/bots_pane_state.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/messages/data/timeline_store.h"

namespace velmorix {

namespace {

// An empty page as a finished task, so the caller of historyAround can await the result in the
// same way when the factory is gone.
QCoro::Task<std::vector<Message>> noPage() {
    co_return {};
}

} // namespace

// The store, directory and interface pointers are read once, now. The callbacks instead look the
// screen up when they are called, through a guarded pointer, so they may outlive it and then give
// null, false or no value.
OpenChatServices openChatServicesOf(HomeScreenState &home) {
    OpenChatServices services;
    services.store = home.store();
    services.directory = home.directory();
    services.chatsApi = home.chats() ? home.chats()->api() : nullptr;
    const HomeSessionAccess access = home.session();
    services.token = access.token;
    QPointer<HomeScreenState> self = &home;
    // An empty user id is turned into no value, so a caller does not compare senders with an empty
    // string.
    services.selfId = [self]() -> std::optional<QString> {
        if (!self || self->currentUserId().isEmpty())
            return std::nullopt;
        return self->currentUserId();
    };
    // Asked anew at the time of the call, so a role that changes while the pane is open is seen.
    services.workspaceModerator = [self] { return self && self->ownerOrAdmin(); };
    // The screen hands out a more general object. The cast gives null if it is not a
    // TimelineStore.
    services.timelineFor = [self](const QString &chatId) -> TimelineStore * {
        return self ? qobject_cast<TimelineStore *>(self->timelineFor(chatId)) : nullptr;
    };
    services.uploadsFor = [self](const QString &chatId) -> QObject * {
        return self ? self->uploadsFor(chatId) : nullptr;
    };
    services.draftFor = [self](const QString &chatId) -> DraftText * {
        return self ? self->draftFor(chatId) : nullptr;
    };
    services.openTimeline = [self](const QString &chatId) -> TimelineStore * {
        return self ? qobject_cast<TimelineStore *>(self->openTimeline(chatId)) : nullptr;
    };
    services.shareDraftSync =
        [self](const QString &chatId, DraftComposerText *composer, QObject *timeline,
               const HomeChatObjects::DraftSyncMaker &make) -> std::shared_ptr<HomeDraftSync> {
        // With the screen gone there is nothing to share through, so the composer gets a sync of
        // its own from the maker, or null without one.
        if (!self)
            return make ? std::shared_ptr<HomeDraftSync>(make()) : nullptr;
        return self->chatObjects().draftSyncFor(chatId, composer, timeline, make);
    };
    QPointer<HomeChatStoreFactory> factory = home.chatStores();
    // Not a coroutine itself: it only passes on a task, so its own captures are not needed once it
    // has returned.
    services.historyAround = [factory](QString chatId, QString messageId,
                                       QString token) -> QCoro::Task<std::vector<Message>> {
        if (!factory)
            return noPage();
        return factory->historyAround(std::move(chatId), std::move(messageId), std::move(token));
    };
    // Copies openTimeline, so this has to come after that callback is assigned. Placed earlier, it
    // would capture an unset one.
    services.makeForward = [factory, open = services.openTimeline](Message message,
                                                                   QString sourceChatId) {
        return factory ? factory->makeForward(std::move(message), std::move(sourceChatId), open)
                       : nullptr;
    };
    return services;
}

// The makers check the factory when called, not here, and give null once it is gone, so a pane has
// to handle a missing store. Callbacks for lost access are handed on to the factory.
InfoPaneServices infoPaneServicesOf(HomeScreenState &home) {
    InfoPaneServices services;
    services.store = home.store();
    services.directory = home.directory();
    QPointer<HomeChatStoreFactory> factory = home.chatStores();
    services.makeAttachments = [factory](QString chatId, std::function<void()> onLost) {
        return factory ? factory->makeAttachments(std::move(chatId), std::move(onLost)) : nullptr;
    };
    services.makeGroup = [factory](QString chatId, std::function<void()> onAccessLost) {
        return factory ? factory->makeGroup(std::move(chatId), std::move(onAccessLost)) : nullptr;
    };
    services.makeThreads = [factory](QString chatId) {
        return factory ? factory->makeThreads(std::move(chatId)) : nullptr;
    };
    services.makeBots = [factory](BotsApi::WorkspaceIdGetter workspaceId) {
        return factory ? factory->makeBots(std::move(workspaceId)) : nullptr;
    };
    services.makeAvatarUploader = [factory] {
        return factory ? factory->makeChatAvatarUploader() : nullptr;
    };
    services.makeGuestInvites = [factory](QString chatId) {
        return factory ? factory->makeGuestInvites(std::move(chatId)) : nullptr;
    };
    const HomeSessionAccess access = home.session();
    // These copy the getters, not their values, so a pane that calls them later reads the token
    // and workspace of that moment.
    services.token = access.token;
    services.workspaceId = access.workspaceId;
    return services;
}

// A narrower bundle than the information pane's: it carries no chat store or directory, only the
// bots maker and the session getters.
BotsPaneServices botsPaneServicesOf(HomeScreenState &home) {
    BotsPaneServices services;
    QPointer<HomeChatStoreFactory> factory = home.chatStores();
    services.makeBots = [factory](BotsApi::WorkspaceIdGetter workspaceId) {
        return factory ? factory->makeBots(std::move(workspaceId)) : nullptr;
    };
    const HomeSessionAccess access = home.session();
    services.token = access.token;
    services.workspaceId = access.workspaceId;
    return services;
}

} // namespace velmorix
