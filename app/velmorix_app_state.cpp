// The composition root's own steps: how its collaborators are made and
// wired to each other, the first wiring, what QML reads of the session, and
// the three ways out: the session ends (sign-out or account deletion), an
// updater asks the application to stop, or the process closes the root.
// Each way out stops the services in a fixed order so that nothing of the
// old account survives and the database stays consistent.

#include "velmorix_app_state.h"

#include "home_chat_stores.h"

#include "core/ui/attachments_scope.h"
#include "features/attachments/data/attachment_services.h"
#include "features/gazebos/presentation/gazebo_call_scope.h"
#include "features/gifs/presentation/gif_scope.h"
#include "features/messages/data/background_delivery.h"
#include "features/messages/presentation/messages_services_scope.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/push/firebase_push_registration.h"
#include "features/push/push_inbox.h"
#include "features/updates/shutdown_barrier.h"
#include "theme/theme.h"

#include <QGuiApplication>
#include <QQmlContext>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

constexpr const char *stateProperty = "velmorixAppState";

// What an adopter or a shutdown step does once there is nothing to do.
QCoro::Task<void> nothing() {
    co_return;
}

// Stops the partition's transfers; what is left for after the fence lands
// in `finish`.
QCoro::Task<void>
prepareAttachmentsShutdown(std::shared_ptr<DurableAttachmentQueue> queue,
                           std::shared_ptr<DurableAttachmentQueue::Finish> finish) {
    if (queue)
        *finish = co_await queue->prepareShutdown();
}

// One step of the session end: a failure is logged and the next step runs,
// so a failed delete never leaves the account's rows behind.
template<typename T> QCoro::Task<bool> attempt(QCoro::Task<T> step, QString label) {
    try {
        co_await std::move(step);
        co_return true;
    } catch (...) {
        detail::logDetachedFailure(label, std::current_exception());
        co_return false;
    }
}

QCoro::Task<bool> quietOf(std::shared_ptr<CacheDatabase> database) {
    if (!database)
        co_return true;
    co_return co_await database->waitForQuiet();
}

QCoro::Task<void> closeDatabase(std::shared_ptr<CacheDatabase> database) {
    if (database)
        database->close();
    co_return;
}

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

VelmorixAppState::VelmorixAppState(Dependencies dependencies, QObject *parent)
    : QObject(parent) {
    // The services call back into the session follower, made after them:
    // each call checks that the root is still there.
    QPointer<VelmorixAppState> self(this);
    AppServiceCalls calls;
    calls.endSession = [self]() -> QCoro::Task<void> {
        if (!self)
            return nothing();
        return self->endSession();
    };
    calls.realtimeSessionInvalid = [self] {
        if (self && !self->m_disposed)
            fireAndForget(self->m_follower->onRealtimeSessionInvalid(), u"socket session"_s);
    };
    calls.workspaceGone = [self](std::optional<QString> reason) {
        if (self)
            self->m_follower->announceWorkspaceGone(std::move(reason));
    };
    calls.adoptJoinedWorkspace = [self](QString workspaceId) {
        return self ? self->m_follower->adoptJoinedWorkspace(std::move(workspaceId)) : nothing();
    };
    calls.adoptInvitedGroup = [self](ChatInviteAccepted accepted) {
        return self ? self->m_follower->adoptInvitedGroup(std::move(accepted)) : nothing();
    };
    m_services = std::make_unique<AppServiceGraph>(std::move(dependencies), std::move(calls));
    m_storage = std::make_unique<AccountStorageAttachment>(*m_services, [self] {
        return self && self->m_follower ? self->m_follower->followedWorkspace() : std::nullopt;
    });
    m_follower = std::make_unique<AppSessionFollower>(*m_services, *m_storage);
    connect(m_storage.get(), &AccountStorageAttachment::servicesChanged, this,
            &VelmorixAppState::timelineCacheChanged);
    connect(m_follower.get(), &AppSessionFollower::passStarted, this,
            &VelmorixAppState::authChanged);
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
    m_services->setEngine(&engine);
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
                    directory(),  screenShare(),     desktopCapturer(),   channels()};
            },
            &engine);
}

HomeChatStoreFactory *VelmorixAppState::homeChatStores() {
    if (!m_homeChatStores) {
        m_homeChatStores = new AppHomeChatStores(this, this);
        connect(this, &VelmorixAppState::timelineCacheChanged, m_homeChatStores,
                &HomeChatStoreFactory::servicesChanged);
    }
    return m_homeChatStores;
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

QString VelmorixAppState::knownUserId() {
    return auth()->knownUserId().value_or(QString());
}

bool VelmorixAppState::timelineCacheAttached() const {
    return timelineCacheServices().timelineCache != nullptr;
}

QString VelmorixAppState::authStateName() const {
    const AuthRepository *repository = m_services->existingAuth();
    return repository ? velmorix::authStateName(repository->state()) : u"AuthUnknown"_s;
}

bool VelmorixAppState::confirmingStoredSession() const {
    const AuthRepository *repository = m_services->existingAuth();
    return repository && std::holds_alternative<AuthUnknown>(repository->state()) &&
           repository->session().has_value();
}

QString VelmorixAppState::userName() const {
    const AuthRepository *repository = m_services->existingAuth();
    if (!repository)
        return {};
    const auto *signedIn = std::get_if<Authenticated>(&repository->state());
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

void VelmorixAppState::initState() {
    if (m_initialised || m_disposed)
        return;
    m_initialised = true;
    // The application lifecycle; the theme follows the desktop's
    // brightness by itself.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_lifecycleConnection = connect(app, &QGuiApplication::applicationStateChanged, this,
                                        &VelmorixAppState::onApplicationStateChanged);
    // The theme: QML's Theme singleton follows the controller, so a change
    // needs no rebuild here.
    theme();
    // Gazebos: every forced exit makes the call controller leave that
    // gazebo, and the call's participant list follows the gazebo
    // store.
    m_services->wireCall();
    // Audio devices: followed from the first frame on (afterFirstFrame).
    // The update checker (disabled on this platform).
    fireAndForget(startUpdater(), u"updater"_s);
    // Call: the updater learns whether a call is in progress.
    m_services->followCallFromUpdater();
    // The router, over the session.
    m_router = std::make_unique<AppRouter>([this] { return authStatus(); });
    AuthRepository *repository = auth();
    workspaces();
    m_routerConnection =
        connect(repository, &AuthRepository::changed, m_router.get(), &AppRouter::refresh);
    // Follow the session.
    m_followConnection = connect(repository, &AuthRepository::changed, m_follower.get(),
                                 &AppSessionFollower::follow);
    // Invite links that arrive while running go to their inbox.
    m_inviteLinkSubscription =
        connect(inviteLinks(), &InviteLinks::links, this, [this](const InviteLink &link) {
            m_follower->offerInvite(link, u"while running"_s);
        });
    // The link the app was started with goes to its inbox.
    if (const auto initial = inviteLinks()->takeInitial())
        m_follower->offerInvite(*initial, u"as the thing that started the app"_s);
    // Chat list: a chat whose access was revoked forgets its cached
    // timeline and legacy queue.
    m_accessRevokedConnection = connect(chatList(), &ChatListStore::accessRevoked, m_storage.get(),
                                        &AccountStorageAttachment::forgetChat);
    // Chat list: a chat moved to another workspace takes its queued sends
    // along.
    m_chatMovedConnection =
        connect(chatList(), &ChatListStore::chatMoved, this, [this](const ChatMove &move) {
            fireAndForget(m_storage->moveChat(move), u"chat move"_s);
        });
    // The stored server configuration.
    serverConfig()->restore();
    // The stored session; its changes drive the follower.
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

void VelmorixAppState::onApplicationStateChanged(Qt::ApplicationState state) {
    if (m_disposed)
        return;
    if (AuthRepository *repository = m_services->existingAuth())
        repository->onLifecycleChanged(lifecycleOf(state));
    Q_EMIT m_services->lifecycle().stateChanged(socketLifecycleOf(state));
    if (AppInFront *front = m_services->madeInFront())
        front->didChangeAppLifecycleState(state);
    if (state == Qt::ApplicationActive)
        m_follower->applicationActivated();
}

QCoro::Task<void> VelmorixAppState::endSession() {
    QPointer<VelmorixAppState> self(this);
    // Whose data goes, read while the session is still in place.
    AuthRepository *repository = auth();
    std::optional<QString> userId = repository->knownUserId();
    if (!userId || userId->isEmpty())
        userId = m_storage->registeredUserId();
    std::optional<QString> subject = m_storage->registeredSubject();
    // Only the person's own sign-out or deletion gives up what they asked to
    // send; an expired or refused session keeps it for their next sign-in.
    const bool keepOutbox = repository->sessionExpiring();
    if (const auto *signedIn = std::get_if<Authenticated>(&repository->state());
        signedIn && signedIn->context && signedIn->context->identitySubject &&
        !signedIn->context->identitySubject->trimmed().isEmpty())
        subject = signedIn->context->identitySubject->trimmed();

    // Gazebo invitations: clear. Call: forget staged invitation tickets,
    // then leave (disposed). Chat invitation inbox: dismiss.
    if (GazeboInvitationController *invitations = m_services->madeGazeboInvitations())
        invitations->clear();
    if (GazeboCallController *call = m_services->madeGazeboCall()) {
        call->clearInvitationAdmissions();
        fireAndForget(call->leave(GazeboLeaveReason::disposed), u"call leave"_s);
    }
    if (ChatInviteInbox *inbox = m_services->madeChatInviteInbox())
        inbox->dismiss();

    // After a workspace leave the services are already stopped, but the
    // account itself still has to go.
    if (!m_follower->started()) {
        // Device presence: stop. Profile: clear. Workspace invitation inbox:
        // dismiss. Attachment downloader: forget its memory.
        if (DevicePresenceController *presence = m_services->madeDevicePresence()) {
            co_await attempt(presence->stop(), u"device presence stop"_s);
            if (!self || self->m_disposed)
                co_return;
        }
        if (ProfileStore *profile = self->m_services->madeProfile())
            profile->clear();
        if (InviteInbox *inbox = self->m_services->madeInviteInbox())
            inbox->dismiss();
        self->attachmentServices()->endSession();
        // Where the chats were scrolled to goes with the person.
        self->scrollOffsets()->clear();
        co_await self->m_storage->forgetCachedAccount(userId, subject, keepOutbox);
        co_return;
    }

    // Running attachments stop at their next check.
    m_follower->stop();
    co_await m_storage->stopAttaching();
    if (!self || self->m_disposed)
        co_return;
    m_follower->forgetToken();
    // Gazebo recording: clear.
    if (GazeboRecordingController *recording = m_services->madeGazeboRecording())
        recording->clear();
    // Push registration.
    if (m_follower->takePushStarted()) {
        if (FirebasePushRegistration *push = m_services->dependencies().pushRegistration) {
            co_await attempt(push->stop(sessionToken(), accountWorkspaceId(), true), u"push"_s);
            if (!self || self->m_disposed)
                co_return;
        }
    }
    // Push inbox: stop following the chat list's unread total, then stop.
    if (PushInbox *inbox = m_services->dependencies().pushInbox) {
        co_await attempt(inbox->stop(), u"push inbox"_s);
        if (!self || self->m_disposed)
            co_return;
    }
    // Call: leave, disposed (joins the leave started first, above).
    if (GazeboCallController *call = m_services->madeGazeboCall())
        fireAndForget(call->leave(GazeboLeaveReason::disposed), u"call leave"_s);
    // Device presence: stop.
    if (DevicePresenceController *presence = m_services->madeDevicePresence()) {
        co_await attempt(presence->stop(), u"device presence stop"_s);
        if (!self || self->m_disposed)
            co_return;
    }
    co_await attempt(realtime()->stop(), u"realtime stop"_s);
    if (!self || self->m_disposed)
        co_return;
    // Clear, in order: chat list, GIFs, gazebos, user directory,
    // workspace administration, workspace invitations, profile; dismiss the
    // workspace invitation inbox; typing; the attachment downloader's memory;
    // where the chats were scrolled to.
    AppServiceGraph &services = *m_services;
    services.chatList()->clear();
    services.gazebos()->clear();
    if (UserDirectoryStore *directory = services.madeDirectory())
        directory->clear();
    if (WorkspaceAdminStore *admin = services.madeWorkspaceAdmin())
        admin->clear();
    if (WorkspaceInvitesStore *invites = services.madeWorkspaceInvites())
        invites->clear();
    if (ProfileStore *profile = services.madeProfile())
        profile->clear();
    if (InviteInbox *inbox = services.madeInviteInbox())
        inbox->dismiss();
    services.typing()->clear();
    services.attachmentServices()->endSession();
    services.scrollOffsets()->clear();
    // Background delivery: stop and forget.
    if (std::shared_ptr<BackgroundDelivery> delivery = m_storage->takeBackgroundDelivery()) {
        co_await attempt(AccountStorageAttachment::stopDelivery(std::move(delivery)),
                         u"background delivery stop"_s);
        if (!self || self->m_disposed)
            co_return;
    }
    // Every queued operation of the account is discarded, unless the
    // session only expired: then the partition stays fenced.
    if (std::optional<AttachedOutbox> outbox = self->m_storage->detachOutbox()) {
        // Attachment queue prepared, message outbox runtime disposed, fence,
        // staged files finished, partition deleted.
        auto releasing = releaseOutbox(std::move(*outbox), !keepOutbox);
        co_await attempt(std::move(releasing), u"outbox partition release"_s);
        if (!self || self->m_disposed)
            co_return;
    }
    co_await self->m_storage->forgetCachedAccount(userId, subject, keepOutbox);
}

QCoro::Task<void> VelmorixAppState::startUpdater() {
    QPointer<VelmorixAppState> self(this);
    WindowsUpdater::StopForUpdate stop = [self]() -> QCoro::Task<bool> {
        if (!self)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return self->stopForUpdate();
    };
    co_await updater()->start(std::move(stop));
}

QCoro::Task<bool> VelmorixAppState::stopForUpdate() {
    QPointer<VelmorixAppState> self(this);
    // Opens the database when it was not open yet.
    SharedResult<std::shared_ptr<CacheDatabase>> opening = cache();
    std::shared_ptr<CacheDatabase> database = co_await opening;
    if (!self || self->m_disposed)
        co_return false;
    std::vector<ShutdownStep> steps;
    steps.push_back({u"realtime"_s, [self]() -> QCoro::Task<void> {
                         RealtimeConnection *socket =
                             self ? self->m_services->madeRealtime() : nullptr;
                         return socket ? socket->stop() : nothing();
                     }});
    // Background delivery: stop the attached one.
    steps.push_back({u"delivery"_s, [self] {
                         return AccountStorageAttachment::stopDelivery(
                             self ? self->m_storage->sharedBackgroundDelivery() : nullptr);
                     }});
    // Attachment queue: prepare shutdown, keeping the finishing step.
    std::shared_ptr<DurableAttachmentQueue> attachmentQueue =
        timelineCacheServices().durableAttachments;
    auto finishAttachments = std::make_shared<DurableAttachmentQueue::Finish>();
    steps.push_back({u"attachments"_s, [attachmentQueue, finishAttachments] {
                         return prepareAttachmentsShutdown(attachmentQueue, finishAttachments);
                     }});
    // Message outbox runtime: dispose.
    std::shared_ptr<MessageOutboxRuntime> runtime = timelineCacheServices().outboxRuntime;
    steps.push_back({u"outbox"_s, [runtime] { return runtime ? runtime->dispose() : nothing(); }});
    // Attachment files: the finishing step kept above.
    steps.push_back({u"attachment-files"_s, [finishAttachments] {
                         if (*finishAttachments)
                             (*finishAttachments)();
                         return nothing();
                     }});
    steps.push_back({u"cache"_s, [database] { return closeDatabase(database); }});
    ShutdownBarrier barrier(
        [database] {
            if (database)
                database->seal();
        },
        [database] { return quietOf(database); },
        [database] {
            if (database)
                database->unseal();
        },
        std::move(steps));
    co_return co_await barrier.run();
}

void VelmorixAppState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_lifecycleConnection);
    disconnect(m_themeConnection);
    disconnect(m_followConnection);
    // Chat list: cancel the access-revoked and chat-moved subscriptions.
    disconnect(m_accessRevokedConnection);
    disconnect(m_chatMovedConnection);
    disconnect(m_routerConnection);
    // Incoming invite links: cancel the subscription.
    disconnect(m_inviteLinkSubscription);
    // The services in their order; before the HTTP client closes,
    // background delivery, the account's outbox and the database.
    m_services->dispose([this] { m_storage->stopOnExit(); });
}

} // namespace velmorix
