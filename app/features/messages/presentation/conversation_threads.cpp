/*
 * Runs the thread flows as coroutines that copy the hooks they await and check through a guarded
 * pointer that the object still exists before touching it again. thread() opens an existing thread
 * or asks for a title and starts a new one, with m_starting barring a second creation meanwhile.
 * openThreadSheet gets a choice and hands it to actOnThread. An exception goes through
 * callbackFailed and a returned error text through failed, and both may end in toastRequested.
 */
#include "conversation_threads.h"

#include "core/ui/toast_messenger.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {
const QString actionFailure = u"Не удалось выполнить действие"_s;
} // namespace

ConversationThreads::ConversationThreads(Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks)) {
}

void ConversationThreads::dispose() {
    m_disposed = true;
}

// No value and an empty text both count as success, so a control reports failure only by returning
// a non-empty text.
void ConversationThreads::failed(const std::optional<QString> &error) {
    if (!m_disposed && error && !error->isEmpty())
        Q_EMIT toastRequested(*error, int(AppToastTone::Failure));
}

// The log line is written even after dispose, while the toast needs a view to show it.
void ConversationThreads::callbackFailed(const std::exception &error) {
    qWarning("[messages] thread action failed: %s", error.what());
    if (!m_disposed)
        Q_EMIT toastRequested(actionFailure, int(AppToastTone::Failure));
}

QCoro::Task<void> ConversationThreads::thread(Message message) {
    // The object may be deleted while a hook is awaited, so members are touched after an await
    // only when this pointer is still set.
    const QPointer<ConversationThreads> self(this);
    if (message.thread) {
        const auto open = m_hooks.openThread;
        if (!open)
            co_return;
        try {
            const QString id = message.thread->id;
            co_await open(id);
        } catch (const std::exception &error) {
            if (self)
                callbackFailed(error);
        }
        co_return;
    }
    // Copies: the callables stay alive while their tasks run.
    const auto ask = m_hooks.askTitle;
    const auto start = m_hooks.startThread;
    if (m_starting || !ask || !start)
        co_return;
    // Only plain text gives a suggestion; for other content the title question starts empty.
    const QString suggested =
        message.content.isPlainText() ? suggestedThreadTitle(message.content.display()) : QString();
    std::optional<QString> title;
    try {
        title = co_await ask(suggested);
    } catch (const std::exception &error) {
        if (self)
            callbackFailed(error);
        co_return;
    }
    // m_starting is tested again because two calls can both pass the first test while their title
    // questions are open; the first answer wins. No title means the user cancelled, whereas an
    // empty one goes on.
    if (!self || m_disposed || !title || m_starting)
        co_return;
    // Set before the await, so that a call made during the creation returns early and the view can
    // mark this message.
    m_starting = message.id;
    Q_EMIT changed();
    try {
        const std::optional<QString> named =
            title->isEmpty() ? std::nullopt : std::optional<QString>(*title);
        co_await start(message, named);
    } catch (const std::exception &error) {
        if (self)
            callbackFailed(error);
    }
    if (!self)
        co_return;
    // Reached after a failure too; otherwise the marker would bar each later creation.
    m_starting.reset();
    Q_EMIT changed();
}

QCoro::Task<void> ConversationThreads::actOnThread(ThreadChoice choice) {
    if (!m_hooks.controls || m_disposed)
        co_return;
    const QPointer<ConversationThreads> self(this);
    // The copy keeps the awaited callable alive even if this object and its hooks are deleted in
    // mid-call.
    const ThreadControls controls = *m_hooks.controls;
    std::optional<QString> error;
    try {
        switch (choice) {
        case ThreadChoice::openParent:
            if (controls.openParent)
                controls.openParent();
            co_return;
        case ThreadChoice::notifyAll:
        case ThreadChoice::notifyMentions:
        case ThreadChoice::notifyNone: {
            if (!controls.setNotify)
                co_return;
            const QString mode = choice == ThreadChoice::notifyAll        ? u"all"_s
                                 : choice == ThreadChoice::notifyMentions ? u"mentions"_s
                                                                          : u"none"_s;
            error = co_await controls.setNotify(mode);
            break;
        }
        case ThreadChoice::join:
        case ThreadChoice::leave:
            if (!controls.join)
                co_return;
            // One callable serves both directions: join passes true and leave passes false.
            error = co_await controls.join(choice == ThreadChoice::join);
            break;
        case ThreadChoice::archive:
        case ThreadChoice::unarchive:
            if (!controls.archive)
                co_return;
            error = co_await controls.archive(choice == ThreadChoice::archive);
            break;
        case ThreadChoice::rename: {
            const auto askRename = m_hooks.askRename;
            if (!askRename)
                co_return;
            const QString current = m_hooks.chatTitle;
            const std::optional<QString> title = co_await askRename(current);
            // The checks follow the await because the view may have gone while the rename question
            // was open.
            if (!title || !self || m_disposed || !controls.rename)
                co_return;
            const QString wanted = *title;
            error = co_await controls.rename(wanted);
            break;
        }
        }
    } catch (const std::exception &failure) {
        if (self)
            callbackFailed(failure);
        co_return;
    }
    if (self)
        failed(error);
}

QCoro::Task<void> ConversationThreads::openThreadSheet() {
    const auto showSheet = m_hooks.showSheet;
    if (!m_hooks.controls || !showSheet || m_disposed)
        co_return;
    const QPointer<ConversationThreads> self(this);
    // A command is offered only when its callable is set, so the sheet does not show an action
    // that would do nothing.
    const ThreadSheetOffer offer{bool(m_hooks.controls->archive), bool(m_hooks.controls->rename),
                                 m_hooks.controls->parentTitle};
    std::optional<ThreadChoice> choice;
    try {
        choice = co_await showSheet(offer);
    } catch (const std::exception &error) {
        if (self)
            callbackFailed(error);
        co_return;
    }
    if (!self || m_disposed || !choice)
        co_return;
    co_await actOnThread(*choice);
}

void ConversationThreads::toggleThreadMenu() {
    if (m_disposed || !m_hooks.controls)
        return;
    m_menuOpen = !m_menuOpen;
    Q_EMIT changed();
}

} // namespace velmorix
