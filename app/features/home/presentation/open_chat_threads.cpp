// The open thread's controls and their four server commands.
#include "core/async.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/chats_api_exception.h"
#include "features/home/presentation/open_chat_state.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmorix {

// The title comes from the list store at call time, so it is empty while the parent group has no
// row there.
QString OpenChatState::threadParentTitle() const {
    if (!isThread() || !m_services.store)
        return {};
    const auto parent = m_inputs.chat->parentChatId();
    if (!parent)
        return {};
    const auto parentRow = m_services.store->byId(*parent);
    return parentRow ? parentRow->title() : QString();
}

// Both ids must be known before they are compared: two empty optionals would compare equal and let
// anyone manage a thread whose creator is unknown.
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

// Builds a snapshot: the parent title, root message and rights are copied now, so a later change
// needs a new call. The commands stay live, since each one goes through `threadCommand` when
// invoked.
std::optional<ThreadControls> OpenChatState::threadControls(std::optional<QString> self) const {
    if (!isThread())
        return std::nullopt;
    ThreadControls controls;
    if (m_services.store)
        if (const auto parent = m_inputs.chat->parentChatId())
            if (const auto parentRow = m_services.store->byId(*parent))
                controls.parentTitle = parentRow->title();
    // A no-op stands in for a missing callback, so the caller can invoke it without testing it
    // first.
    controls.openParent = m_inputs.onOpenParent ? m_inputs.onOpenParent : [] {};
    controls.root = m_threadRoot;
    const auto root = m_inputs.chat->rootMessageId();
    if (root && m_inputs.onOpenInParent)
        controls.openRoot = [open = m_inputs.onOpenInParent, id = *root] { open(id); };
    else
        controls.openRoot = [] {};
    // The controls may outlive the pane. The guard then turns null and `threadCommand` returns
    // without sending anything. The cast is needed because this method is const while the guard's
    // type is not.
    QPointer<OpenChatState> guard(const_cast<OpenChatState *>(this));
    controls.setNotify = [guard](QString level) {
        return threadCommand(guard, ThreadCommand::notify, std::move(level));
    };
    controls.join = [guard](bool joined) {
        return threadCommand(guard, joined ? ThreadCommand::join : ThreadCommand::leave, {});
    };
    // Same rule as `threadManageable`, but measured against the `self` passed in. Without the
    // right, `archive` and `rename` are left unassigned.
    const std::optional<QString> creator = m_inputs.chat->threadCreatedBy();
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

// Sends one command and returns the text of its failure. An empty result means success, or that
// the pane was already gone before anything was sent.
QCoro::Task<std::optional<QString>>
OpenChatState::threadCommand(QPointer<OpenChatState> self, ThreadCommand command, QString value) {
    if (!self)
        co_return std::nullopt;
    const std::optional<QString> token =
        self->m_services.token ? self->m_services.token() : std::nullopt;
    ChatsApi *api = self->m_services.chatsApi;
    if (!token || !api)
        co_return u"Сессия истекла"_s;
    // Store and thread id are copied before the first suspension. After it only these locals are
    // used, so the pane may be destroyed while the request runs.
    QPointer<ChatListStore> store = self->m_services.store;
    const QString threadId = self->m_chatId;
    std::optional<ChatListItem> row;
    try {
        switch (command) {
        case ThreadCommand::join:
        case ThreadCommand::leave: {
            // One request serves both directions; the flag is true for join and false for leave.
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
            // Each call gets a fresh command id, so two renames to the same title still carry
            // different ids. The title is trimmed here: "  Plan " is sent as "Plan".
            const QString commandId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            auto request = api->renameThread(*token, threadId, commandId, value.trimmed());
            row = co_await std::move(request);
            break;
        }
        }
    } catch (const ChatsApiException &error) {
        // Only API errors become text; another exception type passes on to whoever awaits this
        // task.
        co_return error.message();
    }
    // The open thread keeps its row held, merged with newer data.
    if (store && row)
        store->holdOpen(*row);
    co_return std::nullopt;
}

// The pane is checked again after the wait because it may have been disposed or destroyed
// meanwhile. Disposal does not stop the command: the store still takes the new row, and only the
// failure text is dropped.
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
    std::optional<ChatListItem> live =
        m_services.store ? m_services.store->byId(m_chatId) : std::nullopt;
    // The reference points into `live` or into the chat from the inputs, without a copy, so `live`
    // has to stay in scope until the map is built.
    const ChatListItem &row = live ? *live : *m_inputs.chat;
    // A last reply 1.5 s after the clock's epoch becomes 1500 in the map.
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
    // The directory's title wins. The name carried by the message is used only if that title is
    // missing or blank: a title of "  " with a display name of "Guest" gives "Guest".
    if (m_services.directory && !root.senderId.isEmpty())
        if (const auto user = m_services.directory->user(root.senderId))
            author = user->title();
    if (author.trimmed().isEmpty() && root.sender)
        author = root.sender->displayName;
    // A deleted root still yields a card, with its text blanked and the flag set, so it differs
    // from the empty map of a root that was not read.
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

// The id comes from the chat row, not from `m_threadRoot`, so this works before the root message
// has been read.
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
    // Nothing can be started here, yet the signal is still sent, at once and before this call
    // returns, so a waiting view is released.
    if (!m_inputs.onStartThread || messageId.isEmpty()) {
        Q_EMIT threadStartSettled();
        return;
    }
    // Set before the coroutine is launched, because it runs at once up to its first suspension. If
    // it finished without suspending, setting the flag afterwards would leave it on and block
    // later starts.
    m_startingThread = true;
    fireAndForget(runStartThread(this, messageId, title), u"start thread"_s);
}

// Failures are logged and not passed on, so success and failure end in the same
// `threadStartSettled`.
QCoro::Task<void> OpenChatState::runStartThread(QPointer<OpenChatState> self, QString messageId,
                                                QString title) {
    // A copy: the callable outlives a pane that goes meanwhile.
    const auto start = self->m_inputs.onStartThread;
    try {
        auto running = start(std::move(messageId), std::move(title));
        co_await std::move(running);
    } catch (const std::exception &error) {
        qWarning("[home] starting a thread failed: %s", error.what());
    }
    if (!self)
        co_return;
    // Cleared before the signal, so a slot reacting to it can start another thread immediately. A
    // disposed pane that still exists has the flag cleared but sends no signal.
    self->m_startingThread = false;
    if (!self->m_disposed)
        Q_EMIT self->threadStartSettled();
}

// Maps a name and its value to one command: "archive" with false becomes `reopen`, "join" with
// false becomes `leave`. An unknown name leaves `which` empty and is dropped without a signal.
void OpenChatState::runThreadCommand(const QString &command, const QVariant &value) {
    if (m_disposed || !isThread())
        return;
    std::optional<ThreadCommand> which;
    QString text;
    if (command == u"notify") {
        which = ThreadCommand::notify;
        text = value.toString();
    } else if (command == u"join") {
        // The rights are checked again for archive and rename, whatever the view offered; without
        // them the command is dropped silently.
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

} // namespace velmorix
