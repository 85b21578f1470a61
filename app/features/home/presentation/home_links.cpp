// The push link and the invited chat the home screen follows.
#include "features/home/presentation/home_links.h"

#include "core/async.h"
#include "features/chats/data/chats_api_exception.h"
#include "features/home/presentation/home_screen_state.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {
// Bounds the archive search: after ten pages without a match the chat counts as not found, however
// long the archive is.
constexpr int invitedArchivePageLimit = 10;
} // namespace

HomeLinks::HomeLinks(HomeScreenState &home)
    : m_home(home) {
}

// Connects right away only between the home screen's start and its disposal. Before that the inbox
// is just kept, and start() makes the connection.
void HomeLinks::setPushInbox(PushInbox *inbox) {
    if (m_pushInbox == inbox)
        return;
    // The former inbox is cut off first, else its changes would still call followPushLink, which
    // reads the new one.
    disconnect(m_pushChanged);
    m_pushInbox = inbox;
    if (inbox && m_home.isStarted() && !m_home.isDisposed())
        m_pushChanged =
            connect(inbox, &PushInbox::pendingLinkChanged, this, &HomeLinks::followPushLink);
    Q_EMIT m_home.pushInboxChanged();
}

void HomeLinks::setChatInvites(ChatInviteInbox *inbox) {
    if (m_chatInvites == inbox)
        return;
    disconnect(m_invitesChanged);
    m_chatInvites = inbox;
    if (inbox && m_home.isStarted() && !m_home.isDisposed())
        m_invitesChanged = connect(inbox, &ChatInviteInbox::chatToOpenChanged, this,
                                   &HomeLinks::followInvitedChat);
    Q_EMIT m_home.chatInvitesChanged();
}

// Each inbox is read once after it is connected, since a link or chat that arrived before the
// start raised its signal with nobody listening.
void HomeLinks::start() {
    if (m_pushInbox)
        m_pushChanged =
            connect(m_pushInbox, &PushInbox::pendingLinkChanged, this, &HomeLinks::followPushLink);
    followPushLink();
    if (m_chatInvites)
        m_invitesChanged = connect(m_chatInvites, &ChatInviteInbox::chatToOpenChanged, this,
                                   &HomeLinks::followInvitedChat);
    followInvitedChat();
}

// Cuts the inbox signals only. Direct calls to the two follow methods are turned away by their own
// isDisposed checks.
void HomeLinks::dispose() {
    disconnect(m_pushChanged);
    disconnect(m_invitesChanged);
}

// May be called at any time and repeatedly: every early return before the link is reported leaves
// it with the inbox for a later call.
void HomeLinks::followPushLink() {
    ChatListStore *store = m_home.store();
    if (m_home.isDisposed() || !m_pushInbox || !store || m_followingPushWorkspace)
        return;
    PushInbox::Link link = m_pushInbox->pendingLink();
    if (!link)
        return;
    const std::optional<QString> current = m_home.session().workspaceId();
    // A link that names no workspace, or a session without one, is treated as belonging to the
    // current workspace.
    if (link->workspaceId && current && *link->workspaceId != *current) {
        // Set before the coroutine is launched, because it runs at once up to its first suspension
        // and may already clear the flag. Setting it afterwards could leave it on for good.
        m_followingPushWorkspace = true;
        m_pushInbox->linkDeferred(link);
        fireAndForget(followPushLinkAsync(this, link, *link->workspaceId),
                      u"push link workspace"_s);
        return;
    }
    if (!store->contains(link->chatId))
        return; // a later list change retries it
    m_home.showListedChat(link->chatId, link->messageId.value_or(QString()));
    m_pushInbox->linkHandled(link);
}

// Static, with a guarded pointer and arguments by value, since this object may be gone when the
// switch completes.
QCoro::Task<void> HomeLinks::followPushLinkAsync(QPointer<HomeLinks> self, PushInbox::Link link,
                                                 QString workspaceId) {
    std::exception_ptr failure;
    try {
        // The local copy keeps the callable alive across the await even if the home state is
        // destroyed meanwhile.
        auto prefer = self->m_home.session().preferWorkspace;
        (void)co_await prefer(std::move(workspaceId));
    } catch (...) {
        failure = std::current_exception();
    }
    // The new workspace's chat list calls followPushLink again.
    if (self)
        self->m_followingPushWorkspace = false;
    // Rethrown only after the flag is cleared; otherwise one failed switch would block every later
    // push link.
    if (failure)
        std::rethrow_exception(failure);
    (void)link;
}

// Takes one step per call: opens a listed chat, or asks for one more list page, or searches the
// archive once the list has no more pages. Going on after a loaded page needs another call.
void HomeLinks::followInvitedChat() {
    ChatListStore *store = m_home.store();
    if (m_home.isDisposed() || !m_chatInvites || !store)
        return;
    const std::optional<QString> chatId = m_chatInvites->chatToOpen();
    // Forgetting the last lookup lets the same chat be searched for again if it is asked for
    // later.
    if (!chatId) {
        m_invitedArchiveLookup.reset();
        return;
    }
    if (store->contains(*chatId)) {
        m_home.showListedChat(*chatId);
        m_chatInvites->chatOpened(*chatId);
        return;
    }
    const ChatListPhase phase = store->phase();
    if (!m_chatInvites->alreadyMember() ||
        (phase != ChatListPhase::syncing && phase != ChatListPhase::live))
        return;
    if (!store->hasMore())
        fireAndForget(openInvitedFromArchive(this, m_chatInvites, *chatId),
                      u"invited chat in the archive"_s);
    else if (!store->loadingMore())
        fireAndForget(store->loadMore(), u"chat list pages for an invited chat"_s);
}

QCoro::Task<void> HomeLinks::openInvitedFromArchive(QPointer<HomeLinks> self,
                                                    QPointer<ChatInviteInbox> inbox,
                                                    QString chatId) {
    // Repeated calls for one chat stop here, so the archive is read once until the inbox has no
    // chat to open or names another.
    if (self->m_invitedArchiveLookup == chatId)
        co_return;
    self->m_invitedArchiveLookup = chatId;
    // Taken before the first await, so the chat is shown with the workspace the search began in.
    const HomeSessionAccess access = self->m_home.session();
    const std::optional<QString> workspaceId = access.workspaceId();
    const std::optional<QString> token = access.token();
    QPointer<ChatsScope> chats = self->m_home.chats();
    if (!token || !chats)
        co_return;
    std::optional<ChatListItem> found;
    std::optional<QString> cursor;
    try {
        for (int page = 0; page < invitedArchivePageLimit && !found; ++page) {
            auto request = chats->api()->list(*token, true, cursor);
            ChatListPage answer = co_await std::move(request);
            // Either object may have been destroyed during the await, and the next page needs
            // `chats` again.
            if (!self || !chats)
                co_return;
            for (const ChatListItem &row : answer.items)
                if (row.id() == chatId) {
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
    // The inbox may have moved on to another chat meanwhile; showing the older one would then be
    // wrong.
    if (!self || !inbox || inbox->chatToOpen() != chatId)
        co_return;
    if (found)
        self->m_home.showArchivedChat(*found, workspaceId);
    // Reported also when no page held the chat. Only a lookup that failed or was cut short leaves
    // it unreported.
    inbox->chatOpened(chatId);
}

} // namespace velmorix
