#pragma once

#include "features/auth/data/auth_repository.h"
#include "features/chats/data/chat_list_store.h"
#include "features/users/data/user_directory_store.h"
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <optional>

namespace velmorix {

// What the home screen keeps: the section, the chat open beside the list and
// the sidebar width, and the chat actions of the list rows. Every action
// reports a failure text through `actionFailed`, which the screen shows as a
// failure toast even when the row that started it is gone.
class HomeScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmorix::ChatListStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QString currentUserId READ currentUserId NOTIFY authChanged)
    Q_PROPERTY(bool ownerOrAdmin READ ownerOrAdmin NOTIFY authChanged)
    Q_PROPERTY(int chatsUnread READ chatsUnread NOTIFY openChatChanged)
    Q_PROPERTY(int chatsMentions READ chatsMentions NOTIFY openChatChanged)
    Q_PROPERTY(velmorix::UserDirectoryStore *directory READ directory WRITE setDirectory NOTIFY
                   directoryChanged)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(QString pane READ pane NOTIFY paneChanged)
    Q_PROPERTY(QString openChatId READ openChatId NOTIFY openChatChanged)
    Q_PROPERTY(QString openChatTitle READ openChatTitle NOTIFY openChatChanged)
    // The person whose direct chat is being opened: the bar title of the
    // opening pane; empty otherwise.
    Q_PROPERTY(QString openingContactTitle READ openingContactTitle NOTIFY openChatChanged)
    Q_PROPERTY(QString section READ section NOTIFY sectionChanged)
    Q_PROPERTY(double sidebarWidth READ sidebarWidth NOTIFY sidebarWidthChanged)
public:
    explicit HomeScreenState(QObject *parent = nullptr);

    [[nodiscard]] ChatListStore *store() const { return m_store; }
    void setStore(ChatListStore *store);
    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);
    // The signed-in user's id; empty otherwise.
    [[nodiscard]] QString currentUserId() const;
    // Signed in, with the role "owner" or "admin".
    [[nodiscard]] bool ownerOrAdmin() const;
    [[nodiscard]] int chatsUnread() const;
    [[nodiscard]] int chatsMentions() const;
    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    void setDirectory(UserDirectoryStore *directory);
    [[nodiscard]] const QString &query() const { return m_query; }
    // "conversation" or "archive".
    [[nodiscard]] const QString &pane() const { return m_pane; }
    [[nodiscard]] const QString &openChatId() const { return m_openChatId; }
    // The open chat's row title; empty when the id resolves to no row.
    [[nodiscard]] QString openChatTitle() const;
    [[nodiscard]] const QString &section() const { return m_section; }
    [[nodiscard]] double sidebarWidth() const { return m_sidebarWidth; }

    // "chats", "threads", "calls", "bots" or "settings"; bots only for an
    // owner or admin.
    Q_INVOKABLE void selectSection(const QString &section, bool ownerOrAdmin);
    // The rail's sections in order ({section, label, iconCodePoint}), bots
    // only for an owner or admin.
    Q_INVOKABLE [[nodiscard]] static QVariantList railSections(bool showBots);
    // The compact bottom bar's tabs: the sections without bots, then
    // settings.
    Q_INVOKABLE [[nodiscard]] static QVariantList bottomTabs();
    Q_INVOKABLE void openChat(const QString &chatId);
    Q_INVOKABLE void openArchive();
    // Finds or makes the direct chat with a person of the directory and opens
    // it; a second call while it is being made does nothing.
    Q_INVOKABLE void openContact(const QString &userId);
    [[nodiscard]] const QString &openingContactTitle() const { return m_openingContactTitle; }
    [[nodiscard]] bool isOpeningContact(const QString &userId) const {
        return m_contactsOpening.contains(userId);
    }
    // One search field for chats, people and messages: the directory searches
    // people, every chat page is asked for so the title filter sees them all.
    Q_INVOKABLE void setCombinedQuery(const QString &query);
    Q_INVOKABLE void closeChat();
    // The width the sidebar handle reports, clamped for `availableWidth`.
    Q_INVOKABLE void resizeSidebar(double width, double availableWidth);
    Q_INVOKABLE [[nodiscard]] double shownSidebarWidth(double availableWidth) const;
    Q_INVOKABLE [[nodiscard]] static bool isCompact(double availableWidth);

    // The row menu of a chat ({action, label, iconCodePoint, destructive,
    // and for leave and delete a confirmation {heading, message,
    // confirmLabel}}); empty for a thread or an unknown chat.
    Q_INVOKABLE [[nodiscard]] QVariantList rowMenuOf(const QString &chatId) const;
    // Runs one entry of the row menu by its action name.
    Q_INVOKABLE void runRowAction(const QString &action, const QString &chatId);

    // Row actions; leave and delete run after the screen's confirmation.
    Q_INVOKABLE void togglePinned(const QString &chatId);
    Q_INVOKABLE void toggleMuted(const QString &chatId);
    Q_INVOKABLE void archiveChat(const QString &chatId);
    Q_INVOKABLE void leaveChat(const QString &chatId);
    Q_INVOKABLE void deleteChat(const QString &chatId);

Q_SIGNALS:
    void storeChanged();
    void authChanged();
    void directoryChanged();
    void queryChanged();
    void paneChanged();
    void openChatChanged();
    void sectionChanged();
    void sidebarWidthChanged();
    void actionFailed(const QString &text);
    // A row action has come back, done or failed.
    void actionFinished();

private:
    enum class Command { pin, mute, archive, leave, remove };
    void run(Command command, const QString &chatId);
    static QCoro::Task<void> perform(QPointer<HomeScreenState> self, QPointer<ChatListStore> store,
                                     Command command, QString chatId);
    void onChatGone(const QString &chatId);
    static QCoro::Task<void> createDirect(QPointer<HomeScreenState> self,
                                          QPointer<ChatListStore> store, QString userId);

    QPointer<ChatListStore> m_store;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_closed;
    QMetaObject::Connection m_revoked;
    QPointer<AuthRepository> m_auth;
    QMetaObject::Connection m_authChanged;
    QPointer<UserDirectoryStore> m_directory;
    QString m_query;
    QString m_pane = QStringLiteral("conversation");
    QString m_openChatId;
    QString m_openingContactTitle;
    QSet<QString> m_contactsOpening;
    QString m_section = QStringLiteral("chats");
    double m_sidebarWidth = 320;
};

} // namespace velmorix
