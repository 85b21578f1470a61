#pragma once

#include "features/users/data/user_directory_store.h"

#include <QAbstractListModel>
#include <QPointer>

namespace velmorix {

// The store's current list (search results or directory) as rows. A presence
// or profile change updates one row; only a new list resets the model.
class UserDirectoryModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(velmorix::UserDirectoryStore *store READ store WRITE setStore NOTIFY storeChanged)
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        TitleRole,
        AvatarUrlRole,
        PresenceRole, // int(PresenceStatus)
        PresenceStaleRole,
        LastSeenAtRole, // QDateTime in UTC, or invalid
    };

    explicit UserDirectoryModel(UserDirectoryStore *store = nullptr, QObject *parent = nullptr);

    [[nodiscard]] UserDirectoryStore *store() const { return m_store; }
    void setStore(UserDirectoryStore *store);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void storeChanged();

private:
    void reset();
    void appendRows(int first, int last);
    void changeRow(int row);
    void changeAll();

    QPointer<UserDirectoryStore> m_store;
    int m_rows = 0;
};

} // namespace velmorix
