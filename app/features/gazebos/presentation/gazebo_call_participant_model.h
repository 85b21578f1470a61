#pragma once

#include "features/gazebos/call/gazebo_media_room.h"

#include <QAbstractListModel>
#include <QQmlEngine>

namespace velmorix {

// The call's participants as rows. A change that keeps the identities in
// order announces only the rows that changed, so a speaking flag repaints one
// tile and the grid keeps its layout.
class GazeboCallParticipantModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the call screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IdentityRole = Qt::UserRole + 1,
        NameRole,
        // The name, with " (вы)" for the user of this app.
        TitleRole,
        SpeakingRole,
        IsLocalRole,
        MutedRole,
        ConnectedRole,
        InitialsRole,
        LetterRole,
        ColorRole,
    };

    explicit GazeboCallParticipantModel(QObject *parent = nullptr);

    void setParticipants(const GazeboCallParticipants &participants);
    [[nodiscard]] const GazeboCallParticipants &participants() const { return m_rows; }
    [[nodiscard]] int count() const { return int(m_rows.size()); }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    GazeboCallParticipants m_rows;
};

} // namespace velmorix
