// Chats that leave the list: revocations, moves, archive changes, access
// checks and the departures explained to the user.

#include "chat_list_store.h"

#include "chat_list_store_private.h"

using namespace Qt::StringLiterals;

namespace velmorix {

void ChatListStore::handleRevocation(const SocketEvent &event) {
    const Json &data = event.data();
    const std::optional<QString> chatId = stringField(data, "chatId");
    if (!chatId || chatId->isEmpty())
        return;
    // Access, held entry and row go before any signal, so listeners already find the chat gone.
    // The row taken out is kept for its title and kind, which the explanation needs.
    m_access.revoke(*chatId);
    m_held.remove(*chatId);
    const std::optional<ChatListItem> row = m_rows.take(*chatId);
    if (row) {
        // An overlay entry without a value marks a removal, so a list read still in progress does
        // not bring the row back.
        overlayRecord(*chatId, std::nullopt);
        writeChange(std::nullopt, *chatId);
        notify();
    }
    const std::optional<QString> replacement = stringField(data, "replacementWorkspaceId");
    // A replacement workspace makes this a move: the chat closes here, but no revocation is
    // announced.
    if (replacement && !replacement->isEmpty()) {
        announceMove(*chatId, *replacement, row);
        return;
    }
    if (!m_disposed)
        Q_EMIT chatClosed(*chatId);
    announceRevocation(*chatId);
    const std::optional<QString> reasonText = stringField(data, "reason");
    // A chat that was left closes without an explanation. A missing or unknown reason is explained
    // as unavailable.
    if (reasonText == u"left"_s)
        return;
    ChatDepartureReason reason = ChatDepartureReason::unavailable;
    if (reasonText == u"removed"_s)
        reason = ChatDepartureReason::removed;
    else if (reasonText == u"chat_deleted"_s)
        reason = ChatDepartureReason::deleted;
    explainDeparture(*chatId, reason, row);
}

void ChatListStore::mayHaveEnded(const QString &chatId) {
    if (m_disposed)
        return;
    announcePossibleEnd(chatId);
}

void ChatListStore::announcePossibleEnd(const QString &chatId) {
    // The chat closes on suspicion alone; accessRevoked follows only if the check finds it gone.
    if (!m_disposed)
        Q_EMIT chatClosed(chatId);
    fireAndForget(confirmRevocation(chatId), u"chat access check"_s);
}

void ChatListStore::announceRevocation(const QString &chatId) {
    if (m_parentTitles.remove(chatId) > 0)
        notify();
    if (m_disposed)
        return;
    // Noted before the signal, so a check that a listener starts from it ends early.
    m_access.noteRevocationAnnounced(chatId);
    Q_EMIT accessRevoked(chatId);
}

QCoro::Task<void> ChatListStore::confirmRevocation(QString chatId) {
    const std::optional<QString> tok = token();
    if (!tok || m_disposed)
        co_return;
    if (m_access.revocationAnnounced(chatId))
        co_return;
    // The epoch ties the answer to the access state at the time of asking. If it has moved on by
    // the time the answer comes, or the revocation was announced meanwhile, the answer decides
    // nothing.
    const std::int64_t epoch = m_access.epochOf(chatId);
    if (!m_access.startCheck(chatId, epoch))
        co_return;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    auto request = m_api->accessTo(*tok, chatId);
    const ChatAccess access = co_await std::move(request);
    if (stale(self, generation))
        co_return;
    if (m_access.epochOf(chatId) != epoch || m_access.revocationAnnounced(chatId)) {
        m_access.endCheck(chatId, epoch);
        co_return;
    }
    if (access == ChatAccess::gone) {
        if (m_held.remove(chatId) > 0)
            Q_EMIT chatClosed(chatId);
        announceRevocation(chatId);
        // There is no row at hand here, so an explanation appears only if a removed row was kept
        // for this chat.
        explainDeparture(chatId, ChatDepartureReason::unavailable, std::nullopt);
    } else {
        // Any other answer counts as not gone, and the row kept for an explanation is discarded.
        m_access.dropRemovedRow(chatId);
    }
    m_access.endCheck(chatId, epoch);
}

void ChatListStore::explainDeparture(const QString &chatId, ChatDepartureReason reason,
                                     const std::optional<ChatListItem> &fallback) {
    // The kept row is taken out even when nothing is explained afterwards, so it cannot serve
    // twice. The caller's row is only the substitute.
    std::optional<ChatListItem> row = m_access.takeRemovedRow(chatId);
    if (!row)
        row = fallback;
    // Direct chats leave without an explanation, and without a row there is no title to show.
    if (!row || row->kind() == ChatKind::direct || m_disposed)
        return;
    Q_EMIT departures(ChatDeparture{chatId, row->title(), reason, row->hostWorkspaceName()});
}

void ChatListStore::announceMove(const QString &chatId, const QString &workspaceId,
                                 const std::optional<ChatListItem> &row) {
    if (!m_disposed)
        Q_EMIT chatClosed(chatId);
    // A repeated move closes the chat again but is neither announced nor explained a second time.
    if (!m_access.noteMoveAnnounced(chatId) || m_disposed)
        return;
    Q_EMIT chatMoved(ChatMove{chatId, workspaceId});
    explainDeparture(chatId, ChatDepartureReason::moved, row);
}

void ChatListStore::announceArchiveChange(const QString &chatId) {
    if (!m_disposed)
        Q_EMIT archiveChanged(chatId);
}

void ChatListStore::dropRowAfterCommand(const QString &chatId, bool revoked) {
    // This has to come before the row is taken, while byId can still find it. A revoked chat is
    // left out, as announceRevocation forgets its title anyway.
    if (!revoked)
        if (const auto row = byId(chatId))
            rememberParentTitle(*row);
    m_held.remove(chatId);
    if (m_rows.take(chatId)) {
        overlayRecord(chatId, std::nullopt);
        notify();
    }
    // Queued even when no row was listed, since the cache may hold chats that the list has not
    // loaded.
    writeChange(std::nullopt, chatId);
    if (!m_disposed)
        Q_EMIT chatClosed(chatId);
    if (revoked) {
        m_access.revoke(chatId);
        announceRevocation(chatId);
    }
}

} // namespace velmorix
