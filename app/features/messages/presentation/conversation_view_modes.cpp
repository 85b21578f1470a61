// The conversation view's selection and in-chat search: the wiring of
// SelectionFlows and ConversationSearch into the view state.

#include "conversation_view_state.h"
#include "core/ui/toasts.h"
#include "messages_services_scope.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>

namespace velmorix {

namespace {

// Gives a missing timeline the same awaitable answer as a load that found nothing, so the search
// needs no separate case.
QCoro::Task<bool> notLoaded() {
    co_return false;
}

} // namespace

// The callbacks read the members when they are called, so the selection follows a later change of
// timeline, kind or rights without a new host.
SelectionHost ConversationViewState::selectionHost() {
    SelectionHost host;
    host.timeline = [this] { return m_timeline.get(); };
    host.direct = [this] { return m_kind == ChatKind::direct; };
    host.canModerate = [this] { return m_canModerate; };
    host.toast = [this](const QString &message, AppToastTone tone) {
        showToast(this, message, std::nullopt, {}, tone);
    };
    host.copyText = [](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    host.forwardMany = [this](const QStringList &ids) { forwardMessages(ids); };
    return host;
}

ConversationSearchHost ConversationViewState::searchHost() {
    ConversationSearchHost host;
    host.makeStore = [this](MessageSearchQuery query) -> std::unique_ptr<MessageSearchStore> {
        MessagesServicesScope *scope = MessagesServicesScope::maybeOf(this);
        // Without a scope or its API there is nothing to search with, and the null store tells the
        // search so.
        if (!scope || !scope->api())
            return nullptr;
        return std::make_unique<MessageSearchStore>(scope->api(), scope->sessionToken(),
                                                    std::move(query));
    };
    host.chatId = [this] { return m_chatId; };
    host.stopJump = [this] { return stopJump(); };
    host.scrollGeneration = [this] { return m_scrollGeneration; };
    host.isLoaded = [this](const QString &id) { return m_timeline && m_timeline->holds(id); };
    host.loadAround = [this](QString id) {
        return m_timeline ? m_timeline->loadAround(std::move(id)) : notLoaded();
    };
    host.openOriginal = [this](const QString &id) { openOriginal(id); };
    host.openContext = [this](const QString &id) { openContext(id); };
    return host;
}

// The generation rises even when no jump is running, so a number kept from before the call no
// longer matches. From 4 it goes to 5, and 5 is returned for the new work to keep.
int ConversationViewState::stopJump() {
    ++m_scrollGeneration;
    if (m_jumping) {
        m_jumping = false;
        updateJumpButton();
        Q_EMIT scrollChanged();
    }
    return m_scrollGeneration;
}

void ConversationViewState::setOpenSearch(bool open) {
    // An unchanged value must not reach maybeOpenSearch, which could open a search the user has
    // closed.
    if (m_openSearch == open)
        return;
    m_openSearch = open;
    Q_EMIT inputsChanged();
    if (m_started)
        maybeOpenSearch();
}

void ConversationViewState::maybeOpenSearch() {
    if (!m_openSearch || m_search->isOpen() || m_disposed)
        return;
    // Opening waits for the next turn of the event loop, and naming this object as context drops
    // the call if it is deleted first.
    QTimer::singleShot(0, this, [this] {
        // Both conditions are tested again because they may change before the timer fires, and
        // toggle would close a search that is already open.
        if (m_disposed || m_search->isOpen())
            return;
        m_search->toggle();
        Q_EMIT searchOpenedOnRequest();
        callAction("searchOpened");
    });
}

void ConversationViewState::startSelection(const QString &messageId) {
    m_selectionFlows->start(messageId);
}

bool ConversationViewState::toggleSelection(const QString &messageId) {
    return m_selectionFlows->toggle(messageId);
}

void ConversationViewState::toggleSearch() {
    m_search->toggle();
}

void ConversationViewState::forwardMessages(const QStringList &messageIds) {
    if (messageIds.isEmpty() || !m_actions)
        return;
    QJSEngine *engine = qjsEngine(m_actions);
    // An object without a script engine is called through its meta-object instead, where a script
    // error cannot be seen.
    if (!engine) {
        callAction("forwardMany", messageIds);
        return;
    }
    // Called as a script function, so that a throw reaches us: the host's
    // failure is said, not swallowed.
    const QJSValue forward =
        engine->toScriptValue(m_actions.data()).property(QStringLiteral("forwardMany"));
    // A host that offers no forwardMany is left alone without a toast.
    if (!forward.isCallable())
        return;
    const QJSValue result = forward.call({engine->toScriptValue(messageIds)});
    if (result.isError())
        showToast(this, QStringLiteral("Не удалось выполнить действие"), std::nullopt, {},
                  AppToastTone::Failure);
}

// "Вы" for an own message, the author's title from the directory, or
// nothing for an unknown author.
void ConversationViewState::updateReplyTarget() {
    // Stays empty when there is no timeline or reply target, which is how the view learns that the
    // reply was cancelled.
    QVariantMap target;
    if (m_timeline) {
        if (const std::optional<Message> &message = m_timeline->replyTarget()) {
            QString author;
            if (!m_selfId.isEmpty() && message->senderId == m_selfId)
                author = QStringLiteral("Вы");
            else if (m_directory)
                if (const auto user = m_directory->user(message->senderId))
                    author = user->title();
            target = {{QStringLiteral("messageId"), message->id},
                      {QStringLiteral("author"), author},
                      {QStringLiteral("text"), message->content.display()}};
        }
    }
    // The timeline changes far more often than the reply target, so equal content sends no signal.
    if (target == m_replyTarget)
        return;
    m_replyTarget = target;
    Q_EMIT replyTargetChanged();
}

void ConversationViewState::cancelReply() {
    // Only the store is told; the view's own copy follows when the store's change leads back to
    // updateReplyTarget.
    if (m_timeline)
        m_timeline->cancelReply();
}

} // namespace velmorix
