#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <vector>

namespace velmorix {

// What one row of the gazebos list shows.
struct GazeboRowView {
    QString gazeboId;
    QString title;
    bool disabled = false;
    // "off" (switched off), "speaker" (someone inside) or "sleeping".
    QString mark;
    // [{userId, name, initials}] of the people inside, in the store's order.
    QVariantList participants;
    bool selected = false;
    // Set only on the selected row while its call is recorded.
    QDateTime recordingStartedAt;

    friend bool operator==(const GazeboRowView &, const GazeboRowView &) = default;
};

// The rows as a list model: the same ids in the same order update rows in
// place, so delegates (and what they hold) survive presence and status
// changes; anything else resets.
class GazeboRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        GazeboIdRole = Qt::UserRole + 1,
        TitleRole,
        DisabledRole,
        MarkRole,
        ParticipantsRole,
        SelectedRole,
        RecordingStartedAtRole,
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void replace(std::vector<GazeboRowView> rows);
    [[nodiscard]] const std::vector<GazeboRowView> &rows() const { return m_rows; }

private:
    std::vector<GazeboRowView> m_rows;
};

} // namespace velmorix
