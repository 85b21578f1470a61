// What the detail panes read of the home screen.
#include "features/home/data/home_screen_state.h"

#include "features/messages/data/timeline_store.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QCoro::Task<std::vector<Message>> noPage() {
    co_return {};
}

} // namespace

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

OpenChatServices HomeScreenState::openChatServices() {
    OpenChatServices services;
    services.store = m_store;
    services.directory = m_directory;
    services.chatsApi = m_chats ? m_chats->api() : nullptr;
    const HomeSessionAccess access = session();
    services.token = access.token;
    QPointer<HomeScreenState> self = this;
    services.selfId = [self]() -> std::optional<QString> {
        if (!self || self->currentUserId().isEmpty())
            return std::nullopt;
        return self->currentUserId();
    };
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
    QPointer<HomeChatStoreFactory> factory = m_objects.factory();
    services.historyAround = [factory](QString chatId, QString messageId,
                                       QString token) -> QCoro::Task<std::vector<Message>> {
        if (!factory)
            return noPage();
        return factory->historyAround(std::move(chatId), std::move(messageId), std::move(token));
    };
    services.makeForward = [factory, open = services.openTimeline](Message message,
                                                                   QString sourceChatId) {
        return factory ? factory->makeForward(std::move(message), std::move(sourceChatId), open)
                       : nullptr;
    };
    return services;
}

InfoPaneServices HomeScreenState::infoPaneServices() {
    InfoPaneServices services;
    services.store = m_store;
    services.directory = m_directory;
    QPointer<HomeChatStoreFactory> factory = m_objects.factory();
    services.makeAttachments = [factory](QString chatId, std::function<void()> onLost) {
        return factory ? factory->makeAttachments(std::move(chatId), std::move(onLost)) : nullptr;
    };
    return services;
}

void HomeScreenState::chatHiddenFromInfo(const QString &chatId, bool archived) {
    // The archive list is read again when the archive pane comes with its
    // store.
    Q_UNUSED(archived)
    if (m_disposed || chatId != m_openChatId)
        return;
    chatGoneFromInfo();
}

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

void HomeScreenState::searchThisChat() {
    if (m_disposed)
        return;
    const bool paneMoves = m_pane != u"conversation";
    m_pane = u"conversation"_s;
    m_openChatSearch = true;
    if (paneMoves)
        Q_EMIT paneChanged();
    Q_EMIT openChatChanged();
}

void HomeScreenState::chatSearchOpened() {
    m_openChatSearch = false;
}

} // namespace velmorix
