/*
 * Presents call participants to QML as a flat list model. Each update arrives as a whole new list,
 * and the model compares it with its rows to choose between a full reset and single row updates.
 * Values such as initials, colour and title are derived in data() on request, so the rows hold
 * only what the call delivered.
 */
#include "gazebo_call_participant_model.h"

#include "core/ui/identity_color.h"
#include "gazebo_call_rules.h"

#include <QColor>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

GazeboCallParticipantModel::GazeboCallParticipantModel(QObject *parent)
    : QAbstractListModel(parent) {
}

void GazeboCallParticipantModel::setParticipants(const GazeboCallParticipants &participants) {
    // The sizes are compared first because this form of std::equal reads as many elements from
    // m_rows as participants has. Rows A, B against B, A are not the same rows and lead to a
    // reset.
    const bool sameRows =
        participants.size() == m_rows.size() &&
        std::equal(participants.begin(), participants.end(), m_rows.begin(),
                   [](const auto &a, const auto &b) { return a.identity == b.identity; });
    if (!sameRows) {
        const int before = count();
        // The rows must change between the begin and end calls, as views drop their indexes and
        // read the model anew around them.
        beginResetModel();
        m_rows = participants;
        endResetModel();
        if (before != count())
            Q_EMIT countChanged();
        return;
    }
    // Reached only when both lists have the same length and identities, so index i means the same
    // person in both.
    for (std::size_t i = 0; i < participants.size(); ++i) {
        if (participants[i] == m_rows[i])
            continue;
        m_rows[i] = participants[i];
        const QModelIndex at = index(int(i));
        // No roles are named, which tells views that any role of the row may have changed,
        // including derived ones such as the title.
        Q_EMIT dataChanged(at, at);
    }
}

int GazeboCallParticipantModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : count();
}

QVariant GazeboCallParticipantModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    const GazeboCallParticipant &p = m_rows[std::size_t(index.row())];
    switch (role) {
    case IdentityRole:
        return p.identity;
    case NameRole:
        return p.name;
    case TitleRole:
        return p.isLocal ? p.name + u" (вы)"_s : p.name;
    case SpeakingRole:
        // The engine's flag may lag a mute: a muted person never shows speech.
        return p.speaking && !p.muted;
    case IsLocalRole:
        return p.isLocal;
    case MutedRole:
        return p.muted;
    case ConnectedRole:
        return p.connected;
    case InitialsRole:
        return GazeboInitials::tile(p.name);
    case LetterRole:
        return GazeboInitials::letter(p.name);
    case ColorRole:
        // The colour comes from the identity and not from the name, so renaming a person keeps it.
        return QColor::fromRgba(identityColor(p.identity));
    default:
        return {};
    }
}

QHash<int, QByteArray> GazeboCallParticipantModel::roleNames() const {
    return {{IdentityRole, "identity"},   {NameRole, "name"},         {TitleRole, "title"},
            {SpeakingRole, "speaking"},   {IsLocalRole, "isLocal"},   {MutedRole, "muted"},
            {ConnectedRole, "connected"}, {InitialsRole, "initials"}, {LetterRole, "letter"},
            {ColorRole, "color"}};
}

} // namespace velmorix
