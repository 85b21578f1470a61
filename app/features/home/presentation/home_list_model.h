#pragma once

#include "features/chats/data/chat_list_store.h"
#include "features/home/domain/home_rules.h"
#include "features/home/presentation/home_timeline_tails.h"
#include "features/users/data/user_directory_store.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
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
    // A thread row: whether its title names its group, and the group's
    // picture its own picture carries (initials, colour and address; no
    // picture when `groupPicture` is false).
    bool saysGroup = false;
    bool groupPicture = false;
    QString groupInitials;
    QColor groupColor;
    QString groupAvatarUrl;
    // The chat's gazebo, whose people the row shows; empty for none.
    QString gazeboId;
    bool operator==(const HomeListEntry &) const = default;
};

// Where a chat or thread row stands in the list order (ChatListItem::compare).
struct HomeListRowOrder {
    bool pinned = false;
    Instant lastActivityAt;
    QString id;
};

class HomeListModel;

// A row as the model keeps it: boxed, so moving a row shifts pointers alone.
// A chat or thread row keeps its record (whose strings and JSON are shared
// with the store's) and builds what it shows when first read: a list of
// thousands of chats builds only the rows a view or caller reads.
struct HomeListRow {
    HomeListEntry::Kind kind = HomeListEntry::Kind::chat;
    QString key;
    // Chat and thread rows.
    std::optional<ChatListItem> item;
    bool saysGroup = true; // a thread's preview names its group
    // Set for the chat and thread rows at the head of the chats section.
    HomeListRowOrder order;
    // Built on first read; contact and group rows have it from the start.
    // Boxed: most rows of a long list are never read.
    mutable std::unique_ptr<HomeListEntry> entry;
    // The model's context (directory, user, clock minute) the entry was
    // built in.
    mutable int builtIn = 0;
};

// The model's entries in list order, read in place: valid until the model
// changes.
class HomeListRows final {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = HomeListEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = const HomeListEntry *;
        using reference = const HomeListEntry &;

        const_iterator() = default;
        const_iterator(const HomeListModel *model, std::size_t at)
            : m_model(model)
            , m_at(at) {}
        reference operator*() const;
        pointer operator->() const { return &**this; }
        const_iterator &operator++() {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) {
            auto was = *this;
            ++m_at;
            return was;
        }
        difference_type operator-(const const_iterator &other) const {
            return difference_type(m_at) - difference_type(other.m_at);
        }
        bool operator==(const const_iterator &) const = default;

    private:
        const HomeListModel *m_model = nullptr;
        std::size_t m_at = 0;
    };

    explicit HomeListRows(const HomeListModel *model)
        : m_model(model) {}

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] const HomeListEntry &operator[](std::size_t i) const {
        return *const_iterator(m_model, i);
    }
    [[nodiscard]] const HomeListEntry &front() const { return *begin(); }
    [[nodiscard]] const_iterator begin() const { return const_iterator(m_model, 0); }
    [[nodiscard]] const_iterator end() const { return const_iterator(m_model, size()); }
    [[nodiscard]] bool operator==(const HomeListRows &other) const {
        return std::equal(begin(), end(), other.begin(), other.end());
    }

private:
    const HomeListModel *m_model;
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
    // The open timelines, whose newest messages decide the rows' marks.
    Q_PROPERTY(velmorix::HomeTimelineTails *timelineTails READ timelineTails WRITE setTimelineTails
                   NOTIFY timelineTailsChanged)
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
        SaysGroupRole,
        GroupPictureRole,
        GroupInitialsRole,
        GroupColorRole,
        GroupAvatarUrlRole,
        GazeboIdRole,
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
    [[nodiscard]] HomeTimelineTails *timelineTails() const { return m_tails; }
    void setTimelineTails(HomeTimelineTails *tails);
    // The instant time labels and mutes are read at; tests fix it.
    void setNow(std::function<QDateTime()> now);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int rowCountValue() const { return int(m_rows.size()); }
    [[nodiscard]] HomeListRows entries() const { return HomeListRows(this); }
    // The row's entry, built on first read.
    [[nodiscard]] const HomeListEntry &entryAt(std::size_t row) const;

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
    void timelineTailsChanged();

private:
    using RowOrder = HomeListRowOrder;
    [[nodiscard]] static RowOrder orderOf(const ChatListItem &item);
    [[nodiscard]] static bool before(const RowOrder &a, const RowOrder &b);

    void followStore();
    // Redraws the chat's row when its mark changed.
    void followTail(const QString &chatId);
    // Redraws the given chats' rows alone; false (having changed nothing of
    // that chat) when the change may reach other rows.
    [[nodiscard]] bool updateRows(const QStringList &chatIds);
    [[nodiscard]] bool updateRow(const QString &chatId, const QDateTime &now,
                                 const std::optional<QString> &userId);
    [[nodiscard]] bool insertRow(const QString &chatId, const QDateTime &now,
                                 const std::optional<QString> &userId);
    [[nodiscard]] bool removeRow(const QString &chatId);
    // Where a row of this order stands among the ordered rows at the head.
    [[nodiscard]] int placeOf(const RowOrder &order) const;
    // The entries, and the order of the chat and thread rows at their head
    // (none in the threads section).
    [[nodiscard]] std::vector<std::unique_ptr<HomeListRow>>
    assemble(std::vector<RowOrder> &order) const;
    [[nodiscard]] HomeListEntry rowEntry(const ChatListItem &item, const QDateTime &now,
                                         const std::optional<QString> &userId,
                                         bool saysGroup) const;
    [[nodiscard]] HomeListEntry rowEntry(const HomeListRow &row) const;
    [[nodiscard]] HomeListEntry groupEntry(const QString &parentId, int count) const;
    void setGroupPicture(HomeListEntry &entry, const QString &parentId,
                         const std::optional<QString> &parentTitle) const;
    // Whether a row kept in place shows other data once it takes `wanted`'s
    // record; a row nobody has read needs no notice.
    [[nodiscard]] bool takeRow(HomeListRow &kept, HomeListRow &wanted) const;
    // Makes the rows from `base` on these, keeping the rows before it.
    void apply(std::vector<std::unique_ptr<HomeListRow>> next, int base);
    // The people without a visible direct chat, in their order.
    [[nodiscard]] std::vector<std::unique_ptr<HomeListRow>>
    contactRows(const QSet<QString> &visibleDirect) const;
    void followDirectory();
    // Entries built in an earlier context are built again when read.
    void newContext() { ++m_context; }

    QPointer<ChatListStore> m_store;
    QPointer<UserDirectoryStore> m_directory;
    QMetaObject::Connection m_storeConnection;
    QMetaObject::Connection m_directoryConnection;
    QPointer<HomeTimelineTails> m_tails;
    QMetaObject::Connection m_tailsConnection;
    QString m_currentUserId;
    QString m_query;
    std::function<QDateTime()> m_now;
    std::vector<std::unique_ptr<HomeListRow>> m_rows;
    // The chat rows (not threads) by chat id.
    QHash<QString, HomeListRow *> m_chatRows;
    // The thread rows by id, and the chats whose title and picture they show.
    QHash<QString, HomeListRow *> m_threadRows;
    QSet<QString> m_threadParents;
    // Whether the rows stand as for a list with more pages to come.
    bool m_heldBack = false;
    // Counts changes of what else a row shows (the directory, the user, the
    // minute of the clock).
    int m_context = 0;
    mutable qint64 m_minute = -1;
    // How many rows at the head carry their order.
    int m_ordered = 0;
    // Hands freed memory back to the system after a big load.
    static constexpr std::size_t bigLoadRows = 1000;
    static constexpr int releaseDelayMs = 2000;
    QTimer m_releaseTimer;
    bool m_threadsOnly = false;
    bool m_grouped = false;
};

} // namespace velmorix

namespace velmorix {

inline HomeListRows::const_iterator::reference HomeListRows::const_iterator::operator*() const {
    return m_model->entryAt(m_at);
}

inline std::size_t HomeListRows::size() const {
    return std::size_t(m_model->rowCountValue());
}

} // namespace velmorix
