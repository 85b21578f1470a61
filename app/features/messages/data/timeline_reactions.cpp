/*
 * Shows a reaction toggle on a loaded message at once, sends it, then merges the answer through
 * take() or puts the old reactions back through restore(). Two counters per message decide whether
 * an outcome still counts: m_toggles grows with each toggle of the user, m_revisions with each set
 * of reactions taken from the server. react() samples both before the request and compares them
 * afterwards, so whatever came later stays.
 */
#include "timeline_reactions.h"

#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_context.h"
#include "features/messages/data/timeline_index.h"
#include "features/messages/domain/reaction_catalogue.h"

using namespace Qt::StringLiterals;

namespace velmorix {

TimelineReactions::TimelineReactions(TimelineContext &context, TimelineIndex &messages,
                                     const QPointer<ReactionCatalogue> &catalogue,
                                     std::function<void(const QString &)> fail)
    : m_context(context)
    , m_messages(messages)
    , m_catalogue(catalogue)
    , m_fail(std::move(fail)) {
}

void TimelineReactions::forget(const QString &messageId) {
    // A message without an entry reads as 0 in both maps. Tickets start at 1, so 0 matches none of
    // them.
    m_revisions.remove(messageId);
    m_toggles.remove(messageId);
}

bool TimelineReactions::canReactTo(const Message &message) {
    return message.delivery != MessageDelivery::pending &&
           message.delivery != MessageDelivery::failed && !message.isDeleted() &&
           !message.content.isTombstone() && !message.isSystem();
}

QCoro::Task<void> TimelineReactions::react(QString messageId, QString emoji) {
    const auto token = m_context.sessionToken();
    const Message *message = m_messages.find(messageId);
    if (m_context.disposed() || !token || !message || !canReactTo(*message))
        co_return;
    const std::optional<MessageReactions> previous = message->reactions;
    const bool current = previous && previous->currentUserReaction == emoji;
    // The catalogue is asked only when a reaction is set. The user's current one can be taken back
    // even if the emoji is no longer allowed or the catalogue is gone.
    if (!current && !(m_catalogue && m_catalogue->allows(emoji)))
        co_return;
    const MessageReactions toggled = previous.value_or(MessageReactions{}).toggled(emoji);
    const std::int64_t base = m_revisions.value(messageId);
    // Two quick toggles get tickets 1 and 2. When the answer to the first arrives, the map holds
    // 2, so that answer is dropped and the second decides.
    const std::int64_t ticket = m_toggles.value(messageId) + 1;
    m_toggles.insert(messageId, ticket);
    m_messages.put(message->withReactions(toggled));
    m_context.notify();

    QPointer<TimelineReactions> guard(this);
    bool sessionInvalid = false;
    std::optional<QString> failureText;
    try {
        // The state after the toggle chooses the request: an own reaction left means set, none
        // left means clear.
        auto request =
            toggled.currentUserReaction
                ? m_context.api().setReaction(m_context.chatId(), messageId, emoji, *token)
                : m_context.api().clearReaction(m_context.chatId(), messageId, *token);
        const MessageReactions answer = co_await std::move(request);
        if (!guard || m_context.disposed() || m_toggles.value(messageId) != ticket ||
            m_revisions.value(messageId) != base)
            co_return;
        take(messageId, answer);
        co_return;
    } catch (const MessagesSessionInvalidException &) {
        sessionInvalid = true;
    } catch (const MessagesApiException &e) {
        failureText = e.message();
    }
    if (!guard || m_context.disposed())
        co_return;
    restore(messageId, previous, base, ticket);
    if (sessionInvalid) {
        // Comes after the rollback, and without m_fail: an ended session is reported through the
        // context instead.
        m_context.sessionInvalid();
        co_return;
    }
    m_fail(*failureText);
}

// Counts a revision only for a loaded message. The raised count makes a react() still waiting drop
// its answer and its rollback, since both were based on older reactions.
void TimelineReactions::take(const QString &messageId, const MessageReactions &reactions) {
    const Message *message = m_messages.find(messageId);
    if (!message)
        return;
    m_messages.put(message->withReactions(reactions.over(message->reactions)));
    ++m_revisions[messageId];
    m_context.notify();
}

void TimelineReactions::restore(const QString &messageId,
                                const std::optional<MessageReactions> &previous, std::int64_t base,
                                std::int64_t ticket) {
    // A newer toggle or newer server counts are on show; writing previous would wipe them out.
    if (m_toggles.value(messageId) != ticket || m_revisions.value(messageId) != base)
        return;
    const Message *message = m_messages.find(messageId);
    if (!message)
        return;
    m_messages.put(message->withReactions(previous));
    m_context.notify();
}

} // namespace velmorix
