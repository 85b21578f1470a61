#pragma once

#include "features/chats/domain/chat_list_item.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmorix {

// What the chat list knows of the user's access to chats: the chats whose
// access was revoked (their rows refused until access returns), the notices
// already given per chat, the rows of removed chats kept to explain their
// end, and the access checks running. Each grant of access starts a new
// epoch of the chat: a check answered in an older epoch is stale.
class ChatAccessLedger final {
public:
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

private:
    QHash<QString, std::int64_t> m_epochs;
    QSet<QString> m_revoked;
    QSet<QString> m_revokedAnnounced;
    QSet<QString> m_movedAnnounced;
    QHash<QString, ChatListItem> m_removedRows;
    QHash<QString, std::int64_t> m_accessChecks;
};

} // namespace velmorix
