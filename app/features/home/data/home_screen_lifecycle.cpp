// The home screen's wiring, listeners, followed links and teardown.
#include "core/async.h"
#include "features/chats/data/chats_api_exception.h"
#include "features/home/data/home_screen_state.h"
#include "features/home/domain/home_notices.h"

#include <QPromise>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {
// Bounds the requests openInvitedFromArchive makes for one invitation, so a chat that is nowhere
// in a long archive does not page through all of it.
constexpr int invitedArchivePageLimit = 10;
} // namespace

// Before start() only the pointer is kept, and start() makes the connection; after it the new
// controller is connected here. The old connection goes first, so a replaced controller can no
// longer reach onGazeboCallChanged. setPushInbox and setChatInvites follow the same pattern.
void HomeScreenState::setCall(GazeboCallController *call) {
    if (m_call == call)
        return;
    disconnect(m_callChanged);
    m_call = call;
    if (call && m_started && !m_disposed)
        m_callChanged = connect(call, &GazeboCallController::changed, this,
                                &HomeScreenState::onGazeboCallChanged);
    Q_EMIT callChanged();
}

// Connected at once, whether or not start() has run: the store's signal is only relayed as
// gazebosChanged and starts no work in this class.
void HomeScreenState::setGazebos(GazeboStore *gazebos) {
    if (m_gazebos == gazebos)
        return;
    disconnect(m_gazebosChanged);
    m_gazebos = gazebos;
    if (gazebos)
        m_gazebosChanged =
            connect(gazebos, &GazeboStore::changed, this, &HomeScreenState::gazebosChanged);
    Q_EMIT gazebosChanged();
}

void HomeScreenState::setPushInbox(PushInbox *inbox) {
    if (m_pushInbox == inbox)
        return;
    disconnect(m_pushChanged);
    m_pushInbox = inbox;
    if (inbox && m_started && !m_disposed)
        m_pushChanged =
            connect(inbox, &PushInbox::pendingLinkChanged, this, &HomeScreenState::followPushLink);
    Q_EMIT pushInboxChanged();
}

void HomeScreenState::setChatInvites(ChatInviteInbox *inbox) {
    if (m_chatInvites == inbox)
        return;
    disconnect(m_invitesChanged);
    m_chatInvites = inbox;
    if (inbox && m_started && !m_disposed)
        m_invitesChanged = connect(inbox, &ChatInviteInbox::chatToOpenChanged, this,
                                   &HomeScreenState::followInvitedChat);
    Q_EMIT chatInvitesChanged();
}

void HomeScreenState::setChats(ChatsScope *chats) {
    if (m_chats == chats)
        return;
    m_chats = chats;
    Q_EMIT chatsApiChanged();
}

// The order matters: the stores are released and the message search dropped while the former
// factory is still set, and only then does the new one take its place. Later servicesChanged
// signals release the stores again but keep the factory.
void HomeScreenState::setChatStores(HomeChatStoreFactory *factory) {
    if (m_objects.factory() == factory)
        return;
    disconnect(m_storesChanged);
    // Stores of the former factory belong to services that are going away.
    m_objects.releaseStores(false);
    dropMessageHits();
    m_objects.setFactory(factory);
    if (factory)
        m_storesChanged = connect(factory, &HomeChatStoreFactory::servicesChanged, this,
                                  [this] { m_objects.releaseStores(false); });
    Q_EMIT chatStoresChanged();
}

// Records the workspace of the new access right away. Otherwise the next onAuthChanged would
// compare against the id from the former access and could release the stores as if the workspace
// had switched.
void HomeScreenState::setSessionAccess(HomeSessionAccess access) {
    m_sessionAccess = std::move(access);
    m_lastWorkspaceId = session().workspaceId();
}

void HomeScreenState::setAvailableWidth(double width) {
    // The comparison is relative, to about one part in 10^12: 800 and 800.0000000001 count as
    // equal, while going from 0 to any other width is a change.
    if (qFuzzyCompare(m_availableWidth, width))
        return;
    m_availableWidth = width;
    Q_EMIT availableWidthChanged();
}

// An injected access wins; otherwise one is built over m_auth on each call. Its functions capture
// a guarded pointer to the repository rather than this object, so a copy may outlive the screen,
// reads the auth state at the time of the call, and answers with nothing once the repository is
// gone.
HomeSessionAccess HomeScreenState::session() const {
    if (m_sessionAccess)
        return *m_sessionAccess;
    QPointer<AuthRepository> auth = m_auth;
    auto context = [auth]() -> const SessionContext * {
        if (!auth)
            return nullptr;
        const auto *signedIn = std::get_if<Authenticated>(&auth->state());
        // Points into the repository's own state, so it is good only until that state changes. The
        // functions below copy what they need out of it and return without suspending.
        return signedIn && signedIn->context ? &*signedIn->context : nullptr;
    };
    HomeSessionAccess access;
    access.token = [auth]() -> std::optional<QString> {
        return auth && auth->session() ? std::optional(auth->session()->token()) : std::nullopt;
    };
    access.workspaceId = [context]() -> std::optional<QString> {
        const SessionContext *current = context();
        return current ? std::optional(current->workspace.id) : std::nullopt;
    };
    access.knownUserId = [auth] { return auth ? auth->knownUserId() : std::nullopt; };
    access.displayName = [context]() -> std::optional<QString> {
        const SessionContext *current = context();
        if (!current)
            return std::nullopt;
        const QString name = current->user.displayName.value_or(QString()).trimmed();
        // A display name that is missing or blank after trimming gives way to the email.
        return name.isEmpty() ? current->user.email : name;
    };
    access.preferWorkspace = [auth](QString workspaceId) -> QCoro::Task<bool> {
        if (!auth)
            co_return false;
        co_return co_await auth->preferWorkspace(std::move(workspaceId));
    };
    return access;
}

void HomeScreenState::onAuthChanged() {
    Q_EMIT authChanged();
    // A workspace switch: stores made for the old account would send through
    // its outbox, which the switch disposed; the drafts belonged to it too.
    const std::optional<QString> workspace = session().workspaceId();
    // Other auth changes, such as a new token in the same workspace, stop here and leave the open
    // stores alone. Signing out does not: going from "w1" to no id is a difference too, and so is
    // coming back to "w1".
    if (workspace == m_lastWorkspaceId)
        return;
    m_lastWorkspaceId = workspace;
    m_objects.releaseStores(true);
    dropMessageHits();
}

// Takes effect once, and not at all after dispose(). Each inbox is connected first and then read
// once by hand, because a link or invitation that came before the start would send no further
// signal.
void HomeScreenState::start() {
    if (m_started || m_disposed)
        return;
    m_started = true;
    m_lastWorkspaceId = session().workspaceId();
    if (m_call)
        m_callChanged = connect(m_call, &GazeboCallController::changed, this,
                                &HomeScreenState::onGazeboCallChanged);
    // The direct chats already listed are the baseline; without it the first list change would
    // count them all as new and reload the directory.
    m_knownDirectChatIds = directChatIds();
    if (m_pushInbox)
        m_pushChanged = connect(m_pushInbox, &PushInbox::pendingLinkChanged, this,
                                &HomeScreenState::followPushLink);
    followPushLink();
    if (m_chatInvites)
        m_invitesChanged = connect(m_chatInvites, &ChatInviteInbox::chatToOpenChanged, this,
                                   &HomeScreenState::followInvitedChat);
    followInvitedChat();
    // Only an idle directory is loaded, so one that another user of it has already started is not
    // asked twice.
    if (m_directory && m_directory->phase() == UserDirectoryPhase::idle)
        fireAndForget(m_directory->load(), u"directory on home start"_s);
}

void HomeScreenState::dispose() {
    if (m_disposed)
        return;
    // Set before anything is torn down, so a handler or getter reached during the teardown returns
    // early instead of making new stores.
    m_disposed = true;
    // 1. Stop following the chat list, the call, the push link and the
    // invitations; 2. the four chat list subscriptions.
    for (const auto &connection :
         {m_callChanged, m_pushChanged, m_invitesChanged, m_changed, m_closed, m_revoked,
          m_archiveChanged, m_departures, m_storesChanged, m_authChanged, m_gazebosChanged})
        disconnect(connection);
    // 3. The archive store and the message search.
    if (m_archive)
        m_archive->dispose();
    if (m_messageHits)
        m_messageHits->dispose();
    // 4–6. Mention drafts, drafts, timeline stores, upload stores.
    m_objects.disposeAll();
    if (m_switchAnswer) {
        // A switch question still open is answered with false, so whoever awaits it gets a result.
        // The member is emptied first, so code resumed by finish() finds no pending question.
        auto answer = std::exchange(m_switchAnswer, nullptr);
        answer->addResult(false);
        answer->finish();
    }
}

// Made on first request and then kept. The result is null when there is no factory or the factory
// gives no search; that outcome is not remembered, so a later call tries again.
HomeMessageHits *HomeScreenState::ensureMessageHits() {
    if (m_messageHits || m_disposed || !m_objects.factory())
        return m_messageHits.get();
    std::unique_ptr<MessageSearchStore> search = m_objects.factory()->makeMessageSearch();
    if (!search)
        return nullptr;
    m_messageHits = std::make_unique<HomeMessageHits>(std::move(search));
    m_messageHits->setChats(m_store);
    m_messageHits->setDirectory(m_directory);
    // Sent only once the chats and the directory are set, so a reader reacting to the signal gets
    // a fully wired object.
    Q_EMIT messageHitsChanged();
    return m_messageHits.get();
}

void HomeScreenState::dropMessageHits() {
    if (!m_messageHits)
        return;
    // QML may still read it this frame.
    m_messageHits->dispose();
    // release() empties the member at once, so readers of the signal below see null, while the
    // object itself lives until control returns to the event loop. Resetting the pointer would
    // delete it immediately.
    m_messageHits.release()->deleteLater();
    Q_EMIT messageHitsChanged();
}

QObject *HomeScreenState::timelineFor(const QString &chatId) {
    if (m_disposed)
        return nullptr;
    QObject *timeline = m_objects.timelineFor(chatId);
    // Runs on each request, also for a chat asked for before. openTimeline does not do this, so
    // looking at a timeline through it starts no watching.
    m_tails->watch(timeline);
    return timeline;
}
QObject *HomeScreenState::openTimeline(const QString &chatId) const {
    return m_objects.openTimeline(chatId);
}
QObject *HomeScreenState::uploadsFor(const QString &chatId) {
    return m_disposed ? nullptr : m_objects.uploadsFor(chatId);
}
DraftText *HomeScreenState::draftFor(const QString &chatId) {
    return m_disposed ? nullptr : m_objects.draftFor(chatId);
}
QObject *HomeScreenState::mentionDraftFor(const QString &chatId) {
    return m_disposed ? nullptr : m_objects.mentionDraftFor(chatId);
}

QSet<QString> HomeScreenState::directChatIds() const {
    QSet<QString> ids;
    if (!m_store)
        return ids;
    for (const ChatListItem &row : m_store->items())
        if (row.kind() == ChatKind::direct)
            ids.insert(row.id());
    return ids;
}

// Runs on a change of the chat list and is also the retry point for links and invitations whose
// chat was not listed yet.
void HomeScreenState::onChatsChanged() {
    Q_EMIT openChatChanged();
    if (m_disposed || !m_store)
        return;
    readEveryPageForTheBadge();
    const QSet<QString> ids = directChatIds();
    // Only additions count: known {a, b} and now {b, c} leaves {c} and refreshes the directory,
    // while now {b} leaves nothing. The known set is replaced either way, so a chat that goes and
    // comes back is new again.
    const bool fresh = !(ids - m_knownDirectChatIds).isEmpty();
    m_knownDirectChatIds = ids;
    if (fresh)
        refreshDirectoryLinks();
    followPushLink();
    followInvitedChat();
}

// Needs a non-null m_store, which onChatsChanged has checked. A failed phase, or a list without
// more pages, returns with the flag untouched, so the same load can still ask later.
void HomeScreenState::readEveryPageForTheBadge() {
    const ChatListPhase phase = m_store->phase();
    // A new load (a start, a workspace switch) reads its pages again.
    if (phase == ChatListPhase::idle || phase == ChatListPhase::loading) {
        m_everyPageAsked = false;
        return;
    }
    if (m_everyPageAsked || phase == ChatListPhase::failed || !m_store->hasMore())
        return;
    // Once per load: a page that fails leaves the rest to the scroll, as
    // before, instead of asking again on every change of the list.
    m_everyPageAsked = true;
    fireAndForget(m_store->loadAllPages(), u"chat list pages for the unread sum"_s);
}

void HomeScreenState::refreshDirectoryLinks() {
    if (!m_directory)
        return;
    // People who now have a direct chat drop out of the contact rows.
    if (!m_directory->query().isEmpty())
        fireAndForget(m_directory->retrySearch(), u"directory after new direct chats"_s);
    else
        fireAndForget(m_directory->load(), u"directory after new direct chats"_s);
}

void HomeScreenState::closeChatStores(const QString &chatId) {
    if (!m_disposed)
        m_objects.closeChat(chatId);
}

void HomeScreenState::forgetChat(const QString &chatId) {
    if (!m_disposed)
        m_objects.forgetChat(chatId);
}

// A failure goes out through its own signal, which carries no tone; other tones travel as an int
// beside the text.
void HomeScreenState::toast(const QString &text, AppToastTone tone) {
    if (tone == AppToastTone::Failure)
        Q_EMIT actionFailed(text);
    else
        Q_EMIT toastRequested(text, int(tone));
}

void HomeScreenState::sayWhyItLeft(const ChatDeparture &departure) {
    if (m_disposed)
        return;
    const auto [text, tone] = describeDeparture(departure);
    toast(text, tone);
}

// Reports a call's end once. Say a call is active and then goes idle with "Беседка удалена": the
// first change schedules the toast, and further changes with the same message stop at
// m_reportedCallEnd.
void HomeScreenState::onGazeboCallChanged() {
    if (m_disposed || !m_call)
        return;
    Q_EMIT callChanged();
    const GazeboCallState &state = m_call->state();
    if (state.phase != GazeboCallPhase::idle) {
        m_callWasActive = true;
        // A new active call clears the last report, so a second call ending with the same words is
        // reported again.
        m_reportedCallEnd.reset();
        return;
    }
    const std::optional<QString> message = state.endMessage;
    // Nothing is said when no call was active before, when the end carries no message, when this
    // message was already taken up, or while a toast is waiting for its timer.
    if (!m_callWasActive || !message || message == m_reportedCallEnd || m_callEndToastPending)
        return;
    m_reportedCallEnd = message;
    m_callEndToastPending = true;
    QPointer<GazeboCallController> controller = m_call;
    // After the frame, and only while nothing changed the verdict meanwhile.
    QTimer::singleShot(0, this, [this, controller, message] {
        // Cleared before the checks, so a toast dropped by them does not block later ones. The
        // captured controller is compared with m_call because setCall may have replaced it in
        // between.
        m_callEndToastPending = false;
        if (m_disposed || !controller || controller != m_call)
            return;
        if (controller->phase() != GazeboCallPhase::idle ||
            controller->state().endMessage != message)
            return;
        // Cleared only when the toast is really shown. If the checks above drop it, the call still
        // counts as active and a later change with another message can be reported.
        m_callWasActive = false;
        toast(HomeCallTexts::terminalDisconnectMessage(*message), AppToastTone::Failure);
    });
}

// Safe to call repeatedly: start(), the inbox signal and list changes all lead here. The link
// stays pending until its chat is in the list, and only then is it marked handled.
void HomeScreenState::followPushLink() {
    if (m_disposed || !m_pushInbox || !m_store || m_followingPushWorkspace)
        return;
    PushInbox::Link link = m_pushInbox->pendingLink();
    if (!link)
        return;
    const std::optional<QString> current = session().workspaceId();
    // A switch needs both ids and a difference between them. A link without a workspace, or a
    // session without one, is looked up in the current list.
    if (link->workspaceId && current && *link->workspaceId != *current) {
        // Set before the inbox and the coroutine are called, so a change signal they cause returns
        // at the top instead of starting a second switch for the same link.
        m_followingPushWorkspace = true;
        m_pushInbox->linkDeferred(link);
        fireAndForget(followPushLinkAsync(this, link, *link->workspaceId),
                      u"push link workspace"_s);
        return;
    }
    if (!m_store->contains(link->chatId))
        return; // a later list change retries it
    showListedChat(link->chatId, link->messageId.value_or(QString()));
    m_pushInbox->linkHandled(link);
}

QCoro::Task<void> HomeScreenState::followPushLinkAsync(QPointer<HomeScreenState> self,
                                                       PushInbox::Link link, QString workspaceId) {
    // The exception is held back so that the flag is cleared on failure as well; left set, it
    // would stop followPushLink from following any later link. It is then rethrown for
    // fireAndForget.
    std::exception_ptr failure;
    try {
        // A lambda coroutine reads its captures from the function object, not from its own frame.
        // This local copy keeps that object alive through the await, even if the screen is
        // destroyed meanwhile.
        auto prefer = self->session().preferWorkspace;
        (void)co_await prefer(std::move(workspaceId));
    } catch (...) {
        failure = std::current_exception();
    }
    // The new workspace's chat list calls followPushLink again.
    if (self)
        self->m_followingPushWorkspace = false;
    if (failure)
        std::rethrow_exception(failure);
    (void)link;
}

// Tries the list first, then its unread pages, then the archive. Each step may end without an
// answer; the next list change calls this again and it carries on from there.
void HomeScreenState::followInvitedChat() {
    if (m_disposed || !m_chatInvites || !m_store)
        return;
    const std::optional<QString> chatId = m_chatInvites->chatToOpen();
    if (!chatId) {
        // With no invitation waiting, the lookup mark is removed, so the same chat can be searched
        // for again if it is invited later.
        m_invitedArchiveLookup.reset();
        return;
    }
    if (m_store->contains(*chatId)) {
        showListedChat(*chatId);
        m_chatInvites->chatOpened(*chatId);
        return;
    }
    const ChatListPhase phase = m_store->phase();
    // Only a chat the person already belongs to is searched for, and only once the list is syncing
    // or live; otherwise this waits for the next change.
    if (!m_chatInvites->alreadyMember() ||
        (phase != ChatListPhase::syncing && phase != ChatListPhase::live))
        return;
    // Pages are read one at a time. With two more pages, two passes call loadMore(), and the pass
    // that finds hasMore() false turns to the archive. A page already on its way is not requested
    // twice.
    if (!m_store->hasMore())
        fireAndForget(openInvitedFromArchive(this, m_chatInvites, *chatId),
                      u"invited chat in the archive"_s);
    else if (!m_store->loadingMore())
        fireAndForget(m_store->loadMore(), u"chat list pages for an invited chat"_s);
}

QCoro::Task<void> HomeScreenState::openInvitedFromArchive(QPointer<HomeScreenState> self,
                                                          QPointer<ChatInviteInbox> inbox,
                                                          QString chatId) {
    // List changes keep calling followInvitedChat while the requests run. The mark, set before the
    // first await, lets one lookup per chat through, and it stays after a failed request too.
    if (self->m_invitedArchiveLookup == chatId)
        co_return;
    self->m_invitedArchiveLookup = chatId;
    const HomeSessionAccess access = self->session();
    // The workspace and token are read before the first await, so the pages and the row handed to
    // showArchivedChat belong to one session even if the user switches meanwhile.
    const std::optional<QString> workspaceId = access.workspaceId();
    const std::optional<QString> token = access.token();
    QPointer<ChatsScope> chats = self->m_chats;
    if (!token || !chats)
        co_return;
    std::optional<ChatListItem> found;
    std::optional<QString> cursor;
    try {
        // An empty cursor asks for the first page. The loop ends at a hit, at a page without a
        // next cursor or at the limit: a chat on the third page costs three requests.
        for (int page = 0; page < invitedArchivePageLimit && !found; ++page) {
            auto request = chats->api()->list(*token, true, cursor);
            ChatListPage answer = co_await std::move(request);
            // The screen or the chats scope may have been destroyed during the await, and the next
            // round would call through both pointers' owners.
            if (!self || !chats)
                co_return;
            for (const ChatListItem &row : answer.items)
                if (row.id() == chatId) {
                    // Copied out, because the page holding the row is gone when this round of the
                    // loop ends.
                    found = row;
                    break;
                }
            cursor = answer.nextCursor;
            if (!cursor)
                break;
        }
    } catch (const ChatsApiException &) {
        co_return; // the lookup ends quietly; the chat stays looked up
    }
    // The invitation may have been replaced or closed during the requests; a late result must not
    // open a chat nobody is waiting for.
    if (!self || !inbox || inbox->chatToOpen() != chatId)
        co_return;
    if (found)
        self->showArchivedChat(*found, workspaceId);
    // Called with or without a hit, so an invitation whose chat is not in the pages read is
    // finished as well.
    inbox->chatOpened(chatId);
}

} // namespace velmorix
