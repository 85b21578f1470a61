#pragma once

#include "features/chats/data/chats_api.h"
#include "features/chats/domain/chat_list_item.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmorix {

class ChatAccessLedger;
class ChatListContext;
class ChatListDrafts;
class ChatOwnRows;

// The user's standing in a group: owner or admin, and what they may do.
struct ChatStanding {
    bool admin = false;
    GroupCapabilities can;
};

// The user's commands on chats: shown at once where they can be, checked
// against newer rows when the answer comes, taken back when refused; and
// the chats the user creates.
class ChatListCommands final : public QObject {
public:
    ChatListCommands(ChatListContext &context, ChatOwnRows &ownRows, const ChatListDrafts &drafts,
                     ChatAccessLedger &access);

    // None on success, else the text for the user.
    QCoro::Task<std::optional<QString>> setMuted(QString chatId, bool muted);
    QCoro::Task<std::optional<QString>> setPinned(QString chatId, bool pinned);
    QCoro::Task<std::optional<QString>> setArchived(QString chatId, bool archived);
    QCoro::Task<std::optional<QString>> deleteChat(QString chatId);
    QCoro::Task<std::optional<QString>> leave(QString chatId);

    // The created row, or none; a failure's text goes to `createError`.
    QCoro::Task<std::optional<ChatListItem>> createDirect(QString colleagueId);
    QCoro::Task<std::optional<ChatListItem>> createGroup(QString title, QStringList memberIds,
                                                         QString accessType);
    [[nodiscard]] bool creating() const { return m_creating; }
    [[nodiscard]] const std::optional<QString> &createError() const { return m_createError; }
    void clearCreateError();

    QCoro::Task<ChatStanding> standingIn(QString chatId);
    // Raises ChatsApiException("Сессия истекла") without a session.
    QCoro::Task<ChatMemberPage> membersOf(QString chatId, std::optional<QString> cursor);

    // A clear: no create runs any more, and its failure is forgotten.
    void reset();

private:
    QCoro::Task<std::optional<QString>> preferenceCommand(QString chatId, bool pin, bool value);
    QCoro::Task<std::optional<ChatListItem>>
    create(std::function<QCoro::Task<ChatListItem>()> send);

    ChatListContext &m_context;
    ChatOwnRows &m_ownRows;
    const ChatListDrafts &m_drafts;
    ChatAccessLedger &m_access;
    bool m_creating = false;
    std::optional<QString> m_createError;
};

} // namespace velmorix
