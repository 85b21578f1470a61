/*
 * Serves the HTTP routes that create, soft-delete and restore workspaces, working directly on the
 * account objects of the auth fake. A request is first resolved to an account, then the handler
 * changes that account's workspace list. Creation is idempotent by command id, and snapshots carry
 * that record together with the id counter. The accounts need to be restored alongside, because a
 * known command id whose workspace is missing from the account answers a conflict.
 */
#include "fake_workspaces_backend.h"

#include "core/errors.h"

#include <limits>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

Json workspaceJson(const FakeAuthBackend::Workspace &workspace) {
    return Json{{"id", toStd(workspace.id)},
                {"name", toStd(workspace.name)},
                {"state", workspace.pendingDeletion ? "pending_deletion" : "active"}};
}

// The result points into the account's own list, so writes through it change the account, and it
// must not be kept across an append. An id held by another account gives null.
FakeAuthBackend::Workspace *findWorkspace(FakeAuthBackend::Account &account, const QString &id) {
    for (auto &workspace : account.workspaces)
        if (workspace.id == id)
            return &workspace;
    return nullptr;
}

} // namespace

FakeWorkspacesBackend::FakeWorkspacesBackend(FakeBackend &backend, FakeAuthBackend &auth)
    : m_backend(backend)
    , m_auth(auth) {
    installRoutes();
}

Json FakeWorkspacesBackend::snapshot() const {
    Json created = Json::object();
    forEachSorted(m_created, [&](const QString &commandId, const QString &workspaceId) {
        created[toStd(commandId)] = toStd(workspaceId);
    });
    return Json{{"created", created}, {"counter", m_counter}};
}

void FakeWorkspacesBackend::restore(const Json &snapshot) {
    const auto created = objectField(snapshot, "created");
    const auto counter = intField(snapshot, "counter");
    // The upper bound is checked while the counter is still wide, so 2147483648 is refused instead
    // of being narrowed to int.
    if (!created || !counter || *counter < 0 || *counter > std::numeric_limits<int>::max())
        throw FormatException("snapshot: malformed workspaces state");
    // Filled aside first: a bad entry found halfway throws before either member has changed.
    QHash<QString, QString> commands;
    for (auto it = created->begin(); it != created->end(); ++it) {
        if (!it.value().is_string())
            throw FormatException("snapshot: created workspace id is not text");
        commands.insert(fromStd(it.key()), fromStd(it.value().get<std::string>()));
    }
    m_created = std::move(commands);
    m_counter = int(*counter);
}

void FakeWorkspacesBackend::installRoutes() {
    m_backend.route("POST", u"/v1/workspaces"_s, [this](const RecordedRequest &r) {
        const auto email = m_auth.accountOf(r);
        if (!email)
            return FakeResponse::error(401, u"invalid_session"_s);
        Json body;
        try {
            body = r.json();
        } catch (const std::exception &) {
            return FakeResponse::error(400, u"validation_failed"_s, u"body is not JSON"_s);
        }
        const QString commandId = stringField(body, "commandId").value_or(QString());
        // Trimming comes before the checks, so a name of blanks counts as empty and outer spaces
        // do not use up the length limit.
        const QString name = stringField(body, "name").value_or(QString()).trimmed();
        if (commandId.isEmpty() || name.isEmpty() || name.size() > maxNameLength)
            return FakeResponse::error(400, u"validation_failed"_s, u"name or commandId"_s);
        FakeAuthBackend::Account &account = m_auth.account(*email);
        // The map is shared by all accounts but the lookup is in the caller's, so a command id
        // already used by another account answers 409. A repeat gets the workspace as it is now,
        // whatever name it sends.
        if (const auto it = m_created.constFind(commandId); it != m_created.cend()) {
            if (auto *existing = findWorkspace(account, *it))
                return FakeResponse::json(201, Json{{"workspace", workspaceJson(*existing)}});
            return FakeResponse::error(409, u"command_conflict"_s);
        }
        // Counting up before use makes the first id ws-created-1; a restored counter of 7
        // continues with ws-created-8.
        FakeAuthBackend::Workspace workspace{u"ws-created-"_s + QString::number(++m_counter), name,
                                             u"owner"_s, FakeAuthBackend::ownerCapabilities()};
        account.workspaces.append(workspace);
        m_created.insert(commandId, workspace.id);
        return FakeResponse::json(201, Json{{"workspace", workspaceJson(workspace)}});
    });
    m_backend.route("DELETE", u"/v1/workspaces/{id}"_s, [this](const RecordedRequest &r) {
        const auto email = m_auth.accountOf(r);
        if (!email)
            return FakeResponse::error(401, u"invalid_session"_s);
        auto *workspace = findWorkspace(m_auth.account(*email), r.params.value(u"id"_s));
        if (!workspace)
            return FakeResponse::error(404, u"not_found"_s);
        if (workspace->role != u"owner"_s)
            return FakeResponse::error(403, u"forbidden"_s);
        // The workspace stays in the list, merely marked, which is what lets the restore route
        // find it. Deleting again moves the purge time forward and calls the listener again.
        workspace->pendingDeletion = true;
        workspace->purgeAt = systemNow() + std::chrono::days(30);
        if (m_deleted)
            m_deleted(workspace->id);
        return FakeResponse::json(202, Json{{"workspace", workspaceJson(*workspace)}});
    });
    m_backend.route("POST", u"/v1/workspaces/{id}/restore"_s, [this](const RecordedRequest &r) {
        const auto email = m_auth.accountOf(r);
        if (!email)
            return FakeResponse::error(401, u"invalid_session"_s);
        auto *workspace = findWorkspace(m_auth.account(*email), r.params.value(u"id"_s));
        if (!workspace)
            return FakeResponse::error(404, u"not_found"_s);
        workspace->pendingDeletion = false;
        workspace->purgeAt.reset();
        return FakeResponse::json(200, Json{{"workspace", workspaceJson(*workspace)}});
    });
}

} // namespace velmorix::test
