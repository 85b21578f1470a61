/*
 * Keeps the member list in step with three sources: pages from WorkspaceAdminApi, answers to
 * commands and realtime events. load() starts a new generation and replaces the rows, loadMore()
 * appends to them, and both command answers and events end in apply(), which weighs versions and
 * the filter. Coroutines remember the generation they began in and leave the rows alone if it has
 * moved on while they waited. After a wait they must test the QPointer to the store first, since
 * the store may have been destroyed by then.
 */
#include "workspace_admin_store.h"

#include "core/async.h"
#include "core/json.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_event.h"

#include <QUuid>

namespace velmorix {

// The callbacks for revalidation, revoked access and the user id may be empty and are tested
// before use. The token callback is called without a test and must be set.
WorkspaceAdminStore::WorkspaceAdminStore(WorkspaceAdminApi *api, TokenGetter token,
                                         UserIdGetter userId, Revalidate revalidate,
                                         AccessRevoked accessRevoked, RealtimeConnection *realtime,
                                         CommandIdFactory commandIds,
                                         std::chrono::milliseconds searchDebounce, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_token(std::move(token))
    , m_userId(std::move(userId))
    , m_revalidate(std::move(revalidate))
    , m_accessRevoked(std::move(accessRevoked))
    , m_realtime(realtime)
    , m_commandIds(std::move(commandIds)) {
    if (!m_commandIds)
        m_commandIds = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    // Single shot, so a burst of typing ends in one load: search() restarts the countdown, and
    // only a pause of the full interval lets it fire.
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(searchDebounce);
    m_searchTimer.setObjectName(QStringLiteral("memberSearch"));
    connect(&m_searchTimer, &QTimer::timeout, this,
            [this] { fireAndForget(load(), QStringLiteral("[members] search")); });
    if (m_realtime) {
        // Starts from the present status. If the connection is already ready, its next change
        // signal does not look like a reconnect and causes no extra load.
        m_realtimeReady = m_realtime->status() == RealtimeStatus::ready;
        m_eventConnection = connect(m_realtime, &RealtimeConnection::eventReceived, this,
                                    &WorkspaceAdminStore::onEvent);
        m_statusConnection = connect(m_realtime, &RealtimeConnection::changed, this,
                                     &WorkspaceAdminStore::onRealtimeStatus);
    }
}

WorkspaceAdminStore::~WorkspaceAdminStore() {
    dispose();
}

// Returns true when the error concerns the whole session or access; the owner is told through a
// callback and the caller must then set no error text of its own. False leaves the error to the
// caller.
bool WorkspaceAdminStore::handleFatal(const WorkspaceAdminException &error) {
    if (dynamic_cast<const WorkspaceAccessRevokedException *>(&error)) {
        if (m_accessRevoked)
            m_accessRevoked(std::nullopt);
        return true;
    }
    if (dynamic_cast<const WorkspaceSessionInvalidException *>(&error)) {
        if (m_revalidate)
            fireAndForget(m_revalidate(), QStringLiteral("[members] revalidate"));
        return true;
    }
    return false;
}

// Loads the first page for the present filter and query. Without a token nothing changes, not even
// the phase.
QCoro::Task<void> WorkspaceAdminStore::load() {
    const auto token = m_token();
    if (!token || m_disposed)
        co_return;
    // Makes older requests stale. If a load runs as generation 5 and the filter changes, the new
    // load runs as 6; the late answer to 5 then finds 6 and is dropped, whichever arrives first.
    const std::uint64_t generation = ++m_generation;
    m_cursor.reset();
    m_error.reset();
    m_loadMoreError.reset();
    // Cleared here because a loadMore() overtaken by this load returns without touching the flag.
    // Left set, it would block further pages.
    m_isLoadingMore = false;
    m_phase = WorkspaceMembersPhase::loading;
    notify();

    QPointer<WorkspaceAdminStore> self(this);
    try {
        auto request = m_api->list(m_filter, m_query, *token);
        const WorkspaceMemberPage page = co_await std::move(request);
        if (!self || m_disposed || m_generation != generation)
            co_return;
        // The old rows stay readable until the answer is in. putRow() folds an id that occurs
        // twice in the page into one row, with the later entry winning.
        m_rows.clear();
        for (const auto &member : page.items)
            putRow(member);
        m_cursor = page.nextCursor;
        m_phase = WorkspaceMembersPhase::ready;
        notify();
    } catch (const WorkspaceAdminException &error) {
        if (!self || m_disposed || m_generation != generation)
            co_return;
        if (handleFatal(error))
            co_return;
        m_rows.clear();
        m_error = error.message();
        m_phase = WorkspaceMembersPhase::failed;
        notify();
    }
}

QCoro::Task<void> WorkspaceAdminStore::loadMore() {
    const auto token = m_token();
    // load() resets the cursor at its start, so this also stops paging while a first page is on
    // its way. After the last page there is no cursor either.
    if (!token || !m_cursor || m_isLoadingMore || m_disposed)
        co_return;
    // Reads the generation without raising it: a further page belongs to the list already shown
    // and must not make running commands stale.
    const std::uint64_t generation = m_generation;
    m_isLoadingMore = true;
    m_loadMoreError.reset();
    notify();

    QPointer<WorkspaceAdminStore> self(this);
    try {
        auto request = m_api->list(m_filter, m_query, *token, m_cursor);
        const WorkspaceMemberPage page = co_await std::move(request);
        if (!self || m_disposed || m_generation != generation)
            co_return;
        for (const auto &member : page.items) {
            // Pages can overlap when the list shifts between requests. The held row stays, since a
            // command or an event may have brought it to a newer version than the page shows.
            if (rowOf(member.id()) < 0)
                m_rows.push_back(member);
        }
        m_cursor = page.nextCursor;
        m_isLoadingMore = false;
        notify();
    } catch (const WorkspaceAdminException &error) {
        if (!self || m_disposed || m_generation != generation)
            co_return;
        // Reset before handleFatal(), which can end the coroutine early. The cursor is untouched,
        // so another call asks for the same page again.
        m_isLoadingMore = false;
        if (handleFatal(error))
            co_return;
        m_loadMoreError = error.message();
        notify();
    }
}

void WorkspaceAdminStore::search(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed == m_query)
        return;
    // The query changes at once, so listeners see the new text, while the request waits for the
    // timer. With the default 300 ms, "an" and then "ann" 100 ms later cause one load, for "ann".
    m_query = trimmed;
    m_searchTimer.stop();
    notify();
    m_searchTimer.start();
}

void WorkspaceAdminStore::setFilter(WorkspaceMemberFilter filter) {
    if (filter == m_filter)
        return;
    m_filter = filter;
    // load() already uses the latest query, so a search still waiting would only repeat the same
    // request.
    m_searchTimer.stop();
    fireAndForget(load(), QStringLiteral("[members] filter"));
}

QCoro::Task<void> WorkspaceAdminStore::changeStatus(WorkspaceMember member,
                                                    WorkspaceMemberStatus status) {
    // The action becomes part of the key under which mutate() remembers the command id, so
    // opposite changes to one member never share an id.
    const QString action = QStringLiteral("status:") + toWire(status);
    co_await mutate(
        std::move(member), action,
        [this, status](const WorkspaceMember &target, QString commandId, QString token) {
            return m_api->setStatus(target.id(), status, target.version(), std::move(commandId),
                                    std::move(token));
        });
}

QCoro::Task<void> WorkspaceAdminStore::changeRole(WorkspaceMember member, WorkspaceRole role) {
    const QString action = QStringLiteral("role:") + toWire(role);
    co_await mutate(std::move(member), action,
                    [this, role](const WorkspaceMember &target, QString commandId, QString token) {
                        return m_api->setRole(target.id(), role, target.version(),
                                              std::move(commandId), std::move(token));
                    });
}

// Runs one command for a member, from the busy mark to the final notification; send supplies the
// actual API call. It is called before the first suspension, while the store is certain to exist.
template<typename Send>
QCoro::Task<void> WorkspaceAdminStore::mutate(WorkspaceMember member, QString action, Send send) {
    const auto token = m_token();
    if (!token || m_disposed)
        co_return;
    const QString id = member.id();
    // A second command for the same member is dropped, not queued. Other members are unaffected.
    if (m_busy.contains(id))
        co_return;
    m_busy.insert(id);
    const std::uint64_t generation = m_generation;
    // For id "m1" at version 7 the key is "m1|role:...|7". If the connection fails, the next try
    // with the same values finds the stored id, so the server can recognise a repeat. A new
    // version or another action gives a new key and a new id.
    const QString key = id + u'|' + action + u'|' + QString::number(member.version());
    QString commandId = m_commandIdsByKey.value(key);
    if (commandId.isEmpty()) {
        commandId = m_commandIds();
        m_commandIdsByKey.insert(key, commandId);
    }
    m_actionError.reset();
    notify();

    QPointer<WorkspaceAdminStore> self(this);
    // False once a load, clear() or dispose() has happened during the wait. The answer then no
    // longer fits the rows, but the command is still settled, so its id is removed outside this
    // check.
    const auto current = [&] { return self && !m_disposed && m_generation == generation; };
    std::exception_ptr unexpected;
    try {
        auto request = send(member, commandId, *token);
        const WorkspaceMember answered = co_await std::move(request);
        if (self) {
            m_commandIdsByKey.remove(key);
            if (current())
                apply(answered);
        }
    } catch (const WorkspaceMemberConflictException &conflict) {
        // The server has ruled on this command, so the id is spent. Its current member, if sent,
        // replaces the row, and a new attempt can start from that version.
        if (self) {
            m_commandIdsByKey.remove(key);
            if (current()) {
                if (conflict.currentMember())
                    apply(*conflict.currentMember());
                m_actionError = QStringLiteral("Участник изменился на другом устройстве");
                notify();
            }
        }
    } catch (const WorkspaceAdminException &error) {
        if (self) {
            // Without a code the command may not have reached the server: a
            // repeat on the same version reuses its id.
            if (error.code())
                m_commandIdsByKey.remove(key);
            // The order matters: a command from an earlier generation must not trigger the revoked
            // or revalidate callback.
            if (current() && !handleFatal(error)) {
                m_actionError = error.message();
                notify();
            }
        }
    } catch (...) {
        // Held back so that the busy mark below is removed first. Rethrown at once, it would leave
        // the member busy and block later commands. The command id stays stored, as the outcome is
        // unknown.
        unexpected = std::current_exception();
    }
    if (self) {
        m_busy.remove(id);
        notify();
    }
    if (unexpected)
        std::rethrow_exception(unexpected);
}

qsizetype WorkspaceAdminStore::rowOf(const QString &id) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id() == id)
            return qsizetype(i);
    }
    return -1;
}

void WorkspaceAdminStore::putRow(const WorkspaceMember &member) {
    const qsizetype row = rowOf(member.id());
    if (row >= 0)
        m_rows[std::size_t(row)] = member;
    else
        m_rows.push_back(member);
}

// Merges one member into the list, from a command, a conflict or an event. An older version is
// ignored: with 7 held, 6 is dropped, while an equal 7 is taken.
void WorkspaceAdminStore::apply(const WorkspaceMember &member) {
    const qsizetype row = rowOf(member.id());
    if (row >= 0 && m_rows[std::size_t(row)].version() > member.version())
        return;
    const bool inactive = member.status() == WorkspaceMemberStatus::inactive;
    // The active filter takes whatever is not inactive, including an unknown status. A member
    // deactivated under it therefore leaves the list, and one that fits but is not held is added
    // at the end.
    const bool belongs = m_filter == WorkspaceMemberFilter::active ? !inactive : inactive;
    if (belongs) {
        putRow(member);
    } else {
        if (row < 0)
            return;
        m_rows.erase(m_rows.begin() + row);
    }
    notify();
}

// Decides whether an event is handled, and records its id as seen. Call it once per event, since a
// second call with the same id returns false.
bool WorkspaceAdminStore::accept(const SocketEvent &event) {
    // Absent counts as 1; a number or numeric text otherwise.
    if (const Json *version = findField(event.json(), "version");
        version && wholeNumber(version) != 1)
        return false;
    const auto id = event.id();
    // Without an id a repeat cannot be recognised, so the event is let through.
    if (!id)
        return true;
    if (m_seenIds.contains(*id))
        return false;
    m_seenIds.insert(*id);
    m_seenOrder.push_back(*id);
    // Set and queue hold the same ids, one for lookup and one for age. The 301st id pushes out the
    // oldest, whose event would be accepted again if it came back.
    while (m_seenOrder.size() > std::size_t(eventMemory)) {
        m_seenIds.remove(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
    return true;
}

void WorkspaceAdminStore::onEvent(const SocketEvent &event) {
    if (m_disposed)
        return;
    const QString &type = event.type();
    const bool role = type == u"workspace.member.role_changed";
    const bool status = type == u"workspace.member.status_changed";
    const bool revoked = type == u"workspace.access_revoked";
    if (!role && !status && !revoked)
        return;
    // Comes after the type check, so unrelated events do not push remembered ids out of the
    // window.
    if (!accept(event))
        return;
    const Json &data = event.data();
    if (revoked) {
        const auto self = m_userId ? m_userId() : std::nullopt;
        const auto scope = event.scopeId();
        // Skips the event only if both ids are known and differ. If either is missing, the
        // revocation is taken as meant for this user.
        if (self && scope && *scope != *self)
            return;
        if (m_accessRevoked)
            m_accessRevoked(jsonText(findField(data, "reason")));
        return;
    }
    const auto memberId = stringField(data, "memberId");
    const Json *versionField = findField(data, "version");
    // This is the member's version, not the event's. It must be a JSON integer: 7 is used, the
    // text "7" drops the event.
    if (!memberId || !versionField || !versionField->is_number_integer())
        return;
    const std::int64_t version = versionField->get<std::int64_t>();
    if (role) {
        const auto self = m_userId ? m_userId() : std::nullopt;
        // Done before the row lookup, because the user's own rights may change even when their row
        // is not on a loaded page.
        if (self && *self == *memberId && m_revalidate)
            fireAndForget(m_revalidate(), QStringLiteral("[members] own role"));
        const qsizetype row = rowOf(*memberId);
        if (row < 0)
            return;
        // A reference into m_rows, which apply() may overwrite or erase. The updated copy is made
        // first and the reference is not read afterwards.
        const WorkspaceMember &held = m_rows[std::size_t(row)];
        const WorkspaceMember updated =
            held.withRole(workspaceRoleFromWire(stringField(data, "role")), version);
        if (updated.version() != held.version())
            apply(updated);
        return;
    }
    const WorkspaceMemberStatus target = memberStatusFromWire(stringField(data, "status"));
    if (target == WorkspaceMemberStatus::unknown)
        return;
    const qsizetype row = rowOf(*memberId);
    // The event does not carry a whole member, so one that is not held cannot be added from it and
    // appears only with a later load.
    if (row < 0)
        return;
    const WorkspaceMember &held = m_rows[std::size_t(row)];
    const auto at = stringField(data, "deactivatedAt");
    const WorkspaceMember updated =
        held.withStatus(target, version, at ? parseIso8601(*at) : std::nullopt);
    if (updated.version() != held.version())
        apply(updated);
}

void WorkspaceAdminStore::onRealtimeStatus() {
    if (m_disposed || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    // Reacts only to the step from not ready to ready. Events may have been missed in between, so
    // the list is loaded again, unless the store is idle and shows none.
    const bool becameReady = ready && !m_realtimeReady;
    m_realtimeReady = ready;
    if (becameReady && m_phase != WorkspaceMembersPhase::idle)
        fireAndForget(load(), QStringLiteral("[members] reconnect"));
}

// Returns the store to its starting state for further use; the realtime connections stay. Raising
// the generation keeps answers still on their way from filling the emptied list.
void WorkspaceAdminStore::clear() {
    ++m_generation;
    m_searchTimer.stop();
    m_rows.clear();
    m_commandIdsByKey.clear();
    m_busy.clear();
    m_seenIds.clear();
    m_seenOrder.clear();
    m_cursor.reset();
    m_query.clear();
    m_filter = WorkspaceMemberFilter::active;
    m_phase = WorkspaceMembersPhase::idle;
    m_error.reset();
    m_loadMoreError.reset();
    m_actionError.reset();
    m_isLoadingMore = false;
    notify();
}

// Final, unlike clear(): afterwards loads and commands return at once and no signal is sent. It
// may be called early, as the destructor's second call does nothing.
void WorkspaceAdminStore::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_generation;
    m_searchTimer.stop();
    disconnect(m_statusConnection);
    disconnect(m_eventConnection);
}

// Directly connected slots run inside this call and read the getters, so fields must be consistent
// before it.
void WorkspaceAdminStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

} // namespace velmorix
