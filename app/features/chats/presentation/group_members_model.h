#pragma once

#include "features/chats/presentation/chat_screen_rules.h"
#include "features/users/data/user_directory_store.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

class GroupStore;

// One member row as the members tab draws it.
struct MemberRowData {
    QString userId;
    QString name; // with " (вы)" for the viewer
    QString initials;
    QString avatarUrl;
    int presence = -1; // PresenceStatus, or -1 when none is known
    bool guest = false;
    bool self = false;
    bool busy = false;
    QString role;
    bool avatarTappable = false;
    QStringList menu; // the entries' labels, in menu order

    bool operator==(const MemberRowData &) const = default;
};

// The group's roster as rows. A store notification announces only the rows
// that changed (a busy mark, a role, a presence), rows appended by a further
// page as an insertion, and a reset only when the order itself changed.
class GroupMembersModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        NameRole,
        InitialsRole,
        AvatarUrlRole,
        PresenceRole,
        GuestRole,
        SelfRole,
        BusyRole,
        RoleLabelRole,
        RoleAccentRole,
        AvatarTappableRole,
        MenuRole,
    };

    explicit GroupMembersModel(QObject *parent = nullptr);

    // The directory is read for each member's current name, photo and
    // presence; without it the roster's own values are shown.
    void setDirectory(UserDirectoryStore *directory) { m_directory = directory; }
    void refresh(const GroupStore &store);
    // For a caller that assembled the rows itself (the benchmark, tests).
    void apply(std::vector<MemberRowData> rows);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] const MemberRowData &at(int row) const { return m_rows[std::size_t(row)]; }
    [[nodiscard]] std::optional<int> indexOf(const QString &userId) const;

private:
    [[nodiscard]] const QString &initialsFor(const QString &name);

    QPointer<UserDirectoryStore> m_directory;
    std::vector<MemberRowData> m_rows;
    QHash<QString, QString> m_initials; // initials by name: grapheme splitting is not free
};

} // namespace velmorix
