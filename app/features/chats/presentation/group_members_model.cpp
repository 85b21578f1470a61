/*
 * Turns the group store's roster into list rows and tells views as little as possible about each
 * change. Each refresh builds a complete new row list, and apply compares it with the current one
 * to choose between updates, an insertion, a removal or a reset. Since rows are compared whole,
 * any value a view shows must be stored in the row for its change to be noticed.
 */
#include "group_members_model.h"

#include "core/ui/identity_color.h"
#include "features/chats/data/group_store.h"
#include "features/users/data/user_directory_store.h"

using namespace Qt::StringLiterals;

namespace velmorix {

GroupMembersModel::GroupMembersModel(QObject *parent)
    : QAbstractListModel(parent) {
}

// The reference points into the hash and may dangle after the next insertion, so refresh copies it
// straight into the row. A renamed member simply gets a new entry.
const QString &GroupMembersModel::initialsFor(const QString &name) {
    auto found = m_initials.find(name);
    if (found == m_initials.end())
        found = m_initials.insert(name, initialsOf(name));
    return *found;
}

void GroupMembersModel::refresh(const GroupStore &store) {
    const std::optional<GroupChatDetails> &details = store.details();
    // Without details the capabilities are default ones, and the menus are built from those.
    const GroupCapabilities caps = details ? details->capabilities : GroupCapabilities{};
    const bool external = details && details->external;
    std::vector<MemberRowData> rows;
    rows.reserve(store.members().size());
    for (const ChatMember &member : store.members()) {
        MemberRowData row;
        row.userId = member.userId;
        row.self = store.isSelf(member.userId);
        row.busy = store.isBusy(member.userId);
        row.guest = member.guest;
        row.role = member.role;
        row.name = member.displayName + (row.self ? u" (вы)"_s : QString());
        row.initials = initialsFor(member.displayName);
        std::optional<WorkspaceUser> user;
        if (m_directory)
            user = m_directory->user(member.userId);
        // A directory record supplies both photo and presence, with no mixing: if it has no photo,
        // the roster's is not used instead. Name and initials come from the roster either way.
        if (user) {
            row.avatarUrl = user->avatarUrl().value_or(QString());
            row.presence = int(user->presence());
        } else {
            row.avatarUrl = member.avatarUrl.value_or(QString());
            row.presence = member.presence ? int(*member.presence) : -1;
        }
        // A directory record is enough on its own. Without one, a guest, or anyone in an external
        // group, is not tappable.
        row.avatarTappable = user.has_value() || (!member.guest && !external);
        for (const MemberMenuEntry entry : memberMenu(member, row.self, caps))
            row.menu << labelOf(entry);
        rows.push_back(std::move(row));
    }
    apply(std::move(rows));
}

void GroupMembersModel::apply(std::vector<MemberRowData> rows) {
    // Only the shared prefix decides the order. Going from A, B, C to A, B removes the last row,
    // but going to A, C compares B with C and resets the model.
    const std::size_t common = std::min(rows.size(), m_rows.size());
    bool sameOrder = true;
    for (std::size_t i = 0; i < common && sameOrder; ++i)
        sameOrder = rows[i].userId == m_rows[i].userId;
    if (!sameOrder) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < common; ++i) {
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = std::move(rows[i]);
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed);
    }
    if (rows.size() > common) {
        // Row ranges are inclusive: growing from 50 rows to 80 announces 50 to 79. The begin call
        // must come before m_rows changes, and the end call after.
        beginInsertRows({}, int(common), int(rows.size()) - 1);
        for (std::size_t i = common; i < rows.size(); ++i)
            m_rows.push_back(std::move(rows[i]));
        endInsertRows();
    } else if (m_rows.size() > common) {
        beginRemoveRows({}, int(common), int(m_rows.size()) - 1);
        m_rows.resize(common);
        endRemoveRows();
    }
}

int GroupMembersModel::rowCount(const QModelIndex &parent) const {
    // A flat list has no children, so any valid parent reports zero rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant GroupMembersModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const MemberRowData &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case UserIdRole:
        return row.userId;
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case InitialsRole:
        return row.initials;
    case AvatarUrlRole:
        return row.avatarUrl;
    case PresenceRole:
        return row.presence;
    case GuestRole:
        return row.guest;
    case SelfRole:
        return row.self;
    case BusyRole:
        return row.busy;
    case RoleLabelRole:
        return roleLabel(row.role);
    case RoleAccentRole:
        return row.role == u"owner" || row.role == u"admin";
    case AvatarTappableRole:
        return row.avatarTappable;
    case MenuRole:
        return row.menu;
    default:
        return {};
    }
}

// QML delegates bind to these strings, so renaming one breaks them. The map replaces Qt's default
// names, which leaves DisplayRole without a name here.
QHash<int, QByteArray> GroupMembersModel::roleNames() const {
    return {{UserIdRole, "userId"},
            {NameRole, "name"},
            {InitialsRole, "initials"},
            {AvatarUrlRole, "avatarUrl"},
            {PresenceRole, "presence"},
            {GuestRole, "guest"},
            {SelfRole, "self"},
            {BusyRole, "busy"},
            {RoleLabelRole, "roleLabel"},
            {RoleAccentRole, "roleAccent"},
            {AvatarTappableRole, "avatarTappable"},
            {MenuRole, "menu"}};
}

std::optional<int> GroupMembersModel::indexOf(const QString &userId) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].userId == userId)
            return int(i);
    return std::nullopt;
}

} // namespace velmorix
