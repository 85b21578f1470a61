#pragma once

#include "features/chats/data/chat_list_notices.h"
#include "features/chats/domain/chat_list_item.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmorix {

class ChatListCacheLink;
class ChatListContext;
class ChatListThreads;
class SocketEvent;

// What the chat list knows of the user's access to chats, and the chats that
// leave the list through it: revocations, removals, moves, archive changes,
// the access checks that confirm a possible end, and the departures
// explained to the user. It keeps the chats whose access was revoked (their
// rows refused until access returns), the notices already given per chat,
// the rows of removed chats kept to explain their end, and the access checks
// running. Each grant of access starts a new epoch of the chat: a check
// answered in an older epoch is stale. Its notices are the store's; silent
// after dispose.
class ChatAccessLedger final : public QObject {
    Q_OBJECT
public:
    ChatAccessLedger(ChatListContext &context, ChatListThreads &threads, ChatListCacheLink &cache);

    // A "chat.access_revoked" event.
    void applyRevocation(const SocketEvent &event);
    // A "chat.list_item.removed" event: the chat it removed, when it names one.
    void applyRemoval(const SocketEvent &event, std::optional<QString> &removedId);
    // A screen's report that a chat it shows may have ended: closed at once,
    // and told as revoked once the server confirms.
    void mayHaveEnded(const QString &chatId);
    // The user's own archive, deletion or leave went through.
    void dropRowAfterCommand(const QString &chatId, bool revoked);

    // Access is back: a new epoch, and the chat's notices may be given again.
    void grant(const QString &chatId);
    [[nodiscard]] std::int64_t epochOf(const QString &chatId) const {
        return m_epochs.value(chatId, 0);
    }

    [[nodiscard]] bool isRevoked(const QString &chatId) const { return m_revoked.contains(chatId); }
    void revoke(const QString &chatId) { m_revoked.insert(chatId); }
    void forgetRevocation(const QString &chatId) { m_revoked.remove(chatId); }

    [[nodiscard]] bool revocationAnnounced(const QString &chatId) const {
        return m_revokedAnnounced.contains(chatId);
    }
    void noteRevocationAnnounced(const QString &chatId) { m_revokedAnnounced.insert(chatId); }
    // Whether the move was not announced before; notes it.
    bool noteMoveAnnounced(const QString &chatId);

    void keepRemovedRow(const QString &chatId, const ChatListItem &row) {
        m_removedRows.insert(chatId, row);
    }
    std::optional<ChatListItem> takeRemovedRow(const QString &chatId);
    void dropRemovedRow(const QString &chatId) { m_removedRows.remove(chatId); }

    // Starts an access check of the chat in its current epoch; false when one
    // already runs in that epoch.
    bool startCheck(const QString &chatId, std::int64_t epoch);
    // Ends the check that `startCheck` started in `epoch`, if it still is.
    void endCheck(const QString &chatId, std::int64_t epoch);

    void clear();

Q_SIGNALS:
    void chatClosed(const QString &chatId);
    void accessRevoked(const QString &chatId);
    void chatMoved(const velmorix::ChatMove &move);
    void archiveChanged(const QString &chatId);
    void departures(const velmorix::ChatDeparture &departure);

private:
    void announcePossibleEnd(const QString &chatId);
    void announceRevocation(const QString &chatId);
    QCoro::Task<void> confirmRevocation(QString chatId);
    void explainDeparture(const QString &chatId, ChatDepartureReason reason,
                          const std::optional<ChatListItem> &fallback);
    void announceMove(const QString &chatId, const QString &workspaceId,
                      const std::optional<ChatListItem> &row);

    ChatListContext &m_context;
    ChatListThreads &m_threads;
    ChatListCacheLink &m_cache;
    QHash<QString, std::int64_t> m_epochs;
    QSet<QString> m_revoked;
    QSet<QString> m_revokedAnnounced;
    QSet<QString> m_movedAnnounced;
    QHash<QString, ChatListItem> m_removedRows;
    QHash<QString, std::int64_t> m_accessChecks;
};

} // namespace velmorix
