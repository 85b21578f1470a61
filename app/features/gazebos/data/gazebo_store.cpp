/*
 * Holds the list of persistent gazebos in memory and keeps it in step with the backend and a local
 * cache. A load replaces the list and then catches up through sync pages; live socket events pass
 * through the intake and the same reducer as those pages. Asynchronous steps remember the
 * generation they began in and check it after waiting, so clear(), dispose() or a newer load makes
 * their results void. Two positions are tracked: the last sequence taken, and the sequence that
 * belongs to the sync cursor.
 */
#include "gazebo_store.h"

#include "core/checked_number.h"
#include "core/diagnostics/caught_failure.h"
#include "core/errors.h"
#include "core/net/transport.h"
#include "features/gazebos/data/gazebo_cache.h"
#include "features/gazebos/data/gazebo_event_fields.h"
#include "features/gazebos/data/gazebos_api.h"
#include "features/gazebos/domain/gazebo_json.h"
#include "features/realtime/realtime_connection.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

GazeboStore::GazeboStore(GazebosApi *api, RealtimeConnection *realtime, TextGetter token,
                         Callback revalidate, TextGetter userId, TextGetter workspaceId,
                         GazeboStoreEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_realtime(realtime)
    , m_token(std::move(token))
    , m_revalidate(std::move(revalidate))
    , m_userId(std::move(userId))
    , m_workspaceId(std::move(workspaceId))
    , m_env(withProductionDefaults(std::move(environment)))
    , m_activity([this] { notify(); }, [this](const QString &line) { report(line); })
    , m_writes([this](std::uint64_t generation) { return isCurrent(generation); },
               [this](const QString &line) { report(line); })
    , m_recordings(m_api, m_token, [this] { return m_disposed; })
    , m_commands(static_cast<GazeboCommands::Host &>(*this), m_api)
    , m_intake(*this, m_userId, m_workspaceId)
    , m_recovery(std::make_unique<GazeboStoreRecovery>(
          static_cast<GazeboStoreRecovery::Host &>(*this), m_api, m_intake, m_env.clock,
          m_env.uniform, m_env.startTimer)) {
    if (m_realtime) {
        connect(m_realtime, &RealtimeConnection::eventReceived, this, &GazeboStore::onEvent);
        connect(m_realtime, &RealtimeConnection::changed, this, &GazeboStore::onRealtimeStatus);
        // Taking over the present status keeps a connection that is already ready from counting as
        // newly ready at the next change signal.
        m_realtimeReady = m_realtime->status() == RealtimeStatus::ready;
    }
    if (m_env.lifecycle)
        connect(m_env.lifecycle, &AppLifecycleSource::stateChanged, this,
                &GazeboStore::handleLifecycle);
}

GazeboStore::~GazeboStore() = default;

std::optional<QString> GazeboStore::token() const {
    return m_token ? m_token() : std::nullopt;
}

bool GazeboStore::isCurrent(std::uint64_t generation) const {
    return !m_disposed && m_fence.isCurrent(generation);
}

std::vector<Gazebo> GazeboStore::gazebos() const {
    std::vector<Gazebo> list;
    list.reserve(m_order.size());
    for (const QString &id : m_order)
        list.push_back(m_gazebos.value(id));
    std::sort(list.begin(), list.end(), &Gazebo::before);
    return list;
}

std::vector<GazeboActivityHint> GazeboStore::activityFor(const QString &gazeboId) const {
    return m_activity.forGazebo(gazeboId);
}

// Gazebos of unknown kind are reported and dropped, and other non-persistent ones are dropped
// silently. An unknown access type or status is only reported; the gazebo stays in the list.
std::vector<Gazebo> GazeboStore::persistentSnapshot(const std::vector<Gazebo> &list) {
    std::vector<Gazebo> kept;
    kept.reserve(list.size());
    for (const Gazebo &gazebo : list) {
        if (gazebo.kind() == GazeboKind::unknown) {
            report(u"ignored Gazebo "_s + gazebo.id() + u" with unknown kind"_s);
            continue;
        }
        if (gazebo.kind() != GazeboKind::persistent)
            continue;
        if (gazebo.accessType() == GazeboAccessType::unknown)
            report(u"Gazebo "_s + gazebo.id() + u" has unknown accessType"_s);
        if (gazebo.status() == GazeboStatus::unknown)
            report(u"Gazebo "_s + gazebo.id() + u" has unknown status"_s);
        kept.push_back(gazebo);
    }
    return kept;
}

void GazeboStore::replaceGazebos(const std::vector<Gazebo> &snapshot) {
    m_order.clear();
    m_gazebos.clear();
    for (const Gazebo &gazebo : snapshot)
        putGazebo(gazebo);
}

void GazeboStore::putGazebo(const Gazebo &gazebo) {
    // m_order and the map must hold the same ids. An id that is already held keeps its place and
    // only its value is replaced, so m_order never gets a duplicate here.
    if (!m_gazebos.contains(gazebo.id()))
        m_order.push_back(gazebo.id());
    m_gazebos.insert(gazebo.id(), gazebo);
}

bool GazeboStore::removeGazebo(const QString &id) {
    if (!m_gazebos.remove(id))
        return false;
    // The erase needs a valid iterator. It relies on the id having been in the map, and thus in
    // m_order, which the early return above has established.
    m_order.erase(std::find(m_order.begin(), m_order.end(), id));
    return true;
}

GazeboStore::SavedState GazeboStore::save() const {
    return {m_order, m_gazebos, m_seenEventIds, m_cursor, m_lastSequence, m_cursorSequence};
}

// With boundary false the cursor and both sequences stay as they are. applySyncPage() uses that
// because it moves them only after its write succeeds; reloadList() passes true because it moves
// them before its write.
void GazeboStore::restore(SavedState state, bool boundary) {
    m_order = std::move(state.order);
    m_gazebos = std::move(state.gazebos);
    m_seenEventIds = std::move(state.seen);
    if (boundary) {
        m_cursor = std::move(state.cursor);
        m_lastSequence = state.lastSequence;
        m_cursorSequence = state.cursorSequence;
    }
}

void GazeboStore::useCache(std::shared_ptr<GazeboCache> cache) {
    bool reload = false;
    if (cache && m_accountKey && cache->accountKey() != *m_accountKey) {
        // Must be worked out before clear(), which resets both flags. A list that was loaded or
        // loading for the previous account is then fetched again for the new one.
        reload = m_loading || m_hasLoaded;
        clear();
    }
    m_writes.setCache(cache);
    if (cache)
        m_accountKey = cache->accountKey();
    // A cache that arrives after the list is filled gets the whole list as a snapshot, together
    // with the seen event ids. The sync position is marked for saving only when cursor and
    // sequence are both present.
    if (cache && !m_gazebos.isEmpty()) {
        CacheWrite write;
        write.snapshot = true;
        for (const QString &id : m_order)
            write.change.upserted.push_back(m_gazebos.value(id));
        write.change.eventIds = {m_seenEventIds.begin(), m_seenEventIds.end()};
        write.cursor = m_cursor;
        write.sequence = m_cursorSequence;
        write.save = m_cursor && m_cursorSequence;
        write.cache = cache;
        fireAndForget(enqueueWrite(std::move(write), m_fence.current()),
                      u"[gazebos] cache write"_s);
    }
    if (reload)
        fireAndForget(load(), u"[gazebos] load"_s);
}

QCoro::Task<void> GazeboStore::hydrate() {
    const std::uint64_t generation = m_fence.current();
    const std::shared_ptr<GazeboCache> cache = m_writes.cache();
    if (!cache)
        co_return;
    QPointer<GazeboStore> self(this);
    const auto cached = co_await cache->read();
    // The cached list is used only if nothing overtook the read: same generation, same cache and
    // still no gazebos in memory. A list that is already there is kept in preference to the cached
    // one.
    if (!self || !isCurrent(generation) || m_writes.cache() != cache || !cached ||
        !m_gazebos.isEmpty())
        co_return;
    replaceGazebos(persistentSnapshot(cached->gazebos));
    m_seenEventIds = cached->eventIds;
    // Cursor and sequence are useful only as a pair. If either is missing, both are dropped along
    // with the seen event ids, but the cached gazebos are still shown.
    if (cached->cursor && cached->sequence) {
        m_cursor = cached->cursor;
        m_lastSequence = cached->sequence;
        m_cursorSequence = cached->sequence;
    } else {
        m_cursor.reset();
        m_lastSequence.reset();
        m_cursorSequence.reset();
        m_seenEventIds.clear();
    }
    m_hasLoaded = true;
    notify();
}

QCoro::Task<void> GazeboStore::load() {
    m_recovery->cancelRetry();
    // Starting a generation makes earlier loads, sync pages and hydration stale, so their results
    // are ignored when they return. This happens even when there turns out to be no token.
    const std::uint64_t generation = m_fence.begin();
    const auto bearer = token();
    if (!bearer || m_disposed)
        co_return;
    m_loading = true;
    m_intake.beginPresenceRecovery();
    m_recovery->beginTelemetry(generation);
    setRecoveryState(GazeboRecoveryState::loadingSnapshot);
    m_error.reset();
    notify();
    QPointer<GazeboStore> self(this);
    std::exception_ptr failure;
    try {
        const std::vector<Gazebo> list = co_await m_api->list(*bearer);
        if (self && isCurrent(generation)) {
            const std::vector<Gazebo> snapshot = persistentSnapshot(list);
            // Has to be computed before the list is replaced, because it compares the snapshot
            // with the ids held until now.
            const std::vector<QString> removed = idsMissingFrom(snapshot);
            replaceGazebos(snapshot);
            // A plain list carries no sync position. The old cursor, sequences and seen ids are
            // dropped, and catchUp() below is therefore given no cursor.
            m_seenEventIds.clear();
            m_cursor.reset();
            m_lastSequence.reset();
            m_cursorSequence.reset();
            m_hasLoaded = true;
            CacheWrite write;
            write.snapshot = true;
            write.change.upserted = snapshot;
            try {
                co_await enqueueWrite(std::move(write), generation, true);
            } catch (...) {
                // If the snapshot can't be written, the store no longer counts as loaded, although
                // the fetched list stays in memory. The rethrow leads to the failure handling
                // below.
                if (self)
                    m_hasLoaded = false;
                throw;
            }
            if (self && isCurrent(generation)) {
                // Forced exits go out only after the snapshot write has succeeded, and before
                // events newer than the list are fetched.
                leaveRemoved(removed);
                m_recovery->clearResets();
                co_await m_recovery->catchUp(std::nullopt, generation);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure was only stored in the handler above, so that this check comes before any member
    // is used to deal with it.
    if (!self)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const GazebosSessionInvalidException &) {
            if (m_revalidate)
                m_revalidate();
            m_recovery->sessionInvalid(generation, u"snapshot"_s);
        } catch (...) {
            m_recovery->failed(failure, generation, u"snapshot"_s);
        }
    }
    // A load that has been superseded leaves m_loading alone, since the flag then belongs to the
    // newer load or was reset by clear().
    if (isCurrent(generation)) {
        m_loading = false;
        notify();
    }
}

void GazeboStore::takeCommandGazebo(const Gazebo &gazebo, std::uint64_t generation) {
    if (gazebo.kind() != GazeboKind::persistent)
        return;
    putGazebo(gazebo);
    CacheWrite write;
    write.change.upserted = {gazebo};
    fireAndForget(enqueueWrite(std::move(write), generation), u"[gazebos] cache write"_s);
    notify();
}

// The gazebo disappears from memory at once, but listeners are told only after the cache write has
// finished, and not at all if the generation has changed by then.
QCoro::Task<void> GazeboStore::dropDeletedGazebo(QString gazeboId, std::uint64_t generation) {
    removeGazebo(gazeboId);
    m_activity.removeGazebo(gazeboId);
    CacheWrite write;
    write.change.removed = {gazeboId};
    QPointer<GazeboStore> self(this);
    co_await enqueueWrite(std::move(write), generation);
    if (self && isCurrent(generation))
        notify();
}

QMetaObject::Connection GazeboStore::onRecordingSummaryUpdates(const QString &gazeboId,
                                                               const QString &sessionId,
                                                               QObject *context,
                                                               std::function<void()> listener) {
    return connect(this, &GazeboStore::recordingSummarySignal, context,
                   [gazeboId, sessionId, listener = std::move(listener)](
                       const QString &g, const QString &s, bool general) {
                       // A general signal reaches each listener whatever its ids. It is sent on
                       // clear(), when realtime becomes ready and when the app resumes, where no
                       // single session can be named.
                       if (general || (g == gazeboId && s == sessionId))
                           listener();
                   });
}

QCoro::Task<void> GazeboStore::prewarm() {
    return m_api->prewarm();
}

void GazeboStore::markLocalParticipantJoined(const QString &gazeboId, const QString &userId,
                                             const std::optional<QString> &displayName) {
    m_activity.markLocalParticipantJoined(gazeboId, userId, displayName, m_env.clock());
}

void GazeboStore::markLocalParticipantLeft(const QString &gazeboId, const QString &userId) {
    m_activity.markLocalParticipantLeft(gazeboId, userId);
}

void GazeboStore::report(const QString &line) {
    if (m_disposed)
        return;
    // The line is written on a later turn of the event loop, so callers in the middle of a state
    // change aren't interrupted by console code. Lines from a generation that has ended by then
    // are dropped.
    const std::uint64_t generation = m_fence.current();
    QMetaObject::invokeMethod(
        this,
        [this, generation, line] {
            if (!isCurrent(generation))
                return;
            try {
                m_env.console(u"[gazebos] "_s + line);
            } catch (...) {
                // A console line that cannot be written is lost; nothing depends on it.
            }
        },
        Qt::QueuedConnection);
}

std::vector<QString> GazeboStore::idsMissingFrom(const std::vector<Gazebo> &snapshot) const {
    QSet<QString> kept;
    for (const Gazebo &gazebo : snapshot)
        kept.insert(gazebo.id());
    std::vector<QString> missing;
    for (const QString &id : m_order)
        if (!kept.contains(id))
            missing.push_back(id);
    return missing;
}

void GazeboStore::leaveRemoved(const std::vector<QString> &removed) {
    for (const QString &id : removed) {
        m_activity.removeGazebo(id);
        emitForcedExit(id);
    }
}

void GazeboStore::emitForcedExit(const QString &gazeboId) {
    if (m_disposed)
        return;
    // Queued so that listeners run after the current change to the list is complete. Unlike a
    // report line, a queued exit is checked only against disposal, so it still goes out after a
    // new generation begins.
    QMetaObject::invokeMethod(
        this,
        [this, gazeboId] {
            if (!m_disposed)
                Q_EMIT forcedExit(
                    GazeboForcedExit{gazeboId, GazeboForcedExitReason::accessRevoked});
        },
        Qt::QueuedConnection);
}

void GazeboStore::sendSummarySignal(const QString &gazeboId, const QString &sessionId,
                                    bool general) {
    if (!m_disposed)
        Q_EMIT recordingSummarySignal(gazeboId, sessionId, general);
}

void GazeboStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

void GazeboStore::clear() {
    m_recordings.forgetSummaries();
    sendSummarySignal({}, {}, true);
    // Ends the generation before the state is emptied, so coroutines still waiting can't write the
    // old account's data back when they resume.
    m_fence.begin();
    m_recovery->reset();
    m_writes.restart();
    m_order.clear();
    m_gazebos.clear();
    m_seenEventIds.clear();
    m_cursor.reset();
    m_lastSequence.reset();
    m_cursorSequence.reset();
    m_intake.reset();
    m_activity.clear();
    // Set directly instead of through setRecoveryState(), which would also call stateEntered() and
    // notify. Listeners get one signal at the end, when all fields are reset.
    if (!m_disposed)
        m_recoveryState = GazeboRecoveryState::idle;
    m_loading = false;
    m_hasLoaded = false;
    m_error.reset();
    notify();
}

void GazeboStore::dispose() {
    if (m_disposed)
        return;
    // Set first, which silences notify(), report() and the queued signals from here on.
    // setRecoveryState() does nothing after this either, so the final state is assigned directly
    // below. The gazebo list itself is not emptied.
    m_disposed = true;
    m_fence.begin();
    m_recovery->stop();
    m_writes.restart();
    m_intake.reset();
    m_recoveryState = GazeboRecoveryState::disposed;
    if (m_realtime)
        disconnect(m_realtime, nullptr, this, nullptr);
    if (m_env.lifecycle)
        disconnect(m_env.lifecycle, nullptr, this, nullptr);
}

void GazeboStore::onEvent(const SocketEvent &event) {
    m_intake.take(event);
}

bool GazeboStore::intakeLive() const {
    return m_recoveryState == GazeboRecoveryState::live;
}

void GazeboStore::recoverFrom(const QString &reason) {
    setRecoveryState(GazeboRecoveryState::degraded);
    m_recovery->request(reason);
}

void GazeboStore::takeListItem(const SocketEvent &event) {
    auto change = reduce(event);
    // The sequence advances even if the event was ignored, but m_cursorSequence stays put. With
    // the cursor at 10 and live events 11 and 12 taken, the last sequence is 12; a page fetched
    // from the cursor starts at 11 again, and reduce() skips both by their ids if they were
    // applied.
    m_lastSequence = event.sequence();
    if (!change)
        return;
    // A removal that got through reduce() has a non-empty gazeboId, so the fallback only satisfies
    // the optional.
    if (event.type() == u"gazebo.list_item.removed")
        emitForcedExit(gazeboevents::nonEmptyText(event.data(), "gazeboId").value_or(QString()));
    CacheWrite write;
    write.change = std::move(*change);
    fireAndForget(enqueueWrite(std::move(write), m_fence.current()), u"[gazebos] cache write"_s);
    notify();
}

// The pointer leads into the map, so it must not be kept across a change to the list. Null means
// the id isn't held.
const Gazebo *GazeboStore::heldGazebo(const QString &id) const {
    const auto held = m_gazebos.constFind(id);
    return held == m_gazebos.cend() ? nullptr : &*held;
}

// Doesn't touch m_order, so the id must already be held; otherwise the map would have an entry
// that gazebos() never lists.
void GazeboStore::replaceHeldGazebo(const QString &id, const Gazebo &gazebo) {
    m_gazebos.insert(id, gazebo);
    notify();
}

void GazeboStore::recordingSummaryUpdated(const QString &gazeboId, const QString &sessionId) {
    sendSummarySignal(gazeboId, sessionId, false);
}

void GazeboStore::applyPresence(const SocketEvent &event) {
    m_activity.apply(event);
}

// Applies one list event to memory and returns what the cache must store. Nothing is returned for
// an event that is of another type, out of scope, malformed or already seen, and the list is then
// unchanged. Live events and recovery pages both come through here, which is why duplicates are
// expected and skipped without a report.
std::optional<GazeboStore::Change> GazeboStore::reduce(const SocketEvent &event) {
    using namespace gazeboevents;
    const QString &type = event.type();
    if (!isListItem(type)) {
        report(u"event=reducer outcome=ignored eventType=unknown"_s);
        return std::nullopt;
    }
    const QString prefix = u"event=reducer outcome=ignored eventType="_s + eventName(type);
    // A missing version also compares unequal to 1, so such an event is ignored and reported with
    // version=null.
    if (const auto version = event.version(); version != 1) {
        report(prefix + u" reason=version version="_s +
               (version ? QString::number(*version) : u"null"_s));
        return std::nullopt;
    }
    if (!m_intake.inScope(event)) {
        report(prefix + u" reason=account_scope"_s);
        return std::nullopt;
    }
    const auto id = event.id();
    if (!id || id->isEmpty()) {
        report(prefix + u" reason=missing_id"_s);
        return std::nullopt;
    }
    if (m_seenEventIds.contains(*id))
        return std::nullopt;
    Change change;
    try {
        const Json &data = event.data();
        if (type == u"gazebo.list_item.upserted") {
            const Json *object = member(data, "gazebo");
            if (!object || !object->is_object())
                throw FormatException("gazebo.list_item.upserted without a gazebo");
            Gazebo gazebo =
                Gazebo::fromJson(*object, [this](const QString &line) { report(line); });
            if (const auto held = m_gazebos.constFind(gazebo.id()); held != m_gazebos.cend()) {
                // Recording state has its own revision, and the held state wins ties. With
                // revision 7 held, an event carrying 6 or 7 updates the other fields but keeps the
                // held recording, while one carrying 8 brings its own.
                if (revisionValue(held->recordingStateRevision()) >=
                    revisionValue(gazebo.recordingStateRevision()))
                    gazebo = gazebo.withRecordingState(held->activeRecordingSession(),
                                                       held->recordingStateRevision());
            }
            // An upsert to a non-persistent kind acts as a removal, because the list and the cache
            // hold persistent gazebos only.
            if (gazebo.kind() == GazeboKind::persistent) {
                putGazebo(gazebo);
                change.upserted.push_back(gazebo);
            } else {
                removeGazebo(gazebo.id());
                change.removed.push_back(gazebo.id());
            }
        } else {
            const auto gazeboId = nonEmptyText(data, "gazeboId");
            if (!gazeboId || !gazebojson::timeOf(member(data, "removedAt")))
                throw FormatException("gazebo.list_item.removed without its fields");
            removeGazebo(*gazeboId);
            m_activity.removeGazebo(*gazeboId);
            change.removed.push_back(*gazeboId);
        }
    } catch (...) {
        report(prefix + u" type="_s + failureTypeName(std::current_exception()));
        return std::nullopt;
    }
    // Marked as seen only after the event was applied. A malformed event leaves no mark, so a
    // valid one with the same id can still take effect later.
    m_seenEventIds.insert(*id);
    change.eventIds.push_back(*id);
    return change;
}

void GazeboStore::onRealtimeStatus() {
    if (m_disposed || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    // Only the step from not ready to ready counts. The connection's change signal may come for
    // other reasons, and those must not start a recovery each time.
    const bool becameReady = ready && !m_realtimeReady;
    m_realtimeReady = ready;
    if (!becameReady)
        return;
    // Summary updates may have been missed while the connection was down, so all summary listeners
    // are told to look again.
    sendSummarySignal({}, {}, true);
    setRecoveryState(GazeboRecoveryState::degraded);
    m_recovery->request(u"realtime ready"_s);
}

void GazeboStore::handleLifecycle(AppLifecycleState state) {
    if (m_disposed || state != AppLifecycleState::resumed)
        return;
    sendSummarySignal({}, {}, true);
    m_recovery->request(u"app foregrounded"_s);
}

void GazeboStore::sessionRenewed() {
    m_recovery->request(u"session renewed"_s);
}

void GazeboStore::setRecoveryState(GazeboRecoveryState state) {
    // Entering the present state again does nothing, which spares the recovery a repeated
    // stateEntered(). The new state is stored before that call, so code reached from it already
    // sees it.
    if (m_disposed || state == m_recoveryState)
        return;
    const GazeboRecoveryState previous = m_recoveryState;
    m_recoveryState = state;
    m_recovery->stateEntered(state, previous);
    notify();
}

// Only stores the text; listeners see it with the next changed signal.
void GazeboStore::recoveryFailedWith(const std::exception_ptr &failure) {
    m_error = gazeboUserError(failure);
}

void GazeboStore::recoverySessionExpired() {
    m_error = u"Сессия истекла"_s;
}

void GazeboStore::revalidateSession() {
    if (m_revalidate)
        m_revalidate();
}

void GazeboStore::replacePresence(const GazeboPresenceSnapshot &snapshot) {
    m_activity.replaceSnapshot(snapshot.gazebos, snapshot.revision);
}

QCoro::Task<bool> GazeboStore::applySyncPage(GazeboSyncPage page, bool fromCursor,
                                             std::uint64_t generation) {
    QPointer<GazeboStore> self(this);
    // The reducer changes the list right away, before the cache write, so the earlier state is
    // copied first for the case that the write fails.
    SavedState rollback = save();
    // Without a cursor the count starts at 0, so the first event of the page must have sequence 1.
    const std::int64_t start = fromCursor ? m_cursorSequence.value_or(0) : 0;
    auto [change, sequence] = reduceRecoveryPage(page, start);
    CacheWrite write;
    write.change = std::move(change);
    write.cursor = page.nextCursor;
    write.sequence = page.sequence;
    write.save = true;
    write.cache = m_writes.cache();
    try {
        co_await enqueueWrite(std::move(write), generation, true);
    } catch (...) {
        if (self && isCurrent(generation))
            restore(std::move(rollback), false);
        throw;
    }
    if (!self || !isCurrent(generation))
        co_return false;
    // The position moves only after the page is written. A failed write therefore leaves the old
    // cursor in place, and the same page can be requested again.
    m_cursor = page.nextCursor;
    m_lastSequence = sequence;
    m_cursorSequence = sequence;
    notify();
    co_return true;
}

// Checks the whole page before applying any of it, so a bad page throws with the list untouched.
// Starting from 10, a page ending at 12 must hold exactly the events 11 and 12, and an empty page
// must end at 10.
std::pair<GazeboStore::Change, std::int64_t>
GazeboStore::reduceRecoveryPage(const GazeboSyncPage &page, std::int64_t startSequence) {
    std::vector<SocketEvent> events;
    events.reserve(page.events.size());
    std::int64_t expected = startSequence;
    for (const Json &object : page.events) {
        auto event = SocketEvent::tryFrom(object);
        if (!event)
            throw GazebosApiException(u"Сервер нарушил порядок событий"_s);
        if (!m_intake.inScope(*event))
            throw GazebosApiException(u"Сервер нарушил область событий"_s);
        const auto sequence = event->sequence();
        // The checked addition yields nothing on overflow, which is treated as a broken order like
        // any gap or repeat.
        const auto next = checkedAdd(expected, 1);
        if (!sequence || !next || *sequence != *next)
            throw GazebosApiException(u"Сервер нарушил порядок событий"_s);
        expected = *sequence;
        events.push_back(std::move(*event));
    }
    if (expected != page.sequence)
        throw GazebosApiException(u"Сервер нарушил границу восстановления"_s);
    Change merged;
    for (const SocketEvent &event : events) {
        auto change = reduce(event);
        // An event that was already applied live, or that the reducer ignores, adds nothing to the
        // change but doesn't fail the page.
        if (!change)
            continue;
        if (event.type() == u"gazebo.list_item.removed")
            for (const QString &id : change->removed)
                emitForcedExit(id);
        merged.merge(std::move(*change));
    }
    return {std::move(merged), page.sequence};
}

// Replaces the list outright. A given page supplies only its cursor and sequence as the new
// position; its events aren't applied here. If the fetch throws, nothing has been changed yet.
QCoro::Task<bool> GazeboStore::reloadList(std::optional<GazeboSyncPage> boundary,
                                          std::uint64_t generation) {
    const auto bearer = token();
    if (!isCurrent(generation) || !bearer)
        co_return false;
    QPointer<GazeboStore> self(this);
    const std::vector<Gazebo> list = co_await m_api->list(*bearer);
    if (!self || !isCurrent(generation))
        co_return false;
    const std::vector<Gazebo> snapshot = persistentSnapshot(list);
    const std::vector<QString> removed = idsMissingFrom(snapshot);
    SavedState rollback = save();
    replaceGazebos(snapshot);
    m_seenEventIds.clear();
    m_cursor = boundary ? std::optional<QString>(boundary->nextCursor) : std::nullopt;
    m_lastSequence = boundary ? std::optional<std::int64_t>(boundary->sequence) : std::nullopt;
    m_cursorSequence = m_lastSequence;
    m_hasLoaded = true;
    CacheWrite write;
    write.snapshot = true;
    write.change.upserted = snapshot;
    write.cursor = m_cursor;
    write.sequence = m_cursorSequence;
    // Without a boundary the cursor and sequence are empty, and the write isn't marked to save a
    // position.
    write.save = boundary.has_value();
    write.cache = m_writes.cache();
    try {
        co_await enqueueWrite(std::move(write), generation, true);
    } catch (...) {
        // The position was replaced together with the list, so both go back. Otherwise memory
        // would claim a sync point the cache never stored.
        if (self && isCurrent(generation))
            restore(std::move(rollback), true);
        throw;
    }
    if (!self)
        co_return false;
    // Comes after the write because a failed one restores the old list, in which these gazebos
    // still exist and nobody should be made to leave.
    leaveRemoved(removed);
    co_return true;
}

} // namespace velmorix
