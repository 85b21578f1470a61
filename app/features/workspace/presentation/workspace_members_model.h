#pragma once

#include "features/workspace/data/workspace_admin_store.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>

#include <functional>

namespace velmorix {

// The administration store's member rows for QML. Each store notification
// is compared with what the model last showed: appended pages insert rows,
// a row that left the filter is removed, a changed member or busy flag
// changes its row; only an unrelated list resets the model.
class WorkspaceMembersModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(velmorix::WorkspaceAdminStore *store READ store WRITE setStore NOTIFY storeChanged)
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        InitialsRole,
        AvatarUrlRole,
        PresenceRole, // int(PresenceStatus), -1 for an inactive member
        InactiveRole,
        BadgeRole, // "", "Отключён", "Владелец" or "Админ"
        BadgeDangerRole,
        BusyRole,
    };
    using Clock = std::function<QDateTime()>;

    explicit WorkspaceMembersModel(QObject *parent = nullptr);

    [[nodiscard]] WorkspaceAdminStore *store() const { return m_store; }
    void setStore(WorkspaceAdminStore *store);
    void setClock(Clock clock) { m_clock = std::move(clock); }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The card's second line: the e-mail or presence of an active member,
    // "Доступ закрыт" with the day of deactivation otherwise.
    [[nodiscard]] static QString subtitleOf(const WorkspaceMember &member, const QDateTime &now);

Q_SIGNALS:
    void storeChanged();

private:
    struct Shown {
        WorkspaceMember member;
        bool busy;
    };
    void sync();
    [[nodiscard]] static bool same(const Shown &shown, const WorkspaceMember &member, bool busy);

    QPointer<WorkspaceAdminStore> m_store;
    std::vector<Shown> m_shown;
    Clock m_clock = [] { return QDateTime::currentDateTime(); };
};

} // namespace velmorix
