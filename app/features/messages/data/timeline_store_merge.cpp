#include "timeline_store.h"

using namespace Qt::StringLiterals;

namespace velmorix {

void TimelineStore::adopt(std::vector<Message> messages) {
    for (Message &message : messages)
        adoptOne(std::move(message));
}

void TimelineStore::adoptOne(Message incoming) {
    // 1. The server's copy of an own message replaces the row shown under its
    // client id. Only the user's own messages qualify, and only a row not yet
    // stored goes: a client id is chosen by the sender, so a peer naming a
    // visible message's id would otherwise hide it.
    const QString me = currentUserId();
    if (incoming.clientId && !incoming.clientId->isEmpty() && !me.isEmpty() &&
        incoming.senderId == me) {
        const QString &clientId = *incoming.clientId;
        if (const auto known = m_idByClientId.constFind(clientId);
            known != m_idByClientId.constEnd() && *known != incoming.id)
            m_byId.remove(*known);
        if (const Message *row = m_byId.find(clientId);
            row && clientId != incoming.id && row->delivery != MessageDelivery::stored)
            m_byId.remove(clientId);
        m_idByClientId.insert(clientId, incoming.id);
    }

    // 2.
    const Message *existing = m_byId.find(incoming.id);
    const bool incomingDeleted = incoming.isDeleted();
    // 3. Tombstones are never revived.
    if (existing && existing->isDeleted() && !incomingDeleted)
        return;
    // 4. Lower revisions are ignored; an equal one replaces.
    if (existing && incoming.revision < existing->revision)
        return;
    // 5.
    if (!existing && isLive(incoming))
        m_firstShowings.add(incoming.id);
    // 6.
    if (incomingDeleted)
        incoming.reactions = MessageReactions{{}, std::nullopt, true};
    else if (incoming.reactions)
        incoming.reactions =
            incoming.reactions->over(existing ? existing->reactions : std::nullopt);
    else if (existing)
        incoming.reactions = existing->reactions;
    // 7. A server form without "thread" keeps the thread the store knew.
    const bool carriesThread =
        (incoming.raw && incoming.raw->is_object() && incoming.raw->contains("thread")) ||
        incoming.thread;
    if (!carriesThread && existing && existing->thread)
        incoming = incoming.withThread(existing->thread);
    // 8.
    const QString id = incoming.id;
    const bool sequenced = incoming.sequence.has_value();
    m_byId.put(std::move(incoming));
    // 9.
    if (sequenced)
        m_operationIds.remove(id);
    // 10.
    if (incomingDeleted) {
        redactQuotesOf(id);
        if (m_replyTarget && m_replyTarget->id == id)
            m_replyTarget.reset();
        m_edits->deleted(id);
    }
}

void TimelineStore::redactQuotesOf(const QString &messageId) {
    std::vector<Message> redacted;
    for (const Message &message : m_byId.ordered()) {
        if (message.replyTo && message.replyTo->messageId == messageId &&
            message.replyTo->contentType != u"tombstone"_s)
            redacted.push_back(message.withDeletedReply());
    }
    for (Message &message : redacted)
        m_byId.put(std::move(message));
}

} // namespace velmorix
