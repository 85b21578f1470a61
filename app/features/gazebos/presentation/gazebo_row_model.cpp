/*
 * Serves the gazebo rows to views by role and takes each new state as a whole list through
 * replace(), which compares ids place by place to choose between row updates and a reset.
 */
#include "gazebo_row_model.h"

#include <algorithm>

namespace velmorix {

int GazeboRowModel::rowCount(const QModelIndex &parent) const {
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant GazeboRowModel::data(const QModelIndex &index, int role) const {
    // Rejects an invalid or out-of-range index before it is used on m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GazeboRowView &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case GazeboIdRole:
        return row.gazeboId;
    case TitleRole:
        return row.title;
    case DisabledRole:
        return row.disabled;
    case MarkRole:
        return row.mark;
    case ParticipantsRole:
        return row.participants;
    case SelectedRole:
        return row.selected;
    case RecordingStartedAtRole:
        return row.recordingStartedAt;
    default:
        return {};
    }
}

QHash<int, QByteArray> GazeboRowModel::roleNames() const {
    return {{GazeboIdRole, "gazeboId"},
            {TitleRole, "title"},
            {DisabledRole, "disabled"},
            {MarkRole, "mark"},
            {ParticipantsRole, "participants"},
            {SelectedRole, "selected"},
            {RecordingStartedAtRole, "recordingStartedAt"}};
}

void GazeboRowModel::replace(std::vector<GazeboRowView> rows) {
    // The four-iterator form also compares lengths, which keeps m_rows[i] in range below. Ids a, b
    // against b, a or a, b, c cause a reset.
    const bool sameIds = std::equal(
        m_rows.begin(), m_rows.end(), rows.begin(), rows.end(),
        [](const GazeboRowView &a, const GazeboRowView &b) { return a.gazeboId == b.gazeboId; });
    if (!sameIds) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Equal rows emit nothing, so their delegates are not refreshed.
        if (m_rows[i] == rows[i])
            continue;
        m_rows[i] = std::move(rows[i]);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at);
    }
}

} // namespace velmorix
