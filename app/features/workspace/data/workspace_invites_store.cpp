/*
 * Keeps the state of an invite list for the UI and runs its load, create, resend and revoke as
 * coroutines over a borrowed InviteListing. An action takes a token, marks itself busy, notifies,
 * awaits the call and then checks that the store still exists, is not disposed and still belongs
 * to the same cache before it applies the result. Two counters detect late answers: the load
 * generation for lists, the cache epoch for created links and action results. Command ids are
 * stored per action key, so a repeat after an unclear failure sends the same id. A matching
 * realtime event triggers a reload.
 */
#include "workspace_invites_store.h"

#include "core/async.h"
#include "features/cache/invite_link_cache.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_event.h"

#include <QUuid>

#include <algorithm>

namespace velmorix {
namespace {

QString trimmedOrEmpty(const std::optional<QString> &text) {
    return text ? text->trimmed() : QString();
}

} // namespace

WorkspaceInvitesStore::WorkspaceInvitesStore(InviteListing *listing, Revalidate revalidate,
                                             RealtimeConnection *realtime, TokenGetter token,
                                             QObject *parent)
    : QObject(parent)
    , m_listing(listing)
    , m_revalidate(std::move(revalidate))
    , m_token(std::move(token)) {
    // Without a realtime connection the store works as usual, but the list is reloaded only when
    // load is called from outside.
    if (realtime) {
        m_eventConnection = connect(realtime, &RealtimeConnection::eventReceived, this,
                                    &WorkspaceInvitesStore::onEvent);
    }
}

WorkspaceInvitesStore::~WorkspaceInvitesStore() {
    dispose();
}

// The pointer refers into m_invites, so it must not be kept across a load, create or clear, which
// can replace or move the rows.
const WorkspaceInvite *WorkspaceInvitesStore::invite(const QString &id) const {
    for (const WorkspaceInvite &listed : m_invites)
        if (listed.id == id)
            return &listed;
    return nullptr;
}

QString WorkspaceInvitesStore::linkOf(const QString &id) const {
    const auto found = m_links.find(id);
    return found == m_links.end() ? QString() : found->second;
}

// Identifies a create request by its content, so the same form sent again finds the same command
// id. Texts are trimmed, which makes a missing and a blank one equal, as they are in the request
// body. No email, the label " Team " and 3600 seconds give "create||Team|3600|"; with nothing
// given the key is "create||||".
QString WorkspaceInvitesStore::createKey(const std::optional<QString> &email,
                                         const std::optional<QString> &label,
                                         const std::optional<std::chrono::seconds> &expiry) {
    return QStringLiteral("create|") + trimmedOrEmpty(email) + u'|' + trimmedOrEmpty(label) + u'|' +
           (expiry ? QString::number(expiry->count()) : QString()) + u'|';
}

// Silent once disposed, so coroutines that resume later can call it without their own check,
// provided the store still exists.
void WorkspaceInvitesStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

// The id is stored before the request starts and stays until the action succeeds, fails with a
// code, or clear runs. Until then the same key gives the same id.
QString WorkspaceInvitesStore::commandIdFor(const QString &key) {
    auto found = m_commandIds.constFind(key);
    if (found != m_commandIds.cend())
        return *found;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_commandIds.insert(key, id);
    return id;
}

// Leaves the busy flag and the notification to the caller. An invalid session starts a
// revalidation and sets no message; other invite failures put their message in the action error.
// The command id is handled before the disposed check, so that part happens in either state.
void WorkspaceInvitesStore::actionFailed(const WorkspaceInvitesException &error,
                                         const QString &key) {
    // Without a code the server may have run the command: a repeat keeps the id.
    if (error.code())
        m_commandIds.remove(key);
    if (m_disposed)
        return;
    if (dynamic_cast<const InvitesSessionInvalidException *>(&error)) {
        if (m_revalidate)
            fireAndForget(m_revalidate(), QStringLiteral("[invites] revalidate"));
        return;
    }
    m_actionError = error.message();
}

QCoro::Task<void> WorkspaceInvitesStore::load() {
    const auto token = m_token ? m_token() : std::nullopt;
    if (!token || m_disposed)
        co_return;
    // Overlapping loads are allowed and the latest one wins. If load 1 is still waiting when load
    // 2 starts, the counter is 2 and the answer to load 1 is dropped, whether it is a list or an
    // error.
    const std::uint64_t generation = ++m_loadGeneration;
    const bool hadInvites = !m_invites.empty();
    // A reload keeps the present rows and the phase on screen; the loading phase is shown only
    // when there is nothing to display.
    if (!hadInvites) {
        m_phase = WorkspaceInvitesPhase::loading;
        m_loadError.reset();
        notify();
    }
    QPointer<WorkspaceInvitesStore> self(this);
    try {
        auto call = m_listing->list(*token);
        std::vector<WorkspaceInvite> invites = co_await std::move(call);
        // The store may have been destroyed during the await, so self has to be tested before a
        // member is read.
        if (!self || m_disposed || generation != m_loadGeneration)
            co_return;
        m_invites = std::move(invites);
        m_phase = WorkspaceInvitesPhase::ready;
        notify();
    } catch (const WorkspaceInvitesException &error) {
        if (!self || m_disposed || generation != m_loadGeneration)
            co_return;
        if (dynamic_cast<const InvitesSessionInvalidException *>(&error)) {
            if (m_revalidate)
                fireAndForget(m_revalidate(), QStringLiteral("[invites] revalidate"));
            co_return;
        }
        // A failed reload keeps the old rows and reports an action error. Only a load that started
        // with an empty list moves to the failed phase.
        if (hadInvites) {
            m_actionError = QStringLiteral("Не удалось обновить список: ") + error.message();
        } else {
            m_invites.clear();
            m_loadError = error.message();
            m_phase = WorkspaceInvitesPhase::failed;
        }
        notify();
    }
}

QCoro::Task<void> WorkspaceInvitesStore::create(std::optional<QString> email,
                                                std::optional<QString> label,
                                                std::optional<std::chrono::seconds> expiry) {
    const auto token = m_token ? m_token() : std::nullopt;
    if (!token || m_creating || m_disposed)
        co_return;
    const QString key = createKey(email, label, expiry);
    const QString commandId = commandIdFor(key);
    // Remembered so that a result arriving after useCache has switched to another cache is not
    // added to the links of the new one.
    const std::uint64_t epoch = m_cacheEpoch;
    m_creating = true;
    m_actionError.reset();
    notify();
    QPointer<WorkspaceInvitesStore> self(this);
    std::optional<CreatedInvite> created;
    try {
        auto call = m_listing->create(commandId, email, expiry, label, *token);
        created = co_await std::move(call);
    } catch (const WorkspaceInvitesException &error) {
        if (!self)
            co_return;
        actionFailed(error, key);
        m_creating = false;
        notify();
        co_return;
    } catch (...) {
        // A failure of another kind keeps the command id, so a repeat is still the same command.
        // The flag is released first, because a set m_creating would block further creates.
        if (self) {
            m_creating = false;
            notify();
        }
        throw;
    }
    if (!self)
        co_return;
    // The command is settled, so the same form sent again must get a new id and create another
    // invite.
    m_commandIds.remove(key);
    if (m_disposed || epoch != m_cacheEpoch) {
        m_creating = false;
        notify();
        co_return;
    }
    // The local shared_ptr keeps the cache alive during the write even if useCache replaces
    // m_cache meanwhile. That is also why the epoch is compared again after the await.
    if (std::shared_ptr<InviteLinkCache> cache = m_cache) {
        try {
            auto write = cache->write(created->invite.id, created->url);
            co_await std::move(write);
        } catch (...) {
            // The link is then only kept until the app quits.
        }
        if (!self)
            co_return;
        if (m_disposed || epoch != m_cacheEpoch) {
            m_creating = false;
            notify();
            co_return;
        }
    }
    // The link and the row are copied out of created before it is moved into m_lastCreated. The
    // new invite goes to the front of the list.
    m_links[created->invite.id] = created->url;
    m_invites.insert(m_invites.begin(), created->invite);
    m_lastCreated = std::move(created);
    m_phase = WorkspaceInvitesPhase::ready;
    m_creating = false;
    notify();
}

QCoro::Task<void> WorkspaceInvitesStore::resend(WorkspaceInvite invite) {
    const auto token = m_token ? m_token() : std::nullopt;
    const QString id = invite.id;
    // Single-flight per invite: a second resend of the same id returns at once, while resends of
    // different invites may overlap.
    if (!token || m_disposed || m_resending.contains(id))
        co_return;
    m_resending.insert(id);
    const QString key = QStringLiteral("resend|") + id;
    const QString commandId = commandIdFor(key);
    const std::uint64_t epoch = m_cacheEpoch;
    m_actionError.reset();
    notify();
    QPointer<WorkspaceInvitesStore> self(this);
    std::exception_ptr other;
    try {
        auto call = m_listing->resend(commandId, id, *token);
        co_await std::move(call);
        if (!self)
            co_return;
        m_commandIds.remove(key);
        if (!m_disposed && epoch == m_cacheEpoch)
            m_resent.insert(id);
    } catch (const WorkspaceInvitesException &error) {
        if (!self)
            co_return;
        actionFailed(error, key);
    } catch (...) {
        if (!self)
            throw;
        // Held back until the busy mark is removed and listeners are told, then rethrown below.
        // When the store is gone there is nothing to clean up, so the exception leaves directly.
        other = std::current_exception();
    }
    m_resending.remove(id);
    notify();
    if (other)
        std::rethrow_exception(other);
}

QCoro::Task<void> WorkspaceInvitesStore::revoke(WorkspaceInvite invite) {
    const auto token = m_token ? m_token() : std::nullopt;
    const QString id = invite.id;
    if (!token || m_disposed || m_revoking.contains(id))
        co_return;
    m_revoking.insert(id);
    const QString key = QStringLiteral("revoke|") + id;
    const QString commandId = commandIdFor(key);
    const std::uint64_t epoch = m_cacheEpoch;
    m_actionError.reset();
    notify();
    QPointer<WorkspaceInvitesStore> self(this);
    std::exception_ptr other;
    try {
        auto call = m_listing->revoke(commandId, id, *token);
        WorkspaceInvite revoked = co_await std::move(call);
        if (!self)
            co_return;
        m_commandIds.remove(key);
        if (!m_disposed && epoch == m_cacheEpoch) {
            // The row is looked up only now, because a load during the await may have replaced the
            // vector. It may also be missing, and then nothing is replaced. A found row keeps its
            // position.
            auto row = std::find_if(m_invites.begin(), m_invites.end(),
                                    [&](const WorkspaceInvite &held) { return held.id == id; });
            if (row != m_invites.end())
                *row = std::move(revoked);
            // The link of a revoked invite must no longer be offered, so it leaves the last result
            // and the kept links as well as the cache.
            if (m_lastCreated && m_lastCreated->invite.id == id)
                m_lastCreated.reset();
            m_links.erase(id);
            if (std::shared_ptr<InviteLinkCache> cache = m_cache) {
                try {
                    auto forget = cache->forget(id);
                    co_await std::move(forget);
                } catch (...) {
                    // A stale link in the cache is harmless: its invite is revoked.
                }
                if (!self)
                    co_return;
            }
        }
    } catch (const WorkspaceInvitesException &error) {
        if (!self)
            co_return;
        actionFailed(error, key);
    } catch (...) {
        if (!self)
            throw;
        other = std::current_exception();
    }
    m_revoking.remove(id);
    notify();
    if (other)
        std::rethrow_exception(other);
}

std::optional<QString> WorkspaceInvitesStore::takeActionError() {
    return std::exchange(m_actionError, std::nullopt);
}

QCoro::Task<void> WorkspaceInvitesStore::useCache(std::shared_ptr<InviteLinkCache> cache) {
    // The epoch is raised before anything else, so earlier cache reads and running actions see a
    // different number and drop their results. With epoch 3 remembered by a create, this call
    // makes it 4 and the create adds no link.
    const std::uint64_t epoch = ++m_cacheEpoch;
    m_cache = cache;
    const bool hadLinks = m_lastCreated.has_value() || !m_links.empty();
    // Links of the previous cache are removed before the new one is read, so the two sets are not
    // mixed while the read is pending.
    m_lastCreated.reset();
    m_links.clear();
    if (hadLinks)
        notify();
    if (!cache || m_disposed)
        co_return;
    QPointer<WorkspaceInvitesStore> self(this);
    std::map<QString, QString> kept;
    try {
        auto read = cache->read();
        kept = co_await std::move(read);
    } catch (...) {
        // Unreadable: the links of earlier runs are simply not offered.
    }
    if (!self || m_disposed || epoch != m_cacheEpoch || kept.empty())
        co_return;
    // insert leaves existing keys alone, so a link created while the cache was being read wins
    // over the stored one for the same id.
    m_links.insert(kept.begin(), kept.end());
    notify();
}

void WorkspaceInvitesStore::clear() {
    // Makes a load that is still waiting drop its answer; otherwise it would fill the list again
    // after the clear.
    ++m_loadGeneration;
    m_invites.clear();
    m_commandIds.clear();
    m_revoking.clear();
    m_resending.clear();
    m_resent.clear();
    m_lastCreated.reset();
    m_loadError.reset();
    m_actionError.reset();
    m_creating = false;
    m_phase = WorkspaceInvitesPhase::idle;
    notify();
}

// May be called more than once; the destructor calls it again. The flag is set first, and no
// change is announced. Disconnecting does nothing if no realtime connection was given.
void WorkspaceInvitesStore::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_loadGeneration;
    disconnect(m_eventConnection);
    m_lastCreated.reset();
    m_links.clear();
}

void WorkspaceInvitesStore::onEvent(const SocketEvent &event) {
    if (m_disposed || !m_listing->announces(event))
        return;
    // An event without a version is accepted, as is version 1; one with version 2 is ignored.
    if (findField(event.json(), "version") && event.version() != 1)
        return;
    // Events cause a reload only after the list is ready. In the idle, loading and failed phases
    // they are ignored.
    if (m_phase == WorkspaceInvitesPhase::ready)
        fireAndForget(load(), QStringLiteral("[invites] reload"));
}

} // namespace velmorix
