/*
 * Takes chats off the list when they are revoked, removed, moved or left, and sends the notices
 * that follow. A revocation event is taken as final, while a removal event or a screen's report
 * can leave it to a server check to decide whether access is gone. The records kept per chat join
 * these paths: a row kept by a removal gives a later revocation its title, and a revocation
 * already announced ends a running check without a second notice.
 */
#include "chat_access_ledger.h"

#include "core/async.h"
#include "features/chats/data/chat_list_cache_link.h"
#include "features/chats/data/chat_list_context.h"
#include "features/chats/data/chat_list_threads.h"
#include "features/chats/data/chats_api.h"
#include "features/realtime/socket_event.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {

ChatAccessLedger::ChatAccessLedger(ChatListContext &context, ChatListThreads &threads,
                                   ChatListCacheLink &cache)
    : m_context(context)
    , m_threads(threads)
    , m_cache(cache) {
}

// An unknown chat is in epoch 0, so its first grant makes it 1 and the answer to a check begun in
// 0 is dropped. m_revoked is not touched here; forgetRevocation lifts that.
void ChatAccessLedger::grant(const QString &chatId) {
    ++m_epochs[chatId];
    m_revokedAnnounced.remove(chatId);
    m_movedAnnounced.remove(chatId);
    m_removedRows.remove(chatId);
}

bool ChatAccessLedger::noteMoveAnnounced(const QString &chatId) {
    if (m_movedAnnounced.contains(chatId))
        return false;
    m_movedAnnounced.insert(chatId);
    return true;
}

std::optional<ChatListItem> ChatAccessLedger::takeRemovedRow(const QString &chatId) {
    const auto kept = m_removedRows.find(chatId);
    if (kept == m_removedRows.end())
        return std::nullopt;
    std::optional<ChatListItem> row(*kept);
    m_removedRows.erase(kept);
    return row;
}

// Only a check of the same epoch blocks a new one. With 0 recorded and 1 asked for, the entry
// becomes 1, and the older check's endCheck then leaves it alone.
bool ChatAccessLedger::startCheck(const QString &chatId, std::int64_t epoch) {
    if (const auto running = m_accessChecks.constFind(chatId);
        running != m_accessChecks.constEnd() && *running == epoch)
        return false;
    m_accessChecks.insert(chatId, epoch);
    return true;
}

void ChatAccessLedger::endCheck(const QString &chatId, std::int64_t epoch) {
    if (const auto entry = m_accessChecks.constFind(chatId);
        entry != m_accessChecks.constEnd() && *entry == epoch)
        m_accessChecks.remove(chatId);
}

void ChatAccessLedger::clear() {
    m_epochs.clear();
    m_revoked.clear();
    m_revokedAnnounced.clear();
    m_movedAnnounced.clear();
    m_removedRows.clear();
    m_accessChecks.clear();
}

// Chats that leave the list.

void ChatAccessLedger::applyRevocation(const SocketEvent &event) {
    const Json &data = event.data();
    const std::optional<QString> chatId = stringField(data, "chatId");
    if (!chatId || chatId->isEmpty())
        return;
    revoke(*chatId);
    m_context.held.remove(*chatId);
    const std::optional<ChatListItem> row = m_context.rows.take(*chatId);
    if (row) {
        m_context.overlayRecord(*chatId, std::nullopt);
        m_cache.writeChange(std::nullopt, *chatId);
        m_context.notify();
    }
    const std::optional<QString> replacement = stringField(data, "replacementWorkspaceId");
    if (replacement && !replacement->isEmpty()) {
        announceMove(*chatId, *replacement, row);
        return;
    }
    if (!m_context.disposed())
        Q_EMIT chatClosed(*chatId);
    announceRevocation(*chatId);
    // Leaving sends no departure, though accessRevoked has gone out by now. A missing or unlisted
    // reason is told as unavailable.
    const std::optional<QString> reasonText = stringField(data, "reason");
    if (reasonText == u"left"_s)
        return;
    ChatDepartureReason reason = ChatDepartureReason::unavailable;
    if (reasonText == u"removed"_s)
        reason = ChatDepartureReason::removed;
    else if (reasonText == u"chat_deleted"_s)
        reason = ChatDepartureReason::deleted;
    explainDeparture(*chatId, reason, row);
}

void ChatAccessLedger::mayHaveEnded(const QString &chatId) {
    if (m_context.disposed())
        return;
    announcePossibleEnd(chatId);
}

void ChatAccessLedger::announcePossibleEnd(const QString &chatId) {
    if (!m_context.disposed())
        Q_EMIT chatClosed(chatId);
    fireAndForget(confirmRevocation(chatId), u"chat access check"_s);
}

void ChatAccessLedger::announceRevocation(const QString &chatId) {
    if (m_threads.forgetParentTitle(chatId))
        m_context.notify();
    if (m_context.disposed())
        return;
    // Noted before the signal, so a slot that reports the chat again through mayHaveEnded starts
    // no second check.
    noteRevocationAnnounced(chatId);
    Q_EMIT accessRevoked(chatId);
}

// Asks the server whether the chat is gone, and acts only if the question still stands after the
// wait: same context generation, same epoch, no revocation announced meanwhile. `chatId` is a copy
// because a caller's reference may not last that long.
QCoro::Task<void> ChatAccessLedger::confirmRevocation(QString chatId) {
    const std::optional<QString> tok = m_context.token();
    if (!tok || m_context.disposed())
        co_return;
    if (revocationAnnounced(chatId))
        co_return;
    const std::int64_t epoch = epochOf(chatId);
    if (!startCheck(chatId, epoch))
        co_return;
    QPointer<ChatAccessLedger> self(this);
    const int generation = m_context.generation();
    auto request = m_context.api()->accessTo(*tok, chatId);
    const ChatAccess access = co_await std::move(request);
    if (!self || m_context.outdated(generation))
        co_return;
    if (epochOf(chatId) != epoch || revocationAnnounced(chatId)) {
        endCheck(chatId, epoch);
        co_return;
    }
    if (access == ChatAccess::gone) {
        // applyRemoval leaves a held chat without a row open, so it is closed here, once its end
        // is certain.
        if (m_context.held.remove(chatId) > 0)
            Q_EMIT chatClosed(chatId);
        announceRevocation(chatId);
        explainDeparture(chatId, ChatDepartureReason::unavailable, std::nullopt);
    } else {
        // Access stands. A row left here would win over a fresher one when a later end is
        // explained.
        dropRemovedRow(chatId);
    }
    endCheck(chatId, epoch);
}

void ChatAccessLedger::explainDeparture(const QString &chatId, ChatDepartureReason reason,
                                        const std::optional<ChatListItem> &fallback) {
    // The row kept by a removal comes before the fallback and is used up by this call. Without
    // either there is no title to show, and direct chats are passed over.
    std::optional<ChatListItem> row = takeRemovedRow(chatId);
    if (!row)
        row = fallback;
    if (!row || row->kind() == ChatKind::direct || m_context.disposed())
        return;
    Q_EMIT departures(ChatDeparture{chatId, row->title(), reason, row->hostWorkspaceName()});
}

void ChatAccessLedger::announceMove(const QString &chatId, const QString &workspaceId,
                                    const std::optional<ChatListItem> &row) {
    if (!m_context.disposed())
        Q_EMIT chatClosed(chatId);
    // When both a removal and a revocation event report the move, the second only closes the chat
    // again.
    if (!noteMoveAnnounced(chatId) || m_context.disposed())
        return;
    Q_EMIT chatMoved(ChatMove{chatId, workspaceId});
    explainDeparture(chatId, ChatDepartureReason::moved, row);
}

void ChatAccessLedger::dropRowAfterCommand(const QString &chatId, bool revoked) {
    // Must run before the row is taken below, while byId can still find it.
    if (!revoked)
        if (const auto row = m_context.byId(chatId))
            m_threads.rememberParentTitle(*row);
    m_context.held.remove(chatId);
    if (m_context.rows.take(chatId)) {
        m_context.overlayRecord(chatId, std::nullopt);
        m_context.notify();
    }
    m_cache.writeChange(std::nullopt, chatId);
    if (!m_context.disposed())
        Q_EMIT chatClosed(chatId);
    if (revoked) {
        revoke(chatId);
        announceRevocation(chatId);
    }
}

void ChatAccessLedger::applyRemoval(const SocketEvent &event, std::optional<QString> &removedId) {
    const Json &data = event.data();
    const std::optional<QString> chatId = stringField(data, "chatId");
    if (!chatId)
        return;
    const std::optional<ChatListItem> row = m_context.rows.take(*chatId);
    if (row)
        m_threads.rememberParentTitle(*row);
    forgetRevocation(*chatId);
    const std::optional<QString> replacement = stringField(data, "replacementWorkspaceId");
    if (replacement && !replacement->isEmpty()) {
        announceMove(*chatId, *replacement, row);
    } else if (boolField(data, "refreshArchive").value_or(false)) {
        if (!m_context.disposed())
            Q_EMIT archiveChanged(*chatId);
    } else if (!row && m_context.held.contains(*chatId)) {
        // Held but not listed: the chat stays open until the server confirms its end, while the
        // branch below closes it at once.
        fireAndForget(confirmRevocation(*chatId), u"chat access check"_s);
    } else {
        // Kept before the check starts, as the check's answer or a later revocation event takes
        // the title from this row.
        if (row)
            keepRemovedRow(*chatId, *row);
        announcePossibleEnd(*chatId);
    }
    m_context.overlayRecord(*chatId, std::nullopt);
    removedId = *chatId;
}

} // namespace velmorix
