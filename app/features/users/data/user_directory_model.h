#pragma once

#include <QAbstractListModel>
#include <QPointer>

namespace velmorix {

class UserDirectoryStore;

// The store's current list (search results or directory) as rows. A presence
// or profile change updates one row; only a new list resets the model.
class UserDirectoryModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        TitleRole,
        AvatarUrlRole,
        PresenceRole, // int(PresenceStatus)
        PresenceStaleRole,
        LastSeenAtRole, // QDateTime in UTC, or invalid
    };

    explicit UserDirectoryModel(UserDirectoryStore *store, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    void reset();
    void appendRows(int first, int last);
    void changeRow(int row);
    void changeAll();

    QPointer<UserDirectoryStore> m_store;
    int m_rows = 0;
};

} // namespace velmorix
