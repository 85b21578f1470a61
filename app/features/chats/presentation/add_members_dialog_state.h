#pragma once

#include "features/bots/domain/bot_record.h"
#include "features/users/domain/workspace_user.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace velmorix {

// What the add dialog answers: people and bots, each in pick order.
struct AddParticipantsSelection {
    QStringList userIds;
    QStringList botIds;
    [[nodiscard]] bool isEmpty() const { return userIds.isEmpty() && botIds.isEmpty(); }
};

// The add-members picker: candidates and bots filtered by the query, at
// most 100 picks that survive searching, and the switch to the guest view.
class AddMembersDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the group information screen")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(bool guests READ guests WRITE setGuests NOTIFY changed)
    Q_PROPERTY(bool bothSources READ bothSources CONSTANT)
    Q_PROPERTY(bool hasGuestSource READ hasGuestSource CONSTANT)
    // {kind: "label"|"bot"|"person"|"gap", id, title, line, picked, enabled}
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // {id, label}
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(int pickedCount READ pickedCount NOTIFY changed)
public:
    static constexpr int maxPicks = 100;

    AddMembersDialogState(std::vector<WorkspaceUser> candidates, std::vector<BotRecord> bots,
                          bool mayAddMembers, bool hasGuestSource, QObject *parent = nullptr);

    [[nodiscard]] const QString &query() const { return m_query; }
    void setQuery(const QString &query);
    [[nodiscard]] bool guests() const { return m_guests; }
    void setGuests(bool guests);
    [[nodiscard]] bool bothSources() const { return m_mayAdd && m_hasGuestSource; }
    [[nodiscard]] bool hasGuestSource() const { return m_hasGuestSource; }
    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] QVariantList chips() const;
    [[nodiscard]] int pickedCount() const { return int(m_picked.size()); }
    [[nodiscard]] bool isEnabled(const QString &id) const {
        return m_picked.contains(id) || m_picked.size() < maxPicks;
    }
    [[nodiscard]] AddParticipantsSelection selection() const;

    Q_INVOKABLE void toggle(const QString &id);

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] QString labelOf(const QString &id) const;
    [[nodiscard]] bool isBot(const QString &id) const;

    std::vector<WorkspaceUser> m_candidates;
    std::vector<BotRecord> m_bots;
    bool m_mayAdd;
    bool m_hasGuestSource;
    bool m_guests;
    QString m_query;
    QStringList m_picked; // insertion order
};

} // namespace velmorix
