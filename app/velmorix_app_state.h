#pragma once

#include "account_services.h"
#include "account_storage.h"
#include "account_storage_attachment.h"
#include "app_service_graph.h"
#include "app_session_follower.h"
#include "app_state_dependencies.h"
#include "core/async.h"
#include "features/home/data/home_chat_objects.h"
#include "routing/app_router.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class BackgroundDelivery;
class AttachmentsScope;
class FileDialogBridge;
class UploadsScope;
class PushInbox;

// The composition root: a facade over the service graph (`AppServiceGraph`,
// every long-lived service, created on first use), the session follower
// (`AppSessionFollower`) and the signed-in account's storage
// (`AccountStorageAttachment`). It makes the first wiring, ends the session
// and tears everything down in a fixed order.
// QML sees it as the singleton `AppState` of the engine it was attached to.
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
    using Dependencies = AppStateDependencies;
    using CacheOpener = AppStateDependencies::CacheOpener;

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

    // The collaborators, for callers that read better through them.
    [[nodiscard]] AppServiceGraph &services() { return *m_services; }
    [[nodiscard]] AccountStorageAttachment &storage() { return *m_storage; }
    [[nodiscard]] AppSessionFollower &follower() { return *m_follower; }

    // Services, each created on its first read and never replaced.
    ThemeController *theme() { return m_services->theme(); }
    WorkspaceScopedClient *http() { return m_services->http(); }
    AuthRepository *auth() override { return m_services->auth(); }
    RealtimeConnection *realtime() override { return m_services->realtime(); }
    WorkspacesApi *workspacesApi() { return m_services->workspacesApi(); }
    WorkspacesScope *workspaces() { return m_services->workspaces(); }
    ChatsApi *chatsApi() override { return m_services->chatsApi(); }
    ChatsScope *chatsScope() { return m_services->chatsScope(); }
    ChatListStore *chatList() override { return m_services->chatList(); }
    ReactionCatalogue *reactions() override { return m_services->reactions(); }
    MessagesApi *messages() override { return m_services->messages(); }
    SoundSettings *soundSettings() { return m_services->soundSettings(); }
    MessageSounds *sounds() override { return m_services->sounds(); }
    AppInFront *inFront() { return m_services->inFront(); }
    ServerConfigStore *serverConfig() { return m_services->serverConfig(); }
    AttachmentServices *attachmentServices() override { return m_services->attachmentServices(); }
    // The home screen's per-chat stores over this account's services.
    HomeChatStoreFactory *homeChatStores();
    AttachmentsScope *attachments();
    UploadsScope *uploadsScope() override;
    FileDialogBridge *fileDialog();
    TypingStore *typing() { return m_services->typing(); }
    UserDirectoryStore *directory() override { return m_services->directory(); }
    WorkspaceAdminStore *workspaceAdmin() { return m_services->workspaceAdmin(); }
    ProfileStore *profile() { return m_services->profile(); }
    DevicePresenceController *devicePresence() { return m_services->devicePresence(); }
    // Eager: made with the root.
    [[nodiscard]] InviteLinks *inviteLinks() const { return m_services->inviteLinks(); }
    [[nodiscard]] ScrollOffsetMemory *scrollOffsets() const { return m_services->scrollOffsets(); }
    InviteInbox *inviteInbox() { return m_services->inviteInbox(); }
    ChatInviteInbox *chatInviteInbox() { return m_services->chatInviteInbox(); }
    WorkspaceInvitesStore *workspaceInvites() { return m_services->workspaceInvites(); }
    // A bots interface for a page that manages bots, over its own HTTP
    // client; the page closes it when it goes away.
    [[nodiscard]] std::unique_ptr<BotsApi> makeBotsApi() const override {
        return m_services->makeBotsApi();
    }
    GazebosApi *gazebosApi() { return m_services->gazebosApi(); }
    GazeboStore *gazebos() { return m_services->gazebos(); }
    GazeboCallController *gazeboCall() { return m_services->gazeboCall(); }
    GazeboInvitationController *gazeboInvitations() { return m_services->gazeboInvitations(); }
    GazeboRecordingController *gazeboRecording() { return m_services->gazeboRecording(); }
    AudioDeviceBackend *audioBackend() { return m_services->audioBackend(); }
    AudioDeviceManager *audioDevices() { return m_services->audioDevices(); }
    MicrophonePermissionController *microphonePermission() {
        return m_services->microphonePermission();
    }
    ScreenShareManager *screenShare() { return m_services->screenShare(); }
    DesktopCapturer *desktopCapturer() { return m_services->desktopCapturer(); }
    [[nodiscard]] ChannelMessenger *channels() const {
        return m_services->dependencies().messenger;
    }
    // Eager; created disabled.
    [[nodiscard]] WindowsUpdater *updater() const { return m_services->updater(); }
    [[nodiscard]] PushInbox *pushInbox() const { return m_services->dependencies().pushInbox; }
    // Created by initState; null before.
    [[nodiscard]] AppRouter *router() const { return m_router.get(); }

    // The cache database, opened on the first call; null without a cache.
    [[nodiscard]] SharedResult<std::shared_ptr<CacheDatabase>> cache() {
        return m_services->cache();
    }
    // The attached storage of the signed-in account, if any.
    [[nodiscard]] const std::optional<AccountStorage> &accountStorage() const {
        return m_storage->storage();
    }
    [[nodiscard]] BackgroundDelivery *backgroundDelivery() const {
        return m_storage->backgroundDelivery();
    }
    [[nodiscard]] const TimelineCacheServices &timelineCacheServices() const override {
        return m_storage->timelineCacheServices();
    }
    [[nodiscard]] bool timelineCacheAttached() const;
    [[nodiscard]] bool sendsHeldIn(const QString &chatId) const override {
        return m_storage->sendsHeldIn(chatId);
    }
    // Raised at every session end; work of an older generation stops.
    [[nodiscard]] int accountGeneration() const { return m_storage->generation(); }
    // "app-outbox-worker-" and the generation.
    [[nodiscard]] QString outboxWorkerName() const { return outboxWorkerName(accountGeneration()); }
    [[nodiscard]] static QString outboxWorkerName(int generation) {
        return AccountStorageAttachment::outboxWorkerName(generation);
    }
    [[nodiscard]] bool sessionStarted() const { return m_follower->started(); }

    [[nodiscard]] QString authStateName() const;
    [[nodiscard]] bool confirmingStoredSession() const;
    [[nodiscard]] AuthStatus authStatus() const { return m_services->authStatus(); }
    [[nodiscard]] QString userName() const;
    // Ends the session; the router then shows the sign-in page.
    Q_INVOKABLE void signOut();

    // Session getters handed to services, evaluated at every call.
    [[nodiscard]] std::optional<QString> sessionToken() const { return m_services->sessionToken(); }
    [[nodiscard]] std::optional<QString> userId() const { return m_services->userId(); }
    [[nodiscard]] std::optional<QString> workspaceId() const { return m_services->workspaceId(); }
    // What the shared HTTP client stamps: the context's workspace, else the
    // stored account's, only while signed in.
    [[nodiscard]] std::optional<QString> accountWorkspaceId() const {
        return m_services->accountWorkspaceId();
    }
    [[nodiscard]] Getter tokenGetter() const override { return m_services->tokenGetter(); }
    [[nodiscard]] Getter userIdGetter() const { return m_services->userIdGetter(); }
    [[nodiscard]] Getter workspaceIdGetter() const { return m_services->workspaceIdGetter(); }
    [[nodiscard]] Getter accountWorkspaceIdGetter() const {
        return m_services->accountWorkspaceIdGetter();
    }
    [[nodiscard]] std::function<QCoro::Task<void>()> revalidateCallback() override {
        return m_services->revalidateCallback();
    }
    [[nodiscard]] std::function<void()> revalidateDetached() override {
        return m_services->revalidateDetached();
    }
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
    // The session end, which the auth repository awaits before the session goes.
    QCoro::Task<void> endSession();
    QCoro::Task<void> startUpdater();

    bool m_initialised = false;
    bool m_firstFrameShown = false;
    bool m_disposed = false;
    QMetaObject::Connection m_lifecycleConnection;
    QMetaObject::Connection m_themeConnection;
    QMetaObject::Connection m_followConnection;
    QMetaObject::Connection m_routerConnection;
    QMetaObject::Connection m_accessRevokedConnection;
    QMetaObject::Connection m_chatMovedConnection;
    QMetaObject::Connection m_inviteLinkSubscription;

    // Declared in the order they depend on each other, so they are freed in
    // reverse: the follower before the storage before the services.
    std::unique_ptr<AppServiceGraph> m_services;
    std::unique_ptr<AccountStorageAttachment> m_storage;
    std::unique_ptr<AppSessionFollower> m_follower;
    QPointer<HomeChatStoreFactory> m_homeChatStores;
    std::unique_ptr<AppRouter> m_router;
};

} // namespace velmorix
