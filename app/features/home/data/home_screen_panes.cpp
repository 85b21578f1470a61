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

} // namespace velmorix
