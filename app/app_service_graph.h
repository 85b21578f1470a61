#pragma once

#include "app_gazebo_services.h"
#include "app_state_dependencies.h"
#include "core/async.h"
#include "core/net/workspace_scoped_client.h"
#include "features/auth/data/auth_repository.h"
#include "features/bots/data/bots_api.h"
#include "features/chats/data/chat_invite_inbox.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/chats_scope.h"
#include "features/config/server_config_store.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/domain/reaction_catalogue.h"
#include "features/messages/presentation/scroll_offset_memory.h"
#include "features/notifications/app_in_front.h"
#include "features/notifications/message_sounds.h"
#include "features/notifications/sound_settings.h"
#include "features/realtime/app_lifecycle.h"
#include "features/realtime/realtime_connection.h"
#include "features/typing/typing_store.h"
#include "features/updates/windows_updater.h"
#include "features/users/data/device_presence_controller.h"
#include "features/users/data/profile_store.h"
#include "features/users/data/user_directory_store.h"
#include "features/users/data/users_api.h"
#include "features/workspace/data/invite_inbox.h"
#include "features/workspace/data/invite_links.h"
#include "features/workspace/data/workspace_admin_store.h"
#include "features/workspace/data/workspace_invites_store.h"
#include "features/workspace/data/workspaces_api.h"
#include "features/workspace/data/workspaces_scope.h"
#include "routing/app_router.h"
#include "theme/theme_controller.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmorix {

class AttachmentServices;
class ToastMessenger;

// What the services call back into the rest of the root with: the session
// end, the workspace steps and what a sign-in decides.
struct AppServiceCalls {
    std::function<QCoro::Task<void>()> endSession;
    std::function<void()> realtimeSessionInvalid;
    std::function<void(std::optional<QString>)> workspaceGone;
    std::function<QCoro::Task<void>(QString)> adoptJoinedWorkspace;
    std::function<QCoro::Task<void>(ChatInviteAccepted)> adoptInvitedGroup;
};

// The service graph of the composition root: owns every long-lived service,
// builds each on first use from the services it needs and the session
// getters, and never replaces one. The gazebo store and the call engine with
// its devices are its AppGazeboServices part. The session getters read the
// one auth repository here; every service is disposed in a fixed order.
class AppServiceGraph : public QObject {
    Q_OBJECT
public:
    using Getter = std::function<std::optional<QString>()>;

    AppServiceGraph(AppStateDependencies dependencies, AppServiceCalls calls,
                    QObject *parent = nullptr);
    ~AppServiceGraph() override;

    [[nodiscard]] const AppStateDependencies &dependencies() const { return m_dependencies; }
    // Where the toasts go; the engine the root was attached to.
    void setEngine(QQmlEngine *engine) { m_engine = engine; }
    [[nodiscard]] QQmlEngine *engine() const { return m_engine; }
    // The toast host exists only once the start-up screen is gone.
    [[nodiscard]] ToastMessenger *toastHost() const;
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    ThemeController *theme();
    WorkspaceScopedClient *http();
    AuthRepository *auth();
    // The repository once made, else null; never makes it.
    [[nodiscard]] AuthRepository *existingAuth() const { return m_auth.get(); }
    RealtimeConnection *realtime();
    WorkspacesApi *workspacesApi();
    WorkspacesScope *workspaces();
    ChatsApi *chatsApi();
    ChatsScope *chatsScope();
    ChatListStore *chatList();
    ReactionCatalogue *reactions();
    MessagesApi *messages();
    SoundSettings *soundSettings();
    MessageSounds *sounds();
    AppInFront *inFront();
    ServerConfigStore *serverConfig();
    AttachmentServices *attachmentServices();
    TypingStore *typing();
    UserDirectoryStore *directory();
    WorkspaceAdminStore *workspaceAdmin();
    ProfileStore *profile();
    DevicePresenceController *devicePresence();
    [[nodiscard]] InviteLinks *inviteLinks() const { return m_inviteLinks.get(); }
    [[nodiscard]] ScrollOffsetMemory *scrollOffsets() const { return m_scrollOffsets.get(); }
    InviteInbox *inviteInbox();
    ChatInviteInbox *chatInviteInbox();
    WorkspaceInvitesStore *workspaceInvites();
    [[nodiscard]] std::unique_ptr<BotsApi> makeBotsApi() const;
    GazebosApi *gazebosApi() { return m_gazeboServices->gazebosApi(); }
    GazeboStore *gazebos() { return m_gazeboServices->gazebos(); }
    GazeboCallController *gazeboCall() { return m_gazeboServices->gazeboCall(); }
    GazeboInvitationController *gazeboInvitations() {
        return m_gazeboServices->gazeboInvitations();
    }
    GazeboRecordingController *gazeboRecording() { return m_gazeboServices->gazeboRecording(); }
    AudioDeviceBackend *audioBackend() { return m_gazeboServices->audioBackend(); }
    AudioDeviceManager *audioDevices() { return m_gazeboServices->audioDevices(); }
    MicrophonePermissionController *microphonePermission() {
        return m_gazeboServices->microphonePermission();
    }
    ScreenShareManager *screenShare() { return m_gazeboServices->screenShare(); }
    DesktopCapturer *desktopCapturer() { return m_gazeboServices->desktopCapturer(); }
    [[nodiscard]] WindowsUpdater *updater() const { return m_updater.get(); }
    // What the socket and the stores read the application's lifecycle from.
    [[nodiscard]] AppLifecycleSource &lifecycle() { return m_lifecycle; }
    // The services made so far, for steps that only touch what exists.
    [[nodiscard]] AppInFront *madeInFront() const { return m_inFront.get(); }
    [[nodiscard]] UserDirectoryStore *madeDirectory() const { return m_directory.get(); }
    [[nodiscard]] WorkspaceAdminStore *madeWorkspaceAdmin() const { return m_workspaceAdmin.get(); }
    [[nodiscard]] WorkspaceInvitesStore *madeWorkspaceInvites() const {
        return m_workspaceInvites.get();
    }
    [[nodiscard]] ProfileStore *madeProfile() const { return m_profile.get(); }
    [[nodiscard]] DevicePresenceController *madeDevicePresence() const {
        return m_devicePresence.get();
    }
    [[nodiscard]] InviteInbox *madeInviteInbox() const { return m_inviteInbox.get(); }
    [[nodiscard]] ChatInviteInbox *madeChatInviteInbox() const { return m_chatInviteInbox.get(); }
    [[nodiscard]] GazeboStore *madeGazebos() const { return m_gazeboServices->madeGazebos(); }
    [[nodiscard]] GazeboCallController *madeGazeboCall() const {
        return m_gazeboServices->madeGazeboCall();
    }
    [[nodiscard]] GazeboInvitationController *madeGazeboInvitations() const {
        return m_gazeboServices->madeGazeboInvitations();
    }
    [[nodiscard]] GazeboRecordingController *madeGazeboRecording() const {
        return m_gazeboServices->madeGazeboRecording();
    }
    [[nodiscard]] RealtimeConnection *madeRealtime() const { return m_realtime.get(); }

    // The cache database, opened on the first call; null without a cache.
    [[nodiscard]] SharedResult<std::shared_ptr<CacheDatabase>> cache();
    // The database is opened anew on the next call.
    void forgetCache() { m_cache = {}; }
    // The database if its opening already ended, else null.
    [[nodiscard]] std::shared_ptr<CacheDatabase> openedCache() const;

    // The first wiring of the call: forced exits leave, and the participant
    // list follows the gazebo store.
    void wireCall() { m_gazeboServices->wireCall(); }
    // The updater learns whether a call is in progress.
    void followCallFromUpdater() { m_gazeboServices->followCallFromUpdater(); }
    // The signed-in account's active workspaces: id and name.
    [[nodiscard]] std::vector<std::pair<QString, QString>> ownWorkspaces() const;

    // Session getters handed to services, evaluated at every call.
    [[nodiscard]] std::optional<QString> sessionToken() const;
    [[nodiscard]] std::optional<QString> userId() const;
    [[nodiscard]] std::optional<QString> workspaceId() const;
    [[nodiscard]] std::optional<QString> accountWorkspaceId() const;
    [[nodiscard]] AuthStatus authStatus() const;
    [[nodiscard]] Getter tokenGetter() const;
    [[nodiscard]] Getter userIdGetter() const;
    [[nodiscard]] Getter workspaceIdGetter() const;
    [[nodiscard]] Getter accountWorkspaceIdGetter() const;
    [[nodiscard]] std::function<QCoro::Task<void>()> revalidateCallback();
    [[nodiscard]] std::function<void()> revalidateDetached();

    // Stops every service made, in the fixed order; the HTTP client closes
    // last. `beforeClose` runs just before it (the account's outbox and the
    // database).
    void dispose(const std::function<void()> &beforeClose);

private:
    std::unique_ptr<ChatListStore> createChatListStore();

    AppStateDependencies m_dependencies;
    AppServiceCalls m_calls;
    bool m_disposed = false;
    QPointer<QQmlEngine> m_engine;
    // The chat list's failure was shown; again only after it loaded.
    bool m_chatListFailureShown = false;

    // Declared in the order of the service graph, so they are freed in reverse.
    std::unique_ptr<ThemeController> m_theme;
    std::unique_ptr<WorkspaceScopedClient> m_http;
    std::unique_ptr<AuthRepository> m_auth;
    AppLifecycleSource m_lifecycle;
    std::unique_ptr<RealtimeConnection> m_realtime;
    std::unique_ptr<ChatListStore> m_chats;
    std::unique_ptr<UsersApi> m_usersApi;
    std::unique_ptr<UserDirectoryStore> m_directory;
    std::unique_ptr<WorkspaceAdminApi> m_workspaceAdminApi;
    std::unique_ptr<WorkspaceAdminStore> m_workspaceAdmin;
    std::unique_ptr<ProfileApi> m_profileApi;
    std::unique_ptr<ProfileStore> m_profile;
    std::unique_ptr<WorkspaceInvitesApi> m_inviteInboxApi;
    std::unique_ptr<InviteInbox> m_inviteInbox;
    std::unique_ptr<ChatInvitesApi> m_chatInvitesApi;
    std::unique_ptr<ChatInviteInbox> m_chatInviteInbox;
    std::unique_ptr<InviteLinks> m_inviteLinks;
    std::unique_ptr<ScrollOffsetMemory> m_scrollOffsets = std::make_unique<ScrollOffsetMemory>();
    std::unique_ptr<WorkspaceInvitesApi> m_workspaceInvitesApi;
    std::unique_ptr<WorkspaceInvitesStore> m_workspaceInvites;
    std::unique_ptr<DevicePresenceController> m_devicePresence;
    std::unique_ptr<AppGazeboServices> m_gazeboServices;
    std::unique_ptr<MessagesApi> m_messages;
    std::unique_ptr<ReactionCatalogue> m_reactions;
    std::unique_ptr<WorkspacesApi> m_workspacesApi;
    std::unique_ptr<WorkspacesScope> m_workspaces;
    std::unique_ptr<AppInFront> m_inFront;
    std::unique_ptr<SoundSettings> m_soundSettings;
    std::unique_ptr<MessageSounds> m_sounds;
    std::unique_ptr<ServerConfigStore> m_serverConfig;
    std::unique_ptr<ChatsApi> m_chatsApi;
    std::unique_ptr<ChatsScope> m_chatsScope;
    std::unique_ptr<AttachmentServices> m_attachmentServices;
    SharedResult<std::shared_ptr<CacheDatabase>> m_cache;
    std::unique_ptr<WindowsUpdater> m_updater;
    std::unique_ptr<TypingStore> m_typing;
};

} // namespace velmorix
