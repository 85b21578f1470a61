// Session following: the follower that reacts to every change of the
// session, entering and leaving a workspace, and the callbacks other
// services call back into the root with.

#include "app_session_follower.h"

#include "core/console.h"
#include "core/ui/toast_messenger.h"
#include "features/attachments/data/attachment_services.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/push/firebase_push_registration.h"

using namespace Qt::StringLiterals;

namespace velmorix {

AppSessionFollower::AppSessionFollower(AppServiceGraph &services, AccountStorageAttachment &storage,
                                       QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_storage(storage) {
}

AppSessionFollower::~AppSessionFollower() = default;

void AppSessionFollower::follow() {
    if (disposed())
        return;
    Q_EMIT passStarted();
    m_storage.readAheadChatList();
    const AuthState &state = m_services.auth()->state();
    const auto *signedIn = std::get_if<Authenticated>(&state);
    const bool missing = std::holds_alternative<WorkspaceMissing>(state);

    // Invitations that waited for a sign-in continue.
    if (signedIn || missing) {
        // Workspace invitation inbox: resume.
        fireAndForget(m_services.inviteInbox()->resume(), u"invite inbox"_s);
        // Chat invitation inbox: resume, signed in only when authenticated.
        fireAndForget(m_services.chatInviteInbox()->resume(signedIn != nullptr),
                      u"chat invite inbox"_s);
    }
    // Without a workspace, leave the one entered.
    if (missing) {
        if (m_sessionStarted)
            fireAndForget(leaveWorkspace(), u"workspace leave"_s);
        return;
    }
    // Signing out is handled by the session end, before the session goes.
    if (!signedIn)
        return;

    // 1 Profile: load when idle.
    if (m_services.profile()->phase() == ProfilePhase::idle)
        fireAndForget(m_services.profile()->load(), u"profile"_s);
    // 2 The signed-in user's sound switch.
    fireAndForget(m_services.soundSettings()->reload(), u"sound settings"_s);
    // 3 The account's storage.
    m_storage.scheduleCacheAttach();
    // 4
    const std::optional<QString> token = m_services.sessionToken();
    std::optional<QString> workspace;
    if (signedIn->context && !signedIn->context->workspace.id.isEmpty())
        workspace = signedIn->context->workspace.id;
    // 5 Nothing to start without a known workspace.
    if (!workspace && !m_services.auth()->storedAccount())
        return;

    if (m_sessionStarted) {
        // 6 A later pass.
        if (!m_followedWorkspaceId) {
            m_followedWorkspaceId = workspace;
        } else if (workspace && *workspace != *m_followedWorkspaceId) {
            (void)enterWorkspace();
            return;
        }
        if (token && token != m_followedToken) {
            m_followedToken = token;
            // Gazebos: the session was renewed.
            m_services.gazebos()->sessionRenewed();
            if (const auto &runtime = m_storage.timelineCacheServices().outboxRuntime)
                runtime->sessionRenewed();
        }
        return;
    }

    // 7 The first pass of this sign-in or workspace entry.
    m_sessionStarted = true;
    m_followedWorkspaceId = workspace;
    m_followedToken = token;
    // Device presence: start.
    m_services.devicePresence()->start();
    m_services.realtime()->start();
    // Chat list: load.
    fireAndForget(m_services.chatList()->load(), u"chat list"_s);
    // User directory: load.
    fireAndForget(m_services.directory()->load(), u"user directory"_s);
    // Gazebos: load.
    fireAndForget(m_services.gazebos()->load(), u"gazebos load"_s);
    if (token)
        fireAndForget(m_services.serverConfig()->refresh(*token), u"server configuration"_s);
    if (FirebasePushRegistration *push = m_services.dependencies().pushRegistration) {
        m_pushStarted = true;
        fireAndForget(push->start(m_services.tokenGetter(), m_services.accountWorkspaceIdGetter()),
                      u"push"_s);
    }
    // Push inbox (absent in this build): follow the chat list's unread
    // total, start, report once.
}

SharedResult<void> AppSessionFollower::enterWorkspace() {
    if (m_workspaceEntry && !m_workspaceEntry->isFinished())
        return *m_workspaceEntry;
    m_workspaceEntry = SharedResult<void>::start(rebuildForWorkspace());
    return *m_workspaceEntry;
}

QCoro::Task<void> AppSessionFollower::rebuildForWorkspace() {
    QPointer<AppSessionFollower> self(this);
    co_await leaveWorkspace();
    if (!self || self->disposed())
        co_return;
    co_await self->m_services.auth()->revalidate();
    if (!self || self->disposed())
        co_return;
    self->follow();
}

QCoro::Task<void> AppSessionFollower::leaveWorkspace() {
    QPointer<AppSessionFollower> self(this);
    // Gazebo invitations: clear.
    if (GazeboInvitationController *invitations = m_services.madeGazeboInvitations())
        invitations->clear();
    // Call: forget staged invitation tickets.
    GazeboCallController *call = m_services.madeGazeboCall();
    if (call)
        call->clearInvitationAdmissions();
    // Call: leave, access revoked.
    if (call)
        fireAndForget(call->leave(GazeboLeaveReason::accessRevoked), u"call leave"_s);
    co_await m_services.realtime()->stop();
    if (!self || self->disposed())
        co_return;
    // The workspace's stores, in order: chat list, GIFs, gazebos, user
    // directory, typing, workspace administration, workspace invitations.
    self->m_services.chatList()->clear();
    self->m_services.attachmentServices()->leaveWorkspace();
    self->m_services.gazebos()->clear();
    if (UserDirectoryStore *directory = self->m_services.madeDirectory())
        directory->clear();
    self->m_services.typing()->clear();
    if (WorkspaceAdminStore *admin = self->m_services.madeWorkspaceAdmin())
        admin->clear();
    if (WorkspaceInvitesStore *invites = self->m_services.madeWorkspaceInvites())
        invites->clear();
    co_await self->m_storage.releaseWorkspaceStorage();
    if (!self)
        co_return;
    // Presence, profile, invitation inboxes and the cached rows stay.
    self->m_sessionStarted = false;
    self->m_followedWorkspaceId.reset();
}

QCoro::Task<void> AppSessionFollower::adoptJoinedWorkspace(QString workspaceId) {
    QPointer<AppSessionFollower> self(this);
    co_await m_services.auth()->preferWorkspace(workspaceId);
    if (!self || self->disposed())
        co_return;
    SharedResult<void> entry = self->enterWorkspace();
    co_await entry;
}

QCoro::Task<void> AppSessionFollower::adoptInvitedGroup(ChatInviteAccepted accepted) {
    if (accepted.homeWorkspaceId == m_services.workspaceId()) {
        // The accepted group joins the list.
        auto loading = m_services.chatList()->load();
        co_await std::move(loading);
        co_return;
    }
    co_await adoptJoinedWorkspace(accepted.homeWorkspaceId);
}

void AppSessionFollower::offerInvite(const InviteLink &link, const QString &how) {
    const QString kind = inviteKindName(link.kind);
    if (link.isWellFormed())
        consoleLine(u"[invite] a "_s + kind + u" link arrived "_s + how);
    else
        consoleLine(u"[invite] a "_s + kind + u" link arrived "_s + how +
                    u" with a malformed token"_s);
    if (link.kind == InviteKind::group)
        fireAndForget(m_services.chatInviteInbox()->offer(link.token), u"chat invite"_s);
    else
        fireAndForget(m_services.inviteInbox()->offer(link.token), u"invite"_s);
}

QCoro::Task<void> AppSessionFollower::onRealtimeSessionInvalid() {
    QPointer<AppSessionFollower> self(this);
    co_await m_services.auth()->revalidate();
    if (!self || self->disposed())
        co_return;
    if (self->m_services.authStatus() == AuthStatus::authenticated)
        self->m_services.realtime()->start();
}

void AppSessionFollower::announceWorkspaceGone(std::optional<QString> reason) {
    if (disposed())
        return;
    if (ToastMessenger *host = m_services.toastHost()) {
        ToastRequest request;
        request.message = reason == u"workspace_deleted"_s ? u"Пространство удалено владельцем"_s
                                                           : u"Доступ к пространству закрыт"_s;
        request.tone = AppToastTone::Caution;
        host->show(std::move(request));
    }
    fireAndForget(m_services.auth()->revokeWorkspaceAccess(), u"workspace gone"_s);
}

void AppSessionFollower::applicationActivated() {
    // Gazebo recording: refresh.
    if (GazeboRecordingController *recording = m_services.madeGazeboRecording())
        fireAndForget(recording->refresh(), u"gazebo recording"_s);
    // Chat list: recover when a session is started.
    if (m_sessionStarted)
        fireAndForget(m_services.chatList()->recoverOnResume(), u"chat list"_s);
    if (m_pushStarted && m_services.dependencies().pushRegistration)
        fireAndForget(m_services.dependencies().pushRegistration->start(
                          m_services.tokenGetter(), m_services.accountWorkspaceIdGetter()),
                      u"push"_s);
}

} // namespace velmorix
