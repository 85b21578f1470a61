// What the detail panes read of the home screen.
#include "features/home/data/home_screen_state.h"

#include "features/home/data/bots_pane_state.h"
#include "features/home/domain/home_rules.h"

#include "core/async.h"
#include "features/messages/data/timeline_store.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// An already finished task with an empty page, for callers that await a result when there is no
// factory to ask.
QCoro::Task<std::vector<Message>> noPage() {
    co_return {};
}

} // namespace

// Threads have no information pane. Direct chats get "directInfo"; every other kind, channels and
// unknown ones included, gets "groupInfo".
void HomeScreenState::openChatInfo() {
    if (m_disposed)
        return;
    const auto row = openChatRow();
    if (!row || row->kind() == ChatKind::thread)
        return;
    const QString pane = row->kind() == ChatKind::direct ? u"directInfo"_s : u"groupInfo"_s;
    if (m_pane == pane)
        return;
    m_pane = pane;
    Q_EMIT paneChanged();
    Q_EMIT openChatChanged();
}

// Bundles what an open chat's pane needs. The store, directory, API and factory are those of this
// moment, so a later setStore() does not reach a bundle already given out. The callbacks ask the
// screen anew at each call through a QPointer, because the bundle may outlive it.
OpenChatServices HomeScreenState::openChatServices() {
    OpenChatServices services;
    services.store = m_store;
    services.directory = m_directory;
    services.chatsApi = m_chats ? m_chats->api() : nullptr;
    const HomeSessionAccess access = session();
    // The token getter itself is passed on, not its result, so the pane asks for a token when it
    // needs one.
    services.token = access.token;
    QPointer<HomeScreenState> self = this;
    // Turns the empty id of a signed-out user into nullopt, so callers cannot mistake an empty
    // string for an id.
    services.selfId = [self]() -> std::optional<QString> {
        if (!self || self->currentUserId().isEmpty())
            return std::nullopt;
        return self->currentUserId();
    };
    // Answers false once the screen has gone.
    services.workspaceModerator = [self] { return self && self->ownerOrAdmin(); };
    services.timelineFor = [self](const QString &chatId) -> TimelineStore * {
        return self ? qobject_cast<TimelineStore *>(self->timelineFor(chatId)) : nullptr;
    };
    services.uploadsFor = [self](const QString &chatId) -> QObject * {
        return self ? self->uploadsFor(chatId) : nullptr;
    };
    services.draftFor = [self](const QString &chatId) -> DraftText * {
        return self ? self->draftFor(chatId) : nullptr;
    };
    services.openTimeline = [self](const QString &chatId) -> TimelineStore * {
        return self ? qobject_cast<TimelineStore *>(self->openTimeline(chatId)) : nullptr;
    };
    // While the screen lives, m_objects supplies the sync for the chat. Without it, the caller's
    // maker is run directly, and an empty maker gives null.
    services.shareDraftSync =
        [self](const QString &chatId, DraftComposerText *composer, QObject *timeline,
               const HomeChatObjects::DraftSyncMaker &make) -> std::shared_ptr<HomeDraftSync> {
        if (!self)
            return make ? std::shared_ptr<HomeDraftSync>(make()) : nullptr;
        return self->m_objects.draftSyncFor(chatId, composer, timeline, make);
    };
    QPointer<HomeChatStoreFactory> factory = m_objects.factory();
    services.historyAround = [factory](QString chatId, QString messageId,
                                       QString token) -> QCoro::Task<std::vector<Message>> {
        // This lambda is not a coroutine, so it has to return a task even without a factory; a
        // null result is not possible here.
        if (!factory)
            return noPage();
        return factory->historyAround(std::move(chatId), std::move(messageId), std::move(token));
    };
    // Copies services.openTimeline into the capture, so that member must be assigned before this
    // line. Moved above it, the capture would hold an empty function.
    services.makeForward = [factory, open = services.openTimeline](Message message,
                                                                   QString sourceChatId) {
        return factory ? factory->makeForward(std::move(message), std::move(sourceChatId), open)
                       : nullptr;
    };
    return services;
}

// Here the factory alone is captured, not the screen. Each maker returns null once the factory has
// gone, so the pane must check what it gets.
InfoPaneServices HomeScreenState::infoPaneServices() {
    InfoPaneServices services;
    services.store = m_store;
    services.directory = m_directory;
    QPointer<HomeChatStoreFactory> factory = m_objects.factory();
    services.makeAttachments = [factory](QString chatId, std::function<void()> onLost) {
        return factory ? factory->makeAttachments(std::move(chatId), std::move(onLost)) : nullptr;
    };
    services.makeGroup = [factory](QString chatId, std::function<void()> onAccessLost) {
        return factory ? factory->makeGroup(std::move(chatId), std::move(onAccessLost)) : nullptr;
    };
    services.makeThreads = [factory](QString chatId) {
        return factory ? factory->makeThreads(std::move(chatId)) : nullptr;
    };
    services.makeBots = [factory](BotsApi::WorkspaceIdGetter workspaceId) {
        return factory ? factory->makeBots(std::move(workspaceId)) : nullptr;
    };
    services.makeAvatarUploader = [factory] {
        return factory ? factory->makeChatAvatarUploader() : nullptr;
    };
    services.makeGuestInvites = [factory](QString chatId) {
        return factory ? factory->makeGuestInvites(std::move(chatId)) : nullptr;
    };
    const HomeSessionAccess access = session();
    services.token = access.token;
    services.workspaceId = access.workspaceId;
    return services;
}

// Refreshes the archive only if one was already created, while chatArchived() creates it when
// needed. The pane and the open chat are touched only if the hidden chat is the open one.
void HomeScreenState::chatHiddenFromInfo(const QString &chatId, bool archived) {
    if (m_disposed)
        return;
    if (archived && m_archive)
        fireAndForget(m_archive->refresh(), u"archive refresh"_s);
    if (chatId == m_openChatId)
        chatGoneFromInfo();
}

// Drops everything tied to the open chat, the held copy included, before any signal goes out. The
// copy would otherwise outlive the chat it was taken from.
void HomeScreenState::chatGoneFromInfo() {
    if (m_disposed)
        return;
    const bool paneMoves = m_pane != u"conversation";
    m_pane = u"conversation"_s;
    m_openChatId.clear();
    m_revealMessageId.clear();
    m_heldChat.reset();
    if (paneMoves)
        Q_EMIT paneChanged();
    Q_EMIT openChatChanged();
}

// Raises m_openChatSearch and returns to the conversation. The flag stays up until
// chatSearchOpened() lowers it, so a conversation created only after the pane change can still
// read it.
void HomeScreenState::searchThisChat() {
    if (m_disposed)
        return;
    const bool paneMoves = m_pane != u"conversation";
    m_pane = u"conversation"_s;
    m_openChatSearch = true;
    if (paneMoves)
        Q_EMIT paneChanged();
    // Sent even when the pane did not move, since the raised flag is news to a conversation
    // already on screen.
    Q_EMIT openChatChanged();
}

// Lowers the flag quietly, so the same request is not taken up a second time.
void HomeScreenState::chatSearchOpened() {
    m_openChatSearch = false;
}

void HomeScreenState::selectSettingsSection(const QString &section) {
    if (m_disposed || m_settingsSection == section)
        return;
    m_settingsSection = section;
    Q_EMIT settingsSectionChanged();
}

// Works as infoPaneServices() does: a guarded factory and the session's getters, here for the bots
// pane alone.
BotsPaneServices HomeScreenState::botsPaneServices() {
    BotsPaneServices services;
    QPointer<HomeChatStoreFactory> factory = m_objects.factory();
    services.makeBots = [factory](BotsApi::WorkspaceIdGetter workspaceId) {
        return factory ? factory->makeBots(std::move(workspaceId)) : nullptr;
    };
    const HomeSessionAccess access = session();
    services.token = access.token;
    services.workspaceId = access.workspaceId;
    return services;
}

// Creates the store on first use and keeps it in m_archive. Returns null while there is no chats
// API, or after disposal if none was made, so callers check the result. An existing store is
// returned without looking at the API again.
ArchivedChatsStore *HomeScreenState::archive() {
    if (!m_archive && !m_disposed && m_chats && m_chats->api()) {
        m_archive = std::make_unique<ArchivedChatsStore>(m_chats->api(), session().token);
        // The label is computed from the archive's contents, so each change of the store is passed
        // on as a change of the label.
        connect(m_archive.get(), &ArchivedChatsStore::changed, this,
                &HomeScreenState::archivedLabelChanged);
    }
    return m_archive.get();
}

// Reads m_archive directly instead of calling archive(), so asking for the label does not create
// the store. The next cursor tells archivedLabel() whether there are more pages beyond the items
// counted.
QString HomeScreenState::archivedLabelText() const {
    if (!m_archive)
        return {};
    return archivedLabel(m_archive->phase() != ArchivePhase::idle, int(m_archive->items().size()),
                         m_archive->nextCursor().has_value())
        .value_or(QString());
}

// Called by perform() after the server has accepted the archiving.
void HomeScreenState::chatArchived(const QString &chatId) {
    if (m_disposed)
        return;
    // The archive now holds the chat: read it again, so its count is right.
    if (ArchivedChatsStore *store = archive())
        fireAndForget(store->refresh(), u"archive refresh"_s);
    // An archived open chat closes rather than leaving its pane to whatever
    // the list shows next.
    if (chatId == m_openChatId)
        chatGoneFromInfo();
}

// An idle archive has not been read yet, so there is nothing on screen to bring up to date.
void HomeScreenState::refreshReadArchive() {
    // Only a list that was ever read is read again.
    if (m_archive && m_archive->phase() != ArchivePhase::idle)
        fireAndForget(m_archive->refresh(), u"archive refresh"_s);
}

// Returns a ticket that comes back in unarchiveAnswered, so that with several requests out a
// caller can tell which one was answered. If one call gets 7, the next gets 8.
int HomeScreenState::startUnarchive(const QString &chatId) {
    const int ticket = ++m_unarchiveTickets;
    fireAndForget(unarchiveRow(this, m_store, chatId, ticket), u"unarchive"_s);
    return ticket;
}

QCoro::Task<void> HomeScreenState::unarchiveRow(QPointer<HomeScreenState> self,
                                                QPointer<ChatListStore> store, QString chatId,
                                                int ticket) {
    // Starts out as a failure, so a missing store is reported like a refused request. The awaited
    // result replaces it and is empty on success.
    std::optional<QString> failure = u"Не удалось вернуть чат из архива"_s;
    if (store) {
        auto command = store->setArchived(chatId, false);
        failure = co_await std::move(command);
    }
    if (!self)
        co_return;
    // The row leaves the archive only after success; on failure it stays listed, and the user can
    // try again.
    if (!failure && !self->m_disposed && self->m_archive)
        self->m_archive->forget(chatId);
    // An empty text stands for success, as the signal carries a plain string and not an optional.
    Q_EMIT self->unarchiveAnswered(ticket, failure.value_or(QString()));
}

// Keeps m_openChatId, so closePane() leads back to the chat that was open before.
void HomeScreenState::newChat() {
    if (m_disposed)
        return;
    // An error left from an earlier attempt would otherwise greet the user in the new form.
    if (m_store)
        m_store->clearCreateError();
    const bool sectionMoves = m_section != u"chats";
    const bool paneMoves = m_pane != u"newChat";
    m_section = u"chats"_s;
    m_pane = u"newChat"_s;
    if (sectionMoves)
        Q_EMIT sectionChanged();
    if (paneMoves)
        Q_EMIT paneChanged();
    Q_EMIT openChatChanged();
}

// Moves from the creation pane to the new chat. The id is set before paneChanged, so the
// conversation that appears is already that of the new chat.
void HomeScreenState::chatCreated(const QString &chatId) {
    if (m_disposed)
        return;
    const bool paneMoves = m_pane != u"conversation";
    m_pane = u"conversation"_s;
    m_openChatId = chatId;
    if (paneMoves)
        Q_EMIT paneChanged();
    Q_EMIT openChatChanged();
}

} // namespace velmorix
