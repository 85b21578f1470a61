// The service graph: what each long-lived service is built from and which
// session getters and callbacks it receives.

#include "app_service_graph.h"

#include "config/app_config.h"
#include "core/ui/toast_messenger.h"
#include "core/ui/toasts.h"
#include "features/attachments/data/attachment_services.h"
#include "features/config/server_config_api.h"
#include "features/config/server_config_storage.h"
#include "features/notifications/sound_output.h"
#include "features/notifications/sound_preference_store.h"
#include "features/push/firebase_push_registration.h"
#include "features/push/push_inbox.h"
#include "features/realtime/ws_ticket.h"
#include "features/updates/update_settings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// Creates the application's long-lived services on demand: an accessor builds its service on the
// first call, pulling in the services it needs, and later returns the same pointer. The
// constructor fills gaps in the dependencies and sets up the updater, the invite links and the
// gazebo part. Session data reaches the services through getters that look at m_auth when called
// and do not create it, so they answer nothing until auth() has run. dispose() shuts down what was
// built, users before the things they use, and works once.
const Authenticated *authenticatedIn(const AuthRepository *auth) {
    return auth ? std::get_if<Authenticated>(&auth->state()) : nullptr;
}

// Lets callers treat an empty id like a missing one, so an empty string is not passed on as a real
// user or workspace.
std::optional<QString> nonEmpty(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A sound output for a root built without one (tests, tools): plays nothing.
class SilentSoundOutput final : public SoundOutput {
public:
    QCoro::Task<void> play(MessageSound, Admitted) override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
};

// Used as the opener when the dependencies bring none. A failure to open travels through this task
// to those who wait on cache().
QCoro::Task<std::shared_ptr<CacheDatabase>> openDefaultCache() {
    co_return co_await CacheDatabase::open();
}

} // namespace

AppServiceGraph::AppServiceGraph(AppStateDependencies dependencies, AppServiceCalls calls,
                                 QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_calls(std::move(calls)) {
    // The gaps are filled before anything else happens, because the updater below already takes
    // its channel and the accessors later use the sound output, preferences and cache opener
    // without checking for null.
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
    AppGazeboServiceInputs inputs;
    QPointer<AppServiceGraph> self(this);
    // Wrapping the accessors in lambdas delays them: the HTTP client, the socket and the session
    // repository are built when the gazebo part first asks, not while the graph is being
    // constructed.
    inputs.http = [this] { return http(); };
    inputs.realtime = [this] { return realtime(); };
    inputs.token = tokenGetter();
    inputs.userId = userIdGetter();
    inputs.workspaceId = workspaceIdGetter();
    inputs.revalidateCallback = [this] { return revalidateCallback(); };
    // Looks at the state alone, so it is already true for an account whose context has not
    // arrived, when userId() still answers nothing. It reads m_auth rather than auth(), so the
    // question does not create a repository.
    inputs.signedIn = [self] {
        return self && self->m_auth && std::holds_alternative<Authenticated>(self->m_auth->state());
    };
    inputs.lifecycle = &m_lifecycle;
    inputs.updater = m_updater.get();
    // The gazebo part keeps a reference to m_dependencies, so it gets the graph's own member with
    // the defaults above in place, not the constructor's argument, which has been moved from.
    m_gazeboServices = std::make_unique<AppGazeboServices>(m_dependencies, std::move(inputs));
}

AppServiceGraph::~AppServiceGraph() = default;

// Null is a normal answer, with no engine, during start-up or without a toast service, so callers
// must test the result and drop their message.
ToastMessenger *AppServiceGraph::toastHost() const {
    // The toast host exists only once the start-up screen is gone.
    if (!m_engine || authStatus() == AuthStatus::unknown)
        return nullptr;
    Toasts *toasts = Toasts::of(m_engine);
    return toasts ? toasts->messenger() : nullptr;
}

ThemeController *AppServiceGraph::theme() {
    if (!m_theme)
        m_theme =
            std::make_unique<ThemeController>(m_dependencies.settings, m_dependencies.appearance);
    return m_theme.get();
}

// The client receives a getter instead of an id, which breaks a circle: auth() needs this client,
// and the workspace id comes from the repository that auth() makes. It is looked up later, once
// both exist.
WorkspaceScopedClient *AppServiceGraph::http() {
    if (!m_http)
        m_http = std::make_unique<WorkspaceScopedClient>(m_dependencies.apiBaseUrl,
                                                         accountWorkspaceIdGetter());
    return m_http.get();
}

AuthRepository *AppServiceGraph::auth() {
    if (!m_auth) {
        AuthRepository::Dependencies dependencies;
        dependencies.http = http();
        dependencies.baseUrl = m_dependencies.apiBaseUrl;
        dependencies.secureStore = m_dependencies.secureStore;
        dependencies.settings = m_dependencies.settings;
        dependencies.google = m_dependencies.google;
        dependencies.clock = m_dependencies.clock;
        m_auth = std::make_unique<AuthRepository>(std::move(dependencies));
        m_auth->setEndSessionCallback(m_calls.endSession);
        // Push is absent in this build, so unregistering has nothing to do;
        // with a registration it would be stopped for this token.
        FirebasePushRegistration *push = m_dependencies.pushRegistration;
        if (push) {
            QPointer<FirebasePushRegistration> guard(push);
            // The workspace is looked up when the device is unregistered, not now, because at this
            // point nobody may be signed in.
            Getter workspace = accountWorkspaceIdGetter();
            m_auth->setDeviceUnregisterCallback(
                [guard, workspace](QString token) -> QCoro::Task<void> {
                    // The outer lambda is not a coroutine; it returns a task made elsewhere, so
                    // its captures need not survive a suspension. The inner one captures nothing
                    // for the same reason: it is a temporary that is gone before its task is used.
                    if (!guard)
                        return []() -> QCoro::Task<void> { co_return; }();
                    return guard->stop(token, workspace(), true);
                });
        }
    }
    return m_auth.get();
}

RealtimeConnection *AppServiceGraph::realtime() {
    if (!m_realtime) {
        // The repository is made first so that the revocation callback has something to guard and
        // the token getter something to read. A guard taken from an empty m_auth would stay null
        // for the life of the connection.
        AuthRepository *repository = auth();
        RealtimeEnvironment environment;
        environment.timings = m_dependencies.realtimeTimings;
        environment.clock = m_dependencies.clock;
        environment.lifecycle = &m_lifecycle;
        QPointer<AuthRepository> guard(repository);
        m_realtime = std::make_unique<RealtimeConnection>(
            tokenGetter(), m_calls.realtimeSessionInvalid,
            [guard] {
                // The callback cannot wait, so the revocation runs detached; if the repository is
                // gone, there is nothing to revoke.
                if (guard)
                    fireAndForget(guard->revokeWorkspaceAccess(), u"workspace revoked"_s);
            },
            AppConfig::socketUrlFor(m_dependencies.apiBaseUrl),
            std::make_unique<WsTicketApi>(m_dependencies.apiBaseUrl, http()),
            /*suspendWhileInactive=*/false, std::move(environment));
    }
    return m_realtime.get();
}

WorkspacesApi *AppServiceGraph::workspacesApi() {
    if (!m_workspacesApi)
        m_workspacesApi = std::make_unique<WorkspacesApi>(m_dependencies.apiBaseUrl, http());
    return m_workspacesApi.get();
}

// Building the workspaces also builds the session repository, because revalidateCallback() calls
// auth().
WorkspacesScope *AppServiceGraph::workspaces() {
    if (!m_workspaces)
        m_workspaces =
            std::make_unique<WorkspacesScope>(workspacesApi(), tokenGetter(), revalidateCallback());
    return m_workspaces.get();
}

ChatsApi *AppServiceGraph::chatsApi() {
    if (!m_chatsApi)
        m_chatsApi = std::make_unique<ChatsApi>(m_dependencies.apiBaseUrl, http());
    return m_chatsApi.get();
}

ChatsScope *AppServiceGraph::chatsScope() {
    if (!m_chatsScope)
        m_chatsScope = std::make_unique<ChatsScope>(chatsApi());
    return m_chatsScope.get();
}

ChatListStore *AppServiceGraph::chatList() {
    if (!m_chats)
        m_chats = createChatListStore();
    return m_chats.get();
}

// Both connections use this graph as context, so Qt drops them when either the store or the graph
// is destroyed. The lambda holds the store's raw pointer, which is valid whenever the store is the
// one signalling.
std::unique_ptr<ChatListStore> AppServiceGraph::createChatListStore() {
    ChatListEnvironment environment;
    environment.clock = m_dependencies.clock;
    auto store = std::make_unique<ChatListStore>(chatsApi(), revalidateDetached(), realtime(),
                                                 tokenGetter(), std::move(environment));
    // An empty list says nothing of why: the failure is shown once while the
    // store tries again.
    connect(store.get(), &ChatListStore::changed, this, [this, list = store.get()] {
        // dispose() sets the flag before it disposes the store, so a change signalled during
        // teardown shows no toast.
        if (m_disposed)
            return;
        // Loading leaves the flag alone, since a retry passes through it. Failed shows the toast,
        // loading then failed again stays quiet, a phase other than these two clears the flag, and
        // the next failure shows a toast again.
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
    // There is no once-only flag here: a cut in paging is shown each time it is signalled, with
    // the text the store supplies.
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

// Turns the awaitable callback into a plain one for a store that does not wait. The repository is
// created now, while a new task is started at each call. The check matters because calling an
// empty std::function throws.
std::function<void()> AppServiceGraph::revalidateDetached() {
    std::function<QCoro::Task<void>()> revalidate = revalidateCallback();
    return [revalidate] {
        if (revalidate)
            fireAndForget(revalidate(), u"revalidate"_s);
    };
}

// Starts with the built-in reactions, so screens have a set before the server configuration is
// there. serverConfig() gives its store this same object.
ReactionCatalogue *AppServiceGraph::reactions() {
    if (!m_reactions)
        m_reactions = std::make_unique<ReactionCatalogue>(ReactionCatalogue::defaultReactions());
    return m_reactions.get();
}

MessagesApi *AppServiceGraph::messages() {
    if (!m_messages)
        m_messages = std::make_unique<MessagesApi>(m_dependencies.apiBaseUrl, http());
    return m_messages.get();
}

AppInFront *AppServiceGraph::inFront() {
    if (!m_inFront)
        m_inFront = std::make_unique<AppInFront>();
    return m_inFront.get();
}

SoundSettings *AppServiceGraph::soundSettings() {
    if (!m_soundSettings) {
        QPointer<const AppServiceGraph> self(this);
        // The user is looked up at each call, so settings made before sign-in still follow the
        // account. With no known user the answer is an empty QString.
        m_soundSettings = std::make_unique<SoundSettings>(
            [self] { return self ? self->userId().value_or(QString()) : QString(); },
            m_dependencies.soundPreferences);
    }
    return m_soundSettings.get();
}

// The sounds hold pointers to the settings and the in-front flag, which is why dispose() stops the
// sounds before the flag.
MessageSounds *AppServiceGraph::sounds() {
    if (!m_sounds) {
        AppInFront *front = inFront();
        m_sounds =
            std::make_unique<MessageSounds>(soundSettings(), m_dependencies.soundOutput, front);
    }
    return m_sounds.get();
}

ServerConfigStore *AppServiceGraph::serverConfig() {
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

AttachmentServices *AppServiceGraph::attachmentServices() {
    if (!m_attachmentServices) {
        AttachmentServices::Dependencies dependencies;
        dependencies.apiBaseUrl = m_dependencies.apiBaseUrl;
        dependencies.http = http();
        dependencies.token = tokenGetter();
        QPointer<AppServiceGraph> self(this);
        // The callback is fetched at the moment of use, so building the attachment services does
        // not create the session repository. Hence the two pairs of parentheses: the first gets
        // the callback, the second starts its task.
        dependencies.revalidate = [self] {
            if (self)
                fireAndForget(self->revalidateCallback()(), u"revalidate"_s);
        };
        // The clipboard needs a GUI application. Under a plain QCoreApplication, or with no
        // application object, the cast gives null and the field keeps its default.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            dependencies.clipboard = QGuiApplication::clipboard();
        dependencies.cacheRoot = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        m_attachmentServices = std::make_unique<AttachmentServices>(std::move(dependencies));
    }
    return m_attachmentServices.get();
}

TypingStore *AppServiceGraph::typing() {
    if (!m_typing) {
        RealtimeConnection *connection = realtime();
        m_typing = std::make_unique<TypingStore>(userIdGetter(), connection, m_dependencies.clock);
    }
    return m_typing.get();
}

// The store takes a raw pointer to its API, so the graph keeps the API in a member of its own. The
// administration, invitation and profile services below follow the same pattern; their API must
// stay alive as long as the store does.
UserDirectoryStore *AppServiceGraph::directory() {
    if (!m_directory) {
        m_usersApi = std::make_unique<UsersApi>(m_dependencies.apiBaseUrl, http());
        std::function<QCoro::Task<void>()> revalidate = revalidateCallback();
        m_directory =
            std::make_unique<UserDirectoryStore>(m_usersApi.get(), std::move(revalidate),
                                                 realtime(), tokenGetter(), m_dependencies.clock);
    }
    return m_directory.get();
}

WorkspaceAdminStore *AppServiceGraph::workspaceAdmin() {
    if (!m_workspaceAdmin) {
        m_workspaceAdminApi =
            std::make_unique<WorkspaceAdminApi>(m_dependencies.apiBaseUrl, http());
        std::function<QCoro::Task<void>()> revalidate = revalidateCallback();
        m_workspaceAdmin = std::make_unique<WorkspaceAdminStore>(
            m_workspaceAdminApi.get(), tokenGetter(), userIdGetter(), std::move(revalidate),
            m_calls.workspaceGone, realtime());
    }
    return m_workspaceAdmin.get();
}

InviteInbox *AppServiceGraph::inviteInbox() {
    if (!m_inviteInbox) {
        // This is a separate WorkspaceInvitesApi from the one workspaceInvites() makes, so the
        // inbox and the store can be built in either order.
        m_inviteInboxApi = std::make_unique<WorkspaceInvitesApi>(m_dependencies.apiBaseUrl, http());
        m_inviteInbox = std::make_unique<InviteInbox>(m_inviteInboxApi.get(),
                                                      m_calls.adoptJoinedWorkspace, tokenGetter());
    }
    return m_inviteInbox.get();
}

ChatInviteInbox *AppServiceGraph::chatInviteInbox() {
    if (!m_chatInviteInbox) {
        m_chatInvitesApi = std::make_unique<ChatInvitesApi>(m_dependencies.apiBaseUrl, http());
        QPointer<AppServiceGraph> self(this);
        m_chatInviteInbox = std::make_unique<ChatInviteInbox>(
            m_chatInvitesApi.get(),
            [self] {
                // The list is rebuilt at each call from the current memberships, so workspaces
                // joined later are included; if the graph is gone it is empty.
                std::vector<OwnWorkspace> own;
                if (self) {
                    for (auto &[id, name] : self->ownWorkspaces())
                        own.push_back({id, name});
                }
                return own;
            },
            m_calls.adoptInvitedGroup, tokenGetter());
    }
    return m_chatInviteInbox.get();
}

WorkspaceInvitesStore *AppServiceGraph::workspaceInvites() {
    if (!m_workspaceInvites) {
        m_workspaceInvitesApi =
            std::make_unique<WorkspaceInvitesApi>(m_dependencies.apiBaseUrl, http());
        m_workspaceInvites = std::make_unique<WorkspaceInvitesStore>(
            m_workspaceInvitesApi.get(), revalidateCallback(), realtime(), tokenGetter());
    }
    return m_workspaceInvites.get();
}

// Also brings up the attachment services, whose uploader handles the avatar, and the realtime
// connection.
ProfileStore *AppServiceGraph::profile() {
    if (!m_profile) {
        m_profileApi = std::make_unique<ProfileApi>(m_dependencies.apiBaseUrl, http());
        m_profile = std::make_unique<ProfileStore>(m_profileApi.get(),
                                                   attachmentServices()->avatarUploader(),
                                                   tokenGetter(), realtime(), userIdGetter());
    }
    return m_profile.get();
}

// Both desktop sources talk over the same messenger and belong to the controller. The lifecycle
// source stays with the graph, so it is passed by address.
DevicePresenceController *AppServiceGraph::devicePresence() {
    if (!m_devicePresence) {
        ChannelMessenger *messenger = m_dependencies.messenger;
        m_devicePresence = std::make_unique<DevicePresenceController>(
            realtime(), std::make_unique<PlatformDesktopIdleSource>(messenger),
            std::make_unique<PlatformDesktopPowerSource>(messenger), &m_lifecycle,
            m_dependencies.presenceTimings);
    }
    return m_devicePresence.get();
}

// Unlike the accessors, this makes a new object at each call and gives it to the caller. Being
// const, it cannot call auth(): an object made before the repository exists keeps a null guard,
// and its revalidation finishes at once without doing anything.
std::unique_ptr<BotsApi> AppServiceGraph::makeBotsApi() const {
    QPointer<AuthRepository> guard(m_auth.get());
    return std::make_unique<BotsApi>(m_dependencies.apiBaseUrl, accountWorkspaceIdGetter(),
                                     tokenGetter(), [guard]() -> QCoro::Task<void> {
                                         if (guard)
                                             return guard->revalidate();
                                         return []() -> QCoro::Task<void> { co_return; }();
                                     });
}

// The first call starts the opening and later calls return the same handle while it is valid, so
// callers who arrive during the opening share one database.
SharedResult<std::shared_ptr<CacheDatabase>> AppServiceGraph::cache() {
    if (!m_cache.isValid())
        m_cache = SharedResult<std::shared_ptr<CacheDatabase>>::start(m_dependencies.openCache());
    return m_cache;
}

// Answers at once: it neither starts the opening nor waits for it, and gives null until the result
// is there.
std::shared_ptr<CacheDatabase> AppServiceGraph::openedCache() const {
    if (!m_cache.isFinished())
        return nullptr;
    try {
        // The awaiter is used by hand because this is not a coroutine. That works because the
        // result is finished: await_resume() hands it over or throws the stored failure.
        SharedResult<std::shared_ptr<CacheDatabase>>::Awaiter ready = m_cache.operator co_await();
        return ready.await_resume();
    } catch (...) {
        // A database that failed to open has nothing to close.
        return nullptr;
    }
}

std::vector<std::pair<QString, QString>> AppServiceGraph::ownWorkspaces() const {
    std::vector<std::pair<QString, QString>> own;
    const auto *signedIn = m_auth ? std::get_if<Authenticated>(&m_auth->state()) : nullptr;
    if (!signedIn || !signedIn->context)
        return own;
    // Memberships in a workspace that is not active are left out. One without a name stays in the
    // list with an empty name.
    for (const WorkspaceMembership &membership : signedIn->context->memberships)
        if (membership.workspace.state == WorkspaceState::active)
            own.emplace_back(membership.workspace.id,
                             membership.workspace.name.value_or(QString()));
    return own;
}

AuthStatus AppServiceGraph::authStatus() const {
    // No repository means unknown, the same answer as for a state that matches none of the three
    // below, so toastHost() stays silent in both cases.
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

// Depends on the session, not on the signed-in state, so a token can be available while userId()
// and workspaceId() still answer nothing.
std::optional<QString> AppServiceGraph::sessionToken() const {
    if (!m_auth || !m_auth->session())
        return std::nullopt;
    return m_auth->session()->token();
}

// The user comes from the account context, which can be missing even when the state is
// Authenticated; callers must handle that gap.
std::optional<QString> AppServiceGraph::userId() const {
    const auto *authenticated = authenticatedIn(m_auth.get());
    if (!authenticated || !authenticated->context)
        return std::nullopt;
    return nonEmpty(authenticated->context->user.id);
}

std::optional<QString> AppServiceGraph::workspaceId() const {
    const auto *authenticated = authenticatedIn(m_auth.get());
    if (!authenticated || !authenticated->context)
        return std::nullopt;
    return nonEmpty(authenticated->context->workspace.id);
}

// Falls back to the stored account while the context is missing. With "w1" in the context the
// answer is "w1"; with no context, or an empty id there, and "w2" stored, it is "w2". A signed-out
// account gets nothing, even if a stored one exists. workspaceId() has no such fallback.
std::optional<QString> AppServiceGraph::accountWorkspaceId() const {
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

// The getter holds a guarded pointer and no value, so services can keep it across sign-in and
// sign-out; once the graph is gone it answers nothing. The three getters below work the same way.
AppServiceGraph::Getter AppServiceGraph::tokenGetter() const {
    QPointer<const AppServiceGraph> self(this);
    return [self]() { return self ? self->sessionToken() : std::nullopt; };
}

AppServiceGraph::Getter AppServiceGraph::userIdGetter() const {
    QPointer<const AppServiceGraph> self(this);
    return [self]() { return self ? self->userId() : std::nullopt; };
}

AppServiceGraph::Getter AppServiceGraph::workspaceIdGetter() const {
    QPointer<const AppServiceGraph> self(this);
    return [self]() { return self ? self->workspaceId() : std::nullopt; };
}

AppServiceGraph::Getter AppServiceGraph::accountWorkspaceIdGetter() const {
    QPointer<const AppServiceGraph> self(this);
    return [self]() { return self ? self->accountWorkspaceId() : std::nullopt; };
}

// Calls auth(), so merely asking for the callback creates the repository. Should the repository be
// gone when the callback runs, the caller still gets a task it can await, one that is already
// finished.
std::function<QCoro::Task<void>()> AppServiceGraph::revalidateCallback() {
    QPointer<AuthRepository> guard(auth());
    return [guard]() -> QCoro::Task<void> {
        if (guard)
            return guard->revalidate();
        return []() -> QCoro::Task<void> { co_return; }();
    };
}

void AppServiceGraph::dispose(const std::function<void()> &beforeClose) {
    if (m_disposed)
        return;
    // Set before the first step so that a nested call returns at once. From here on the members
    // are tested directly, because an accessor would build a service in the middle of teardown.
    m_disposed = true;
    // Call: stop following it for updates.
    m_gazeboServices->stopFollowing();
    // Device presence: stop.
    if (m_devicePresence)
        fireAndForget(m_devicePresence->stop(), u"device presence stop"_s);
    // The stores that were given the realtime connection are disposed while it is still working;
    // the connection itself follows further down.
    if (m_typing)
        m_typing->dispose();
    // Push inbox: stop following the chat list.
    // User directory, workspace administration, workspace invitations,
    // profile: dispose.
    if (m_directory)
        m_directory->dispose();
    if (m_workspaceAdmin)
        m_workspaceAdmin->dispose();
    if (m_workspaceInvites)
        m_workspaceInvites->dispose();
    if (m_profile)
        m_profile->dispose();
    // Workspace and chat invitation inboxes, chat list: dispose.
    if (m_chats)
        m_chats->dispose();
    if (m_inviteInbox)
        m_inviteInbox->dispose();
    if (m_chatInviteInbox)
        m_chatInviteInbox->dispose();
    // Gazebos: the forced-exit binding and the call presence.
    // In order: call controller, sounds, in-front flag, sound settings,
    // audio devices, gazebo recording, gazebos, socket, session.
    m_gazeboServices->disposeCall();
    // The task is started but not awaited, since dispose() is an ordinary function and cannot
    // suspend.
    if (m_sounds)
        fireAndForget(m_sounds->dispose(), u"sounds"_s);
    if (m_inFront)
        m_inFront->dispose();
    m_gazeboServices->disposeDevicesAndStore();
    // The socket goes before the session, because its token getter and its revocation callback
    // both lead to the repository.
    if (m_realtime)
        m_realtime->dispose();
    if (m_auth)
        m_auth->dispose();
    if (m_dependencies.pushRegistration)
        m_dependencies.pushRegistration->dispose();
    if (m_dependencies.pushInbox)
        m_dependencies.pushInbox->dispose();
    // The theme needs no teardown.
    // The account's outbox and the database.
    if (beforeClose)
        beforeClose();
    // Closed after beforeClose has run, so that callback still finds an open client.
    if (m_http)
        m_http->close();
    // Gazebo invitations: dispose.
}

} // namespace velmorix
