#pragma once

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"

#include "core/json.h"

#include <QHash>
#include <QString>

#include <functional>

namespace velmorix::test {

// The workspace create, delete and restore endpoints over the accounts of a
// FakeAuthBackend: a created workspace shows in the account's next session
// read. A repeated command id answers the first result again.
class FakeWorkspacesBackend final {
public:
    FakeWorkspacesBackend(FakeBackend &backend, FakeAuthBackend &auth);

    // Longest accepted workspace name, in UTF-16 units.
    static constexpr int maxNameLength = 80;

    // Called with the id of every workspace a delete request marked for
    // deletion (the dev backend closes its sockets).
    void onDeleted(std::function<void(const QString &)> listener) {
        m_deleted = std::move(listener);
    }

    // The command ids already answered and the id counter; the workspaces
    // themselves belong to the accounts of the FakeAuthBackend.
    [[nodiscard]] Json snapshot() const;
    // Throws FormatException on a malformed snapshot, leaving the state as it was.
    void restore(const Json &snapshot);

private:
    void installRoutes();

    FakeBackend &m_backend;
    FakeAuthBackend &m_auth;
    QHash<QString, QString> m_created; // command id -> workspace id
    std::function<void(const QString &)> m_deleted;
    int m_counter = 0;
};

} // namespace velmorix::test
