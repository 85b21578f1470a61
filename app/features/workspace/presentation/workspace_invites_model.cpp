/*
 * Mirrors a store's invitations as list rows, keeping its own copy of each invite with its link
 * and marks so that changes can be found by comparison. setStore fills the copy inside a model
 * reset, and the store's changed signal then runs sync, which turns the difference into an insert,
 * a removal, dataChanged or a reset. Views read the copy through rowCount and data, while texts
 * that depend on time are worked out when data is called.
 */
#include "workspace_invites_model.h"

#include "invite_card_rules.h"

namespace velmorix {

WorkspaceInvitesModel::WorkspaceInvitesModel(QObject *parent)
    : QAbstractListModel(parent) {
}

void WorkspaceInvitesModel::setStore(WorkspaceInvitesStore *store) {
    if (m_store == store)
        return;
    // Without this the old store's signals would go on running sync, which by then reads the new
    // store.
    if (m_store)
        m_store->disconnect(this);
    beginResetModel();
    m_store = store;
    m_shown.clear();
    if (m_store)
        for (const WorkspaceInvite &invite : m_store->invites())
            m_shown.push_back(shownOf(invite));
    endResetModel();
    if (m_store)
        connect(m_store, &WorkspaceInvitesStore::changed, this, &WorkspaceInvitesModel::sync);
    Q_EMIT storeChanged();
}

// Reads m_store unchecked, so callers make sure a store is set first. An invite with no kept link
// gets an empty string.
WorkspaceInvitesModel::Shown WorkspaceInvitesModel::shownOf(const WorkspaceInvite &invite) const {
    const auto &links = m_store->links();
    const auto link = links.find(invite.id);
    return {invite, link == links.end() ? QString() : link->second, m_store->isRevoking(invite.id),
            m_store->isResending(invite.id), m_store->wasResent(invite.id)};
}

void WorkspaceInvitesModel::sync() {
    if (!m_store)
        return;
    const std::vector<WorkspaceInvite> &rows = m_store->invites();
    // Created invites go first: insert them at the top.
    if (rows.size() > m_shown.size()) {
        // With 2 rows shown and 3 in the store, added is 1, and rows[1] and rows[2] must match
        // shown rows 0 and 1. If they don't, nothing is inserted and the id check further down
        // resets the model.
        const std::size_t added = rows.size() - m_shown.size();
        bool tail = true;
        for (std::size_t i = 0; tail && i < m_shown.size(); ++i)
            tail = rows[i + added].id == m_shown[i].invite.id;
        if (tail) {
            beginInsertRows({}, 0, int(added) - 1);
            // Goes from added - 1 down to 0 and puts each row in front, which leaves the new rows
            // in store order. Testing before the decrement keeps the unsigned index from wrapping.
            for (std::size_t i = added; i-- > 0;)
                m_shown.insert(m_shown.begin(), shownOf(rows[i]));
            endInsertRows();
        }
    } else if (rows.size() + 1 == m_shown.size()) {
        // Stops at the first id that differs, or at the last shown row if none does. For shown A B
        // C and rows A C it is 1, and rows[1] is then matched with shown row 2.
        std::size_t gone = 0;
        while (gone < rows.size() && rows[gone].id == m_shown[gone].invite.id)
            ++gone;
        bool rest = true;
        for (std::size_t i = gone; rest && i < rows.size(); ++i)
            rest = rows[i].id == m_shown[i + 1].invite.id;
        if (rest) {
            beginRemoveRows({}, int(gone), int(gone));
            m_shown.erase(m_shown.begin() + qsizetype(gone));
            endRemoveRows();
        }
    }
    // Catches what the branches above left alone, such as several rows gone at once or the same
    // number in another order.
    bool same = rows.size() == m_shown.size();
    for (std::size_t i = 0; same && i < rows.size(); ++i)
        same = rows[i].id == m_shown[i].invite.id;
    if (!same) {
        beginResetModel();
        m_shown.clear();
        for (const WorkspaceInvite &invite : rows)
            m_shown.push_back(shownOf(invite));
        endResetModel();
        return;
    }
    // The ids line up by now, so one position means the same invite in both lists and only its
    // content can differ.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Shown now = shownOf(rows[i]);
        if (now == m_shown[i])
            continue;
        m_shown[i] = std::move(now);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at);
    }
}

int WorkspaceInvitesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant WorkspaceInvitesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_shown.size()))
        return {};
    const Shown &shown = m_shown[std::size_t(index.row())];
    const WorkspaceInvite &invite = shown.invite;
    const Instant now = m_clock();
    // An address made of blanks counts as no address.
    const bool hasEmail = invite.email && !invite.email->trimmed().isEmpty();
    switch (role) {
    case InviteIdRole:
        return invite.id;
    case Qt::DisplayRole:
    case TitleRole:
        return InviteCardRules::title(invite);
    case CornerRole:
        return InviteCardRules::corner(invite, now);
    case LinkRole:
        return shown.link;
    case UsesRole:
        return InviteCardRules::uses(invite, now);
    case SecondaryEmailRole:
        // The address gets its own line only beside a label that isn't blank.
        return invite.label && !invite.label->trimmed().isEmpty() && hasEmail
                   ? invite.email->trimmed()
                   : QString();
    case DimmedRole:
        return InviteCardRules::isDimmed(invite, now);
    case LiveRole:
        return InviteCardRules::isLive(invite, now);
    case HasEmailRole:
        return hasEmail;
    case RevokingRole:
        return shown.revoking;
    case ResendingRole:
        return shown.resending;
    case ResentRole:
        return shown.resent;
    default:
        return {};
    }
}

QHash<int, QByteArray> WorkspaceInvitesModel::roleNames() const {
    return {{InviteIdRole, "inviteId"},   {TitleRole, "title"},
            {CornerRole, "corner"},       {LinkRole, "link"},
            {UsesRole, "uses"},           {SecondaryEmailRole, "secondaryEmail"},
            {DimmedRole, "dimmed"},       {LiveRole, "live"},
            {HasEmailRole, "hasEmail"},   {RevokingRole, "revoking"},
            {ResendingRole, "resending"}, {ResentRole, "resent"}};
}

} // namespace velmorix
