#pragma once

#include "core/instant.h"
#include "features/workspace/data/workspace_invites_store.h"

#include <QAbstractListModel>
#include <QPointer>

#include <functional>

namespace velmorix {

// The invitation links of the store as cards. A store notification changes
// the rows whose invite or marks changed, inserts a new invite at the top
// and removes one that left; only an unrelated list resets the model.
class WorkspaceInvitesModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(velmorix::WorkspaceInvitesStore *store READ store WRITE setStore NOTIFY storeChanged)
public:
    enum Role {
        InviteIdRole = Qt::UserRole + 1,
        TitleRole,
        CornerRole,
        LinkRole,
        UsesRole,
        SecondaryEmailRole,
        DimmedRole,
        LiveRole,
        HasEmailRole,
        RevokingRole,
        ResendingRole,
        ResentRole,
    };

    explicit WorkspaceInvitesModel(QObject *parent = nullptr);

    [[nodiscard]] WorkspaceInvitesStore *store() const { return m_store; }
    void setStore(WorkspaceInvitesStore *store);
    void setClock(Clock clock) { m_clock = std::move(clock); }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void storeChanged();

private:
    struct Shown {
        WorkspaceInvite invite;
        QString link;
        bool revoking;
        bool resending;
        bool resent;
        bool operator==(const Shown &) const = default;
    };
    [[nodiscard]] Shown shownOf(const WorkspaceInvite &invite) const;
    void sync();

    QPointer<WorkspaceInvitesStore> m_store;
    std::vector<Shown> m_shown;
    Clock m_clock = systemClock();
};

} // namespace velmorix
