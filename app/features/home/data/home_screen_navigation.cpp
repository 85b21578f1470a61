// Moving between chats and panes: listed and held chats, threads, messages,
// the compact page.
#include "core/async.h"
#include "core/errors.h"
#include "core/identity/random_client_id.h"
#include "core/json.h"
#include "features/chats/data/chats_api_exception.h"
#include "features/home/data/home_screen_state.h"
#include "features/messages/data/timeline_store.h"

using namespace Qt::StringLiterals;

namespace velmorix {

// Looks in three places in turn: the list, the store's lookup by id, and the copy kept in
// m_heldChat. The result is empty when no chat is open, no store is set, or the open id has no row
// to show. Callers such as pageOpen() go by this row and not by m_openChatId alone.
std::optional<ChatListItem> HomeScreenState::openChatRow() const {
    if (m_openChatId.isEmpty() || !m_store)
        return std::nullopt;
    if (m_store->contains(m_openChatId))
        return m_store->byId(m_openChatId);
    // The list does not hold it: the chat held open in this workspace, as
    // the store knows it now.
    if (m_heldChat && m_heldChat->row.id() == m_openChatId &&
        m_heldChat->workspaceId == session().workspaceId()) {
        if (auto row = m_store->byId(m_openChatId))
            return row;
        // The store has let the row go, so the copy taken when the chat was opened stands in. It
        // is as old as that moment.
        return m_heldChat->row;
    }
    return std::nullopt;
}

// Asks openChatRow() first because its kept copy can still answer for a held chat after the store
// has dropped it, when byId() would find nothing.
std::optional<ChatListItem> HomeScreenState::chatRow(const QString &chatId) const {
    if (auto row = openChatRow(); row && row->id() == chatId)
        return row;
    return m_store ? m_store->byId(chatId) : std::nullopt;
}

void HomeScreenState::showListedChat(const QString &chatId, const QString &messageId,
                                     const QString &section) {
    if (m_disposed)
        return;
    Q_EMIT pushedPagesCloseRequested();
    const bool sectionMoves = m_section != section;
    const bool paneMoves = m_pane != u"conversation";
    // The fields are all set before the first of the three signals below, so a listener to
    // sectionChanged already reads the new pane and chat.
    m_section = section;
    m_pane = u"conversation"_s;
    m_openChatId = chatId;
    m_revealMessageId = messageId;
    m_openingContactTitle.clear();
    m_heldChat.reset();
    if (sectionMoves)
        Q_EMIT sectionChanged();
    if (paneMoves)
        Q_EMIT paneChanged();
    // Sent even when the id stays the same, since messageId may ask for another message in the
    // chat that is already open.
    Q_EMIT openChatChanged();
}

void HomeScreenState::showArchivedChat(const ChatListItem &row,
                                       const std::optional<QString> &workspaceId,
                                       const QString &section) {
    if (m_disposed)
        return;
    // The store finds a held row by id; the row is also kept here for a
    // store that has let it go.
    if (m_store)
        m_store->holdOpen(row);
    // This call resets m_heldChat, so the new copy has to be stored after it, not before.
    showListedChat(row.id(), {}, section);
    m_heldChat = HeldChat{row, workspaceId};
    // The first openChatChanged went out while m_heldChat was still empty. The second lets
    // listeners read the row again now that openChatRow() can fall back on the copy.
    Q_EMIT openChatChanged();
}

// Opens a thread from what the store already has, without a request: first by id, then by scanning
// threads(). A thread found in neither place leaves the screen as it is; openThread() is the way
// that asks the server.
void HomeScreenState::openThreadRow(const QString &threadId, const QString &section) {
    if (m_disposed || !m_store)
        return;
    std::optional<ChatListItem> row = m_store->byId(threadId);
    if (!row)
        for (const ChatListItem &thread : m_store->threads())
            if (thread.id() == threadId)
                row = thread;
    if (row)
        showArchivedChat(*row, session().workspaceId(), section);
}

QString HomeScreenState::howToBeginAThread() {
    // The desktop wording: hovering shows the thread icon.
    return u"Наведите на сообщение в группе и нажмите значок ветки."_s;
}

// The query and the grouping share the threadsChanged signal, and an unchanged value sends
// nothing.
void HomeScreenState::setThreadsQuery(const QString &query) {
    if (m_threadsQuery == query)
        return;
    m_threadsQuery = query;
    Q_EMIT threadsChanged();
}

void HomeScreenState::setThreadsGrouped(bool grouped) {
    if (m_threadsGrouped == grouped)
        return;
    m_threadsGrouped = grouped;
    Q_EMIT threadsChanged();
}

// Unlike showListedChat(), this leaves m_heldChat in place, so a message in the chat held open
// still finds its row.
void HomeScreenState::openMessage(const QString &chatId, const QString &messageId) {
    if (m_disposed)
        return;
    const bool sectionMoves = m_section != u"chats";
    const bool paneMoves = m_pane != u"conversation";
    m_section = u"chats"_s;
    m_pane = u"conversation"_s;
    m_openChatId = chatId;
    m_revealMessageId = messageId;
    if (sectionMoves)
        Q_EMIT sectionChanged();
    if (paneMoves)
        Q_EMIT paneChanged();
    Q_EMIT openChatChanged();
}

// Clears the request to reveal a message without a signal, as the open chat itself has not
// changed.
void HomeScreenState::revealDone() {
    m_revealMessageId.clear();
}

// Reads the thread from the server and shows it under the given section. The reader holds the
// chats scope by QPointer and tests it again when it runs, because the scope may be destroyed in
// the meantime.
void HomeScreenState::openThread(const QString &threadId, const QString &section) {
    QPointer<ChatsScope> chats = m_chats;
    if (m_disposed || !chats)
        return;
    auto read = [chats, threadId](QString token) -> QCoro::Task<ChatListItem> {
        if (!chats)
            throw StateError("the chats interface is gone");
        auto request = chats->api()->thread(std::move(token), threadId);
        co_return co_await std::move(request);
    };
    fireAndForget(fetchThread(this, std::move(read), section), u"open thread"_s);
}

void HomeScreenState::startThread(const QString &chatId, const QString &messageId,
                                  const QString &title) {
    fireAndForget(createThread(this, chatId, messageId, title), u"start thread"_s);
}

// Checks the screen and the scope on entry, then hands a creating request to fetchThread(), which
// treats the created thread just like a fetched one. The new thread opens under "chats".
QCoro::Task<void> HomeScreenState::createThread(QPointer<HomeScreenState> self, QString chatId,
                                                QString messageId, QString title) {
    QPointer<ChatsScope> chats = self ? self->m_chats : nullptr;
    if (!self || self->m_disposed || !chats)
        co_return;
    const QString clientId = randomClientId();
    // A blank title leaves the thread untitled.
    auto create = [chats, chatId, messageId, clientId,
                   title](QString token) -> QCoro::Task<ChatListItem> {
        if (!chats)
            throw StateError("the chats interface is gone");
        std::optional<QString> named;
        // Only the test is trimmed: three spaces give no name at all, while " Plan " is sent with
        // its spaces.
        if (!title.trimmed().isEmpty())
            named = title;
        auto request = chats->api()->createThread(std::move(token), chatId, messageId, clientId,
                                                  std::move(named));
        co_return co_await std::move(request);
    };
    auto fetching = fetchThread(self, std::move(create), u"chats"_s);
    co_await std::move(fetching);
}

// Common path of openThread() and createThread(): take the token, run the request, then show the
// row as a held chat. The screen must be alive on entry, since self is used before the first
// check. The reader is taken by value so that its captures live in this coroutine's frame while
// the request is suspended.
QCoro::Task<void>
HomeScreenState::fetchThread(QPointer<HomeScreenState> self,
                             std::function<QCoro::Task<ChatListItem>(QString)> read,
                             QString section) {
    const HomeSessionAccess access = self->session();
    const std::optional<QString> token = access.token();
    if (!token)
        co_return;
    // Noted before the wait, to be compared with the workspace at the time of the answer.
    const std::optional<QString> workspaceId = access.workspaceId();
    std::optional<ChatListItem> row;
    std::optional<QString> refusal;
    try {
        auto request = read(*token);
        row = co_await std::move(request);
    } catch (const ChatsApiException &error) {
        // The text is only kept here and sent further down, after the check that the screen still
        // exists. Exceptions of other types leave the coroutine and end up with fireAndForget().
        refusal = error.message();
    }
    if (!self)
        co_return;
    if (refusal) {
        Q_EMIT self->actionFailed(*refusal);
        co_return;
    }
    // A workspace switch meanwhile drops the answer.
    if (self->session().workspaceId() != workspaceId)
        co_return;
    // The row is set by now: a refusal has returned above, and any other exception has left the
    // function.
    self->showArchivedChat(*row, workspaceId, section);
}

// Returns to the conversation and keeps m_openChatId, so the chat below an information pane is
// shown again.
void HomeScreenState::closePane() {
    if (m_pane == u"conversation")
        return;
    m_pane = u"conversation"_s;
    Q_EMIT paneChanged();
    Q_EMIT openChatChanged();
}

// A chat in the list opens at the message directly. For one the list does not hold,
// contextRequested goes out with true as its last argument, where openContext() sends false.
void HomeScreenState::openSearchResult(const QString &chatId, const QString &messageId) {
    if (m_disposed)
        return;
    if (m_store && m_store->contains(chatId))
        openMessage(chatId, messageId);
    else
        Q_EMIT contextRequested(chatId, messageId, true);
}

void HomeScreenState::openContext(const QString &chatId, const QString &messageId) {
    if (!m_disposed && !chatId.isEmpty() && !messageId.isEmpty())
        Q_EMIT contextRequested(chatId, messageId, false);
}

// Reads the dragged message from JSON and forwards it to the chat it was dropped on. The target
// must be known to the store, and both messageId and chatId must be filled.
void HomeScreenState::forwardDropped(const QString &chatId, const QString &payload) {
    if (m_disposed || !m_store || !m_objects.factory())
        return;
    const std::optional<ChatListItem> row = m_store->byId(chatId);
    if (!row)
        return;
    // Only a drag of our own carries this type, but its text is still read
    // as untrusted: a malformed payload forwards nothing.
    DraggedMessage dragged;
    try {
        const Json json = parseJson(payload.toUtf8());
        if (!json.is_object())
            return;
        // A missing field becomes an empty string, so one check below covers missing and empty ids
        // alike. An empty fileName is let through.
        dragged.messageId = stringField(json, "messageId").value_or(QString());
        dragged.chatId = stringField(json, "chatId").value_or(QString());
        dragged.fileName = stringField(json, "fileName").value_or(QString());
    } catch (const FormatException &) {
        return;
    }
    if (dragged.messageId.isEmpty() || dragged.chatId.isEmpty())
        return;
    fireAndForget(forwardDroppedAsync(this, m_objects.factory(), *row, std::move(dragged)),
                  u"forward dropped message"_s);
}

QCoro::Task<void> HomeScreenState::forwardDroppedAsync(QPointer<HomeScreenState> self,
                                                       QPointer<HomeChatStoreFactory> factory,
                                                       ChatListItem row, DraggedMessage dragged) {
    // Looks the screen up at each call, since the factory may ask for a timeline after the screen
    // has gone; it then gets null.
    auto openTimeline = [self](const QString &chatId) -> TimelineStore * {
        return self ? qobject_cast<TimelineStore *>(self->openTimeline(chatId)) : nullptr;
    };
    auto sending = factory->forwardDropped(std::move(row), std::move(dragged), openTimeline);
    const std::optional<QString> text = co_await std::move(sending);
    // No text means there is nothing to tell the user.
    if (!self || self->m_disposed || !text)
        co_return;
    self->toast(*text, AppToastTone::Neutral);
}

// Steps back one level per call. With "groupInfo" over chat 42, the first call returns to the
// conversation and the second clears the chat. The contact title is cleared too, or pageOpen()
// would still count the page as open.
void HomeScreenState::closeCompactPage() {
    if (m_pane != u"conversation") {
        closePane();
        return;
    }
    m_openingContactTitle.clear();
    m_openChatId.clear();
    Q_EMIT openChatChanged();
}

// A contact still being opened has a title but no row yet, so the title alone keeps the page open.
bool HomeScreenState::pageOpen(bool compact) const {
    return compact &&
           (openChatRow() || !m_openingContactTitle.isEmpty() || m_pane != u"conversation");
}

// Gives "compact-42" for chat 42 and "compact-root" without a row, which includes a contact still
// being opened.
QString HomeScreenState::compactPageKey() const {
    const auto row = openChatRow();
    return u"compact-"_s + (row ? row->id() : u"root"_s);
}

// Filled only while an information pane covers the chat; otherwise an empty key says there is no
// background page.
QString HomeScreenState::compactBackgroundKey() const {
    if (m_pane != u"groupInfo" && m_pane != u"directInfo")
        return {};
    const auto row = openChatRow();
    return row ? u"background-"_s + row->id() : QString();
}

void HomeScreenState::clearOpenChat() {
    if (m_disposed || m_openChatId.isEmpty())
        return;
    m_openChatId.clear();
    Q_EMIT openChatChanged();
}

} // namespace velmorix
