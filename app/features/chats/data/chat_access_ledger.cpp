#include "chat_access_ledger.h"

namespace velmorix {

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

} // namespace velmorix
