/*
 * Keeps what the home screen shows, mainly its section, pane and open chat, and tells the
 * interface of changes through signals. The chat store, sign-in and directory are handed in by
 * setters, which ignore a repeated value; the store and sign-in setters also swap their signal
 * connections. Row menu actions go through run() to the coroutine perform(), which asks the store
 * and answers with actionFailed and actionFinished. Coroutines hold the screen by QPointer and
 * must test it after each wait, since it can be destroyed while a request is out.
 */
#include "features/home/data/home_screen_state.h"

#include "core/async.h"
#include "core/instant.h"
#include "features/auth/data/auth_repository.h"
#include "features/chats/data/chat_list_store.h"
#include "features/home/domain/home_rules.h"
#include "features/users/data/user_directory_store.h"

#include <QDateTime>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace velmorix {

HomeScreenState::HomeScreenState(QObject *parent)
    : QObject(parent) {
}

HomeScreenState::~HomeScreenState() {
    dispose();
}

// Replaces the chat store, or removes it when given null. The old connections go first, or the
// former store could still change this screen. Both closing signals are sent even for null, so
// that views let go of the old rows.
void HomeScreenState::setStore(ChatListStore *store) {
    if (m_store == store)
        return;
    for (const auto &connection : {m_changed, m_closed, m_revoked, m_archiveChanged, m_departures})
        disconnect(connection);
    m_store = store;
    // The message search keeps its own reference to the chats and has to be moved to the new store
    // as well.
    if (m_messageHits)
        m_messageHits->setChats(store);
    if (store && !m_disposed) {
        // In the order the screen reacts: list changes, a closed chat,
        // revoked access, an archive change, a departure.
        m_changed = connect(store, &ChatListStore::changed, this, &HomeScreenState::onChatsChanged);
        m_closed = connect(store, &ChatListStore::chatClosed, this, &HomeScreenState::onChatGone);
        m_revoked =
            connect(store, &ChatListStore::accessRevoked, this, &HomeScreenState::forgetChat);
        m_archiveChanged = connect(store, &ChatListStore::archiveChanged, this,
                                   &HomeScreenState::refreshReadArchive);
        m_departures =
            connect(store, &ChatListStore::departures, this, &HomeScreenState::sayWhyItLeft);
        // What was noted for the former store must not carry over, so the ids are taken from the
        // new one and the flag is lowered before the pages are asked for.
        m_knownDirectChatIds = directChatIds();
        m_everyPageAsked = false;
        readEveryPageForTheBadge();
    }
    Q_EMIT storeChanged();
    Q_EMIT openChatChanged();
}

QString HomeScreenState::openChatTitle() const {
    const auto row = openChatRow();
    return row ? row->title() : QString();
}

// The result is empty both when no row is found and when the row's kind is unknown, which leaves
// the switch through its break.
QString HomeScreenState::openChatKind() const {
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

// Changes the section, and the pane only when "bots" is entered or left. Going from "groupInfo" to
// "calls" keeps the pane, while going from "bots" to "chats" returns it to "conversation".
// Entering "bots" also closes the open chat.
void HomeScreenState::selectSection(const QString &section, bool ownerOrAdmin) {
    if (section == u"bots" && !ownerOrAdmin)
        return;
    // Worked out before m_pane is overwritten below; afterwards the comparison would no longer see
    // the old pane.
    const bool paneMoves = section == u"bots" ? m_pane != u"bots" : m_pane == u"bots";
    if (section == u"bots") {
        m_pane = u"bots"_s;
        m_openChatId.clear();
        m_openingContactTitle.clear();
    } else if (m_pane == u"bots") {
        m_pane = u"conversation"_s;
    }
    // Stands before the check for an unchanged section, so choosing "calls" again warms up once
    // more and retries a list that is neither loaded nor loading.
    if (section == u"calls" && m_gazebos) {
        fireAndForget(m_gazebos->prewarm(), u"gazebos prewarm"_s);
        if (!m_gazebos->loading() && !m_gazebos->hasLoaded())
            fireAndForget(m_gazebos->load(), u"gazebos load"_s);
    }
    if (paneMoves) {
        Q_EMIT paneChanged();
        Q_EMIT openChatChanged();
    }
    if (m_section == section)
        return;
    m_section = section;
    Q_EMIT sectionChanged();
    Q_EMIT callChanged();
}

// Disconnects the former repository before connecting the new one, so that only one of them drives
// onAuthChanged().
void HomeScreenState::setAuth(AuthRepository *auth) {
    if (m_auth == auth)
        return;
    disconnect(m_authChanged);
    m_auth = auth;
    if (auth)
        m_authChanged =
            connect(auth, &AuthRepository::changed, this, &HomeScreenState::onAuthChanged);
    // Taken after m_auth is replaced, so that a workspace noted under the former repository does
    // not stay behind.
    m_lastWorkspaceId = session().workspaceId();
    Q_EMIT authChanged();
}

// An empty id covers three cases: no repository, a state other than Authenticated, and a sign-in
// whose context is absent.
QString HomeScreenState::currentUserId() const {
    if (!m_auth)
        return {};
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    return signedIn && signedIn->context ? signedIn->context->user.id : QString();
}

// Answers false whenever the role cannot be read, so moderator features stay hidden until the
// sign-in context is there.
bool HomeScreenState::ownerOrAdmin() const {
    if (!m_auth)
        return false;
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    return signedIn && signedIn->context &&
           (signedIn->context->role == u"owner" || signedIn->context->role == u"admin");
}

// A missing store and an idle one count as loading too, so the screen does not show an empty list
// before the first read.
bool HomeScreenState::chatsLoading() const {
    return !m_store || m_store->phase() == ChatListPhase::idle ||
           m_store->phase() == ChatListPhase::loading;
}

// The store counts in 64 bits and the interface takes an int. The limit is applied before the
// cast: 3000000000 becomes 2147483647, where a bare cast could come out negative. The three
// counters below do the same.
int HomeScreenState::chatsUnread() const {
    return m_store ? int(std::min<std::int64_t>(m_store->totalUnread(), INT_MAX)) : 0;
}

int HomeScreenState::chatsMentions() const {
    return m_store ? int(std::min<std::int64_t>(m_store->totalMentions(), INT_MAX)) : 0;
}

int HomeScreenState::threadsUnread() const {
    return m_store ? int(std::min<std::int64_t>(m_store->threadsUnread(), INT_MAX)) : 0;
}

int HomeScreenState::threadsMentions() const {
    return m_store ? int(std::min<std::int64_t>(m_store->threadsMentions(), INT_MAX)) : 0;
}

// Passes the directory on to the message search only if that already exists, as it is created on
// demand.
void HomeScreenState::setDirectory(UserDirectoryStore *directory) {
    if (m_directory == directory)
        return;
    m_directory = directory;
    if (m_messageHits)
        m_messageHits->setDirectory(directory);
    Q_EMIT directoryChanged();
}

// Builds the rail entries in display order. The section names are the ones selectSection()
// compares with, so a rename has to be made in both places.
QVariantList HomeScreenState::railSections(bool showBots) {
    auto entry = [](const QString &section, const QString &label, int icon) {
        return QVariantMap{
            {u"section"_s, section}, {u"label"_s, label}, {u"iconCodePoint"_s, icon}};
    };
    QVariantList sections{entry(u"chats"_s, u"Чаты"_s, 0xE565),
                          entry(u"threads"_s, u"Ветки"_s, 0xE40D),
                          entry(u"calls"_s, u"Беседки"_s, 0xE55A)};
    if (showBots)
        sections.append(entry(u"bots"_s, u"Боты"_s, 0xE1BB));
    return sections;
}

// The rail's entries with the settings added last. Bots are left out here whatever the user's
// role.
QVariantList HomeScreenState::bottomTabs() {
    QVariantList tabs = railSections(false);
    tabs.append(QVariantMap{
        {u"section"_s, u"settings"_s}, {u"label"_s, u"Настройки"_s}, {u"iconCodePoint"_s, 0xE154}});
    return tabs;
}

void HomeScreenState::openChat(const QString &chatId) {
    // Both change before anyone hears of either: told of the pane first, the
    // screen made the conversation of the chat still open (the one whose
    // information showed) and dropped it again in the same turn, with its
    // composer's bindings still queued.
    const bool paneMoves = m_pane != u"conversation";
    const bool chatMoves = m_openChatId != chatId;
    m_pane = u"conversation"_s;
    m_openChatId = chatId;
    // A message still waiting to be revealed belongs to the previous choice and must not be looked
    // for in this chat.
    m_revealMessageId.clear();
    if (paneMoves)
        Q_EMIT paneChanged();
    if (chatMoves)
        Q_EMIT openChatChanged();
}

// Shows the conversation at once under the contact's name while the direct chat is being created.
// m_contactsOpening ignores a second click on the same person until the first request has ended.
void HomeScreenState::openContact(const QString &userId) {
    if (!m_store || m_contactsOpening.contains(userId))
        return;
    m_contactsOpening.insert(userId);
    QString title;
    if (const auto person = m_directory ? m_directory->user(userId) : std::nullopt) {
        // A name of spaces only is trimmed to nothing, so the email is tried next and then a
        // general word. The title must not stay empty, because pageOpen() takes a filled title as
        // the sign that a contact is being opened.
        title = person->displayName().value_or(QString()).trimmed();
        if (title.isEmpty())
            title = person->email().value_or(QString()).trimmed();
    }
    m_openingContactTitle = title.isEmpty() ? u"Контакт"_s : title;
    if (m_section != u"chats") {
        m_section = u"chats"_s;
        Q_EMIT sectionChanged();
    }
    if (m_pane != u"conversation") {
        m_pane = u"conversation"_s;
        Q_EMIT paneChanged();
    }
    // Cleared until createDirect() brings the new id, so the previous chat does not show under the
    // new contact's title.
    m_openChatId.clear();
    Q_EMIT openChatChanged();
    fireAndForget(createDirect(this, m_store, userId), u"open contact"_s);
}

// Waits for the chat, then tidies up in the same way for success, refusal and exception. An empty
// result without an exception means the store refused, and its createError() supplies the text.
QCoro::Task<void> HomeScreenState::createDirect(QPointer<HomeScreenState> self,
                                                QPointer<ChatListStore> store, QString userId) {
    std::optional<ChatListItem> chat;
    std::exception_ptr failure;
    try {
        chat = co_await store->createDirect(userId);
    } catch (...) {
        // Kept instead of being passed on at once, so that the clean-up below still runs. If the
        // user stayed in m_contactsOpening, openContact() would ignore further clicks on them.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->m_contactsOpening.remove(userId);
    self->m_openingContactTitle.clear();
    if (chat) {
        self->m_openChatId = chat->id();
        if (self->m_directory) {
            // An active search is repeated rather than replaced by the full directory, so the user
            // keeps the results they were looking at.
            if (self->m_directory->isSearchActive())
                fireAndForget(self->m_directory->retrySearch(), u"directory after a new chat"_s);
            else
                fireAndForget(self->m_directory->load(), u"directory after a new chat"_s);
        }
    } else if (!failure) {
        const std::optional<QString> error = store ? store->createError() : std::nullopt;
        Q_EMIT self->actionFailed(error.value_or(u"Не удалось открыть чат"_s));
    }
    Q_EMIT self->openChatChanged();
    // Rethrown last, after the screen has been told, so fireAndForget() gets the original
    // exception.
    if (failure)
        std::rethrow_exception(failure);
}

// Leaves m_openChatId alone, so closing the archive pane shows the same chat again.
void HomeScreenState::openArchive() {
    if (m_section != u"chats") {
        m_section = u"chats"_s;
        Q_EMIT sectionChanged();
    }
    if (m_pane == u"archive")
        return;
    m_pane = u"archive"_s;
    Q_EMIT paneChanged();
}

// One search text feeds the directory, the message search and the chat list. Only queryChanged
// depends on the text being new; the searches are asked at each call.
void HomeScreenState::setCombinedQuery(const QString &query) {
    if (m_query != query) {
        m_query = query;
        Q_EMIT queryChanged();
    }
    if (m_directory)
        m_directory->setQuery(query);
    if (HomeMessageHits *hits = ensureMessageHits())
        hits->ask(query);
    // Chats on pages not yet read could not match, so a search loads them all. A blank text needs
    // no more than what is there.
    if (m_store && !query.trimmed().isEmpty())
        fireAndForget(m_store->loadAllPages(), u"chat list pages for search"_s);
}

// An empty id stands for no chat, so closing takes the same path as opening and also returns the
// pane to the conversation.
void HomeScreenState::closeChat() {
    openChat(QString());
}

// Closes the stores kept for the chat whether or not it is the open one, and only then the
// conversation.
void HomeScreenState::onChatGone(const QString &chatId) {
    closeChatStores(chatId);
    if (chatId == m_openChatId)
        closeChat();
}

// Stores the width after HomeLayout has limited it. While a drag goes on past the limit, the
// limited value stays the same and no signal is sent.
void HomeScreenState::resizeSidebar(double width, double availableWidth) {
    const double clamped = HomeLayout::sidebarWidth(width, availableWidth);
    if (qFuzzyCompare(clamped, m_sidebarWidth))
        return;
    m_sidebarWidth = clamped;
    Q_EMIT sidebarWidthChanged();
}

// Limits the stored width again for the space there is now. A window made narrower shows a slimmer
// sidebar without losing the width the user chose.
double HomeScreenState::shownSidebarWidth(double availableWidth) const {
    return HomeLayout::sidebarWidth(m_sidebarWidth, availableWidth);
}

bool HomeScreenState::isCompact(double availableWidth) {
    return HomeLayout::isCompact(availableWidth);
}

// Builds the context menu of a chat row. Threads and unknown chats have none. A direct chat ends
// with "delete", every other kind with "leave", and both carry the texts of their confirmation.
QVariantList HomeScreenState::rowMenuOf(const QString &chatId) const {
    if (!m_store)
        return {};
    const auto row = m_store->byId(chatId);
    if (!row || row->kind() == ChatKind::thread)
        return {};
    auto entry = [](const QString &action, const QString &label, int icon, bool destructive) {
        return QVariantMap{{u"action"_s, action},
                           {u"label"_s, label},
                           {u"iconCodePoint"_s, icon},
                           {u"destructive"_s, destructive}};
    };
    // Muting can run out with time, so it is judged against the present moment and not read as a
    // plain flag.
    const bool muted = row->mutedAt(fromEpochMillis(QDateTime::currentMSecsSinceEpoch()));
    // Both wordings share one action name, because perform() works out the direction from the row
    // itself.
    QVariantList items{row->pinned() ? entry(u"pin"_s, u"Открепить"_s, 0xE2B6, false)
                                     : entry(u"pin"_s, u"Закрепить"_s, 0xE259, false),
                       muted ? entry(u"mute"_s, u"Включить уведомления"_s, 0xE059, false)
                             : entry(u"mute"_s, u"Отключить уведомления"_s, 0xE05A, false),
                       entry(u"archive"_s, u"В архив"_s, 0xE041, false)};
    const QString title = row->title();
    if (row->kind() == ChatKind::direct) {
        QVariantMap remove = entry(u"delete"_s, u"Удалить чат"_s, 0xE18E, true);
        remove.insert(
            u"confirm"_s,
            QVariantMap{{u"heading"_s, u"Удалить чат?"_s},
                        {u"message"_s, u"Переписка с «"_s + title +
                                           u"» станет недоступна обоим. Отменить это нельзя."_s},
                        {u"confirmLabel"_s, u"Удалить"_s}});
        items.append(remove);
    } else {
        QVariantMap leave = entry(u"leave"_s, u"Выйти из группы"_s, 0xE10E, true);
        leave.insert(
            u"confirm"_s,
            QVariantMap{{u"heading"_s, u"Покинуть группу?"_s},
                        {u"message"_s, u"«"_s + title +
                                           u"» пропадёт из списка, и переписка станет "
                                           u"недоступна. Вернуться сможете, только если вас "
                                           u"добавят снова."_s},
                        {u"confirmLabel"_s, u"Покинуть"_s}});
        items.append(leave);
    }
    return items;
}

// Maps the action names of rowMenuOf() to commands and ignores a name it does not know. It acts at
// once; the confirmation texts travel with the menu entry for the caller to show.
void HomeScreenState::runRowAction(const QString &action, const QString &chatId) {
    if (action == u"pin")
        togglePinned(chatId);
    else if (action == u"mute")
        toggleMuted(chatId);
    else if (action == u"archive")
        archiveChat(chatId);
    else if (action == u"leave")
        leaveChat(chatId);
    else if (action == u"delete")
        deleteChat(chatId);
}

void HomeScreenState::togglePinned(const QString &chatId) {
    run(Command::pin, chatId);
}
void HomeScreenState::toggleMuted(const QString &chatId) {
    run(Command::mute, chatId);
}
void HomeScreenState::archiveChat(const QString &chatId) {
    run(Command::archive, chatId);
}
void HomeScreenState::leaveChat(const QString &chatId) {
    run(Command::leave, chatId);
}
void HomeScreenState::deleteChat(const QString &chatId) {
    run(Command::remove, chatId);
}

// The one entry point for row commands. The store is checked here because perform() uses it
// straight away.
void HomeScreenState::run(Command command, const QString &chatId) {
    if (!m_store)
        return;
    fireAndForget(perform(this, m_store, command, chatId), u"home row action"_s);
}

// Carries out one command and reports the result. A text in failure is a refusal to show, and an
// empty one is success. A chat the store no longer knows ends the command before anything is sent.
QCoro::Task<void> HomeScreenState::perform(QPointer<HomeScreenState> self,
                                           QPointer<ChatListStore> store, Command command,
                                           QString chatId) {
    const auto row = store->byId(chatId);
    if (!row)
        co_return;
    std::optional<QString> failure;
    switch (command) {
    case Command::pin: {
        // The new value is the opposite of the row as it stands now: a pinned chat sends false.
        // Muting below works the same way.
        const bool pinned = !row->pinned();
        failure = co_await store->setPinned(chatId, pinned);
        break;
    }
    case Command::mute: {
        const Instant now = fromEpochMillis(QDateTime::currentMSecsSinceEpoch());
        const bool muted = !row->mutedAt(now);
        failure = co_await store->setMuted(chatId, muted);
        break;
    }
    case Command::archive:
        failure = co_await store->setArchived(chatId, true);
        // Only after success: chatArchived() refreshes the archive and closes the chat if it is
        // open, which would be wrong for a chat that stayed in the list.
        if (self && !failure)
            self->chatArchived(chatId);
        break;
    case Command::leave:
        failure = co_await store->leave(chatId);
        break;
    case Command::remove:
        failure = co_await store->deleteChat(chatId);
        break;
    }
    // The failure reaches the screen only while it is there to show it.
    if (self && failure)
        Q_EMIT self->actionFailed(*failure);
    // Sent after success and failure alike, and after actionFailed, so a listener waiting for the
    // end has already had the error.
    if (self)
        Q_EMIT self->actionFinished();
}

} // namespace velmorix
