#pragma once

#include "features/users/domain/workspace_user.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace velmorix {

// People in insertion order with hashed lookup by id, so that a presence
// change finds and replaces one row without a scan.
class UserCollection final {
public:
    [[nodiscard]] const std::vector<WorkspaceUser> &items() const { return m_items; }
    [[nodiscard]] qsizetype size() const { return qsizetype(m_items.size()); }
    [[nodiscard]] bool isEmpty() const { return m_items.empty(); }
    [[nodiscard]] bool contains(const QString &id) const { return m_index.contains(id); }
    // -1 when not held.
    [[nodiscard]] qsizetype indexOf(const QString &id) const { return m_index.value(id, -1); }
    [[nodiscard]] const WorkspaceUser *find(const QString &id) const;

    // A new id goes to the end; a known one keeps its place and takes the
    // new record. Answers the row.
    qsizetype put(const WorkspaceUser &user);
    // Only when held; answers the row or -1.
    qsizetype replace(const WorkspaceUser &user);
    void assign(const std::vector<WorkspaceUser> &users);
    void clear();

private:
    std::vector<WorkspaceUser> m_items;
    QHash<QString, qsizetype> m_index;
};

} // namespace velmorix
