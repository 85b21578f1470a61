/*
 * Gives the parts of the chat list their shared session, clock, rows and change notice, and
 * protects local changes from page fetches. While an `OverlayScope` lives, recorded changes
 * collect in the overlay, and `withOverlay` lays them over the fetched page.
 */
#include "chat_list_context.h"

#include "core/identity/random_client_id.h"

#include <utility>

namespace velmorix {

// A missing clock or id source gets a default; the other callbacks may stay empty and are tested
// on use.
ChatListContext::ChatListContext(Inputs inputs)
    : m_api(inputs.api)
    , m_token(std::move(inputs.token))
    , m_revalidate(std::move(inputs.revalidate))
    , m_clock(inputs.clock ? std::move(inputs.clock) : systemClock())
    , m_commandId(inputs.commandId ? std::move(inputs.commandId)
                                   : std::function<QString()>(randomClientId))
    , m_notify(std::move(inputs.notify)) {
}

std::optional<QString> ChatListContext::token() const {
    return m_token ? m_token() : std::nullopt;
}

void ChatListContext::revalidate() const {
    if (!m_disposed && m_revalidate)
        m_revalidate();
}

void ChatListContext::notify(std::optional<QStringList> chats) const {
    if (m_notify)
        m_notify(std::move(chats));
}

std::optional<ChatListItem> ChatListContext::byId(const QString &chatId) const {
    if (const ChatListItem *row = rows.find(chatId))
        return *row;
    if (const auto found = held.constFind(chatId); found != held.constEnd())
        return *found;
    return std::nullopt;
}

// The owner must not be null, or the depth would never come down again.
ChatListContext::OverlayScope::OverlayScope(ChatListContext &context, const QObject *owner)
    : m_context(context)
    , m_owner(owner) {
    ++m_context.m_overlayDepth;
}

// With two fetches running, the first to end takes the depth from 2 to 1 and keeps the records the
// second still needs.
ChatListContext::OverlayScope::~OverlayScope() {
    if (!m_owner)
        return;
    if (--m_context.m_overlayDepth == 0)
        m_context.m_overlay.clear();
}

void ChatListContext::overlayRecord(const QString &chatId, std::optional<ChatListItem> row) {
    if (m_overlayDepth > 0)
        m_overlay.insert(chatId, std::move(row));
}

// For a page A, B, C with B recorded as gone and C as changed, the result is A and the recorded C.
// Recorded rows missing from the page are not added.
std::vector<ChatListItem> ChatListContext::withOverlay(std::vector<ChatListItem> rows) const {
    if (m_overlay.isEmpty())
        return rows;
    std::vector<ChatListItem> result;
    result.reserve(rows.size());
    for (ChatListItem &row : rows) {
        const auto recorded = m_overlay.constFind(row.id());
        if (recorded == m_overlay.constEnd())
            result.push_back(std::move(row));
        else if (recorded->has_value())
            result.push_back(**recorded);
    }
    return result;
}

} // namespace velmorix
