#pragma once

#include "features/chats/data/archived_chats_store.h"
#include "features/chats/data/chat_list_store.h"
#include "features/home/data/home_chat_objects.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>

namespace velmorix {

class HomeScreenState;

// What the chat list's rows do: their menu and its actions (pin, mute,
// archive, leave, delete), a message dropped on a row, and the archive with
// its count and the return of a chat from it. Every failure reaches the home
// screen's `actionFailed`, also when the row that started it is gone.
class HomeRowActions : public QObject {
    Q_OBJECT
public:
    enum class Command { pin, mute, archive, leave, remove };

    explicit HomeRowActions(HomeScreenState &home);
    ~HomeRowActions() override;

    [[nodiscard]] QVariantList rowMenuOf(const QString &chatId) const;
    void runRowAction(const QString &action, const QString &chatId);
    void run(Command command, const QString &chatId);
    void forwardDropped(const QString &chatId, const QString &payload);

    // The archive list; made on first use, none without the chats interface.
    [[nodiscard]] ArchivedChatsStore *archive();
    [[nodiscard]] QString archivedLabelText() const;
    int startUnarchive(const QString &chatId);
    // The list's archive changed: a list that was read is read again.
    void refreshReadArchive();
    void chatHiddenFromInfo(const QString &chatId, bool archived);
    void dispose();

private:
    static QCoro::Task<void> perform(QPointer<HomeRowActions> self, QPointer<ChatListStore> store,
                                     Command command, QString chatId);
    void chatArchived(const QString &chatId);
    static QCoro::Task<void> unarchiveRow(QPointer<HomeRowActions> self,
                                          QPointer<ChatListStore> store, QString chatId,
                                          int ticket);
    static QCoro::Task<void> forwardDroppedAsync(QPointer<HomeRowActions> self,
                                                 QPointer<HomeChatStoreFactory> factory,
                                                 ChatListItem row, DraggedMessage dragged);

    HomeScreenState &m_home;
    std::unique_ptr<ArchivedChatsStore> m_archive;
    int m_unarchiveTickets = 0;
};

} // namespace velmorix
