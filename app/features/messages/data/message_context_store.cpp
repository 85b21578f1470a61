/*
 * Loads the part of a chat around one anchor message and extends it in both directions. load()
 * replaces the window and its two cursors, and page() then adds to it through them. Messages are
 * stored by id and sorted only on request. A generation number, raised by load(), makes answers
 * meant for an earlier window fall away.
 */
#include "message_context_store.h"

#include "features/messages/data/messages_api.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

MessageContextStore::MessageContextStore(MessagesApi *api, QString chatId, TokenGetter sessionToken,
                                         QString anchorMessageId, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_chatId(std::move(chatId))
    , m_sessionToken(std::move(sessionToken))
    , m_anchorMessageId(std::move(anchorMessageId)) {
}

const std::vector<Message> &MessageContextStore::messages() const {
    // Built on first use after a change; code that alters m_byId must reset m_sorted, which also
    // ends the returned reference.
    if (!m_sorted) {
        std::vector<Message> sorted(m_byId.begin(), m_byId.end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const Message &a, const Message &b) {
            return Message::compare(a, b) < 0;
        });
        m_sorted = std::move(sorted);
    }
    return *m_sorted;
}

void MessageContextStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

QCoro::Task<void> MessageContextStore::load() {
    const auto token = m_sessionToken ? m_sessionToken() : std::nullopt;
    if (m_disposed || !token)
        co_return;
    // If a second load starts while the first waits, the number goes from 1 to 2 and the first
    // answer is discarded.
    const std::uint64_t generation = ++m_generation;
    // Paging of the replaced window is dropped with its generation.
    m_loadingOlder = false;
    m_loadingNewer = false;
    m_error.reset();
    m_phase = MessageContextPhase::loading;
    notify();
    QPointer<MessageContextStore> guard(this);
    enum class Failure { none, session, notFound, other };
    Failure failed = Failure::none;
    QString failureText;
    try {
        auto request = m_api->history(m_chatId, *token, std::nullopt, m_anchorMessageId);
        MessagePage page = co_await std::move(request);
        if (!guard || m_disposed || generation != m_generation)
            co_return;
        // The old window stays readable until the new one has arrived, so a failed load loses no
        // messages.
        m_byId.clear();
        for (Message &message : page.messages) {
            // The id is copied first because the message itself is moved into the map in the same
            // call.
            const QString id = message.id;
            m_byId.insert(id, std::move(message));
        }
        m_sorted.reset();
        m_olderCursor = std::move(page.olderCursor);
        m_newerCursor = std::move(page.newerCursor);
        m_phase = MessageContextPhase::ready;
        notify();
        co_return;
    } catch (const MessagesSessionInvalidException &) {
        failed = Failure::session;
    } catch (const MessagesApiException &e) {
        // A missing anchor leads to the unavailable phase without an error text, unlike other
        // failures.
        failed = e.code() == u"message_not_found"_s ? Failure::notFound : Failure::other;
        failureText = e.message();
    }
    if (!guard || m_disposed || generation != m_generation)
        co_return;
    if (failed == Failure::notFound) {
        m_phase = MessageContextPhase::unavailable;
    } else {
        m_phase = MessageContextPhase::failed;
        m_error = failed == Failure::session ? u"Сессия истекла"_s : failureText;
    }
    notify();
}

QCoro::Task<void> MessageContextStore::loadOlder() {
    auto paging = page(true);
    co_await std::move(paging);
}

QCoro::Task<void> MessageContextStore::loadNewer() {
    auto paging = page(false);
    co_await std::move(paging);
}

QCoro::Task<void> MessageContextStore::page(bool older) {
    const std::optional<QString> cursor = older ? m_olderCursor : m_newerCursor;
    // Each direction has its own flag, so older and newer pages can load side by side, but neither
    // twice at once.
    bool &loading = older ? m_loadingOlder : m_loadingNewer;
    const auto token = m_sessionToken ? m_sessionToken() : std::nullopt;
    if (!cursor || loading || !token || m_disposed)
        co_return;
    const std::uint64_t generation = m_generation;
    loading = true;
    notify();
    QPointer<MessageContextStore> guard(this);
    std::optional<MessagePage> answer;
    try {
        auto request = m_api->history(m_chatId, *token, cursor);
        answer = co_await std::move(request);
    } catch (const MessagesApiException &) {
        // Silent: the cursor stays, so scrolling again retries.
    }
    // After a reload the flags are left alone: load() has cleared them and a newer page request
    // may own them.
    if (!guard || m_disposed || generation != m_generation)
        co_return;
    if (answer) {
        for (Message &message : answer->messages) {
            const QString id = message.id;
            // A message already in the window is replaced, not doubled.
            m_byId.insert(id, std::move(message));
        }
        m_sorted.reset();
        if (older)
            m_olderCursor = std::move(answer->olderCursor);
        else
            m_newerCursor = std::move(answer->newerCursor);
    }
    (older ? m_loadingOlder : m_loadingNewer) = false;
    notify();
}

void MessageContextStore::dispose() {
    m_disposed = true;
    // Only changed() is disconnected; waiting requests find m_disposed set and drop their answers.
    disconnect(this, &MessageContextStore::changed, nullptr, nullptr);
}

} // namespace velmorix
