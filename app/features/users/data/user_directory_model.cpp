/*
 * Mirrors the store's list on display for Qt views. m_rows is the count the views have been told,
 * which may differ for a moment from the list's real size, so it changes only between the begin
 * and end calls. The people themselves are read from the store at each data() call, and the
 * store's signals become resets, insertions or data changes.
 */
#include "user_directory_model.h"

#include "features/users/data/user_directory_store.h"

#include <QDateTime>

namespace velmorix {

UserDirectoryModel::UserDirectoryModel(UserDirectoryStore *store, QObject *parent)
    : QAbstractListModel(parent) {
    setStore(store);
}

void UserDirectoryModel::setStore(UserDirectoryStore *store) {
    if (store == m_store)
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    // The swap lies inside the reset, so views drop what they hold of the old store before they
    // ask the new one.
    beginResetModel();
    m_store = store;
    m_rows = m_store ? int(m_store->currentList().size()) : 0;
    endResetModel();
    if (m_store) {
        connect(m_store, &UserDirectoryStore::listReset, this, &UserDirectoryModel::reset);
        connect(m_store, &UserDirectoryStore::rowsAppended, this, &UserDirectoryModel::appendRows);
        connect(m_store, &UserDirectoryStore::rowChanged, this, &UserDirectoryModel::changeRow);
        connect(m_store, &UserDirectoryStore::allRowsChanged, this, &UserDirectoryModel::changeAll);
    }
    Q_EMIT storeChanged();
}

int UserDirectoryModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : m_rows;
}

QVariant UserDirectoryModel::data(const QModelIndex &index, int role) const {
    if (!m_store || !index.isValid() || index.row() >= m_rows)
        return {};
    const auto &items = m_store->currentList().items();
    // The store changes its list before it emits, so m_rows can briefly exceed the items, as when
    // setQuery() has just emptied the results.
    if (std::size_t(index.row()) >= items.size())
        return {};
    const WorkspaceUser &user = items[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return user.title();
    case UserIdRole:
        return user.id();
    case AvatarUrlRole:
        return user.avatarUrl().value_or(QString());
    case PresenceRole:
        return int(user.presence());
    case PresenceStaleRole:
        return m_store->presenceStaleFor(user.id());
    case LastSeenAtRole:
        if (const auto &at = user.lastSeenAt())
            return QDateTime::fromMSecsSinceEpoch(toEpochMillis(*at), Qt::UTC);
        return QDateTime();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserDirectoryModel::roleNames() const {
    return {{UserIdRole, "userId"},
            {TitleRole, "title"},
            {AvatarUrlRole, "avatarUrl"},
            {PresenceRole, "presence"},
            {PresenceStaleRole, "presenceStale"},
            {LastSeenAtRole, "lastSeenAt"}};
}

void UserDirectoryModel::reset() {
    beginResetModel();
    m_rows = m_store ? int(m_store->currentList().size()) : 0;
    endResetModel();
}

void UserDirectoryModel::appendRows(int first, int last) {
    // With 20 rows, 20 to 29 inserts ten and makes m_rows 30; 25 to 29 would leave a gap, so the
    // whole list is read again.
    if (first != m_rows || last < first) {
        reset();
        return;
    }
    beginInsertRows({}, first, last);
    m_rows = last + 1;
    endInsertRows();
}

void UserDirectoryModel::changeRow(int row) {
    // While a page is being added the store can report a new row before rowsAppended. It is
    // ignored here and arrives with the insertion.
    if (row < 0 || row >= m_rows)
        return;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
}

void UserDirectoryModel::changeAll() {
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0), index(m_rows - 1));
}

} // namespace velmorix
