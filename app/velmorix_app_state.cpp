// The service graph: what each long-lived service is built from and which
// session getters and callbacks it receives.

#include "velmorix_app_state.h"

#include "home_chat_stores.h"

#include "config/app_config.h"
#include "core/audio/livekit_audio_device_backend.h"
#include "core/ui/attachments_scope.h"
#include "core/ui/toast_messenger.h"
#include "features/attachments/data/attachment_services.h"
#include "features/config/server_config_api.h"
#include "features/config/server_config_storage.h"
#include "features/gazebos/call/platform_gazebo_call_foreground_service.h"
#include "features/gazebos/call/unavailable_media_room.h"
#include "features/gazebos/data/gazebos_api_exception.h"
#include "features/gazebos/presentation/gazebo_call_scope.h"
#include "features/gifs/presentation/gif_scope.h"
#include "features/messages/presentation/messages_services_scope.h"
#include "features/notifications/sound_output.h"
#include "features/notifications/sound_preference_store.h"
#include "features/push/firebase_push_registration.h"
#include "features/realtime/ws_ticket.h"
#include "features/updates/update_settings.h"
#include "theme/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

constexpr const char *stateProperty = "velmorixAppState";

const Authenticated *authenticatedIn(const AuthRepository *auth) {
    return auth ? std::get_if<Authenticated>(&auth->state()) : nullptr;
}

std::optional<QString> nonEmpty(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A sound output for a root built without one (tests, tools): plays nothing.
class SilentSoundOutput final : public SoundOutput {
public:
    QCoro::Task<void> play(MessageSound, Admitted) override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
};

QCoro::Task<std::shared_ptr<CacheDatabase>> openDefaultCache() {
    co_return co_await CacheDatabase::open();
}

} // namespace

VelmorixAppState::VelmorixAppState(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies)) {
    if (!m_dependencies.soundOutput)
        m_dependencies.soundOutput = std::make_shared<SilentSoundOutput>();
    if (!m_dependencies.soundPreferences)
        m_dependencies.soundPreferences =
            std::make_shared<SharedPreferencesSoundStore>(m_dependencies.settings);
    if (!m_dependencies.openCache)
        m_dependencies.openCache = openDefaultCache;
    if (!m_dependencies.updaterChannel)
        m_dependencies.updaterChannel = std::make_shared<UnavailableUpdaterChannel>();
    // The one eager service: the updater, created disabled on this platform.
    m_updater =
        std::make_unique<WindowsUpdater>(m_dependencies.updaterChannel, UpdateSettings::feedUrl(),
                                         UpdateSettings::publicKey(), false);
    // Incoming invite links: their source is created here.
    m_inviteLinks = std::make_unique<InviteLinks>(m_dependencies.links, m_dependencies.webDomain);
    // The toast host key: the engine's toast messenger, once attached.
}

VelmorixAppState::~VelmorixAppState() {
    dispose();
}

VelmorixAppState *VelmorixAppState::create(QQmlEngine *qmlEngine, QJSEngine *) {
    VelmorixAppState *state = of(qmlEngine);
    if (!state) {
        qWarning("AppState read from an engine without a composition root");
        return nullptr;
    }
    // The root owns the engine's lifetime, not the other way round.
    QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    return state;
}

VelmorixAppState *VelmorixAppState::of(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    return qobject_cast<VelmorixAppState *>(engine->property(stateProperty).value<QObject *>());
}

VelmorixAppState *VelmorixAppState::of(const QObject *object) {
    if (!object)
        return nullptr;
    return of(qmlEngine(object));
}

void VelmorixAppState::attachTo(QQmlEngine &engine) {
    m_engine = &engine;
    engine.setProperty(stateProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    Theme::of(&engine)->setController(theme());
    attachmentServices()->installScopes(&engine);
    // Every page reaches the one GIF store, told where the user is.
    if (!engine.findChild<GifScope *>(QString(), Qt::FindDirectChildrenOnly))
        new GifScope(attachmentServices()->gifs(), &engine);
    if (!engine.findChild<MessagesServicesScope *>(QString(), Qt::FindDirectChildrenOnly))
        new MessagesServicesScope(messages(), tokenGetter(), revalidateDetached(), &engine);
    // The call screens make the call's services on first use, not here.
    if (!engine.findChild<GazeboCallScope *>(QString(), Qt::FindDirectChildrenOnly))
        new GazeboCallScope(
            [this] {
                return GazeboCallServiceSet{
                    gazeboCall(), gazeboRecording(), gazeboInvitations(), gazebos(),
                    directory(),  screenShare(),     desktopCapturer(),   m_dependencies.messenger};
            },
            &engine);
}

ThemeController *VelmorixAppState::theme() {
    if (!m_theme)
        m_theme =
            std::make_unique<ThemeController>(m_dependencies.settings, m_dependencies.appearance);
    return m_theme.get();
}

WorkspaceScopedClient *VelmorixAppState::http() {
    if (!m_http)
        m_http = std::make_unique<WorkspaceScopedClient>(m_dependencies.apiBaseUrl,
                                                         accountWorkspaceIdGetter());
    return m_http.get();
}

AuthRepository *VelmorixAppState::auth() {
    if (!m_auth) {
        AuthRepository::Dependencies dependencies;
        dependencies.http = http();
        dependencies.baseUrl = m_dependencies.apiBaseUrl;
        dependencies.secureStore = m_dependencies.secureStore;
        dependencies.settings = m_dependencies.settings;
        dependencies.google = m_dependencies.google;
        dependencies.clock = m_dependencies.clock;
        m_auth = std::make_unique<AuthRepository>(std::move(dependencies));
        QPointer<VelmorixAppState> self(this);
        m_auth->setEndSessionCallback([self]() -> QCoro::Task<void> {
            if (!self)
                return []() -> QCoro::Task<void> { co_return; }();
            return self->endSession();
        });
        // Push is absent in this build, so unregistering has nothing to do;
        // with a registration it would be stopped for this token.
        FirebasePushRegistration *push = m_dependencies.pushRegistration;
        if (push) {
            QPointer<FirebasePushRegistration> guard(push);
            Getter workspace = accountWorkspaceIdGetter();
            m_auth->setDeviceUnregisterCallback(
                [guard, workspace](QString token) -> QCoro::Task<void> {
                    if (!guard)
                        return []() -> QCoro::Task<void> { co_return; }();
                    return guard->stop(token, workspace(), true);
                });
        }
    }
    return m_auth.get();
}

RealtimeConnection *VelmorixAppState::realtime() {
    if (!m_realtime) {
        AuthRepository *repository = auth();
        RealtimeEnvironment environment;
        environment.timings = m_dependencies.realtimeTimings;
        environment.clock = m_dependencies.clock;
        environment.lifecycle = &m_lifecycle;
        QPointer<VelmorixAppState> self(this);
        QPointer<AuthRepository> guard(repository);
        m_realtime = std::make_unique<RealtimeConnection>(
            tokenGetter(),
            [self] {
                if (self && !self->m_disposed)
                    fireAndForget(self->onRealtimeSessionInvalid(), u"socket session"_s);
            },
            [guard] {
                if (guard)
                    fireAndForget(guard->revokeWorkspaceAccess(), u"workspace revoked"_s);
            },
            AppConfig::socketUrlFor(m_dependencies.apiBaseUrl),
            std::make_unique<WsTicketApi>(m_dependencies.apiBaseUrl, http()),
            /*suspendWhileInactive=*/false, std::move(environment));
    }
    return m_realtime.get();
}

WorkspacesApi *VelmorixAppState::workspacesApi() {
    if (!m_workspacesApi)
        m_workspacesApi = std::make_unique<WorkspacesApi>(m_dependencies.apiBaseUrl, http());
    return m_workspacesApi.get();
}

WorkspacesScope *VelmorixAppState::workspaces() {
    if (!m_workspaces)
        m_workspaces =
            std::make_unique<WorkspacesScope>(workspacesApi(), tokenGetter(), revalidateCallback());
    return m_workspaces.get();
}

ChatsApi *VelmorixAppState::chatsApi() {
    if (!m_chatsApi)
        m_chatsApi = std::make_unique<ChatsApi>(m_dependencies.apiBaseUrl, http());
    return m_chatsApi.get();
}

ChatsScope *VelmorixAppState::chatsScope() {
    if (!m_chatsScope)
        m_chatsScope = std::make_unique<ChatsScope>(chatsApi());
    return m_chatsScope.get();
}

ChatListStore *VelmorixAppState::chatList() {
    if (!m_chats)
        m_chats = createChatListStore();
    return m_chats.get();
}

std::unique_ptr<ChatListStore> VelmorixAppState::createChatListStore() {
    ChatListEnvironment environment;
    environment.clock = m_dependencies.clock;
    auto store = std::make_unique<ChatListStore>(chatsApi(), revalidateDetached(), realtime(),
                                                 tokenGetter(), std::move(environment));
    // An empty list says nothing of why: the failure is shown once while the
    // store tries again.
    connect(store.get(), &ChatListStore::changed, this, [this, list = store.get()] {
        if (m_disposed)
            return;
        if (list->phase() != ChatListPhase::failed) {
            if (list->phase() != ChatListPhase::loading)
                m_chatListFailureShown = false;
            return;
        }
        if (m_chatListFailureShown)
            return;
        m_chatListFailureShown = true;
        if (ToastMessenger *host = toastHost()) {
            ToastRequest request;
            request.message = u"Не удалось загрузить список чатов. Пробуем снова…"_s;
            request.tone = AppToastTone::Caution;
            host->show(std::move(request));
        }
    });
    connect(store.get(), &ChatListStore::pagingCut, this, [this](const QString &message) {
        if (m_disposed)
            return;
        if (ToastMessenger *host = toastHost()) {
            ToastRequest request;
            request.message = message;
            request.tone = AppToastTone::Caution;
            host->show(std::move(request));
        }
    });
    return store;
}

std::function<void()> VelmorixAppState::revalidateDetached() {
    std::function<QCoro::Task<void>()> revalidate = revalidateCallback();
    return [revalidate] {
        if (revalidate)
            fireAndForget(revalidate(), u"revalidate"_s);
    };
}

QString VelmorixAppState::knownUserId() {
    return auth()->knownUserId().value_or(QString());
}

ReactionCatalogue *VelmorixAppState::reactions() {
    if (!m_reactions)
        m_reactions = std::make_unique<ReactionCatalogue>(ReactionCatalogue::defaultReactions());
    return m_reactions.get();
}

MessagesApi *VelmorixAppState::messages() {
    if (!m_messages)
        m_messages = std::make_unique<MessagesApi>(m_dependencies.apiBaseUrl, http());
    return m_messages.get();
}

AppInFront *VelmorixAppState::inFront() {
    if (!m_inFront)
        m_inFront = std::make_unique<AppInFront>();
    return m_inFront.get();
}

SoundSettings *VelmorixAppState::soundSettings() {
    if (!m_soundSettings) {
        QPointer<const VelmorixAppState> self(this);
        m_soundSettings = std::make_unique<SoundSettings>(
            [self] { return self ? self->userId().value_or(QString()) : QString(); },
            m_dependencies.soundPreferences);
    }
    return m_soundSettings.get();
}

MessageSounds *VelmorixAppState::sounds() {
    if (!m_sounds) {
        AppInFront *front = inFront();
        m_sounds =
            std::make_unique<MessageSounds>(soundSettings(), m_dependencies.soundOutput, front);
    }
    return m_sounds.get();
}

ServerConfigStore *VelmorixAppState::serverConfig() {
    if (!m_serverConfig) {
        ReactionCatalogue *catalogue = reactions();
        m_serverConfig = std::make_unique<ServerConfigStore>(
            std::make_unique<ServerConfigApi>(m_dependencies.apiBaseUrl, http()), catalogue,
            WorkspaceScopedClient::originOf(m_dependencies.apiBaseUrl),
            std::make_unique<PreferencesServerConfigStorage>(m_dependencies.settings),
            m_dependencies.clock);
    }
    return m_serverConfig.get();
}

HomeChatStoreFactory *VelmorixAppState::homeChatStores() {
    if (!m_homeChatStores) {
        m_homeChatStores = new AppHomeChatStores(this, this);
        connect(this, &VelmorixAppState::timelineCacheChanged, m_homeChatStores,
                &HomeChatStoreFactory::servicesChanged);
    }
    return m_homeChatStores;
}

AttachmentServices *VelmorixAppState::attachmentServices() {
    if (!m_attachmentServices) {
        AttachmentServices::Dependencies dependencies;
        dependencies.apiBaseUrl = m_dependencies.apiBaseUrl;
        dependencies.http = http();
        dependencies.token = tokenGetter();
        QPointer<VelmorixAppState> self(this);
        dependencies.revalidate = [self] {
            if (self)
                fireAndForget(self->revalidateCallback()(), u"revalidate"_s);
        };
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            dependencies.clipboard = QGuiApplication::clipboard();
        dependencies.cacheRoot = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        m_attachmentServices = std::make_unique<AttachmentServices>(std::move(dependencies));
    }
    return m_attachmentServices.get();
}

AttachmentsScope *VelmorixAppState::attachments() {
    return attachmentServices()->attachmentsScope();
}

UploadsScope *VelmorixAppState::uploadsScope() {
    return attachmentServices()->uploadsScope();
}

FileDialogBridge *VelmorixAppState::fileDialog() {
    return attachmentServices()->fileDialog();
}

TypingStore *VelmorixAppState::typing() {
    if (!m_typing) {
        RealtimeConnection *connection = realtime();
        m_typing = std::make_unique<TypingStore>(userIdGetter(), connection, m_dependencies.clock);
    }
    return m_typing.get();
}

UserDirectoryStore *VelmorixAppState::directory() {
    if (!m_directory) {
        m_usersApi = std::make_unique<UsersApi>(m_dependencies.apiBaseUrl, http());
        std::function<QCoro::Task<void>()> revalidate = revalidateCallback();
        m_directory =
            std::make_unique<UserDirectoryStore>(m_usersApi.get(), std::move(revalidate),
                                                 realtime(), tokenGetter(), m_dependencies.clock);
    }
    return m_directory.get();
}

WorkspaceAdminStore *VelmorixAppState::workspaceAdmin() {
    if (!m_workspaceAdmin) {
        m_workspaceAdminApi =
            std::make_unique<WorkspaceAdminApi>(m_dependencies.apiBaseUrl, http());
        std::function<QCoro::Task<void>()> revalidate = revalidateCallback();
        QPointer<VelmorixAppState> self(this);
        m_workspaceAdmin = std::make_unique<WorkspaceAdminStore>(
            m_workspaceAdminApi.get(), tokenGetter(), userIdGetter(), std::move(revalidate),
            [self](std::optional<QString> reason) {
                if (self)
                    self->announceWorkspaceGone(std::move(reason));
            },
            realtime());
    }
    return m_workspaceAdmin.get();
}

namespace {

// What an adopter does once the root is gone.
QCoro::Task<void> nothing() {
    co_return;
}

} // namespace

InviteInbox *VelmorixAppState::inviteInbox() {
    if (!m_inviteInbox) {
        m_inviteInboxApi = std::make_unique<WorkspaceInvitesApi>(m_dependencies.apiBaseUrl, http());
        QPointer<VelmorixAppState> self(this);
        m_inviteInbox = std::make_unique<InviteInbox>(
            m_inviteInboxApi.get(),
            [self](QString workspaceId) {
                return self ? self->adoptJoinedWorkspace(std::move(workspaceId)) : nothing();
            },
            tokenGetter());
    }
    return m_inviteInbox.get();
}

ChatInviteInbox *VelmorixAppState::chatInviteInbox() {
    if (!m_chatInviteInbox) {
        m_chatInvitesApi = std::make_unique<ChatInvitesApi>(m_dependencies.apiBaseUrl, http());
        QPointer<VelmorixAppState> self(this);
        m_chatInviteInbox = std::make_unique<ChatInviteInbox>(
            m_chatInvitesApi.get(),
            [self] {
                std::vector<OwnWorkspace> own;
                if (self) {
                    for (auto &[id, name] : self->ownWorkspaces())
                        own.push_back({id, name});
                }
                return own;
            },
            [self](ChatInviteAccepted accepted) {
                return self ? self->adoptInvitedGroup(std::move(accepted)) : nothing();
            },
            tokenGetter());
    }
    return m_chatInviteInbox.get();
}

WorkspaceInvitesStore *VelmorixAppState::workspaceInvites() {
    if (!m_workspaceInvites) {
        m_workspaceInvitesApi =
            std::make_unique<WorkspaceInvitesApi>(m_dependencies.apiBaseUrl, http());
        m_workspaceInvites = std::make_unique<WorkspaceInvitesStore>(
            m_workspaceInvitesApi.get(), revalidateCallback(), realtime(), tokenGetter());
    }
    return m_workspaceInvites.get();
}

ProfileStore *VelmorixAppState::profile() {
    if (!m_profile) {
        m_profileApi = std::make_unique<ProfileApi>(m_dependencies.apiBaseUrl, http());
        m_profile = std::make_unique<ProfileStore>(m_profileApi.get(),
                                                   attachmentServices()->avatarUploader(),
                                                   tokenGetter(), realtime(), userIdGetter());
    }
    return m_profile.get();
}

DevicePresenceController *VelmorixAppState::devicePresence() {
    if (!m_devicePresence) {
        ChannelMessenger *messenger = m_dependencies.messenger;
        m_devicePresence = std::make_unique<DevicePresenceController>(
            realtime(), std::make_unique<PlatformDesktopIdleSource>(messenger),
            std::make_unique<PlatformDesktopPowerSource>(messenger), &m_lifecycle,
            m_dependencies.presenceTimings);
    }
    return m_devicePresence.get();
}

std::unique_ptr<BotsApi> VelmorixAppState::makeBotsApi() const {
    QPointer<AuthRepository> guard(m_auth.get());
    return std::make_unique<BotsApi>(m_dependencies.apiBaseUrl, accountWorkspaceIdGetter(),
                                     tokenGetter(), [guard]() -> QCoro::Task<void> {
                                         if (guard)
                                             return guard->revalidate();
                                         return []() -> QCoro::Task<void> { co_return; }();
                                     });
}

GazebosApi *VelmorixAppState::gazebosApi() {
    if (!m_gazebosApi)
        m_gazebosApi =
            std::make_unique<GazebosApi>(m_dependencies.apiBaseUrl, http(), m_dependencies.clock);
    return m_gazebosApi.get();
}

GazeboStore *VelmorixAppState::gazebos() {
    if (!m_gazebos)
        m_gazebos = createGazeboStore();
    return m_gazebos.get();
}

std::unique_ptr<GazeboStore> VelmorixAppState::createGazeboStore() {
    GazeboStoreEnvironment environment;
    environment.clock = m_dependencies.clock;
    environment.lifecycle = &m_lifecycle;
    // The store does not wait for the revalidation it asks for.
    auto revalidate = [callback = revalidateCallback()] {
        fireAndForget(callback(), u"gazebos revalidate"_s);
    };
    return std::make_unique<GazeboStore>(gazebosApi(), realtime(), tokenGetter(),
                                         std::move(revalidate), userIdGetter(), workspaceIdGetter(),
                                         std::move(environment));
}

namespace {
QCoro::Task<GazeboTicket> fetchGazeboTicket(QPointer<VelmorixAppState> root, QString gazeboId) {
    const std::optional<QString> token = root ? root->sessionToken() : std::nullopt;
    if (!token)
        throw GazebosSessionInvalidException::instance();
    auto request = root->gazebosApi()->ticket(std::move(gazeboId), *token);
    co_return co_await std::move(request);
}

QCoro::Task<void> sendGazeboLeave(QPointer<VelmorixAppState> root, QString gazeboId) {
    const std::optional<QString> token = root ? root->sessionToken() : std::nullopt;
    if (!token)
        co_return;
    auto request = root->gazebosApi()->leave(std::move(gazeboId), *token);
    co_await std::move(request);
}

QCoro::Task<GazeboActiveRecordingState> loadActiveRecording(QPointer<VelmorixAppState> root,
                                                            QString gazeboId) {
    const std::optional<QString> token = root ? root->sessionToken() : std::nullopt;
    if (!token)
        throw GazebosSessionInvalidException::instance();
    auto request = root->gazebosApi()->activeRecording(std::move(gazeboId), *token);
    co_return co_await std::move(request);
}

QCoro::Task<bool> requestMicrophone(QPointer<MicrophonePermissionController> permission) {
    if (!permission)
        co_return false;
    auto request = permission->request();
    co_return co_await std::move(request);
}
} // namespace

AudioDeviceBackend *VelmorixAppState::audioBackend() {
    if (!m_audioBackend)
        m_audioBackend = std::make_unique<LiveKitAudioDeviceBackend>(
            m_dependencies.messenger, m_dependencies.audioDeviceSelection
                                          ? m_dependencies.audioDeviceSelection
                                          : std::make_shared<AudioDeviceSelection>());
    return m_audioBackend.get();
}

AudioDeviceManager *VelmorixAppState::audioDevices() {
    if (!m_audioDevices)
        m_audioDevices = std::make_unique<AudioDeviceManager>(audioBackend());
    return m_audioDevices.get();
}

MicrophonePermissionController *VelmorixAppState::microphonePermission() {
    if (!m_microphonePermission)
        m_microphonePermission = std::make_unique<MicrophonePermissionController>(audioBackend());
    return m_microphonePermission.get();
}

ScreenShareManager *VelmorixAppState::screenShare() {
    if (!m_screenShare)
        m_screenShare =
            std::make_unique<ScreenShareManager>(std::make_unique<MethodChannelScreenShareBackend>(
                m_dependencies.messenger, MethodChannelScreenShareBackend::runningOnWayland()));
    return m_screenShare.get();
}

DesktopCapturer *VelmorixAppState::desktopCapturer() {
    if (!m_desktopCapturer)
        m_desktopCapturer = std::make_unique<X11DesktopCapturer>();
    return m_desktopCapturer.get();
}

GazeboCallController *VelmorixAppState::gazeboCall() {
    if (m_gazeboCall)
        return m_gazeboCall.get();
    audioDevices();
    screenShare();
    GazeboCallDependencies deps;
    const QPointer<VelmorixAppState> self(this);
    deps.fetchTicket = [self](QString gazeboId) {
        return fetchGazeboTicket(self, std::move(gazeboId));
    };
    deps.leaveSignal = [self](QString gazeboId) {
        return sendGazeboLeave(self, std::move(gazeboId));
    };
    deps.onLocalParticipantLeft = [self](const QString &gazeboId) {
        if (!self || !self->m_gazebos || !self->m_auth ||
            !std::holds_alternative<Authenticated>(self->m_auth->state()))
            return;
        if (const auto userId = self->userIdGetter()())
            self->m_gazebos->markLocalParticipantLeft(gazeboId, *userId);
    };
    deps.requestMicrophonePermission = [permission = QPointer(microphonePermission())] {
        return requestMicrophone(permission);
    };
    deps.roomFactory = m_dependencies.gazeboRoomFactory
                           ? m_dependencies.gazeboRoomFactory
                           : std::make_shared<UnavailableMediaRoomFactory>();
    deps.audioDeviceManager = audioDevices();
    deps.foregroundService =
        std::make_shared<PlatformGazeboCallForegroundService>(m_dependencies.messenger);
    deps.clock = m_dependencies.clock;
    deps.timings = m_dependencies.gazeboCallTimings;
    m_gazeboCall = std::make_unique<GazeboCallController>(std::move(deps));
    return m_gazeboCall.get();
}

GazeboInvitationController *VelmorixAppState::gazeboInvitations() {
    if (!m_gazeboInvitations) {
        const QPointer<GazeboCallController> call(gazeboCall());
        m_gazeboInvitations = std::make_unique<GazeboInvitationController>(
            gazebosApi(), tokenGetter(), call, [call](GazeboInvitationAdmission admission) {
                if (call)
                    call->stageInvitationTicket(std::move(admission));
            });
    }
    return m_gazeboInvitations.get();
}

GazeboRecordingController *VelmorixAppState::gazeboRecording() {
    if (!m_gazeboRecording) {
        const QPointer<VelmorixAppState> self(this);
        m_gazeboRecording =
            std::make_unique<GazeboRecordingController>(gazeboCall(), [self](QString gazeboId) {
                return loadActiveRecording(self, std::move(gazeboId));
            });
    }
    return m_gazeboRecording.get();
}

void VelmorixAppState::syncGazeboCallPresence() {
    if (m_disposed || !m_gazeboCall || !m_gazebos)
        return;
    for (const Gazebo &gazebo : m_gazebos->gazebos())
        m_gazeboCall->refreshGazebo(gazebo);
    const auto &shown = m_gazeboCall->state().shownGazebo();
    if (!shown)
        return;
    const std::optional<QString> userId = userIdGetter()();
    GazeboCallParticipants participants;
    for (const auto &hint : m_gazebos->activityFor(shown->id())) {
        const QString name = hint.displayName ? hint.displayName->trimmed() : QString();
        participants.push_back(GazeboCallParticipant{
            hint.userId, name.isEmpty() ? u"Участник"_s : name, false,
            userId && *userId == hint.userId, hint.mutedSources.contains(u"microphone"_s), false});
    }
    m_gazeboCall->updatePresenceParticipants(shown->id(), std::move(participants));
}

void VelmorixAppState::followCallForUpdates() {
    if (m_disposed || !m_gazeboCall || !m_updater)
        return;
    const GazeboCallPhase phase = m_gazeboCall->phase();
    const bool busy = phase != GazeboCallPhase::idle && phase != GazeboCallPhase::failed;
    fireAndForget(m_updater->setBusy(busy), u"updater busy"_s);
}

SharedResult<std::shared_ptr<CacheDatabase>> VelmorixAppState::cache() {
    if (!m_cache.isValid())
        m_cache = SharedResult<std::shared_ptr<CacheDatabase>>::start(m_dependencies.openCache());
    return m_cache;
}

QString VelmorixAppState::authStateName() const {
    return m_auth ? velmorix::authStateName(m_auth->state()) : u"AuthUnknown"_s;
}

bool VelmorixAppState::confirmingStoredSession() const {
    return m_auth && std::holds_alternative<AuthUnknown>(m_auth->state()) &&
           m_auth->session().has_value();
}

QString VelmorixAppState::userName() const {
    if (!m_auth)
        return {};
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    if (!signedIn || !signedIn->context)
        return {};
    const AuthUser &user = signedIn->context->user;
    if (user.displayName && !user.displayName->trimmed().isEmpty())
        return *user.displayName;
    return user.email.value_or(QString());
}

void VelmorixAppState::signOut() {
    if (m_disposed)
        return;
    fireAndForget(auth()->signOut(), u"sign-out"_s);
}

AuthStatus VelmorixAppState::authStatus() const {
    if (!m_auth)
        return AuthStatus::unknown;
    const AuthState &state = m_auth->state();
    if (std::holds_alternative<Unauthenticated>(state))
        return AuthStatus::unauthenticated;
    if (std::holds_alternative<WorkspaceMissing>(state))
        return AuthStatus::workspaceMissing;
    if (std::holds_alternative<Authenticated>(state))
        return AuthStatus::authenticated;
    return AuthStatus::unknown;
}

std::optional<QString> VelmorixAppState::sessionToken() const {
    if (!m_auth || !m_auth->session())
        return std::nullopt;
    return m_auth->session()->token();
}

std::optional<QString> VelmorixAppState::userId() const {
    const auto *authenticated = authenticatedIn(m_auth.get());
    if (!authenticated || !authenticated->context)
        return std::nullopt;
    return nonEmpty(authenticated->context->user.id);
}

std::optional<QString> VelmorixAppState::workspaceId() const {
    const auto *authenticated = authenticatedIn(m_auth.get());
    if (!authenticated || !authenticated->context)
        return std::nullopt;
    return nonEmpty(authenticated->context->workspace.id);
}

std::optional<QString> VelmorixAppState::accountWorkspaceId() const {
    const auto *authenticated = authenticatedIn(m_auth.get());
    if (!authenticated)
        return std::nullopt;
    if (authenticated->context) {
        if (auto id = nonEmpty(authenticated->context->workspace.id))
            return id;
    }
    if (const auto &account = m_auth->storedAccount())
        return nonEmpty(account->workspaceId);
    return std::nullopt;
}

VelmorixAppState::Getter VelmorixAppState::tokenGetter() const {
    QPointer<const VelmorixAppState> self(this);
    return [self]() { return self ? self->sessionToken() : std::nullopt; };
}

VelmorixAppState::Getter VelmorixAppState::userIdGetter() const {
    QPointer<const VelmorixAppState> self(this);
    return [self]() { return self ? self->userId() : std::nullopt; };
}

VelmorixAppState::Getter VelmorixAppState::workspaceIdGetter() const {
    QPointer<const VelmorixAppState> self(this);
    return [self]() { return self ? self->workspaceId() : std::nullopt; };
}

VelmorixAppState::Getter VelmorixAppState::accountWorkspaceIdGetter() const {
    QPointer<const VelmorixAppState> self(this);
    return [self]() { return self ? self->accountWorkspaceId() : std::nullopt; };
}

std::function<QCoro::Task<void>()> VelmorixAppState::revalidateCallback() {
    QPointer<AuthRepository> guard(auth());
    return [guard]() -> QCoro::Task<void> {
        if (guard)
            return guard->revalidate();
        return []() -> QCoro::Task<void> { co_return; }();
    };
}

const TimelineCacheServices &VelmorixAppState::timelineCacheServices() const {
    static const TimelineCacheServices none;
    return m_account ? m_account->services : none;
}

bool VelmorixAppState::timelineCacheAttached() const {
    return timelineCacheServices().timelineCache != nullptr;
}

QString VelmorixAppState::outboxWorkerName(int generation) {
    return u"app-outbox-worker-"_s + QString::number(generation);
}

} // namespace velmorix
