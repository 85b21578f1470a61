#pragma once

#include "features/chats/data/chat_list_store.h"
#include "features/home/domain/home_rules.h"
#include "features/users/data/user_directory_store.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

// One entry of the chats section as the list draws it. Entries are compared
// whole, so a rebuild tells a changed row from an unchanged one.
struct HomeListEntry {
    enum class Kind { chat, thread, contact, group };
    Kind kind = Kind::chat;
    // "chat-row-<id>", "contact-<user id>" or "thread-group-<parent id>"
    QString key;
    QString id; // chat id, the person's id for a contact, the parent's for a group
    QString title;
    QString initials;
    QColor avatarColor;
    int presence = -1; // the kit's Presence.None without a peer
    bool direct = false;
    bool external = false;
    QString hostWorkspaceName;
    bool pinned = false;
    bool muted = false;
    bool draft = false;
    QString previewSender;
    QString previewText;
    QString timeLabel;
    qint64 unreadCount = 0;
    qint64 mentionCount = 0;
    int outgoingStatus = -1; // ChatListOutgoingStatus, -1 for none
    QString parentTitle;
    int threadCount = 0; // a group header's threads
    bool operator==(const HomeListEntry &) const = default;
};

// The rows of the chats section over the chat list store and the people
// directory: visible chats with the held threads merged in, then the people
// without a chat. A store change becomes moves, inserts, removals and data
// changes of the affected rows; the model is never reset by a change.
class HomeListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(velmorix::ChatListStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(velmorix::UserDirectoryStore *directory READ directory WRITE setDirectory NOTIFY
                   directoryChanged)
    Q_PROPERTY(
        QString currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserIdChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int count READ rowCountValue NOTIFY countChanged)
    // The threads section: followed threads only, no chats or contacts.
    Q_PROPERTY(bool threadsOnly READ threadsOnly WRITE setThreadsOnly NOTIFY threadsOnlyChanged)
    // Threads grouped under their groups, each group after a header.
    Q_PROPERTY(bool grouped READ grouped WRITE setGrouped NOTIFY groupedChanged)
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        IdRole,
        TitleRole,
        InitialsRole,
        AvatarColorRole,
        PresenceRole,
        DirectRole,
        ExternalRole,
        HostWorkspaceRole,
        PinnedRole,
        MutedRole,
        DraftRole,
        PreviewSenderRole,
        PreviewTextRole,
        TimeLabelRole,
        UnreadCountRole,
        UnreadTextRole,
        MentionCountRole,
        OutgoingStatusRole,
        OutgoingTooltipRole,
        ParentTitleRole,
        ThreadCountRole,
    };

    explicit HomeListModel(QObject *parent = nullptr);

    [[nodiscard]] ChatListStore *store() const { return m_store; }
    void setStore(ChatListStore *store);
    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    void setDirectory(UserDirectoryStore *directory);
    [[nodiscard]] const QString &currentUserId() const { return m_currentUserId; }
    void setCurrentUserId(const QString &id);
    [[nodiscard]] const QString &query() const { return m_query; }
    void setQuery(const QString &query);
    [[nodiscard]] bool threadsOnly() const { return m_threadsOnly; }
    void setThreadsOnly(bool threadsOnly);
    [[nodiscard]] bool grouped() const { return m_grouped; }
    void setGrouped(bool grouped);
    // The instant time labels and mutes are read at; tests fix it.
    void setNow(std::function<QDateTime()> now);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int rowCountValue() const { return int(m_entries.size()); }
    [[nodiscard]] const std::vector<HomeListEntry> &entries() const { return m_entries; }

    // Recomputes the rows now; store signals call it.
    void rebuild();

Q_SIGNALS:
    void storeChanged();
    void directoryChanged();
    void currentUserIdChanged();
    void queryChanged();
    void countChanged();
    void threadsOnlyChanged();
    void groupedChanged();

private:
    // Where a chat or thread row stands in the list order.
    struct RowOrder {
        bool pinned = false;
        Instant lastActivityAt;
        QString id;
    };
    [[nodiscard]] static RowOrder orderOf(const ChatListItem &item);
    [[nodiscard]] static bool before(const RowOrder &a, const RowOrder &b);

    void followStore();
    // Redraws the given chats' rows alone; false (having changed nothing of
    // that chat) when the change may reach other rows.
    [[nodiscard]] bool updateRows(const QStringList &chatIds);
    [[nodiscard]] bool updateRow(const QString &chatId, const QDateTime &now,
                                 const std::optional<QString> &userId);
    [[nodiscard]] std::vector<HomeListEntry> assemble() const;
    [[nodiscard]] HomeListEntry rowEntry(const ChatListItem &item, const QDateTime &now,
                                         const std::optional<QString> &userId,
                                         bool saysGroup) const;
    [[nodiscard]] HomeListEntry groupEntry(const QString &parentId, int count) const;
    void apply(std::vector<HomeListEntry> next);

    QPointer<ChatListStore> m_store;
    QPointer<UserDirectoryStore> m_directory;
    QMetaObject::Connection m_storeConnection;
    QMetaObject::Connection m_directoryConnection;
    QString m_currentUserId;
    QString m_query;
    std::function<QDateTime()> m_now;
    std::vector<HomeListEntry> m_entries;
    // Chat rows as last built, by id: a row whose record is the same object
    // is not built again. Dropped when what else a row shows may have changed
    // (the directory, the user, the minute of the clock).
    struct CachedRow {
        ChatListItem item;
        HomeListEntry entry;
    };
    mutable QHash<QString, CachedRow> m_rowCache;
    mutable qint64 m_cacheMinute = -1;
    // The order of the chat and thread rows at the head of `m_entries` as
    // last assembled, in the chats section; empty in the threads section.
    mutable std::vector<RowOrder> m_order;
    bool m_threadsOnly = false;
    bool m_grouped = false;
};

} // namespace velmorix
