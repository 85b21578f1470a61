/*
 * Runs the pane of one open chat: it binds the chat's row and callbacks, takes the chat's
 * timeline, uploads and draft, and answers what bindings ask about kind, rights, counterpart and
 * thread. Inputs come from configure or from the home screen, start wires them once, and dispose
 * ends the pane for good. Server reads run as detached coroutines that store their result in the
 * pane and announce it through the changed signal. The pane can go while such a coroutine is
 * suspended, so they hold it by QPointer and check that before touching members again. Thread
 * commands, thread starts and forwarding work the same way.
 */
#include "features/home/presentation/open_chat_state.h"

#include "core/async.h"
#include "core/ui/qml_ownership.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/chats_api_exception.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/messages/presentation/transcript_model.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTimer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmorix {

// The timeline's reply target as the draft synchroniser reads it.
class OpenChatState::ReplyTarget final : public DraftReplyTarget {
public:
    // The timeline must not be null, since it is connected here; onScopesChanged creates this
    // object only when it has one. Its change signal is passed on as this object's own, so the
    // synchroniser depends on the reply interface alone.
    explicit ReplyTarget(TimelineStore *timeline)
        : m_timeline(timeline) {
        connect(timeline, &TimelineStore::changed, this, &DraftReplyTarget::changed);
    }
    // Gives nullopt both when no reply is set and once the timeline has been destroyed, because
    // the pointer clears itself.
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
    // Covers an owner that never called dispose; after an explicit call this one returns at once.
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

// Takes the place of the home screen: once m_configured is set, bindHome leaves these values
// alone. The id of a given row overrides one set through setChatId.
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
    // The home screen may already have another chat open. With m_chatId "a" and an open row "b",
    // the row for "a" is looked up in the store instead, and stays empty if it is not listed.
    if (!inputs.chat || inputs.chat->id() != m_chatId)
        inputs.chat = m_home->store() ? m_home->store()->byId(m_chatId) : std::nullopt;
    if (inputs.chat && inputs.chat->kind() == ChatKind::thread) {
        QPointer<HomeScreenState> home = m_home;
        if (const auto parent = inputs.chat->parentChatId()) {
            // The callbacks own the parent's id and hold the home screen weakly, so calling one
            // after the home screen has gone does nothing.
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

// The live list row wins, so title and kind follow updates. The row bound at the start is the
// fallback when the store has gone or no longer lists the chat.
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
    // An unknown kind reads as a group, which leaves the empty string to mean that there is no row
    // at all.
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

// Looks at the bound row, not the live one as chatKind does, so the answer stays the same as list
// updates arrive. A true result also proves that m_inputs.chat is set, and the thread methods
// dereference it on that basis.
bool OpenChatState::isThread() const {
    return m_inputs.chat && m_inputs.chat->kind() == ChatKind::thread;
}

bool OpenChatState::isDirect() const {
    return m_inputs.chat && m_inputs.chat->kind() == ChatKind::direct;
}

// A thread's rights are read from its parent chat. A thread without a parent id, like other chats,
// falls back to its own id.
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
    // Without a row nothing is wired and m_started stays false, so the kind checks further on can
    // count on a bound chat.
    if (!m_inputs.chat)
        return;
    m_started = true;
    if (m_services.directory)
        m_directoryChanged =
            connect(m_services.directory, &UserDirectoryStore::changed, this, [this] {
                // These are the kinds that show directory names: the counterpart of a direct chat
                // and the author on a thread's root card.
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

// The directory lookup runs on each call, but the stores are taken and connected once;
// m_storesTaken keeps a repeat call from connecting the signals twice.
void OpenChatState::onScopesChanged() {
    resolveCounterpartFromDirectory();
    if (m_storesTaken)
        return;
    m_storesTaken = true;
    // A lookup already answered resumes inside this call: what it notifies
    // waits until the pane is wired, or bindings read it half-way.
    m_rewiring = true;
    // Each provider may be missing, which leaves its object null. The code below and the getters
    // therefore test these pointers before using them.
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
    // A draft needs both a text to watch and a store to save through; without either, m_draft
    // stays empty and the draft calls do nothing.
    if (m_composer && m_services.store) {
        const HomeChatObjects::DraftSyncMaker make = [this] {
            std::unique_ptr<DraftReplyTarget> reply;
            if (m_timeline)
                reply = std::make_unique<ReplyTarget>(m_timeline);
            // The synchroniser gets the raw reply pointer before ownership moves into
            // HomeDraftSync. Moving the unique_ptr does not move the object, so that pointer stays
            // valid while the holder keeps both.
            auto sync = std::make_unique<DraftSync>(m_composer, m_chatId, m_services.store,
                                                    reply.get(), m_services.draftScheduler);
            return std::make_unique<HomeDraftSync>(m_composer, m_timeline, std::move(reply),
                                                   std::move(sync));
        };
        // The maker is handed over rather than run here, so a provider that already holds a
        // synchroniser for this chat can return that one.
        m_draft = m_services.shareDraftSync
                      ? m_services.shareDraftSync(m_chatId, m_composer, m_timeline, make)
                      : std::shared_ptr<HomeDraftSync>(make());
    }
    QPointer<OpenChatState> self = this;
    if (isDirect()) {
        // Direct chats allow pinning without asking the server; for the other kinds readGroupRole
        // decides.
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
        // The rights are read once now and again whenever the timeline reports a change of
        // standing, so a promotion or demotion shows while the pane is open.
        startReadGroupRole();
        if (m_timeline)
            m_standing = connect(m_timeline, &TimelineStore::standingChanged, this,
                                 &OpenChatState::startReadGroupRole);
    }
    if (m_timeline)
        fireAndForget(m_timeline->loadPins(), u"open chat pins"_s);
    if (isThread())
        fireAndForget(readThreadRoot(self), u"thread root"_s);
    // Lowered before the signal, so answers arriving from here on announce themselves through
    // notifyChanged. The one signal below covers whatever was held back during the wiring.
    m_rewiring = false;
    Q_EMIT changed();
}

void OpenChatState::resolveCounterpartFromDirectory() {
    if (!isDirect() || !m_services.directory)
        return;
    // A miss leaves m_counterpart as it was, so a person found earlier is not lost when the
    // directory has no match.
    if (auto found = m_services.directory->colleagueForDirectChat(m_chatId))
        m_counterpart = std::move(found);
}

// The slower lookup behind the counterpart, for when the directory has no answer at hand.
// Arguments are taken by value or as weak pointers because they must last across the suspension.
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
    // Each read carries a new generation number, so only the latest one may write its result.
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
    // Replies can arrive out of order. If reads 1 and 2 are both running, the counter stands at 2,
    // and the reply to read 1 is dropped even when it comes last.
    if (!self || self->m_disposed || generation != self->m_standingGeneration)
        co_return;
    // An unchanged standing sends no signal, which spares bindings a needless refresh.
    if (standing.admin == self->m_groupAdmin && standing.can.pinMessages == self->m_canPin)
        co_return;
    self->m_groupAdmin = standing.admin;
    self->m_canPin = standing.can.pinMessages;
    self->notifyChanged();
}

// Must be started for a thread only, as the bound row is dereferenced without a check. Parent,
// root id, token and history provider are all needed; if one is missing, the root stays unset.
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
    // The page holds messages around the root, so the root is picked by id. If it is not among
    // them, nothing is stored or announced.
    for (Message &message : page)
        if (message.id == *root) {
            self->m_threadRoot = std::move(message);
            self->notifyChanged();
            co_return;
        }
}

// The directory is asked first, so a renamed colleague shows under the new name. The stored result
// serves when the directory has gone or finds no match.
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

// Either the workspace role or the admin standing read for the chat is enough. The role is asked
// for on each call, while the standing is whatever readGroupRole stored last.
bool OpenChatState::moderator() const {
    if (m_services.workspaceModerator && m_services.workspaceModerator())
        return true;
    return m_groupAdmin;
}

void OpenChatState::dispose() {
    if (m_disposed)
        return;
    // Set before anything is released, so callbacks and coroutines that run during the cleanup
    // already see the pane as closed and send nothing.
    m_disposed = true;
    disconnect(m_standing);
    disconnect(m_directoryChanged);
    disconnect(m_threadRowChanged);
    // The last pane on the chat to let go saves the draft.
    m_draft.reset();
    // A forwarding still waiting for its dialog is answered with a refusal. Otherwise its
    // coroutine would stay suspended and keep holding its forward store.
    if (m_forwardAnswer) {
        auto answer = std::exchange(m_forwardAnswer, nullptr);
        answer->addResult(false);
        answer->finish();
    }
    // The pane goes with the chat: what its transcript held is handed back.
    releaseLeftChatMemory(this);
}

void OpenChatState::draftSending(const QString &clientId, const QString &text,
                                 const QString &replyToMessageId) {
    // Without a synchroniser the four draft calls are silent no-ops. An empty reply id means no
    // reply, so it is turned into nullopt rather than passed on as an id.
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

// The open thread's controls and their four server commands.
QString OpenChatState::threadParentTitle() const {
    if (!isThread() || !m_services.store)
        return {};
    const auto parent = m_inputs.chat->parentChatId();
    if (!parent)
        return {};
    const auto parentRow = m_services.store->byId(*parent);
    return parentRow ? parentRow->title() : QString();
}

// Group admins and the thread's creator may manage it. An unknown user or an unknown creator
// counts as no match, so two missing ids never grant the right.
bool OpenChatState::threadManageable() const {
    if (!isThread())
        return false;
    if (m_groupAdmin)
        return true;
    // The workspace role does not count here.
    const std::optional<QString> self = selfId();
    const std::optional<QString> creator = m_inputs.chat->threadCreatedBy();
    return self && creator && *self == *creator;
}

// Builds the callbacks around the user id given by the caller; without that id only group admin
// standing allows managing.
std::optional<ThreadControls> OpenChatState::threadControls(std::optional<QString> self) const {
    if (!isThread())
        return std::nullopt;
    ThreadControls controls;
    if (m_services.store)
        if (const auto parent = m_inputs.chat->parentChatId())
            if (const auto parentRow = m_services.store->byId(*parent))
                controls.parentTitle = parentRow->title();
    // Both open actions get an empty function when there is no target, so they can be called
    // without a check.
    controls.openParent = m_inputs.onOpenParent ? m_inputs.onOpenParent : [] {};
    controls.root = m_threadRoot;
    const auto root = m_inputs.chat->rootMessageId();
    if (root && m_inputs.onOpenInParent)
        controls.openRoot = [open = m_inputs.onOpenInParent, id = *root] { open(id); };
    else
        controls.openRoot = [] {};
    // The method is const but the commands need a mutable pane, hence the cast. Holding it weakly
    // lets the returned controls outlive the pane: a late call then ends in threadCommand with
    // nothing done.
    QPointer<OpenChatState> guard(const_cast<OpenChatState *>(this));
    controls.setNotify = [guard](QString level) {
        return threadCommand(guard, ThreadCommand::notify, std::move(level));
    };
    controls.join = [guard](bool joined) {
        return threadCommand(guard, joined ? ThreadCommand::join : ThreadCommand::leave, {});
    };
    const std::optional<QString> creator = m_inputs.chat->threadCreatedBy();
    // The same rule as threadManageable. Without the right, archive and rename are left unset
    // instead of being given a function that refuses.
    const bool manage = m_groupAdmin || (self && creator && *self == *creator);
    if (manage) {
        controls.archive = [guard](bool archived) {
            return threadCommand(guard, archived ? ThreadCommand::close : ThreadCommand::reopen,
                                 {});
        };
        controls.rename = [guard](QString title) {
            return threadCommand(guard, ThreadCommand::rename, std::move(title));
        };
    }
    return controls;
}

// Returns nullopt on success and a text to show on failure. A pane already gone also gives
// nullopt, as nobody is left to tell. Only ChatsApiException becomes a text; other exceptions pass
// to the awaiting caller.
QCoro::Task<std::optional<QString>>
OpenChatState::threadCommand(QPointer<OpenChatState> self, ThreadCommand command, QString value) {
    if (!self)
        co_return std::nullopt;
    const std::optional<QString> token =
        self->m_services.token ? self->m_services.token() : std::nullopt;
    ChatsApi *api = self->m_services.chatsApi;
    // No token and no interface are reported alike, as an expired session.
    if (!token || !api)
        co_return u"Сессия истекла"_s;
    // Store and id are copied out before the first suspension. The code after the request does not
    // touch the pane, so the new row still reaches the list if the pane closes meanwhile.
    QPointer<ChatListStore> store = self->m_services.store;
    const QString threadId = self->m_chatId;
    std::optional<ChatListItem> row;
    try {
        switch (command) {
        case ThreadCommand::join:
        case ThreadCommand::leave: {
            auto request = api->joinThread(*token, threadId, command == ThreadCommand::join);
            row = co_await std::move(request);
            break;
        }
        case ThreadCommand::notify: {
            auto request = api->setThreadNotify(*token, threadId, value);
            row = co_await std::move(request);
            break;
        }
        case ThreadCommand::close:
        case ThreadCommand::reopen: {
            auto request = api->archiveThread(*token, threadId, command == ThreadCommand::close);
            row = co_await std::move(request);
            break;
        }
        case ThreadCommand::rename: {
            // Each rename gets a fresh command id. The title is sent without outer spaces, so "
            // Plan " goes out as "Plan".
            const QString commandId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            auto request = api->renameThread(*token, threadId, commandId, value.trimmed());
            row = co_await std::move(request);
            break;
        }
        }
    } catch (const ChatsApiException &error) {
        co_return error.message();
    }
    // The open thread keeps its row held, merged with newer data.
    if (store && row)
        store->holdOpen(*row);
    co_return std::nullopt;
}

// Adapts threadCommand for callers that cannot await it: a failure becomes a signal, success stays
// silent, and a closed pane hears nothing.
QCoro::Task<void> OpenChatState::reportThreadCommand(QPointer<OpenChatState> self,
                                                     ThreadCommand command, QString value) {
    auto running = threadCommand(self, command, std::move(value));
    const std::optional<QString> failure = co_await std::move(running);
    if (self && !self->m_disposed && failure)
        Q_EMIT self->threadCommandFailed(*failure);
}

QVariantMap OpenChatState::threadRow() const {
    if (!isThread())
        return {};
    // Prefers the live list row and falls back to the bound one, which isThread has just proved to
    // exist. The reference below is valid because both outlive the map being built.
    std::optional<ChatListItem> live =
        m_services.store ? m_services.store->byId(m_chatId) : std::nullopt;
    const ChatListItem &row = live ? *live : *m_inputs.chat;
    // A thread without replies reports 0 as its last reply time; otherwise the value is in
    // milliseconds since the clock's epoch.
    const std::optional<Instant> last = row.threadLastReplyAt();
    return {
        {u"title"_s, row.title()},
        {u"replyCount"_s, qint64(row.threadReplyCount())},
        {u"lastReplyAt"_s, last ? qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             last->time_since_epoch())
                                             .count())
                                : qint64(0)},
        {u"joined"_s, row.threadJoined()},
        {u"archived"_s, row.archived()},
        {u"notify"_s, row.threadNotify()},
    };
}

QVariantMap OpenChatState::threadRootCard() const {
    if (!isThread() || !m_threadRoot)
        return {};
    const Message &root = *m_threadRoot;
    QString author;
    if (m_services.directory && !root.senderId.isEmpty())
        if (const auto user = m_services.directory->user(root.senderId))
            author = user->title();
    // The directory's name comes first. The name carried by the message serves when the sender is
    // not listed or the listed name is blank.
    if (author.trimmed().isEmpty() && root.sender)
        author = root.sender->displayName;
    // A deleted root keeps its author but gives an empty text, and the flag tells that apart from
    // a message that simply has no text.
    const bool deleted = root.isDeleted();
    return {
        {u"authorName"_s, author.trimmed()},
        {u"text"_s, deleted ? QString() : root.content.display()},
        {u"deleted"_s, deleted},
    };
}

void OpenChatState::openThreadParent() {
    if (!m_disposed && isThread() && m_inputs.onOpenParent)
        m_inputs.onOpenParent();
}

void OpenChatState::openThreadRoot() {
    if (m_disposed || !isThread() || !m_inputs.onOpenInParent)
        return;
    if (const auto root = m_inputs.chat->rootMessageId())
        m_inputs.onOpenInParent(*root);
}

void OpenChatState::startThread(const QString &messageId, const QString &title) {
    if (m_disposed)
        return;
    if (m_startingThread)
        return; // the running start settles for both
    // Nothing can be started here, yet the settled signal is still sent so that a caller waiting
    // for it is released.
    if (!m_inputs.onStartThread || messageId.isEmpty()) {
        Q_EMIT threadStartSettled();
        return;
    }
    // Raised before the coroutine is launched, because it can run up to its first suspension, or
    // even to its end, inside the next call.
    m_startingThread = true;
    fireAndForget(runStartThread(this, messageId, title), u"start thread"_s);
}

QCoro::Task<void> OpenChatState::runStartThread(QPointer<OpenChatState> self, QString messageId,
                                                QString title) {
    // A copy: the callable outlives a pane that goes meanwhile.
    const auto start = self->m_inputs.onStartThread;
    // A failure is logged and goes no further, so the code below runs either way and the settled
    // signal follows both success and failure.
    try {
        auto running = start(std::move(messageId), std::move(title));
        co_await std::move(running);
    } catch (const std::exception &error) {
        qWarning("[home] starting a thread failed: %s", error.what());
    }
    if (!self)
        co_return;
    // The flag drops before the signal, so a handler that starts another thread at once is not
    // turned away as a duplicate.
    self->m_startingThread = false;
    if (!self->m_disposed)
        Q_EMIT self->threadStartSettled();
}

// Maps a command name and value to a server command. Unknown names, and archive or rename without
// the right to manage, leave the choice empty and are ignored without a signal.
void OpenChatState::runThreadCommand(const QString &command, const QVariant &value) {
    if (m_disposed || !isThread())
        return;
    std::optional<ThreadCommand> which;
    QString text;
    if (command == u"notify") {
        which = ThreadCommand::notify;
        text = value.toString();
    } else if (command == u"join") {
        // One name covers both directions: "join" with true joins and with false leaves, just as
        // "archive" with true closes and with false reopens.
        which = value.toBool() ? ThreadCommand::join : ThreadCommand::leave;
    } else if (threadManageable() && command == u"archive") {
        which = value.toBool() ? ThreadCommand::close : ThreadCommand::reopen;
    } else if (threadManageable() && command == u"rename") {
        which = ThreadCommand::rename;
        text = value.toString();
    }
    if (which)
        fireAndForget(reportThreadCommand(this, *which, text), u"thread command"_s);
}

// Forwarding one or several messages of the open chat through the forward
// dialog, with the result toasts.
namespace {

// Disposes a forward store however the forwarding ends.
struct DisposeStore {
    // Ties disposing to the end of ownership, so the early returns in the forwarding coroutines
    // need no cleanup of their own.
    void operator()(ForwardStore *store) const {
        if (!store)
            return;
        store->dispose();
        delete store;
    }
};
using HeldForward = std::unique_ptr<ForwardStore, DisposeStore>;

} // namespace

// A null result means that no forward store could be made. Callers take the pointer over into
// HeldForward, since the type returned here deletes without disposing.
std::unique_ptr<ForwardStore> OpenChatState::makeForward(const Message &message) const {
    if (!m_services.makeForward)
        return nullptr;
    // The forward dialog reads it; the forwarding deletes it.
    std::unique_ptr<ForwardStore> store = m_services.makeForward(message, m_chatId);
    keptByCpp(store.get());
    return store;
}

// Searches the listed chats one by one. With nullopt the toasts fall back to a wording without a
// title.
std::optional<QString> OpenChatState::titleInList(const QString &chatId) const {
    if (!m_services.store)
        return std::nullopt;
    for (const ChatListItem &item : m_services.store->items())
        if (item.id() == chatId)
            return item.title();
    return std::nullopt;
}

// Resolves to true only for a confirmed forward. The store stays owned by the calling coroutine,
// which must keep it alive until this task finishes.
QCoro::Task<bool> OpenChatState::askForward(ForwardStore *store) {
    if (m_askForward) {
        auto asking = m_askForward(store);
        co_return co_await std::move(asking);
    }
    if (m_forwardAnswer) {
        // One dialog at a time: a new one refuses the earlier.
        m_forwardAnswer->addResult(false);
        m_forwardAnswer->finish();
    }
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    // The promise must be in place before the signal, or an answer given inside the handler would
    // find nothing to complete and be lost.
    m_forwardAnswer = answer;
    QFuture<bool> future = answer->future();
    Q_EMIT forwardDialogRequested(store);
    co_await future;
    // The value is read only if one was stored; a future that ended without a result counts as a
    // refusal.
    co_return future.resultCount() > 0 && future.result();
}

void OpenChatState::answerForward(bool forwarded) {
    if (!m_forwardAnswer)
        return;
    // Taking the promise out first makes the answer count once: a repeated call returns at the
    // check above.
    auto answer = std::exchange(m_forwardAnswer, nullptr);
    answer->addResult(forwarded);
    answer->finish();
}

// The dialog's store does the forwarding, and this coroutine waits, reads the destination and
// shows the toast.
QCoro::Task<void> OpenChatState::forward(Message message) {
    QPointer<OpenChatState> self = this;
    if (m_disposed)
        co_return;
    HeldForward store(makeForward(message).release());
    if (!store)
        co_return;
    auto asking = askForward(store.get());
    const bool forwarded = co_await std::move(asking);
    // The pane may have been destroyed during the wait, so the weak pointer is tested before
    // m_disposed is read through it.
    if (!self || self->m_disposed || !forwarded)
        co_return;
    const std::optional<QString> destination = store->destination();
    // No toast when the message went to the chat already on screen, or when no destination was
    // chosen.
    if (!destination || *destination == self->m_chatId)
        co_return;
    const std::optional<QString> title = self->titleInList(*destination);
    self->toast(title ? u"Переслано в «"_s + *title + u"»"_s : u"Сообщение переслано"_s,
                AppToastTone::Success);
}

// Asks once, with the first message, then sends the others one after another to the same
// destination in the same mode. Each send is awaited before the next begins, which keeps the order
// of the selection.
QCoro::Task<void> OpenChatState::forwardMany(std::vector<Message> messages) {
    QPointer<OpenChatState> self = this;
    if (m_disposed || messages.empty())
        co_return;
    if (messages.size() == 1) {
        auto single = forward(std::move(messages.front()));
        co_await std::move(single);
        co_return;
    }
    HeldForward first(makeForward(messages.front()).release());
    if (!first)
        co_return;
    auto asking = askForward(first.get());
    const bool forwarded = co_await std::move(asking);
    if (!self || self->m_disposed || !forwarded)
        co_return;
    const std::optional<QString> destination = first->destination();
    if (!destination)
        co_return;
    const ForwardMode mode = first->mode();
    int failures = 0;
    for (std::size_t i = 1; i < messages.size(); ++i) {
        // Using the pane here is allowed because it was checked after the last suspension, and the
        // path that skips a message does not suspend.
        HeldForward next(self->makeForward(messages[i]).release());
        if (!next) {
            ++failures;
            continue;
        }
        next->chooseDestination(*destination);
        next->chooseMode(mode);
        auto sending = next->send();
        const bool sent = co_await std::move(sending);
        next.reset();
        // A pane that closes midway stops the run: messages not yet sent stay unsent, and no toast
        // appears.
        if (!self || self->m_disposed)
            co_return;
        if (!sent)
            ++failures;
    }
    // The first message counts as forwarded because the dialog confirmed it. For 4 messages with 1
    // failure the caution toast says 3 and 1; with none, the success toast says 4.
    const int total = int(messages.size());
    if (failures > 0) {
        self->toast(u"Переслано: %1, не удалось: %2"_s.arg(total - failures).arg(failures),
                    AppToastTone::Caution);
        co_return;
    }
    const std::optional<QString> title = self->titleInList(*destination);
    self->toast(title ? u"Переслано в «"_s + *title + u"»: "_s + QString::number(total)
                      : u"Переслано сообщений: "_s + QString::number(total),
                AppToastTone::Success);
}

void OpenChatState::forwardMessages(const QStringList &messageIds) {
    if (m_disposed || !m_timeline)
        return;
    std::vector<Message> messages;
    // Messages are copied out of the timeline now, so the run does not depend on what the timeline
    // holds later. Unknown ids are skipped, and an empty result ends at the first check in
    // forwardMany.
    for (const QString &id : messageIds)
        if (auto message = m_timeline->messageById(id))
            messages.push_back(std::move(*message));
    fireAndForget(forwardMany(std::move(messages)), u"forward"_s);
}

} // namespace velmorix
