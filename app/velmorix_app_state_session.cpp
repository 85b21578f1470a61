// Session following: the first wiring, the follower that reacts to every
// change of the session, entering and leaving a workspace, and the callbacks
// other services call back into the root with.

#include "velmorix_app_state.h"

#include "features/messages/data/background_delivery.h"

#include "features/attachments/data/attachment_services.h"

#include "core/console.h"
#include "core/ui/toasts.h"
#include "features/cache/outbox_cache.h"
#include "features/cache/timeline_cache.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/push/firebase_push_registration.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

AuthRepository::LifecycleState lifecycleOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AuthRepository::LifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AuthRepository::LifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AuthRepository::LifecycleState::hidden;
    case Qt::ApplicationSuspended:
        break;
    }
    return AuthRepository::LifecycleState::paused;
}

AppLifecycleState socketLifecycleOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        break;
    }
    return AppLifecycleState::paused;
}

} // namespace

void VelmorixAppState::initState() {
    if (m_initialised || m_disposed)
        return;
    m_initialised = true;
    // 1. The application lifecycle; the theme follows the desktop's
    // brightness by itself.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_lifecycleConnection = connect(app, &QGuiApplication::applicationStateChanged, this,
                                        &VelmorixAppState::onApplicationStateChanged);
    // 2. The theme: QML's Theme singleton follows the controller, so a change
    // needs no rebuild here.
    theme();
    // 3. Gazebos: every forced exit makes the call controller leave that
    // gazebo.
    m_gazeboCallSession = std::make_unique<GazeboCallSessionBinding>(gazebos(), gazeboCall());
    // 4. Gazebos: the call's participant list follows the gazebo store.
    m_gazeboPresenceConnection =
        connect(gazebos(), &GazeboStore::changed, this, &VelmorixAppState::syncGazeboCallPresence);
    // 5. Audio devices: followed from the first frame on (afterFirstFrame).
    // 6. The update checker (disabled on this platform).
    fireAndForget(startUpdater(), u"updater"_s);
    // 7. Call: the updater learns whether a call is in progress.
    m_callUpdatesConnection = connect(gazeboCall(), &GazeboCallStatus::changed, this,
                                      &VelmorixAppState::followCallForUpdates);
    // 8. The router, over the session.
    m_router = std::make_unique<AppRouter>([this] { return authStatus(); });
    AuthRepository *repository = auth();
    workspaces();
    m_routerConnection =
        connect(repository, &AuthRepository::changed, m_router.get(), &AppRouter::refresh);
    // 9. Follow the session.
    m_followConnection =
        connect(repository, &AuthRepository::changed, this, &VelmorixAppState::followSession);
    // 10. Invite links that arrive while running go to their inbox.
    m_inviteLinkSubscription =
        connect(m_inviteLinks.get(), &InviteLinks::links, this,
                [this](const InviteLink &link) { offerInvite(link, u"while running"_s); });
    // 11. The link the app was started with goes to its inbox.
    if (const auto initial = m_inviteLinks->takeInitial())
        offerInvite(*initial, u"as the thing that started the app"_s);
    // 12. Chat list: a chat whose access was revoked forgets its cached
    // timeline and legacy queue.
    m_accessRevokedConnection =
        connect(chatList(), &ChatListStore::accessRevoked, this, &VelmorixAppState::forgetChat);
    // 13. Chat list: a chat moved to another workspace takes its queued sends
    // along.
    m_chatMovedConnection =
        connect(chatList(), &ChatListStore::chatMoved, this,
                [this](const ChatMove &move) { fireAndForget(moveChat(move), u"chat move"_s); });
    // 14. The stored server configuration.
    serverConfig()->restore();
    // 15. The stored session; its changes drive the follower.
    fireAndForget(repository->restore(), u"session restore"_s);
    // The first build of the component tree creates the services its scopes
    // carry, so that each follows the app from the start (the in-front flag
    // the lifecycle, the typing store the socket).
    realtime();
    soundSettings();
    sounds();
    attachments();
    typing();
    // The workspace administration store hears the socket's access-revoked
    // event, which must sign the person out whatever screen is open, not
    // only once the members screen was shown.
    workspaceAdmin();
}

void VelmorixAppState::afterFirstFrame() {
    if (!m_initialised || m_disposed || m_firstFrameShown)
        return;
    m_firstFrameShown = true;
    // Following the devices starts the media backend and its sound server
    // connection, which the first screen has no use for.
    fireAndForget(audioDevices()->start(), u"audio devices"_s);
}

void VelmorixAppState::followSession() {
    if (m_disposed)
        return;
    Q_EMIT authChanged();
    readAheadChatList();
    const AuthState &state = m_auth->state();
    const auto *signedIn = std::get_if<Authenticated>(&state);
    const bool missing = std::holds_alternative<WorkspaceMissing>(state);

    // 1. Invitations that waited for a sign-in continue.
    if (signedIn || missing) {
        // Workspace invitation inbox: resume.
        fireAndForget(inviteInbox()->resume(), u"invite inbox"_s);
        // Chat invitation inbox: resume, signed in only when authenticated.
        fireAndForget(chatInviteInbox()->resume(signedIn != nullptr), u"chat invite inbox"_s);
    }
    // 2. Without a workspace, leave the one entered.
    if (missing) {
        if (m_sessionStarted)
            fireAndForget(leaveWorkspace(), u"workspace leave"_s);
        return;
    }
    // 4. Signing out is handled by the session end, before the session goes.
    if (!signedIn)
        return;

    // 3.1 Profile: load when idle.
    if (profile()->phase() == ProfilePhase::idle)
        fireAndForget(profile()->load(), u"profile"_s);
    // 3.2 The signed-in user's sound switch.
    fireAndForget(soundSettings()->reload(), u"sound settings"_s);
    // 3.3 The account's storage.
    scheduleCacheAttach();
    // 3.4
    const std::optional<QString> token = sessionToken();
    std::optional<QString> workspace;
    if (signedIn->context && !signedIn->context->workspace.id.isEmpty())
        workspace = signedIn->context->workspace.id;
    // 3.5 Nothing to start without a known workspace.
    if (!workspace && !m_auth->storedAccount())
        return;

    if (m_sessionStarted) {
        // 3.6 A later pass.
        if (!m_followedWorkspaceId) {
            m_followedWorkspaceId = workspace;
        } else if (workspace && *workspace != *m_followedWorkspaceId) {
            (void)enterWorkspace();
            return;
        }
        if (token && token != m_followedToken) {
            m_followedToken = token;
            // Gazebos: the session was renewed.
            gazebos()->sessionRenewed();
            if (m_account && m_account->services.outboxRuntime)
                m_account->services.outboxRuntime->sessionRenewed();
        }
        return;
    }

    // 3.7 The first pass of this sign-in or workspace entry.
    m_sessionStarted = true;
    m_followedWorkspaceId = workspace;
    m_followedToken = token;
    // Device presence: start.
    devicePresence()->start();
    realtime()->start();
    // Chat list: load.
    fireAndForget(chatList()->load(), u"chat list"_s);
    // User directory: load.
    fireAndForget(directory()->load(), u"user directory"_s);
    // Gazebos: load.
    fireAndForget(gazebos()->load(), u"gazebos load"_s);
    if (token)
        fireAndForget(serverConfig()->refresh(*token), u"server configuration"_s);
    if (FirebasePushRegistration *push = m_dependencies.pushRegistration) {
        m_pushStarted = true;
        fireAndForget(push->start(tokenGetter(), accountWorkspaceIdGetter()), u"push"_s);
    }
    // Push inbox (absent in this build): follow the chat list's unread
    // total, start, report once.
}

SharedResult<void> VelmorixAppState::enterWorkspace() {
    if (m_workspaceEntry && !m_workspaceEntry->isFinished())
        return *m_workspaceEntry;
    m_workspaceEntry = SharedResult<void>::start(rebuildForWorkspace());
    return *m_workspaceEntry;
}

QCoro::Task<void> VelmorixAppState::rebuildForWorkspace() {
    QPointer<VelmorixAppState> self(this);
    co_await leaveWorkspace();
    if (!self || self->m_disposed)
        co_return;
    co_await self->m_auth->revalidate();
    if (!self || self->m_disposed)
        co_return;
    self->followSession();
}

QCoro::Task<void> VelmorixAppState::leaveWorkspace() {
    QPointer<VelmorixAppState> self(this);
    // 1. Gazebo invitations: clear.
    if (m_gazeboInvitations)
        m_gazeboInvitations->clear();
    // 2. Call: forget staged invitation tickets.
    if (m_gazeboCall)
        m_gazeboCall->clearInvitationAdmissions();
    // 3. Call: leave, access revoked.
    if (m_gazeboCall)
        fireAndForget(m_gazeboCall->leave(GazeboLeaveReason::accessRevoked), u"call leave"_s);
    // 4.
    co_await realtime()->stop();
    if (!self || self->m_disposed)
        co_return;
    // 5. The workspace's stores, in order: chat list, GIFs, gazebos, user
    // directory, typing, workspace administration, workspace invitations.
    self->chatList()->clear();
    self->attachmentServices()->leaveWorkspace();
    self->gazebos()->clear();
    if (self->m_directory)
        self->m_directory->clear();
    self->typing()->clear();
    if (self->m_workspaceAdmin)
        self->m_workspaceAdmin->clear();
    if (self->m_workspaceInvites)
        self->m_workspaceInvites->clear();
    // 6.
    co_await self->releaseWorkspaceStorage();
    if (!self)
        co_return;
    // 7. Presence, profile, invitation inboxes and the cached rows stay.
    self->m_sessionStarted = false;
    self->m_followedWorkspaceId.reset();
}

QCoro::Task<void> VelmorixAppState::releaseWorkspaceStorage() {
    // Nothing of the root is touched after the first await.
    // 1. Background delivery: stop and forget.
    std::shared_ptr<BackgroundDelivery> delivery = std::exchange(m_backgroundDelivery, {});
    // 2.
    std::optional<AttachedOutbox> outbox = detachOutbox();
    setAccountStorage(std::nullopt);
    co_await stopDelivery(std::move(delivery));
    // 3. The partition stays for the next attachment; only its work stops.
    if (outbox) {
        auto releasing = releaseOutbox(std::move(*outbox), false);
        co_await std::move(releasing);
    }
}

QCoro::Task<void> VelmorixAppState::adoptJoinedWorkspace(QString workspaceId) {
    QPointer<VelmorixAppState> self(this);
    co_await m_auth->preferWorkspace(workspaceId);
    if (!self || self->m_disposed)
        co_return;
    SharedResult<void> entry = self->enterWorkspace();
    co_await entry;
}

QCoro::Task<void> VelmorixAppState::adoptInvitedGroup(ChatInviteAccepted accepted) {
    if (accepted.homeWorkspaceId == workspaceId()) {
        // The accepted group joins the list.
        auto loading = chatList()->load();
        co_await std::move(loading);
        co_return;
    }
    co_await adoptJoinedWorkspace(accepted.homeWorkspaceId);
}

void VelmorixAppState::offerInvite(const InviteLink &link, const QString &how) {
    const QString kind = inviteKindName(link.kind);
    if (link.isWellFormed())
        consoleLine(u"[invite] a "_s + kind + u" link arrived "_s + how);
    else
        consoleLine(u"[invite] a "_s + kind + u" link arrived "_s + how +
                    u" with a malformed token"_s);
    if (link.kind == InviteKind::group)
        fireAndForget(chatInviteInbox()->offer(link.token), u"chat invite"_s);
    else
        fireAndForget(inviteInbox()->offer(link.token), u"invite"_s);
}

std::vector<std::pair<QString, QString>> VelmorixAppState::ownWorkspaces() const {
    std::vector<std::pair<QString, QString>> own;
    const auto *signedIn = m_auth ? std::get_if<Authenticated>(&m_auth->state()) : nullptr;
    if (!signedIn || !signedIn->context)
        return own;
    for (const WorkspaceMembership &membership : signedIn->context->memberships)
        if (membership.workspace.state == WorkspaceState::active)
            own.emplace_back(membership.workspace.id,
                             membership.workspace.name.value_or(QString()));
    return own;
}

QCoro::Task<void> VelmorixAppState::onRealtimeSessionInvalid() {
    QPointer<VelmorixAppState> self(this);
    co_await m_auth->revalidate();
    if (!self || self->m_disposed)
        co_return;
    if (self->authStatus() == AuthStatus::authenticated)
        self->realtime()->start();
}

ToastMessenger *VelmorixAppState::toastHost() const {
    // The toast host exists only once the start-up screen is gone.
    if (!m_engine || authStatus() == AuthStatus::unknown)
        return nullptr;
    Toasts *toasts = Toasts::of(m_engine);
    return toasts ? toasts->messenger() : nullptr;
}

void VelmorixAppState::announceWorkspaceGone(std::optional<QString> reason) {
    if (m_disposed)
        return;
    if (ToastMessenger *host = toastHost()) {
        ToastRequest request;
        request.message = reason == u"workspace_deleted"_s ? u"Пространство удалено владельцем"_s
                                                           : u"Доступ к пространству закрыт"_s;
        request.tone = AppToastTone::Caution;
        host->show(std::move(request));
    }
    fireAndForget(auth()->revokeWorkspaceAccess(), u"workspace gone"_s);
}

void VelmorixAppState::onApplicationStateChanged(Qt::ApplicationState state) {
    if (m_disposed)
        return;
    if (m_auth)
        m_auth->onLifecycleChanged(lifecycleOf(state));
    Q_EMIT m_lifecycle.stateChanged(socketLifecycleOf(state));
    if (m_inFront)
        m_inFront->didChangeAppLifecycleState(state);
    didChangeAppLifecycleState(state);
}

void VelmorixAppState::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive)
        return;
    // Gazebo recording: refresh.
    if (m_gazeboRecording)
        fireAndForget(m_gazeboRecording->refresh(), u"gazebo recording"_s);
    // Chat list: recover when a session is started.
    if (m_sessionStarted)
        fireAndForget(chatList()->recoverOnResume(), u"chat list"_s);
    if (m_pushStarted && m_dependencies.pushRegistration)
        fireAndForget(
            m_dependencies.pushRegistration->start(tokenGetter(), accountWorkspaceIdGetter()),
            u"push"_s);
}

void VelmorixAppState::forgetChat(const QString &chatId) {
    if (!m_account)
        return;
    if (const auto &timeline = m_account->services.timelineCache)
        fireAndForget(timeline->forget(chatId), u"timeline cache"_s);
    if (const auto &outbox = m_account->services.outbox)
        fireAndForget(outbox->forgetChat(chatId), u"outbox cache"_s);
}

QCoro::Task<void> VelmorixAppState::moveChat(ChatMove move) {
    // The account's outbox, as its runtime drives it.
    if (!m_account || !m_account->services.outboxRuntime)
        co_return;
    const std::shared_ptr<MessageOutboxRuntime> &runtime = m_account->services.outboxRuntime;
    std::shared_ptr<DurableOutboxStore> store = runtime->sharedStore();
    const OutboxPartition partition = runtime->partition();
    try {
        auto moving = store->moveChat(move.chatId, partition, move.workspaceId);
        const std::vector<QString> moved = co_await std::move(moving);
        if (!moved.empty())
            consoleLine(u"[outbox] %1 waiting message(s) moved with %2"_s.arg(moved.size())
                            .arg(move.chatId));
    } catch (const std::exception &e) {
        consoleLine(
            u"[outbox] could not move %1: %2"_s.arg(move.chatId, QString::fromUtf8(e.what())));
    }
}

} // namespace velmorix
