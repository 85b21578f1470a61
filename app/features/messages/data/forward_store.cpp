/*
 * Carries one message to a chosen chat, either by handing it to that chat's open timeline or by a
 * direct request to the server. ForwardStore holds the choices, and send() moves the phase through
 * sending to sent or failed, signalling at each step. A command id links retries of one choice and
 * is dropped when the choice changes. DroppedForward drives the same store for a drag and drop and
 * turns the result into a text to show.
 */
#include "forward_store.h"

#include "core/identity/random_client_id.h"
#include "features/chats/domain/chat_list_item.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_store.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString sessionExpired = u"Сессия истекла"_s;

} // namespace

QString describe(ForwardPhase phase) {
    switch (phase) {
    case ForwardPhase::editing:
        return u"ForwardPhase.editing"_s;
    case ForwardPhase::sending:
        return u"ForwardPhase.sending"_s;
    case ForwardPhase::sent:
        return u"ForwardPhase.sent"_s;
    case ForwardPhase::failed:
        return u"ForwardPhase.failed"_s;
    }
    return {};
}

ForwardStore::ForwardStore(MessagesApi *api, Message message,
                           std::function<void()> onSessionInvalid, TokenGetter sessionToken,
                           QString sourceChatId, OpenTimeline openTimelineFor, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_message(std::move(message))
    , m_onSessionInvalid(std::move(onSessionInvalid))
    , m_sessionToken(std::move(sessionToken))
    , m_sourceChatId(std::move(sourceChatId))
    , m_openTimelineFor(std::move(openTimelineFor)) {
}

bool ForwardStore::canAttribute() const {
    return m_destination && *m_destination == m_sourceChatId;
}

bool ForwardStore::canSend() const {
    return m_destination && m_phase != ForwardPhase::sending;
}

std::vector<ForwardMode> ForwardStore::availableModes() const {
    std::vector<ForwardMode> modes;
    if (canAttribute())
        modes.push_back(ForwardMode::attributed);
    modes.push_back(ForwardMode::anonymous);
    modes.push_back(ForwardMode::copy);
    return modes;
}

void ForwardStore::chooseDestination(const QString &chatId) {
    // Picking the same chat again changes nothing, so after a failure the command id survives for
    // the retry.
    if (m_destination == chatId)
        return;
    m_destination = chatId;
    // An id stands for one chat and mode; a new choice must go out as a new command.
    m_commandId.reset();
    if (m_mode == ForwardMode::attributed && !canAttribute())
        m_mode = ForwardMode::anonymous;
    m_error.reset();
    m_phase = ForwardPhase::editing;
    notify();
}

void ForwardStore::chooseMode(ForwardMode mode) {
    if (mode == m_mode || (mode == ForwardMode::attributed && !canAttribute()))
        return;
    m_mode = mode;
    m_commandId.reset();
    m_error.reset();
    m_phase = ForwardPhase::editing;
    notify();
}

QCoro::Task<bool> ForwardStore::send() {
    if (!m_destination || m_phase == ForwardPhase::sending)
        co_return false;
    const auto token = m_sessionToken ? m_sessionToken() : std::nullopt;
    if (!token) {
        fail(sessionExpired);
        co_return false;
    }
    const QString destination = *m_destination;
    QPointer<ForwardStore> guard(this);
    if (TimelineStore *open = m_openTimelineFor ? m_openTimelineFor(destination) : nullptr) {
        // The dialog closes at once; the timeline shows the forward pending.
        m_phase = ForwardPhase::sending;
        m_error.reset();
        notify();
        auto handing = open->forward(m_message, m_mode);
        const bool taken = co_await std::move(handing);
        // The store may be destroyed while waiting; the answer is still returned, but no member
        // may be touched.
        if (!guard)
            co_return taken;
        if (!taken) {
            fail(u"Не удалось отправить"_s);
            co_return false;
        }
        m_phase = ForwardPhase::sent;
        notify();
        co_return true;
    }

    // The id is created at the first direct attempt and kept, so a retry after a lost answer
    // carries the same one.
    if (!m_commandId)
        m_commandId = randomClientId();
    const QString commandId = *m_commandId;
    const ForwardMode mode = m_mode;
    m_phase = ForwardPhase::sending;
    m_error.reset();
    notify();
    // The handlers only note what went wrong; the state changes after one shared check that the
    // store still exists.
    enum class Refusal { none, sessionInvalid, modeRefused, other };
    Refusal refusal = Refusal::none;
    QString failureText;
    bool retryable = false;
    try {
        auto request = m_api->forward(destination, commandId, m_message.id, mode, *token);
        (void)co_await std::move(request);
        // The server has accepted by now, so the result is true even if the store is gone.
        if (!guard)
            co_return true;
        m_phase = ForwardPhase::sent;
        notify();
        co_return true;
    } catch (const MessagesSessionInvalidException &) {
        refusal = Refusal::sessionInvalid;
    } catch (const MessagesForwardModeRefusedException &e) {
        refusal = Refusal::modeRefused;
        failureText = e.message();
    } catch (const MessagesApiException &e) {
        refusal = Refusal::other;
        failureText = e.message();
        retryable = e.retryable();
    }
    if (!guard)
        co_return false;
    switch (refusal) {
    case Refusal::sessionInvalid:
        if (m_onSessionInvalid)
            m_onSessionInvalid();
        // The callback may lead to the store being destroyed, so the guard is checked again.
        if (!guard)
            co_return false;
        fail(sessionExpired);
        break;
    case Refusal::modeRefused:
        // An attributed forward falls back to anonymous, and the next attempt, being a different
        // command, gets a new id.
        if (m_mode == ForwardMode::attributed)
            m_mode = ForwardMode::anonymous;
        m_commandId.reset();
        fail(failureText);
        break;
    default:
        // A retryable failure keeps the id, so the same command is repeated; after a final one the
        // next attempt gets a fresh id.
        if (!retryable)
            m_commandId.reset();
        fail(failureText);
        break;
    }
    co_return false;
}

void ForwardStore::fail(const QString &text) {
    m_error = text;
    m_phase = ForwardPhase::failed;
    notify();
}

void ForwardStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

void ForwardStore::dispose() {
    // Only mutes the signal; a running send() goes on and still sets phase and error.
    m_disposed = true;
}

DroppedForward::DroppedForward(MessagesApi *api, ForwardStore::TokenGetter sessionToken,
                               ForwardStore::OpenTimeline openTimelineFor,
                               std::function<void()> onSessionInvalid)
    : m_api(api)
    , m_sessionToken(std::move(sessionToken))
    , m_openTimelineFor(std::move(openTimelineFor))
    , m_onSessionInvalid(std::move(onSessionInvalid)) {
}

QCoro::Task<std::optional<QString>> DroppedForward::to(ChatListItem row, DraggedMessage dragged) {
    TimelineStore *source = m_openTimelineFor ? m_openTimelineFor(dragged.chatId) : nullptr;
    const std::optional<Message> message =
        source ? source->messageById(dragged.messageId) : std::nullopt;
    // The message is looked up in the source chat's open timeline; if there is none or it lacks
    // the message, nothing is sent and no text is returned.
    if (!message)
        co_return std::nullopt;
    // Always one direct request, anonymous.
    auto store = std::make_unique<ForwardStore>(m_api, *message, m_onSessionInvalid, m_sessionToken,
                                                dragged.chatId);
    // No timeline getter was passed to the store, so send() takes the direct path even if the
    // target chat is open, in the default anonymous mode.
    store->chooseDestination(row.id());
    auto sending = store->send();
    const bool sent = co_await std::move(sending);
    store->dispose();
    if (sent)
        co_return u"Отправлено в «"_s + row.title() + u"»"_s;
    co_return store->error().value_or(u"Не удалось отправить"_s);
}

} // namespace velmorix
