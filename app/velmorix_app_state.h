#pragma once

#include "account_services.h"
#include "account_storage.h"
#include "core/async.h"
#include "core/audio/audio_device_manager.h"
#include "core/instant.h"
#include "core/net/workspace_scoped_client.h"
#include "core/screen_share/desktop_capturer.h"
#include "core/screen_share/screen_share_manager.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/data/native_google_identity_provider.h"
#include "features/auth/data/secure_store.h"
#include "features/bots/data/bots_api.h"
#include "features/cache/cache_database.h"
#include "features/chats/data/chat_invite_inbox.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/chats_scope.h"
#include "features/config/server_config_store.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/call/gazebo_call_session_binding.h"
#include "features/gazebos/data/gazebo_store.h"
#include "features/gazebos/data/gazebos_api.h"
#include "features/gazebos/invitations/gazebo_invitation_controller.h"
#include "features/home/data/home_chat_objects.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/domain/reaction_catalogue.h"
#include "features/messages/presentation/scroll_offset_memory.h"
#include "features/notifications/app_in_front.h"
#include "features/notifications/message_sounds.h"
#include "features/notifications/sound_settings.h"
#include "features/realtime/app_lifecycle.h"
#include "features/realtime/realtime_connection.h"
#include "features/typing/typing_store.h"
#include "features/updates/updater_channel.h"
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

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSettings;

namespace velmorix {

class BackgroundDelivery;
class ChatListReadAhead;

class AppLinkSource;
class AttachmentServices;
class AttachmentsScope;
class FileDialogBridge;
class UploadsScope;
class FirebasePushRegistration;
class PushInbox;
class SoundOutput;
class SoundPreferenceStore;
class SystemAppearance;
class ToastMessenger;

// The composition root: owns every long-lived service, creates each on first
// use, follows the session, attaches the signed-in account's storage and
// tears everything down in a fixed order. QML sees it as the singleton
// `AppState` of the engine it was attached to.
//
// Split by concern: the service graph (velmorix_app_state.cpp), session
// following (_session.cpp), storage attachment (_storage.cpp) and session
// end, shutdown and teardown (_teardown.cpp).
class VelmorixAppState : public QObject, public AccountServices {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppState)
    QML_SINGLETON
    Q_MOC_INCLUDE("core/ui/attachments_scope.h")
    Q_MOC_INCLUDE("features/attachments/data/attachment_picker.h")
    Q_MOC_INCLUDE("features/push/push_inbox.h")
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth CONSTANT)
    Q_PROPERTY(velmorix::AppRouter *router READ router CONSTANT)
    Q_PROPERTY(velmorix::WorkspacesScope *workspaces READ workspaces CONSTANT)
    Q_PROPERTY(velmorix::ThemeController *theme READ theme CONSTANT)
    Q_PROPERTY(velmorix::WindowsUpdater *updater READ updater CONSTANT)
    Q_PROPERTY(velmorix::RealtimeConnection *realtime READ realtime CONSTANT)
    Q_PROPERTY(velmorix::ChatListStore *chatList READ chatList CONSTANT)
    Q_PROPERTY(velmorix::ChatsScope *chats READ chatsScope CONSTANT)
    Q_PROPERTY(velmorix::HomeChatStoreFactory *homeChatStores READ homeChatStores CONSTANT)
    Q_PROPERTY(velmorix::TypingStore *typing READ typing CONSTANT)
    Q_PROPERTY(velmorix::ProfileStore *profile READ profile CONSTANT)
    Q_PROPERTY(velmorix::UserDirectoryStore *directory READ directory CONSTANT)
    Q_PROPERTY(velmorix::WorkspaceAdminStore *workspaceAdmin READ workspaceAdmin CONSTANT)
    Q_PROPERTY(velmorix::GazeboStore *gazebos READ gazebos CONSTANT)
    Q_PROPERTY(velmorix::WorkspaceInvitesStore *workspaceInvites READ workspaceInvites CONSTANT)
    Q_PROPERTY(velmorix::ChatInviteInbox *chatInvites READ chatInviteInbox CONSTANT)
    Q_PROPERTY(velmorix::InviteInbox *inviteInbox READ inviteInbox CONSTANT)
    Q_PROPERTY(velmorix::GazeboCallController *gazeboCall READ gazeboCall CONSTANT)
    Q_PROPERTY(
        velmorix::GazeboInvitationController *gazeboInvitations READ gazeboInvitations CONSTANT)
    Q_PROPERTY(velmorix::GazeboRecordingController *gazeboRecording READ gazeboRecording CONSTANT)
    Q_PROPERTY(velmorix::AudioDeviceManager *audioDevices READ audioDevices CONSTANT)
    Q_PROPERTY(velmorix::MicrophonePermissionController *microphonePermission READ
                   microphonePermission CONSTANT)
    Q_PROPERTY(velmorix::ScreenShareManager *screenShare READ screenShare CONSTANT)
    Q_PROPERTY(velmorix::DesktopCapturer *desktopCapturer READ desktopCapturer CONSTANT)
    Q_PROPERTY(velmorix::ChannelMessenger *channels READ channels CONSTANT)
    Q_PROPERTY(velmorix::ReactionCatalogue *reactions READ reactions CONSTANT)
    Q_PROPERTY(velmorix::SoundSettings *soundSettings READ soundSettings CONSTANT)
    Q_PROPERTY(velmorix::MessageSounds *sounds READ sounds CONSTANT)
    Q_PROPERTY(velmorix::AttachmentsScope *attachments READ attachments CONSTANT)
    // Where each chat's transcript was scrolled to; forgotten at sign-out.
    Q_PROPERTY(QObject *scrollOffsets READ scrollOffsets CONSTANT)
    // The file dialog the root window hosts where no portal answers.
    Q_PROPERTY(velmorix::FileDialogBridge *fileDialog READ fileDialog CONSTANT)
    // None in this build.
    Q_PROPERTY(velmorix::PushInbox *push READ pushInbox CONSTANT)
    // Whether the signed-in account's timeline cache is attached; screens
    // read the per-account services through C++ (`timelineCacheServices`).
    Q_PROPERTY(bool timelineCacheAttached READ timelineCacheAttached NOTIFY timelineCacheChanged)
    // "AuthUnknown", "Unauthenticated", "WorkspaceMissing" or "Authenticated".
    Q_PROPERTY(QString authState READ authStateName NOTIFY authChanged)
    // A session from an earlier run is stored and the server has not yet
    // answered whether it still holds.
    Q_PROPERTY(bool confirmingStoredSession READ confirmingStoredSession NOTIFY authChanged)
    // The signed-in user's display name (else e-mail); empty otherwise.
    Q_PROPERTY(QString userName READ userName NOTIFY authChanged)
    Q_PROPERTY(QString userId READ knownUserId NOTIFY authChanged)
public:
    using AccountServices::Getter;
    using CacheOpener = std::function<QCoro::Task<std::shared_ptr<CacheDatabase>>()>;

    struct Dependencies {
        QUrl apiBaseUrl;
        std::shared_ptr<SecureStore> secureStore;
        // Preferences (session keys, appearance, sounds, server
        // configuration); must outlive the root.
        QSettings *settings = nullptr;
        // The desktop's light/dark choice; may be null.
        SystemAppearance *appearance = nullptr;
        GoogleSignInConfig google;
        Clock clock = systemClock();
        // Plays the message sounds; bootstrap builds it. None plays nothing.
        std::shared_ptr<SoundOutput> soundOutput;
        // Where the sound switch is kept; defaults to `settings`.
        std::shared_ptr<SoundPreferenceStore> soundPreferences;
        // Push is not started in this build: both stay null, and every push
        // step is skipped. Owned by the caller.
        FirebasePushRegistration *pushRegistration = nullptr;
        PushInbox *pushInbox = nullptr;
        // Opens the cache database once, on first use; defaults to the file
        // in the application-support folder. Answers null without a cache.
        CacheOpener openCache;
        std::shared_ptr<UpdaterChannel> updaterChannel;
        // Socket intervals; tests shorten them.
        RealtimeTimings realtimeTimings;
        // Where the host answers the native channels (idle time, sleep);
        // none: device presence decides nothing. Owned by the caller.
        ChannelMessenger *messenger = nullptr;
        // Device presence intervals; tests shorten them.
        DevicePresenceTimings presenceTimings;
        // The links the desktop opens the app with; none: no invite link
        // arrives. Owned by the caller.
        AppLinkSource *links = nullptr;
        // Whose https invite links are ours (AppConfig::webDomain()).
        QString webDomain;
        // Makes the call's media rooms; none: rooms that refuse to connect.
        std::shared_ptr<GazeboMediaRoomFactory> gazeboRoomFactory;
        // The devices the rooms last switched to; none: a state of its own.
        std::shared_ptr<AudioDeviceSelection> audioDeviceSelection;
        // The call's timings; tests shorten them.
        GazeboCallTimings gazeboCallTimings;
        // The message outbox's timer, back-off and pruning; tests shorten them.
        MessageOutboxRuntime::Options outboxOptions;
        // How often the cache file is tried again while it refuses writes or
        // the disk has no room.
        std::chrono::milliseconds cacheRetryInterval{30000};
    };

    explicit VelmorixAppState(Dependencies dependencies, QObject *parent = nullptr);
    ~VelmorixAppState() override;

    // The state attached to the QML engine; QML never gets an instance of
    // its own.
    static VelmorixAppState *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    [[nodiscard]] static VelmorixAppState *of(QQmlEngine *engine);
    // The root of the engine that `object` lives in, or null.
    [[nodiscard]] static VelmorixAppState *of(const QObject *object);
    // Makes this the engine's `AppState` and its theme's controller. Before
    // the engine loads anything.
    void attachTo(QQmlEngine &engine);

    // The first wiring: follows the lifecycle, the theme and the session,
    // creates the router and restores the configuration and the session.
    void initState();
    // What waits for the first frame to be on screen. Once, after initState.
    void afterFirstFrame();
    // Stops following, disposes the services, stops the account's outbox and
    // closes the database and the HTTP client. Idempotent; the destructor
    // calls it.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // Services, each created on its first read and never replaced.
    ThemeController *theme();
    WorkspaceScopedClient *http();
    AuthRepository *auth() override;
    RealtimeConnection *realtime() override;
    WorkspacesApi *workspacesApi();
    WorkspacesScope *workspaces();
    ChatsApi *chatsApi() override;
    ChatsScope *chatsScope();
    ChatListStore *chatList() override;
    ReactionCatalogue *reactions() override;
    MessagesApi *messages() override;
    SoundSettings *soundSettings();
    MessageSounds *sounds() override;
    AppInFront *inFront();
    ServerConfigStore *serverConfig();
    AttachmentServices *attachmentServices() override;
    // The home screen's per-chat stores over this account's services.
    HomeChatStoreFactory *homeChatStores();
    AttachmentsScope *attachments();
    UploadsScope *uploadsScope() override;
    FileDialogBridge *fileDialog();
    TypingStore *typing();
    UserDirectoryStore *directory() override;
    WorkspaceAdminStore *workspaceAdmin();
    ProfileStore *profile();
    DevicePresenceController *devicePresence();
    // Eager: made with the root.
    [[nodiscard]] InviteLinks *inviteLinks() const { return m_inviteLinks.get(); }
    [[nodiscard]] ScrollOffsetMemory *scrollOffsets() const { return m_scrollOffsets.get(); }
    InviteInbox *inviteInbox();
    ChatInviteInbox *chatInviteInbox();
    WorkspaceInvitesStore *workspaceInvites();
    // A bots interface for a page that manages bots, over its own HTTP
    // client; the page closes it when it goes away.
    [[nodiscard]] std::unique_ptr<BotsApi> makeBotsApi() const override;
    GazebosApi *gazebosApi();
    GazeboStore *gazebos();
    GazeboCallController *gazeboCall();
    GazeboInvitationController *gazeboInvitations();
    GazeboRecordingController *gazeboRecording();
    AudioDeviceBackend *audioBackend();
    AudioDeviceManager *audioDevices();
    MicrophonePermissionController *microphonePermission();
    ScreenShareManager *screenShare();
    DesktopCapturer *desktopCapturer();
    [[nodiscard]] ChannelMessenger *channels() const { return m_dependencies.messenger; }
    // Eager; created disabled.
    [[nodiscard]] WindowsUpdater *updater() const { return m_updater.get(); }
    [[nodiscard]] PushInbox *pushInbox() const { return m_dependencies.pushInbox; }
    // Created by initState; null before.
    [[nodiscard]] AppRouter *router() const { return m_router.get(); }

    // The cache database, opened on the first call; null without a cache.
    [[nodiscard]] SharedResult<std::shared_ptr<CacheDatabase>> cache();
    // The attached storage of the signed-in account, if any.
    [[nodiscard]] const std::optional<AccountStorage> &accountStorage() const { return m_account; }
    [[nodiscard]] BackgroundDelivery *backgroundDelivery() const {
        return m_backgroundDelivery.get();
    }
    [[nodiscard]] const TimelineCacheServices &timelineCacheServices() const override;
    [[nodiscard]] bool timelineCacheAttached() const;
    [[nodiscard]] bool sendsHeldIn(const QString &chatId) const override;
    // Raised at every session end; work of an older generation stops.
    [[nodiscard]] int accountGeneration() const { return m_accountGeneration; }
    // "app-outbox-worker-" and the generation.
    [[nodiscard]] QString outboxWorkerName() const { return outboxWorkerName(m_accountGeneration); }
    [[nodiscard]] static QString outboxWorkerName(int generation);
    [[nodiscard]] bool sessionStarted() const { return m_sessionStarted; }

    [[nodiscard]] QString authStateName() const;
    [[nodiscard]] bool confirmingStoredSession() const;
    [[nodiscard]] AuthStatus authStatus() const;
    [[nodiscard]] QString userName() const;
    // Ends the session; the router then shows the sign-in page.
    Q_INVOKABLE void signOut();

    // Session getters handed to services, evaluated at every call.
    [[nodiscard]] std::optional<QString> sessionToken() const;
    [[nodiscard]] std::optional<QString> userId() const;
    [[nodiscard]] std::optional<QString> workspaceId() const;
    // What the shared HTTP client stamps: the context's workspace, else the
    // stored account's, only while signed in.
    [[nodiscard]] std::optional<QString> accountWorkspaceId() const;
    [[nodiscard]] Getter tokenGetter() const override;
    [[nodiscard]] Getter userIdGetter() const;
    [[nodiscard]] Getter workspaceIdGetter() const;
    [[nodiscard]] Getter accountWorkspaceIdGetter() const;
    [[nodiscard]] std::function<QCoro::Task<void>()> revalidateCallback() override;
    [[nodiscard]] std::function<void()> revalidateDetached() override;
    [[nodiscard]] QString knownUserId() override;

    // Forwards the application's lifecycle to the session, the socket, the
    // in-front flag and the root.
    void onApplicationStateChanged(Qt::ApplicationState state);

    // Prepares the application to be replaced by an update: true when its
    // work stopped, false when the database stayed busy.
    [[nodiscard]] QCoro::Task<bool> stopForUpdate();

Q_SIGNALS:
    void authChanged();
    // The per-account services of the timeline-cache scope changed.
    void timelineCacheChanged();

private:
    friend class VelmorixAppStateProbe;

    // The root's one gazebo store (velmorix_app_state.cpp).
    std::unique_ptr<GazeboStore> createGazeboStore();

    // Session following (velmorix_app_state_session.cpp).
    void followSession();
    [[nodiscard]] SharedResult<void> enterWorkspace();
    QCoro::Task<void> rebuildForWorkspace();
    QCoro::Task<void> leaveWorkspace();
    QCoro::Task<void> releaseWorkspaceStorage();
    // Stops a delivery the root no longer holds.
    static QCoro::Task<void> stopDelivery(std::shared_ptr<BackgroundDelivery> delivery);
    QCoro::Task<void> adoptJoinedWorkspace(QString workspaceId);
    [[nodiscard]] std::vector<std::pair<QString, QString>> ownWorkspaces() const;
    QCoro::Task<void> adoptInvitedGroup(ChatInviteAccepted accepted);
    // Hands an invite link to its inbox; `how` ends the console line.
    void offerInvite(const InviteLink &link, const QString &how);
    QCoro::Task<void> onRealtimeSessionInvalid();
    void announceWorkspaceGone(std::optional<QString> reason);
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    [[nodiscard]] ToastMessenger *toastHost() const;

    // Storage attachment (velmorix_app_state_storage.cpp).
    void scheduleCacheAttach();
    QCoro::Task<void> runCacheAttachLoop(int generation);
    QCoro::Task<void> whenCacheAttachEnds(SharedResult<void> loop, quint64 serial);
    QCoro::Task<void> attachCache(int generation);
    QCoro::Task<void> attachCacheTo(std::shared_ptr<CacheDatabase> database, int generation,
                                    QString workspaceId, QString userId, QString accountKey,
                                    std::optional<QString> subject);
    // While a stored session is confirmed: the stored account's cached chat
    // list is read on a worker, for the attachment's hydrate to take.
    void readAheadChatList();
    QCoro::Task<void> startChatListReadAhead();
    // Replaces the attached storage; the scope is told only when a screen
    // would see other services.
    void setAccountStorage(std::optional<AccountStorage> next);
    // Takes the account's outbox out of the attached storage.
    std::optional<AttachedOutbox> detachOutbox();
    // The cache file stayed where it was without a database: hold the chats
    // whose older sends it keeps, and try it again later.
    void waitForKeptCache(const QString &workspaceId, const QString &accountKey,
                          const std::optional<QString> &subject);
    // Tells the person, once, of unsent messages a damaged cache file took
    // with it (-1: how many is not known).
    void announceLostUnsent(std::int64_t lost);
    // Once per kind of trouble: the data folder takes no writes, or the disk
    // has no room; the app then runs without its cache.
    void announceDiskTrouble(bool noSpace);
    [[nodiscard]] bool isCurrent(const QPointer<VelmorixAppState> &self, int generation) const;
    // Whether the session is still signed in to this account.
    [[nodiscard]] bool isFor(const QString &workspaceId, const QString &userId) const;

    // Session end, shutdown and teardown (velmorix_app_state_teardown.cpp).
    QCoro::Task<void> endSession();
    // `keepOutbox`: the session expired, so the account's unsent operations
    // stay, fenced, for when the same account signs in again.
    QCoro::Task<void> forgetCachedAccount(std::optional<QString> userId,
                                          std::optional<QString> subject, bool keepOutbox);
    QCoro::Task<void> startUpdater();
    void stopAccountWorkOnExit();
    std::unique_ptr<ChatListStore> createChatListStore();
    void forgetChat(const QString &chatId);
    // The store's records of the call's gazebos replace the call's copies, and the
    // shown gazebo's presence hints become the call's participants.
    void syncGazeboCallPresence();
    // The updater holds off while a call runs.
    void followCallForUpdates();
    QCoro::Task<void> moveChat(ChatMove move);
    // The outbox runtime's session failure: revalidate, then renew that
    // runtime when the same account is still signed in.
    QCoro::Task<void> revalidateDurableOutbox(QPointer<MessageOutboxRuntime> runtime,
                                              int generation);

    Dependencies m_dependencies;
    bool m_initialised = false;
    bool m_firstFrameShown = false;
    bool m_disposed = false;
    QPointer<QQmlEngine> m_engine;
    QMetaObject::Connection m_lifecycleConnection;
    QMetaObject::Connection m_themeConnection;
    QMetaObject::Connection m_followConnection;
    QMetaObject::Connection m_routerConnection;

    // Declared in the order of the service graph, so they are freed in reverse.
    std::unique_ptr<ThemeController> m_theme;
    std::unique_ptr<WorkspaceScopedClient> m_http;
    std::unique_ptr<AuthRepository> m_auth;
    // What the socket reads the application's lifecycle from.
    AppLifecycleSource m_lifecycle;
    std::unique_ptr<RealtimeConnection> m_realtime;
    // Chat list: its store, over the chats interface and the socket.
    std::unique_ptr<ChatListStore> m_chats;
    QMetaObject::Connection m_accessRevokedConnection;
    QMetaObject::Connection m_chatMovedConnection;
    // User directory, workspace administration and profile stores.
    std::unique_ptr<UsersApi> m_usersApi;
    std::unique_ptr<UserDirectoryStore> m_directory;
    std::unique_ptr<WorkspaceAdminApi> m_workspaceAdminApi;
    std::unique_ptr<WorkspaceAdminStore> m_workspaceAdmin;
    std::unique_ptr<ProfileApi> m_profileApi;
    std::unique_ptr<ProfileStore> m_profile;
    // Workspace and chat invitation inboxes, and the incoming invite links.
    std::unique_ptr<WorkspaceInvitesApi> m_inviteInboxApi;
    std::unique_ptr<InviteInbox> m_inviteInbox;
    std::unique_ptr<ChatInvitesApi> m_chatInvitesApi;
    std::unique_ptr<ChatInviteInbox> m_chatInviteInbox;
    std::unique_ptr<InviteLinks> m_inviteLinks;
    std::unique_ptr<ScrollOffsetMemory> m_scrollOffsets = std::make_unique<ScrollOffsetMemory>();
    QMetaObject::Connection m_inviteLinkSubscription;
    // Workspace invitations store and device presence.
    std::unique_ptr<WorkspaceInvitesApi> m_workspaceInvitesApi;
    std::unique_ptr<WorkspaceInvitesStore> m_workspaceInvites;
    std::unique_ptr<DevicePresenceController> m_devicePresence;
    // Gazebos: interface, store, audio devices, microphone, screen share,
    // call controller, invitations and recording.
    std::unique_ptr<GazebosApi> m_gazebosApi;
    std::unique_ptr<GazeboStore> m_gazebos;
    std::unique_ptr<AudioDeviceBackend> m_audioBackend;
    std::unique_ptr<AudioDeviceManager> m_audioDevices;
    std::unique_ptr<MicrophonePermissionController> m_microphonePermission;
    std::unique_ptr<ScreenShareManager> m_screenShare;
    std::unique_ptr<DesktopCapturer> m_desktopCapturer;
    std::unique_ptr<GazeboCallController> m_gazeboCall;
    std::unique_ptr<GazeboCallSessionBinding> m_gazeboCallSession;
    std::unique_ptr<GazeboInvitationController> m_gazeboInvitations;
    QMetaObject::Connection m_gazeboPresenceConnection;
    QMetaObject::Connection m_callUpdatesConnection;
    std::unique_ptr<GazeboRecordingController> m_gazeboRecording;
    // Messages interface.
    std::unique_ptr<MessagesApi> m_messages;
    // GIF store.
    std::unique_ptr<ReactionCatalogue> m_reactions;
    std::unique_ptr<WorkspacesApi> m_workspacesApi;
    std::unique_ptr<WorkspacesScope> m_workspaces;
    std::unique_ptr<AppInFront> m_inFront;
    std::unique_ptr<SoundSettings> m_soundSettings;
    std::unique_ptr<MessageSounds> m_sounds;
    std::unique_ptr<ServerConfigStore> m_serverConfig;
    std::unique_ptr<ChatsApi> m_chatsApi;
    std::unique_ptr<ChatsScope> m_chatsScope;
    // Uploads interface, downloader, saver, clipboard, picker and GIFs.
    std::unique_ptr<AttachmentServices> m_attachmentServices;
    QPointer<HomeChatStoreFactory> m_homeChatStores;
    SharedResult<std::shared_ptr<CacheDatabase>> m_cache;
    // While the cache file refuses writes or the disk is full: the unsent
    // messages per chat it holds, and the timer that tries it again.
    QHash<QString, int> m_heldChats;
    // The chat list's failure was shown; again only after it loaded.
    bool m_chatListFailureShown = false;
    QTimer *m_cacheRetry = nullptr;
    std::unique_ptr<WindowsUpdater> m_updater;
    std::unique_ptr<TypingStore> m_typing;

    // Session following.
    bool m_sessionStarted = false;
    std::optional<QString> m_followedWorkspaceId;
    std::optional<SharedResult<void>> m_workspaceEntry;
    std::optional<QString> m_followedToken;
    bool m_pushStarted = false;
    std::optional<SharedResult<void>> m_cacheAttach;
    quint64 m_cacheAttachSerial = 0;
    bool m_cacheAttachAgain = false;
    // How many attachment runs started; for tests.
    int m_cacheAttachRuns = 0;
    // The last notice about the cache file, as shown.
    QString m_storageNotice;
    int m_accountGeneration = 0;
    // Asked once per process; the first attachment takes or drops it.
    bool m_chatListReadAheadAsked = false;
    bool m_chatListReadAheadOver = false;
    std::shared_ptr<ChatListReadAhead> m_chatListReadAhead;

    std::unique_ptr<AppRouter> m_router;

    // Per-account storage.
    std::optional<AccountStorage> m_account;
    // Whose rows and partitions the session end forgets: the account last
    // registered, kept after a workspace leave.
    std::optional<QString> m_registeredUserId;
    std::optional<QString> m_registeredSubject;
    // Background delivery of the attached account; shared so that a stop in
    // progress keeps it alive.
    std::shared_ptr<BackgroundDelivery> m_backgroundDelivery;
};

} // namespace velmorix
