#pragma once

#include "features/chats/domain/chat_list_item.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

class ChatListStore;
class HomeScreenState;

// Where the home screen is: the section, the pane beside the list, the chat
// open in it (a listed chat, or a row held open although the list does not
// hold it), the message it is asked to reveal, the settings section, the
// threads section's search and the sidebar width. It changes all of a move
// first and then tells the home screen's listeners once, so no binding reads
// a half-made move.
class HomeNavigation : public QObject {
    Q_OBJECT
public:
    explicit HomeNavigation(HomeScreenState &home);

    [[nodiscard]] const QString &pane() const { return m_pane; }
    [[nodiscard]] const QString &section() const { return m_section; }
    [[nodiscard]] const QString &openChatId() const { return m_openChatId; }
    [[nodiscard]] QString openChatTitle() const;
    [[nodiscard]] QString openChatKind() const;
    [[nodiscard]] const QString &openingContactTitle() const { return m_openingContactTitle; }
    [[nodiscard]] bool isOpeningContact(const QString &userId) const {
        return m_contactsOpening.contains(userId);
    }
    [[nodiscard]] double sidebarWidth() const { return m_sidebarWidth; }
    [[nodiscard]] const QString &revealMessageId() const { return m_revealMessageId; }
    [[nodiscard]] bool openChatSearch() const { return m_openChatSearch; }
    [[nodiscard]] const QString &settingsSection() const { return m_settingsSection; }
    [[nodiscard]] const QString &threadsQuery() const { return m_threadsQuery; }
    void setThreadsQuery(const QString &query);
    [[nodiscard]] bool threadsGrouped() const { return m_threadsGrouped; }
    void setThreadsGrouped(bool grouped);

    void selectSection(const QString &section, bool ownerOrAdmin);
    void openChat(const QString &chatId);
    void openArchive();
    void openContact(const QString &userId);
    void closeChat();
    void resizeSidebar(double width, double availableWidth);
    [[nodiscard]] double shownSidebarWidth(double availableWidth) const;

    void showListedChat(const QString &chatId, const QString &messageId, const QString &section);
    void showArchivedChat(const ChatListItem &row, const std::optional<QString> &workspaceId,
                          const QString &section);
    void openThreadRow(const QString &threadId, const QString &section);
    void openMessage(const QString &chatId, const QString &messageId);
    void openThread(const QString &threadId, const QString &section);
    static QCoro::Task<void> createThread(QPointer<HomeNavigation> self, QString chatId,
                                          QString messageId, QString title);
    void closePane();
    void openSearchResult(const QString &chatId, const QString &messageId);
    void openContext(const QString &chatId, const QString &messageId);
    void openChatInfo();
    void chatGoneFromInfo();
    void searchThisChat();
    void chatSearchOpened() { m_openChatSearch = false; }
    void selectSettingsSection(const QString &section);
    void newChat();
    void chatCreated(const QString &chatId);
    void closeCompactPage();
    [[nodiscard]] bool pageOpen(bool compact) const;
    [[nodiscard]] std::optional<ChatListItem> openChatRow() const;
    [[nodiscard]] std::optional<ChatListItem> chatRow(const QString &chatId) const;
    [[nodiscard]] QString compactPageKey() const;
    [[nodiscard]] QString compactBackgroundKey() const;
    void clearOpenChat();
    void revealDone() { m_revealMessageId.clear(); }

private:
    [[nodiscard]] ChatListStore *store() const;
    static QCoro::Task<void> createDirect(QPointer<HomeNavigation> self,
                                          QPointer<ChatListStore> store, QString userId);
    static QCoro::Task<void> fetchThread(QPointer<HomeNavigation> self,
                                         std::function<QCoro::Task<ChatListItem>(QString)> read,
                                         QString section);

    HomeScreenState &m_home;
    QString m_pane = QStringLiteral("conversation");
    QString m_openChatId;
    QString m_openingContactTitle;
    QSet<QString> m_contactsOpening;
    QString m_section = QStringLiteral("chats");
    double m_sidebarWidth = 320;
    QString m_revealMessageId;
    bool m_openChatSearch = false;
    QString m_settingsSection;
    // A row shown although the list does not hold it, and the workspace it
    // was opened in.
    struct HeldChat {
        ChatListItem row;
        std::optional<QString> workspaceId;
    };
    std::optional<HeldChat> m_heldChat;
    QString m_threadsQuery;
    bool m_threadsGrouped = false;
};

} // namespace velmorix
