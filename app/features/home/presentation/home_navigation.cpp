// Moving between chats and panes: listed and held chats, threads, messages,
// the information and new-chat panes, the compact page.
#include "features/home/presentation/home_navigation.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/identity/random_client_id.h"
#include "features/chats/data/chats_api_exception.h"
#include "features/home/domain/home_rules.h"
#include "features/home/presentation/home_screen_state.h"

using namespace Qt::StringLiterals;

namespace velmorix {

// The screen state is kept by reference, so it must outlive this object.
HomeNavigation::HomeNavigation(HomeScreenState &home)
    : m_home(home) {
}

ChatListStore *HomeNavigation::store() const {
    return m_home.store();
}

QString HomeNavigation::openChatTitle() const {
    const auto row = openChatRow();
    return row ? row->title() : QString();
}

// No open row and an unknown kind both give an empty string, so callers cannot tell the two apart.
QString HomeNavigation::openChatKind() const {
    const auto row = openChatRow();
    if (!row)
        return {};
    switch (row->kind()) {
    case ChatKind::direct:
        return u"direct"_s;
    case ChatKind::group:
        return u"group"_s;
    case ChatKind::channel:
        return u"channel"_s;
    case ChatKind::thread:
        return u"thread"_s;
    case ChatKind::unknown:
        break;
    }
    return {};
}

void HomeNavigation::selectSection(const QString &section, bool ownerOrAdmin) {
    if (section == u"bots" && !ownerOrAdmin)
        return;
    // Worked out before m_pane is written. Going from the bots pane to "chats" gives true and
    // returns to the conversation, while going from "groupInfo" to "calls" gives false and leaves
    // the information pane as it is.
    const bool paneMoves = section == u"bots" ? m_pane != u"bots" : m_pane == u"bots";
    if (section == u"bots") {
        m_pane = u"bots"_s;
        m_openChatId.clear();
        m_openingContactTitle.clear();
    } else if (m_pane == u"bots") {
        m_pane = u"conversation"_s;
    }
    // This stands before the check for an unchanged section, so choosing "calls" again warms up
    // again and also starts a load if none is running or done.
    if (GazeboStore *gazebos = m_home.gazebos(); section == u"calls" && gazebos) {
        fireAndForget(gazebos->prewarm(), u"gazebos prewarm"_s);
        if (!gazebos->loading() && !gazebos->hasLoaded())
            fireAndForget(gazebos->load(), u"gazebos load"_s);
    }
    if (paneMoves) {
        Q_EMIT m_home.paneChanged();
        Q_EMIT m_home.openChatChanged();
    }
    if (m_section == section)
        return;
    m_section = section;
    Q_EMIT m_home.sectionChanged();
    Q_EMIT m_home.callChanged();
}

void HomeNavigation::openChat(const QString &chatId) {
    // Both change before anyone hears of either: told of the pane first, the
    // screen made the conversation of the chat still open (the one whose
    // information showed) and dropped it again in the same turn, with its
    // composer's bindings still queued.
    const bool paneMoves = m_pane != u"conversation";
    const bool chatMoves = m_openChatId != chatId;
    m_pane = u"conversation"_s;
    m_openChatId = chatId;
    // A message requested by an earlier move must not be revealed by this one. Reopening the chat
    // already shown drops that request too, though it emits nothing.
    m_revealMessageId.clear();
    if (paneMoves)
        Q_EMIT m_home.paneChanged();
    if (chatMoves)
        Q_EMIT m_home.openChatChanged();
}

// Shows the conversation pane at once under a placeholder title while createDirect asks the store
// for the chat. The user stays in m_contactsOpening until that ends, so a second click on the same
// contact is ignored.
void HomeNavigation::openContact(const QString &userId) {
    if (!store() || m_contactsOpening.contains(userId))
        return;
    m_contactsOpening.insert(userId);
    QString title;
    UserDirectoryStore *directory = m_home.directory();
    if (const auto person = directory ? directory->user(userId) : std::nullopt) {
        title = person->displayName().value_or(QString()).trimmed();
        if (title.isEmpty())
            title = person->email().value_or(QString()).trimmed();
    }
    // The trimmed display name wins, then the trimmed email, then the fixed word. The title is
    // thus never empty, which pageOpen relies on to keep the compact page open before a chat
    // exists.
    m_openingContactTitle = title.isEmpty() ? u"Контакт"_s : title;
    if (m_section != u"chats") {
        m_section = u"chats"_s;
        Q_EMIT m_home.sectionChanged();
    }
    if (m_pane != u"conversation") {
        m_pane = u"conversation"_s;
        Q_EMIT m_home.paneChanged();
    }
    m_openChatId.clear();
    Q_EMIT m_home.openChatChanged();
    fireAndForget(createDirect(this, store(), userId), u"open contact"_s);
}

// Static, with guarded pointers taken by value, because the navigation or the store may be
// destroyed while the task is suspended. After the await, self has to be checked before its
// members are touched.
QCoro::Task<void> HomeNavigation::createDirect(QPointer<HomeNavigation> self,
                                               QPointer<ChatListStore> store, QString userId) {
    std::optional<ChatListItem> chat;
    std::exception_ptr failure;
    try {
        chat = co_await store->createDirect(userId);
    } catch (...) {
        // Kept for later instead of leaving here, so that the cleanup below also runs when the
        // request throws. It is rethrown at the end for fireAndForget.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Runs after success, refusal and exception alike. Otherwise isOpeningContact would stay true
    // and this contact could not be opened again.
    self->m_contactsOpening.remove(userId);
    self->m_openingContactTitle.clear();
    HomeScreenState &home = self->m_home;
    if (chat) {
        self->m_openChatId = chat->id();
        if (UserDirectoryStore *directory = home.directory()) {
            if (directory->isSearchActive())
                fireAndForget(directory->retrySearch(), u"directory after a new chat"_s);
            else
                fireAndForget(directory->load(), u"directory after a new chat"_s);
        }
    } else if (!failure) {
        // No chat and no exception means that the store declined. Its own error text is shown, or
        // the fixed one if it has none or is gone.
        const std::optional<QString> error = store ? store->createError() : std::nullopt;
        Q_EMIT home.actionFailed(error.value_or(u"Не удалось открыть чат"_s));
    }
    // Sent even when no chat came back, because the placeholder title has just been removed.
    Q_EMIT home.openChatChanged();
    if (failure)
        std::rethrow_exception(failure);
}

void HomeNavigation::openArchive() {
    if (m_section != u"chats") {
        m_section = u"chats"_s;
        Q_EMIT m_home.sectionChanged();
    }
    if (m_pane == u"archive")
        return;
    m_pane = u"archive"_s;
    Q_EMIT m_home.paneChanged();
}

void HomeNavigation::closeChat() {
    // An empty id stands for no chat. Going through openChat also leaves an information pane and
    // drops a message waiting to be revealed.
    openChat(QString());
}

void HomeNavigation::resizeSidebar(double width, double availableWidth) {
    const double clamped = HomeLayout::sidebarWidth(width, availableWidth);
    if (qFuzzyCompare(clamped, m_sidebarWidth))
        return;
    m_sidebarWidth = clamped;
    Q_EMIT m_home.sidebarWidthChanged();
}

// Clamps the stored width again for the space at hand without saving the result, so a window that
// is narrow for a while does not lose the chosen width.
double HomeNavigation::shownSidebarWidth(double availableWidth) const {
    return HomeLayout::sidebarWidth(m_sidebarWidth, availableWidth);
}

// Looks in the list first, then asks the store for the held chat, then falls back to the copy kept
// here. A set m_openChatId can still give nothing: a held row counts only in the workspace it was
// opened in, so it stops resolving after a switch.
std::optional<ChatListItem> HomeNavigation::openChatRow() const {
    ChatListStore *chats = store();
    if (m_openChatId.isEmpty() || !chats)
        return std::nullopt;
    if (chats->contains(m_openChatId))
        return chats->byId(m_openChatId);
    // The list does not hold it: the chat held open in this workspace, as
    // the store knows it now.
    if (m_heldChat && m_heldChat->row.id() == m_openChatId &&
        m_heldChat->workspaceId == m_home.session().workspaceId()) {
        if (auto row = chats->byId(m_openChatId))
            return row;
        return m_heldChat->row;
    }
    return std::nullopt;
}

// The open row is tried first, so a held chat that the store has let go is still found by its id.
std::optional<ChatListItem> HomeNavigation::chatRow(const QString &chatId) const {
    if (auto row = openChatRow(); row && row->id() == chatId)
        return row;
    return store() ? store()->byId(chatId) : std::nullopt;
}

void HomeNavigation::showListedChat(const QString &chatId, const QString &messageId,
                                    const QString &section) {
    if (m_home.isDisposed())
        return;
    Q_EMIT m_home.pushedPagesCloseRequested();
    const bool sectionMoves = m_section != section;
    const bool paneMoves = m_pane != u"conversation";
    m_section = section;
    m_pane = u"conversation"_s;
    m_openChatId = chatId;
    m_revealMessageId = messageId;
    m_openingContactTitle.clear();
    // A listed chat needs no held copy. showArchivedChat builds on this method and therefore has
    // to set its row afterwards.
    m_heldChat.reset();
    if (sectionMoves)
        Q_EMIT m_home.sectionChanged();
    if (paneMoves)
        Q_EMIT m_home.paneChanged();
    Q_EMIT m_home.openChatChanged();
}

void HomeNavigation::showArchivedChat(const ChatListItem &row,
                                      const std::optional<QString> &workspaceId,
                                      const QString &section) {
    if (m_home.isDisposed())
        return;
    // The store finds a held row by id; the row is also kept here for a
    // store that has let it go.
    if (store())
        store()->holdOpen(row);
    showListedChat(row.id(), {}, section);
    // Has to follow showListedChat, which resets the held row.
    m_heldChat = HeldChat{row, workspaceId};
    // The signal inside showListedChat went out before the row was held, so a listener that found
    // no row then gets a second chance to read it.
    Q_EMIT m_home.openChatChanged();
}

void HomeNavigation::openThreadRow(const QString &threadId, const QString &section) {
    ChatListStore *chats = store();
    if (m_home.isDisposed() || !chats)
        return;
    // The thread is looked up by id, then among the store's threads. If neither has it, nothing
    // moves and no error is raised.
    std::optional<ChatListItem> row = chats->byId(threadId);
    if (!row)
        for (const ChatListItem &thread : chats->threads())
            if (thread.id() == threadId)
                row = thread;
    if (row)
        showArchivedChat(*row, m_home.session().workspaceId(), section);
}

void HomeNavigation::setThreadsQuery(const QString &query) {
    if (m_threadsQuery == query)
        return;
    m_threadsQuery = query;
    Q_EMIT m_home.threadsChanged();
}

void HomeNavigation::setThreadsGrouped(bool grouped) {
    if (m_threadsGrouped == grouped)
        return;
    m_threadsGrouped = grouped;
    Q_EMIT m_home.threadsChanged();
}

void HomeNavigation::openMessage(const QString &chatId, const QString &messageId) {
    if (m_home.isDisposed())
        return;
    const bool sectionMoves = m_section != u"chats";
    const bool paneMoves = m_pane != u"conversation";
    m_section = u"chats"_s;
    m_pane = u"conversation"_s;
    m_openChatId = chatId;
    m_revealMessageId = messageId;
    if (sectionMoves)
        Q_EMIT m_home.sectionChanged();
    if (paneMoves)
        Q_EMIT m_home.paneChanged();
    // Sent even if this chat is already open, since the message to reveal may be a different one.
    Q_EMIT m_home.openChatChanged();
}

void HomeNavigation::openThread(const QString &threadId, const QString &section) {
    QPointer<ChatsScope> chats = m_home.chats();
    if (m_home.isDisposed() || !chats)
        return;
    // This lambda is a coroutine, and its captures live in the closure, not in the coroutine
    // frame. fetchThread takes the closure by value and so keeps it alive until the answer
    // arrives.
    auto read = [chats, threadId](QString token) -> QCoro::Task<ChatListItem> {
        if (!chats)
            throw StateError("the chats interface is gone");
        auto request = chats->api()->thread(std::move(token), threadId);
        co_return co_await std::move(request);
    };
    fireAndForget(fetchThread(this, std::move(read), section), u"open thread"_s);
}

// Creates the thread on the server and then shows it through the same path as openThread. It
// completes quietly if the screen or the chats interface is gone at the start.
QCoro::Task<void> HomeNavigation::createThread(QPointer<HomeNavigation> self, QString chatId,
                                               QString messageId, QString title) {
    QPointer<ChatsScope> chats = self ? self->m_home.chats() : nullptr;
    if (!self || self->m_home.isDisposed() || !chats)
        co_return;
    const QString clientId = randomClientId();
    // A blank title leaves the thread untitled.
    auto create = [chats, chatId, messageId, clientId,
                   title](QString token) -> QCoro::Task<ChatListItem> {
        if (!chats)
            throw StateError("the chats interface is gone");
        // Trimming serves only the blank test. A title of three spaces is sent as no title, while
        // " Plan " is sent with its spaces.
        std::optional<QString> named;
        if (!title.trimmed().isEmpty())
            named = title;
        auto request = chats->api()->createThread(std::move(token), chatId, messageId, clientId,
                                                  std::move(named));
        co_return co_await std::move(request);
    };
    auto fetching = fetchThread(self, std::move(create), u"chats"_s);
    co_await std::move(fetching);
}

// Runs the given request with the current token and opens the row it returns as a held chat. self
// must be alive on entry, as it is read before the first await. Without a token the task ends with
// no message.
QCoro::Task<void>
HomeNavigation::fetchThread(QPointer<HomeNavigation> self,
                            std::function<QCoro::Task<ChatListItem>(QString)> read,
                            QString section) {
    const HomeSessionAccess access = self->m_home.session();
    const std::optional<QString> token = access.token();
    if (!token)
        co_return;
    // Remembered before the request so that the answer can be matched against the workspace
    // current when it arrives.
    const std::optional<QString> workspaceId = access.workspaceId();
    std::optional<ChatListItem> row;
    std::optional<QString> refusal;
    try {
        auto request = read(*token);
        row = co_await std::move(request);
    } catch (const ChatsApiException &error) {
        // Only noted here, because self may be gone by now and must be checked before the signal
        // is sent. Exceptions of other types pass on to whoever runs the task.
        refusal = error.message();
    }
    if (!self)
        co_return;
    if (refusal) {
        Q_EMIT self->m_home.actionFailed(*refusal);
        co_return;
    }
    // A workspace switch meanwhile drops the answer.
    if (self->m_home.session().workspaceId() != workspaceId)
        co_return;
    // The row is set at this point: a refusal has returned above and another exception would have
    // left the coroutine.
    self->showArchivedChat(*row, workspaceId, section);
}

void HomeNavigation::closePane() {
    if (m_pane == u"conversation")
        return;
    // m_openChatId is kept, so closing the information pane returns to the same conversation.
    m_pane = u"conversation"_s;
    Q_EMIT m_home.paneChanged();
    Q_EMIT m_home.openChatChanged();
}

void HomeNavigation::openSearchResult(const QString &chatId, const QString &messageId) {
    if (m_home.isDisposed())
        return;
    // A chat in the list is opened in place. For others the screen is asked to show the message in
    // its context, with true as the last argument where openContext passes false.
    if (store() && store()->contains(chatId))
        openMessage(chatId, messageId);
    else
        Q_EMIT m_home.contextRequested(chatId, messageId, true);
}

void HomeNavigation::openContext(const QString &chatId, const QString &messageId) {
    if (!m_home.isDisposed() && !chatId.isEmpty() && !messageId.isEmpty())
        Q_EMIT m_home.contextRequested(chatId, messageId, false);
}

void HomeNavigation::openChatInfo() {
    if (m_home.isDisposed())
        return;
    const auto row = openChatRow();
    if (!row || row->kind() == ChatKind::thread)
        return;
    // Threads were turned away above. Direct chats get their own pane, and the remaining kinds,
    // channels and unknown ones included, share "groupInfo".
    const QString pane = row->kind() == ChatKind::direct ? u"directInfo"_s : u"groupInfo"_s;
    if (m_pane == pane)
        return;
    m_pane = pane;
    Q_EMIT m_home.paneChanged();
    Q_EMIT m_home.openChatChanged();
}

void HomeNavigation::chatGoneFromInfo() {
    if (m_home.isDisposed())
        return;
    const bool paneMoves = m_pane != u"conversation";
    m_pane = u"conversation"_s;
    m_openChatId.clear();
    m_revealMessageId.clear();
    // If the held row stayed, reopening this id in the same workspace could still bring back the
    // old copy.
    m_heldChat.reset();
    if (paneMoves)
        Q_EMIT m_home.paneChanged();
    Q_EMIT m_home.openChatChanged();
}

void HomeNavigation::searchThisChat() {
    if (m_home.isDisposed())
        return;
    const bool paneMoves = m_pane != u"conversation";
    m_pane = u"conversation"_s;
    // Stays set until chatSearchOpened clears it. openChatChanged below is what announces it, so
    // that signal is sent even if neither pane nor chat moved.
    m_openChatSearch = true;
    if (paneMoves)
        Q_EMIT m_home.paneChanged();
    Q_EMIT m_home.openChatChanged();
}

void HomeNavigation::selectSettingsSection(const QString &section) {
    if (m_home.isDisposed() || m_settingsSection == section)
        return;
    m_settingsSection = section;
    Q_EMIT m_home.settingsSectionChanged();
}

void HomeNavigation::newChat() {
    if (m_home.isDisposed())
        return;
    // createDirect reports through the same error, so a failed attempt to open a contact would
    // otherwise still be there when the new-chat pane appears.
    if (store())
        store()->clearCreateError();
    const bool sectionMoves = m_section != u"chats";
    const bool paneMoves = m_pane != u"newChat";
    m_section = u"chats"_s;
    // The open chat's id is left alone, so closing this pane leads back to that chat.
    m_pane = u"newChat"_s;
    if (sectionMoves)
        Q_EMIT m_home.sectionChanged();
    if (paneMoves)
        Q_EMIT m_home.paneChanged();
    Q_EMIT m_home.openChatChanged();
}

void HomeNavigation::chatCreated(const QString &chatId) {
    if (m_home.isDisposed())
        return;
    const bool paneMoves = m_pane != u"conversation";
    m_pane = u"conversation"_s;
    m_openChatId = chatId;
    if (paneMoves)
        Q_EMIT m_home.paneChanged();
    Q_EMIT m_home.openChatChanged();
}

// Goes back one step per call. From "groupInfo" over a chat, the first call returns to the
// conversation and the second leaves the chat.
void HomeNavigation::closeCompactPage() {
    if (m_pane != u"conversation") {
        closePane();
        return;
    }
    m_openingContactTitle.clear();
    m_openChatId.clear();
    Q_EMIT m_home.openChatChanged();
}

// A contact still being opened counts as a page although it has no row yet. Outside the compact
// layout the answer is false.
bool HomeNavigation::pageOpen(bool compact) const {
    return compact &&
           (openChatRow() || !m_openingContactTitle.isEmpty() || m_pane != u"conversation");
}

// Without a row, also while a contact is being opened, the key is "compact-root". A chat with id
// 42 gives "compact-42".
QString HomeNavigation::compactPageKey() const {
    const auto row = openChatRow();
    return u"compact-"_s + (row ? row->id() : u"root"_s);
}

QString HomeNavigation::compactBackgroundKey() const {
    if (m_pane != u"groupInfo" && m_pane != u"directInfo")
        return {};
    const auto row = openChatRow();
    return row ? u"background-"_s + row->id() : QString();
}

void HomeNavigation::clearOpenChat() {
    if (m_home.isDisposed() || m_openChatId.isEmpty())
        return;
    m_openChatId.clear();
    Q_EMIT m_home.openChatChanged();
}

} // namespace velmorix
