/*
 * Keeps a vector of people and a hash from id to row in step. No method takes out a single person,
 * so a row number holds until clear() or assign() empties both.
 */
#include "user_collection.h"

namespace velmorix {

const WorkspaceUser *UserCollection::find(const QString &id) const {
    const auto it = m_index.constFind(id);
    // Points into the vector, so a later put() of a new id or a clear() can leave it dangling.
    return it == m_index.cend() ? nullptr : &m_items[std::size_t(*it)];
}

qsizetype UserCollection::put(const WorkspaceUser &user) {
    const auto it = m_index.constFind(user.id());
    if (it != m_index.cend()) {
        m_items[std::size_t(*it)] = user;
        return *it;
    }
    const qsizetype row = size();
    m_items.push_back(user);
    m_index.insert(user.id(), row);
    return row;
}

qsizetype UserCollection::replace(const WorkspaceUser &user) {
    const auto it = m_index.constFind(user.id());
    if (it == m_index.cend())
        return -1;
    m_items[std::size_t(*it)] = user;
    return *it;
}

// A repeated id keeps its first row and its last record: a, b, a gives two rows.
void UserCollection::assign(const std::vector<WorkspaceUser> &users) {
    clear();
    m_items.reserve(users.size());
    for (const auto &user : users)
        put(user);
}

void UserCollection::clear() {
    m_items.clear();
    m_index.clear();
}

} // namespace velmorix
