// The three ways out: the session ends (sign-out or account deletion), an
// updater asks the application to stop, or the process closes the root.
// Each stops the services in a fixed order so that nothing of the old
// account survives and the database stays consistent.

#include "velmorix_app_state.h"

#include "features/messages/data/background_delivery.h"

#include "features/attachments/data/attachment_services.h"

#include "features/notifications/sound_output.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/push/firebase_push_registration.h"
#include "features/push/push_inbox.h"
#include "features/updates/shutdown_barrier.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// How long quitting waits for the account's storage work in flight.
constexpr std::chrono::milliseconds exitQuietLimit{2000};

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

} // namespace

QCoro::Task<void> VelmorixAppState::endSession() {
    QPointer<VelmorixAppState> self(this);
    // Whose data goes, read while the session is still in place.
    std::optional<QString> userId = m_auth->knownUserId();
    if (!userId || userId->isEmpty())
        userId = m_registeredUserId;
    std::optional<QString> subject = m_registeredSubject;
    // Only the person's own sign-out or deletion gives up what they asked to
    // send; an expired or refused session keeps it for their next sign-in.
    const bool keepOutbox = m_auth->sessionExpiring();
    if (const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
        signedIn && signedIn->context && signedIn->context->identitySubject &&
        !signedIn->context->identitySubject->trimmed().isEmpty())
        subject = signedIn->context->identitySubject->trimmed();

    // 1. Gazebo invitations: clear. Call: forget staged invitation tickets,
    // then leave (disposed). Chat invitation inbox: dismiss.
    if (m_gazeboInvitations)
        m_gazeboInvitations->clear();
    if (m_gazeboCall) {
        m_gazeboCall->clearInvitationAdmissions();
        fireAndForget(m_gazeboCall->leave(GazeboLeaveReason::disposed), u"call leave"_s);
    }
    if (m_chatInviteInbox)
        m_chatInviteInbox->dismiss();

    // 2. After a workspace leave the services are already stopped, but the
    // account itself still has to go.
    if (!m_sessionStarted) {
        // Device presence: stop. Profile: clear. Workspace invitation inbox:
        // dismiss. Attachment downloader: forget its memory.
        if (m_devicePresence) {
            co_await attempt(m_devicePresence->stop(), u"device presence stop"_s);
            if (!self || self->m_disposed)
                co_return;
        }
        if (m_profile)
            m_profile->clear();
        if (m_inviteInbox)
            m_inviteInbox->dismiss();
        attachmentServices()->endSession();
        // Where the chats were scrolled to goes with the person.
        m_scrollOffsets->clear();
        co_await forgetCachedAccount(userId, subject, keepOutbox);
        co_return;
    }

    // 3. Running attachments stop at their next check.
    ++m_accountGeneration;
    m_cacheAttachAgain = false;
    m_sessionStarted = false;
    m_followedWorkspaceId.reset();
    if (m_cacheAttach) {
        SharedResult<void> running = *m_cacheAttach;
        try {
            co_await running;
        } catch (...) {
            // Already logged where the loop ends.
        }
        if (!self || self->m_disposed)
            co_return;
    }
    m_followedToken.reset();
    // 4. Gazebo recording: clear.
    if (m_gazeboRecording)
        m_gazeboRecording->clear();
    // 5. Push registration.
    if (m_pushStarted) {
        m_pushStarted = false;
        if (FirebasePushRegistration *push = m_dependencies.pushRegistration) {
            co_await attempt(push->stop(sessionToken(), accountWorkspaceId(), true), u"push"_s);
            if (!self || self->m_disposed)
                co_return;
        }
    }
    // 6. Push inbox: stop following the chat list's unread total, then stop.
    if (PushInbox *inbox = m_dependencies.pushInbox) {
        co_await attempt(inbox->stop(), u"push inbox"_s);
        if (!self || self->m_disposed)
            co_return;
    }
    // 7. Call: leave, disposed (joins the leave step 1 started).
    if (m_gazeboCall)
        fireAndForget(m_gazeboCall->leave(GazeboLeaveReason::disposed), u"call leave"_s);
    // 8. Device presence: stop.
    if (m_devicePresence) {
        co_await attempt(m_devicePresence->stop(), u"device presence stop"_s);
        if (!self || self->m_disposed)
            co_return;
    }
    // 9.
    co_await attempt(realtime()->stop(), u"realtime stop"_s);
    if (!self || self->m_disposed)
        co_return;
    // 10. Clear, in order: chat list, GIFs, gazebos, user directory,
    // workspace administration, workspace invitations, profile; dismiss the
    // workspace invitation inbox; typing; the attachment downloader's memory;
    // where the chats were scrolled to.
    chatList()->clear();
    gazebos()->clear();
    if (m_directory)
        m_directory->clear();
    if (m_workspaceAdmin)
        m_workspaceAdmin->clear();
    if (m_workspaceInvites)
        m_workspaceInvites->clear();
    if (m_profile)
        m_profile->clear();
    if (m_inviteInbox)
        m_inviteInbox->dismiss();
    typing()->clear();
    attachmentServices()->endSession();
    m_scrollOffsets->clear();
    // 11. Background delivery: stop and forget.
    if (std::shared_ptr<BackgroundDelivery> delivery = std::exchange(m_backgroundDelivery, {})) {
        co_await attempt(stopDelivery(std::move(delivery)), u"background delivery stop"_s);
        if (!self || self->m_disposed)
            co_return;
    }
    // 12. Every queued operation of the account is discarded, unless the
    // session only expired: then the partition stays fenced.
    if (std::optional<AttachedOutbox> outbox = detachOutbox()) {
        // Attachment queue prepared, message outbox runtime disposed, fence,
        // staged files finished, partition deleted.
        auto releasing = releaseOutbox(std::move(*outbox), !keepOutbox);
        co_await attempt(std::move(releasing), u"outbox partition release"_s);
        if (!self || self->m_disposed)
            co_return;
    }
    // 13.
    co_await self->forgetCachedAccount(userId, subject, keepOutbox);
}

QCoro::Task<void> VelmorixAppState::forgetCachedAccount(std::optional<QString> userId,
                                                        std::optional<QString> subject,
                                                        bool keepOutbox) {
    QPointer<VelmorixAppState> self(this);
    // 1., 2. No screen receives the account's services any more.
    std::optional<QString> attachedKey;
    if (m_account)
        attachedKey = m_account->accountKey;
    setAccountStorage(std::nullopt);
    m_heldChats.clear();
    // 3. Chat list, gazebos, workspace invitations and GIFs: detach their
    // caches.
    chatList()->useCache(nullptr);
    if (m_gazebos)
        m_gazebos->useCache(nullptr);
    if (m_workspaceInvites)
        fireAndForget(m_workspaceInvites->useCache(nullptr), u"invite links"_s);
    co_await attachmentServices()->forgetAccount();
    if (!self)
        co_return;

    // 4. The whole account goes: its rows in every workspace and every
    // partition of its identity subject, also those of workspaces left
    // earlier.
    m_registeredUserId.reset();
    m_registeredSubject.reset();
    if (!attachedKey && !userId && !subject)
        co_return;
    SharedResult<std::shared_ptr<CacheDatabase>> opening = cache();
    std::shared_ptr<CacheDatabase> database;
    try {
        database = co_await opening;
    } catch (...) {
        detail::logDetachedFailure(u"cache open"_s, std::current_exception());
    }
    if (!self || self->m_disposed || !database)
        co_return;
    if (subject && !subject->isEmpty() && !keepOutbox) {
        DurableOutboxStore store(database);
        std::vector<OutboxPartition> partitions;
        try {
            partitions = store.partitionsOf(*subject);
        } catch (...) {
            detail::logDetachedFailure(u"outbox partitions"_s, std::current_exception());
        }
        for (const OutboxPartition &partition : partitions) {
            co_await attempt(store.deletePartition(partition), u"outbox partition delete"_s);
            if (!self || self->m_disposed)
                co_return;
        }
    }
    std::vector<QString> keys;
    if (userId && !userId->isEmpty()) {
        try {
            keys = database->accountKeysOf(*userId);
        } catch (...) {
            detail::logDetachedFailure(u"cached accounts"_s, std::current_exception());
        }
    }
    if (attachedKey && std::find(keys.begin(), keys.end(), *attachedKey) == keys.end())
        keys.push_back(*attachedKey);
    for (const QString &key : keys) {
        co_await attempt(database->forgetAccount(key), u"cached account delete"_s);
        if (!self || self->m_disposed)
            co_return;
    }
}

QCoro::Task<void> VelmorixAppState::startUpdater() {
    QPointer<VelmorixAppState> self(this);
    WindowsUpdater::StopForUpdate stop = [self]() -> QCoro::Task<bool> {
        if (!self)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return self->stopForUpdate();
    };
    co_await m_updater->start(std::move(stop));
}

QCoro::Task<bool> VelmorixAppState::stopForUpdate() {
    QPointer<VelmorixAppState> self(this);
    // 1. Opens the database when it was not open yet.
    SharedResult<std::shared_ptr<CacheDatabase>> opening = cache();
    std::shared_ptr<CacheDatabase> database = co_await opening;
    if (!self || self->m_disposed)
        co_return false;
    // 2.
    std::vector<ShutdownStep> steps;
    steps.push_back({u"realtime"_s, [self]() -> QCoro::Task<void> {
                         if (!self || !self->m_realtime)
                             return nothing();
                         return self->m_realtime->stop();
                     }});
    // Background delivery: stop the attached one.
    steps.push_back({u"delivery"_s,
                     [self] { return stopDelivery(self ? self->m_backgroundDelivery : nullptr); }});
    // Attachment queue: prepare shutdown, keeping the finishing step.
    std::shared_ptr<DurableAttachmentQueue> attachmentQueue =
        m_account ? m_account->services.durableAttachments : nullptr;
    auto finishAttachments = std::make_shared<DurableAttachmentQueue::Finish>();
    steps.push_back({u"attachments"_s, [attachmentQueue, finishAttachments] {
                         return prepareAttachmentsShutdown(attachmentQueue, finishAttachments);
                     }});
    // Message outbox runtime: dispose.
    std::shared_ptr<MessageOutboxRuntime> runtime =
        m_account ? m_account->services.outboxRuntime : nullptr;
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
    // 3.
    co_return co_await barrier.run();
}

QCoro::Task<void> VelmorixAppState::stopDelivery(std::shared_ptr<BackgroundDelivery> delivery) {
    if (delivery)
        co_await delivery->stop();
}

void VelmorixAppState::stopAccountWorkOnExit() {
    // The account's outbox work is awaited briefly and the database closed
    // here, keeping the partition: left to process exit, destructors would
    // run under suspended coroutines.
    if (!m_cache.isFinished())
        return;
    std::shared_ptr<CacheDatabase> database;
    try {
        SharedResult<std::shared_ptr<CacheDatabase>>::Awaiter ready = m_cache.operator co_await();
        database = ready.await_resume();
    } catch (...) {
        return;
    }
    if (!database)
        return;
    // Message outbox runtime: dispose; the sends in flight record their
    // outcome unless that takes too long.
    SharedResult<void> disposing;
    if (m_account && m_account->services.outboxRuntime)
        disposing = SharedResult<void>::start(m_account->services.outboxRuntime->dispose());
    QElapsedTimer waited;
    waited.start();
    while ((database->runningWrites() > 0 || (disposing.isValid() && !disposing.isFinished())) &&
           waited.elapsed() < exitQuietLimit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    database->close();
}

void VelmorixAppState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    // 1., 2.
    disconnect(m_lifecycleConnection);
    disconnect(m_themeConnection);
    disconnect(m_followConnection);
    // 3. Chat list: cancel the access-revoked and chat-moved subscriptions.
    disconnect(m_accessRevokedConnection);
    disconnect(m_chatMovedConnection);
    // 4.
    disconnect(m_routerConnection);
    // 5. Call: stop following it for updates.
    disconnect(m_callUpdatesConnection);
    // 6. Device presence: stop.
    if (m_devicePresence)
        fireAndForget(m_devicePresence->stop(), u"device presence stop"_s);
    if (m_typing)
        m_typing->dispose();
    // 7. Push inbox: stop following the chat list.
    // 8. User directory, workspace administration, workspace invitations,
    // profile: dispose.
    if (m_directory)
        m_directory->dispose();
    if (m_workspaceAdmin)
        m_workspaceAdmin->dispose();
    if (m_workspaceInvites)
        m_workspaceInvites->dispose();
    if (m_profile)
        m_profile->dispose();
    // 9. Incoming invite links: cancel the subscription.
    disconnect(m_inviteLinkSubscription);
    // 10. Workspace and chat invitation inboxes, chat list: dispose.
    if (m_chats)
        m_chats->dispose();
    if (m_inviteInbox)
        m_inviteInbox->dispose();
    if (m_chatInviteInbox)
        m_chatInviteInbox->dispose();
    // 11., 12. Gazebos: the forced-exit binding and the call presence.
    if (m_gazeboCallSession)
        m_gazeboCallSession->dispose();
    disconnect(m_gazeboPresenceConnection);
    if (m_gazeboInvitations)
        m_gazeboInvitations->dispose();
    // 13. In order: call controller, sounds, in-front flag, sound settings,
    // audio devices, gazebo recording, gazebos, socket, session.
    if (m_gazeboCall)
        m_gazeboCall->dispose();
    if (m_sounds)
        fireAndForget(m_sounds->dispose(), u"sounds"_s);
    if (m_inFront)
        m_inFront->dispose();
    if (m_audioDevices)
        m_audioDevices->dispose();
    if (m_gazeboRecording)
        m_gazeboRecording->dispose();
    if (m_gazebos)
        m_gazebos->dispose();
    if (m_realtime)
        m_realtime->dispose();
    if (m_auth)
        m_auth->dispose();
    // 14.
    if (m_dependencies.pushRegistration)
        m_dependencies.pushRegistration->dispose();
    if (m_dependencies.pushInbox)
        m_dependencies.pushInbox->dispose();
    // 15. The theme needs no teardown.
    // 16. Background delivery: dispose.
    if (m_backgroundDelivery)
        m_backgroundDelivery->dispose();
    // The account's outbox and the database.
    stopAccountWorkOnExit();
    // 17.
    if (m_http)
        m_http->close();
    // 18. Gazebo invitations: dispose.
}

} // namespace velmorix
