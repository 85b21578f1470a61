#include "timeline_store.h"

#include "core/identity/random_client_id.h"
#include "features/messages/data/messages_api.h"

using namespace Qt::StringLiterals;

namespace velmorix {

bool TimelineStore::canReactTo(const Message &message) const {
    return message.delivery != MessageDelivery::pending &&
           message.delivery != MessageDelivery::failed && !message.isDeleted() &&
           !message.content.isTombstone() && !message.isSystem();
}

QStringList TimelineStore::reactionChoices() const {
    return m_reactionCatalogue ? m_reactionCatalogue->reactions() : QStringList();
}

QCoro::Task<void> TimelineStore::react(QString messageId, QString emoji) {
    const auto token = sessionToken();
    const Message *message = m_byId.find(messageId);
    if (m_context.disposed() || !token || !message || !canReactTo(*message))
        co_return;
    const std::optional<MessageReactions> previous = message->reactions;
    const bool current = previous && previous->currentUserReaction == emoji;
    if (!current && !(m_reactionCatalogue && m_reactionCatalogue->allows(emoji)))
        co_return;
    const MessageReactions toggled = previous.value_or(MessageReactions{}).toggled(emoji);
    const std::int64_t base = m_reactionRevisions.value(messageId);
    const std::int64_t ticket = m_reactionToggles.value(messageId) + 1;
    m_reactionToggles.insert(messageId, ticket);
    m_byId.put(message->withReactions(toggled));
    notify();

    QPointer<TimelineStore> guard(this);
    bool sessionInvalid = false;
    std::optional<QString> failureText;
    try {
        auto request = toggled.currentUserReaction
                           ? api().setReaction(m_context.chatId(), messageId, emoji, *token)
                           : api().clearReaction(m_context.chatId(), messageId, *token);
        const MessageReactions answer = co_await std::move(request);
        if (!guard || m_context.disposed() || m_reactionToggles.value(messageId) != ticket ||
            m_reactionRevisions.value(messageId) != base)
            co_return;
        takeReactions(messageId, answer);
        co_return;
    } catch (const MessagesSessionInvalidException &) {
        sessionInvalid = true;
    } catch (const MessagesApiException &e) {
        failureText = e.message();
    }
    if (!guard || m_context.disposed())
        co_return;
    restoreReactions(messageId, previous, base, ticket);
    if (sessionInvalid) {
        m_context.sessionInvalid();
        co_return;
    }
    fail(*failureText);
}

void TimelineStore::takeReactions(const QString &messageId, const MessageReactions &reactions) {
    const Message *message = m_byId.find(messageId);
    if (!message)
        return;
    m_byId.put(message->withReactions(reactions.over(message->reactions)));
    ++m_reactionRevisions[messageId];
    notify();
}

void TimelineStore::restoreReactions(const QString &messageId,
                                     const std::optional<MessageReactions> &previous,
                                     std::int64_t base, std::int64_t ticket) {
    if (m_reactionToggles.value(messageId) != ticket ||
        m_reactionRevisions.value(messageId) != base)
        return;
    const Message *message = m_byId.find(messageId);
    if (!message)
        return;
    m_byId.put(message->withReactions(previous));
    notify();
}

QCoro::Task<std::optional<QString>> TimelineStore::pin(Message message) {
    const QString id = message.id;
    co_return co_await m_pinned->setPinned(id, true, std::move(message));
}

QCoro::Task<std::optional<QString>> TimelineStore::unpin(Message message) {
    const QString id = message.id;
    co_return co_await m_pinned->setPinned(id, false, std::move(message));
}

QCoro::Task<std::optional<QString>> TimelineStore::unpinById(QString messageId) {
    co_return co_await m_pinned->setPinned(std::move(messageId), false, std::nullopt);
}

} // namespace velmorix
