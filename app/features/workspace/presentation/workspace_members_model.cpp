/*
 * Shows a store's members as rows by keeping a copy of what the views were last told, with a busy
 * flag beside each member. setStore copies the list inside a reset, and the store's changed signal
 * then runs sync. That first takes out a single lost row, then checks that the shown rows begin
 * the new list, updates those that differ and appends the rest. data answers from the copy and
 * turns status, role and deactivation time into card texts.
 */
#include "workspace_members_model.h"

#include "core/ui/chat_row_view.h"
#include "features/users/presentation/user_row_view.h"

using namespace Qt::StringLiterals;

namespace velmorix {

WorkspaceMembersModel::WorkspaceMembersModel(QObject *parent)
    : QAbstractListModel(parent) {
}

void WorkspaceMembersModel::setStore(WorkspaceAdminStore *store) {
    if (m_store == store)
        return;
    // Stops the old store from running sync once another store, or none, takes its place.
    if (m_store)
        m_store->disconnect(this);
    beginResetModel();
    m_store = store;
    m_shown.clear();
    if (m_store)
        for (const WorkspaceMember &member : m_store->members())
            m_shown.push_back({member, m_store->isBusy(member.id())});
    endResetModel();
    if (m_store)
        connect(m_store, &WorkspaceAdminStore::changed, this, &WorkspaceMembersModel::sync);
    Q_EMIT storeChanged();
}

// Decides whether a row needs dataChanged. A difference that none of these comparisons covers
// leaves the old row on screen, so anything new that data reads from the member must be covered
// here too.
bool WorkspaceMembersModel::same(const Shown &shown, const WorkspaceMember &member, bool busy) {
    return shown.busy == busy && shown.member.user().isSameRecord(member.user()) &&
           shown.member.status() == member.status() && shown.member.version() == member.version() &&
           shown.member.deactivatedAt() == member.deactivatedAt();
}

void WorkspaceMembersModel::sync() {
    if (!m_store)
        return;
    const std::vector<WorkspaceMember> &rows = m_store->members();
    const std::size_t old = m_shown.size();
    const auto idAt = [&](std::size_t i) { return rows[i].id(); };

    // One row left (a member that no longer matches the filter).
    if (rows.size() + 1 == old) {
        // For shown A B C D and rows A B D this stops at 2, and rows[2] is matched with shown row
        // 3. If only the last row left, the second loop has nothing to check and that row goes. On
        // a mismatch nothing is removed, and the shorter list fails the prefix test below.
        std::size_t gone = 0;
        while (gone < rows.size() && m_shown[gone].member.id() == idAt(gone))
            ++gone;
        bool rest = true;
        for (std::size_t i = gone; rest && i < rows.size(); ++i)
            rest = m_shown[i + 1].member.id() == idAt(i);
        if (rest) {
            beginRemoveRows({}, int(gone), int(gone));
            m_shown.erase(m_shown.begin() + qsizetype(gone));
            endRemoveRows();
        }
    }
    // The shown rows must be the prefix of the new list; else start over.
    bool prefix = rows.size() >= m_shown.size();
    // An empty copy is a prefix of any list, so a first page arrives as inserted rows and not as a
    // reset.
    for (std::size_t i = 0; prefix && i < m_shown.size(); ++i)
        prefix = m_shown[i].member.id() == idAt(i);
    if (!prefix) {
        beginResetModel();
        m_shown.clear();
        for (const WorkspaceMember &member : rows)
            m_shown.push_back({member, m_store->isBusy(member.id())});
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < m_shown.size(); ++i) {
        // Asked from the store for each row, because the busy flag isn't part of the member and
        // can change while the member stays the same.
        const bool busy = m_store->isBusy(rows[i].id());
        if (same(m_shown[i], rows[i], busy))
            continue;
        m_shown[i] = {rows[i], busy};
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at);
    }
    if (rows.size() > m_shown.size()) {
        // The last row is inclusive: with 3 shown and 5 in the store, rows 3 to 4 are announced.
        // Qt needs the announcement before the copy grows.
        beginInsertRows({}, int(m_shown.size()), int(rows.size()) - 1);
        for (std::size_t i = m_shown.size(); i < rows.size(); ++i)
            m_shown.push_back({rows[i], m_store->isBusy(rows[i].id())});
        endInsertRows();
    }
}

int WorkspaceMembersModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

QString WorkspaceMembersModel::subtitleOf(const WorkspaceMember &member, const QDateTime &now) {
    if (member.status() == WorkspaceMemberStatus::active) {
        if (auto email = UserRowView::subtitleOf(member.user()))
            return *email;
        return UserRowView::presenceSubtitle(member.user(), now);
    }
    const std::optional<Instant> &at = member.deactivatedAt();
    if (!at)
        return u"Доступ закрыт"_s;
    // The moment is moved from UTC to the time zone of now before its day is taken. A deactivation
    // at 22:30 UTC on 4 March falls on 5 March for a viewer at UTC+3.
    const QDate day = QDateTime::fromMSecsSinceEpoch(toEpochMillis(*at), Qt::UTC)
                          .toTimeZone(now.timeZone())
                          .date();
    return u"Доступ закрыт "_s + ChatRowView::two(day.day()) + u'.' + ChatRowView::two(day.month());
}

QVariant WorkspaceMembersModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_shown.size()))
        return {};
    const Shown &shown = m_shown[std::size_t(index.row())];
    const WorkspaceMember &member = shown.member;
    const bool inactive = member.status() != WorkspaceMemberStatus::active;
    switch (role) {
    case UserIdRole:
        return member.id();
    case Qt::DisplayRole:
    case TitleRole:
        return member.title();
    case SubtitleRole:
        return subtitleOf(member, m_clock());
    case InitialsRole:
        return UserRowView::initialsOf(member.user());
    case AvatarUrlRole:
        return member.user().avatarUrl().value_or(QString());
    case PresenceRole:
        // Presence means nothing for a member without access, so -1 stands outside the real
        // values.
        return inactive ? -1 : int(member.user().presence());
    case InactiveRole:
        return inactive;
    case BadgeRole:
        // Lost access goes before the role: a deactivated admin is shown as "Отключён" and not as
        // "Админ". An active plain member has no badge.
        if (inactive)
            return u"Отключён"_s;
        if (member.role() == WorkspaceRole::owner)
            return u"Владелец"_s;
        if (member.role() == WorkspaceRole::admin)
            return u"Админ"_s;
        return QString();
    case BadgeDangerRole:
        return inactive;
    case BusyRole:
        return shown.busy;
    default:
        return {};
    }
}

QHash<int, QByteArray> WorkspaceMembersModel::roleNames() const {
    // QML delegates reach the values by these names, so a renamed entry must be renamed there as
    // well.
    return {{UserIdRole, "userId"},           {TitleRole, "title"},
            {SubtitleRole, "subtitle"},       {InitialsRole, "initials"},
            {AvatarUrlRole, "avatarUrl"},     {PresenceRole, "presence"},
            {InactiveRole, "inactive"},       {BadgeRole, "badge"},
            {BadgeDangerRole, "badgeDanger"}, {BusyRole, "busy"}};
}

} // namespace velmorix
