#include "features/home/presentation/open_chat_state.h"

#include "core/async.h"
#include "features/home/presentation/home_screen_state.h"

#include <QPromise>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

// The timeline's reply target as the draft synchroniser reads it.
class OpenChatState::ReplyTarget final : public DraftReplyTarget {
public:
    explicit ReplyTarget(TimelineStore *timeline)
        : m_timeline(timeline) {
        connect(timeline, &TimelineStore::changed, this, &DraftReplyTarget::changed);
    }
    std::optional<QString> replyToMessageId() const override {
        if (!m_timeline || !m_timeline->replyTarget())
            return std::nullopt;
        return m_timeline->replyTarget()->id;
    }
    void restoreReplyTo(const QString &messageId) override {
        if (m_timeline)
            m_timeline->restoreReplyTo(messageId);
    }

private:
    QPointer<TimelineStore> m_timeline;
};

OpenChatState::OpenChatState(QObject *parent)
    : QObject(parent) {
}

OpenChatState::~OpenChatState() {
    dispose();
}

void OpenChatState::setHome(HomeScreenState *home) {
    if (m_home == home)
        return;
    m_home = home;
    Q_EMIT inputsChanged();
}

void OpenChatState::setChatId(const QString &chatId) {
    if (m_chatId == chatId)
        return;
    // The pane is keyed by its chat: a new chat gets a new pane.
    if (m_started)
        return;
    m_chatId = chatId;
    Q_EMIT inputsChanged();
}

void OpenChatState::configure(OpenChatInputs inputs, OpenChatServices services) {
    m_inputs = std::move(inputs);
    m_services = std::move(services);
    if (m_inputs.chat)
        m_chatId = m_inputs.chat->id();
    m_configured = true;
}

void OpenChatState::bindHome() {
    if (m_configured || !m_home)
        return;
    OpenChatInputs inputs;
    inputs.chat = m_home->openChatRow();
    if (!inputs.chat || inputs.chat->id() != m_chatId)
        inputs.chat = m_home->store() ? m_home->store()->byId(m_chatId) : std::nullopt;
    if (inputs.chat && inputs.chat->kind() == ChatKind::thread) {
        QPointer<HomeScreenState> home = m_home;
        if (const auto parent = inputs.chat->parentChatId()) {
            inputs.onOpenParent = [home, parent = *parent] {
                if (home)
                    home->showListedChat(parent);
            };
            inputs.onOpenInParent = [home, parent = *parent](const QString &messageId) {
                if (home)
                    home->showListedChat(parent, messageId);
            };
        }
    }
    if (inputs.chat && inputs.chat->kind() == ChatKind::group) {
        inputs.onStartThread = [home = QPointer<HomeScreenState>(m_home),
                                chatId = m_chatId](QString messageId, QString title) {
            return HomeScreenState::createThread(home, chatId, std::move(messageId),
                                                 std::move(title));
        };
    }
    configure(std::move(inputs), m_home->openChatServices());
}

std::optional<ChatListItem> OpenChatState::row() const {
    if (m_services.store)
        if (auto current = m_services.store->byId(m_chatId))
            return current;
    return m_inputs.chat;
}

QString OpenChatState::chatKind() const {
    const auto current = row();
    if (!current)
        return {};
    switch (current->kind()) {
    case ChatKind::direct:
        return u"direct"_s;
    case ChatKind::channel:
        return u"channel"_s;
    case ChatKind::thread:
        return u"thread"_s;
    case ChatKind::group:
    case ChatKind::unknown:
        break;
    }
    return u"group"_s;
}

QString OpenChatState::chatAccessType() const {
    const auto current = row();
    return current ? current->accessType().value_or(QString()) : QString();
}

QString OpenChatState::chatTitle() const {
    const auto current = row();
    return current ? current->title() : QString();
}

bool OpenChatState::isThread() const {
    return m_inputs.chat && m_inputs.chat->kind() == ChatKind::thread;
}

bool OpenChatState::isDirect() const {
    return m_inputs.chat && m_inputs.chat->kind() == ChatKind::direct;
}

QString OpenChatState::rightsChatId() const {
    if (isThread())
        if (const auto parent = m_inputs.chat->parentChatId())
            return *parent;
    return m_chatId;
}

void OpenChatState::start() {
    if (m_started || m_disposed)
        return;
    bindHome();
    if (!m_inputs.chat)
        return;
    m_started = true;
    if (m_services.directory)
        m_directoryChanged =
            connect(m_services.directory, &UserDirectoryStore::changed, this, [this] {
                if (!m_disposed && (isDirect() || isThread()))
                    Q_EMIT changed();
            });
    // A thread's title, counts and standing move with its chat-list row.
    if (isThread() && m_services.store)
        m_threadRowChanged = connect(m_services.store, &ChatListStore::changed, this, [this] {
            if (!m_disposed)
                Q_EMIT changed();
        });
    onScopesChanged();
}

void OpenChatState::notifyChanged() {
    // While wiring, the wiring's own notification at its end covers it.
    if (!m_rewiring)
        Q_EMIT changed();
}

void OpenChatState::onScopesChanged() {
    resolveCounterpartFromDirectory();
    if (m_storesTaken)
        return;
    m_storesTaken = true;
    // A lookup already answered resumes inside this call: what it notifies
    // waits until the pane is wired, or bindings read it half-way.
    m_rewiring = true;
    m_timeline = m_services.timelineFor ? m_services.timelineFor(m_chatId) : nullptr;
    m_uploads = m_services.uploadsFor ? m_services.uploadsFor(m_chatId) : nullptr;
    m_composer = m_services.draftFor ? m_services.draftFor(m_chatId) : nullptr;
    // The home screen lets a chat's stores go (a workspace switch) while this
    // pane may still show them: bindings read them as gone on the next turn.
    for (QObject *taken : {static_cast<QObject *>(m_timeline.data()), m_uploads.data(),
                           static_cast<QObject *>(m_composer.data())})
        if (taken)
            connect(
                taken, &QObject::destroyed, this,
                [this] {
                    if (!m_disposed)
                        Q_EMIT changed();
                },
                Qt::QueuedConnection);
    if (m_composer && m_services.store) {
        const HomeChatObjects::DraftSyncMaker make = [this] {
            std::unique_ptr<DraftReplyTarget> reply;
            if (m_timeline)
                reply = std::make_unique<ReplyTarget>(m_timeline);
            auto sync = std::make_unique<DraftSync>(m_composer, m_chatId, m_services.store,
                                                    reply.get(), m_services.draftScheduler);
            return std::make_unique<HomeDraftSync>(m_composer, m_timeline, std::move(reply),
                                                   std::move(sync));
        };
        m_draft = m_services.shareDraftSync
                      ? m_services.shareDraftSync(m_chatId, m_composer, m_timeline, make)
                      : std::shared_ptr<HomeDraftSync>(make());
    }
    QPointer<OpenChatState> self = this;
    if (isDirect()) {
        m_canPin = true;
        fireAndForget(resolveDirectUser(self, m_services.directory, m_chatId, chatTitle()),
                      u"open chat counterpart"_s);
    } else {
        UserDirectoryStore *directory = m_services.directory;
        if (directory && directory->isEmpty()) {
            // After the current frame, and only while the pane is shown.
            QTimer::singleShot(0, this, [self, directory = QPointer(directory)] {
                if (self && !self->m_disposed && directory)
                    fireAndForget(directory->load(), u"directory reload"_s);
            });
        }
        startReadGroupRole();
        if (m_timeline)
            m_standing = connect(m_timeline, &TimelineStore::standingChanged, this,
                                 &OpenChatState::startReadGroupRole);
    }
    if (m_timeline)
        fireAndForget(m_timeline->loadPins(), u"open chat pins"_s);
    if (isThread())
        fireAndForget(readThreadRoot(self), u"thread root"_s);
    m_rewiring = false;
    Q_EMIT changed();
}

void OpenChatState::resolveCounterpartFromDirectory() {
    if (!isDirect() || !m_services.directory)
        return;
    if (auto found = m_services.directory->colleagueForDirectChat(m_chatId))
        m_counterpart = std::move(found);
}

QCoro::Task<void> OpenChatState::resolveDirectUser(QPointer<OpenChatState> self,
                                                   QPointer<UserDirectoryStore> directory,
                                                   QString chatId, QString title) {
    if (!directory)
        co_return;
    auto lookup = directory->findColleagueForDirectChat(std::move(chatId), std::move(title));
    std::optional<WorkspaceUser> found = co_await std::move(lookup);
    if (!self || self->m_disposed || !found)
        co_return;
    self->m_counterpart = std::move(found);
    self->notifyChanged();
}

void OpenChatState::startReadGroupRole() {
    if (m_disposed)
        return;
    fireAndForget(readGroupRole(this, m_services.store, rightsChatId(), ++m_standingGeneration),
                  u"open chat standing"_s);
}

QCoro::Task<void> OpenChatState::readGroupRole(QPointer<OpenChatState> self,
                                               QPointer<ChatListStore> store, QString chatId,
                                               int generation) {
    if (!store)
        co_return;
    auto reading = store->standingIn(std::move(chatId));
    const ChatStanding standing = co_await std::move(reading);
    if (!self || self->m_disposed || generation != self->m_standingGeneration)
        co_return;
    if (standing.admin == self->m_groupAdmin && standing.can.pinMessages == self->m_canPin)
        co_return;
    self->m_groupAdmin = standing.admin;
    self->m_canPin = standing.can.pinMessages;
    self->notifyChanged();
}

QCoro::Task<void> OpenChatState::readThreadRoot(QPointer<OpenChatState> self) {
    const auto parent = self->m_inputs.chat->parentChatId();
    const auto root = self->m_inputs.chat->rootMessageId();
    const auto token = self->m_services.token ? self->m_services.token() : std::nullopt;
    if (!parent || !root || !token || !self->m_services.historyAround)
        co_return;
    std::vector<Message> page;
    try {
        auto reading = self->m_services.historyAround(*parent, *root, *token);
        page = co_await std::move(reading);
    } catch (const std::exception &) {
        // The thread shows without its root card.
        co_return;
    }
    if (!self || self->m_disposed)
        co_return;
    for (Message &message : page)
        if (message.id == *root) {
            self->m_threadRoot = std::move(message);
            self->notifyChanged();
            co_return;
        }
}

std::optional<WorkspaceUser> OpenChatState::counterpart() const {
    if (!isDirect())
        return std::nullopt;
    if (m_services.directory)
        if (auto found = m_services.directory->colleagueForDirectChat(m_chatId))
            return found;
    return m_counterpart;
}

QString OpenChatState::counterpartId() const {
    const auto user = counterpart();
    return user ? user->id() : QString();
}

std::optional<QString> OpenChatState::selfId() const {
    return m_services.selfId ? m_services.selfId() : std::nullopt;
}

bool OpenChatState::moderator() const {
    if (m_services.workspaceModerator && m_services.workspaceModerator())
        return true;
    return m_groupAdmin;
}

void OpenChatState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_standing);
    disconnect(m_directoryChanged);
    disconnect(m_threadRowChanged);
    // The last pane on the chat to let go saves the draft.
    m_draft.reset();
    if (m_forwardAnswer) {
        auto answer = std::exchange(m_forwardAnswer, nullptr);
        answer->addResult(false);
        answer->finish();
    }
}

void OpenChatState::draftSending(const QString &clientId, const QString &text,
                                 const QString &replyToMessageId) {
    if (DraftSync *sync = draftSync())
        sync->sending(clientId, text,
                      replyToMessageId.isEmpty() ? std::nullopt : std::optional(replyToMessageId));
}

void OpenChatState::draftSent(const QString &clientId) {
    if (DraftSync *sync = draftSync())
        sync->sent(clientId);
}

void OpenChatState::draftSendFailed(const QString &clientId) {
    if (DraftSync *sync = draftSync())
        sync->sendFailed(clientId);
}

void OpenChatState::draftRetried(const QString &clientId) {
    if (DraftSync *sync = draftSync())
        sync->retried(clientId);
}

void OpenChatState::toast(const QString &text, AppToastTone tone) {
    Q_EMIT toastRequested(text, int(tone));
}

} // namespace velmorix
