// Realtime side of the directory: presence and profile events, stale marks
// while the connection is down.
#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_event.h"
#include "user_directory_store.h"

namespace velmorix {

void UserDirectoryStore::handleEvent(const SocketEvent &event) {
    if (m_disposed)
        return;
    if (event.type() == u"presence.changed")
        handlePresenceEvent(event);
    else if (event.type() == u"workspace.user.profile_changed")
        handleProfileEvent(event);
}

// An event without an id never counts as seen, so it is handled each time it comes.
bool UserDirectoryStore::seen(const std::optional<QString> &eventId) const {
    return eventId && m_seenIds.contains(*eventId);
}

// Callers test seen() first. An id queued twice would leave the set when its first entry aged out,
// while the second was still in the queue.
void UserDirectoryStore::remember(const std::optional<QString> &eventId) {
    if (!eventId)
        return;
    m_seenIds.insert(*eventId);
    m_seenOrder.push_back(*eventId);
    while (m_seenOrder.size() > std::size_t(eventMemory)) {
        m_seenIds.remove(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
}

void UserDirectoryStore::handlePresenceEvent(const SocketEvent &event) {
    const auto version = event.version();
    // A missing version is accepted like 1; a different one is dropped before remember() and
    // leaves no trace.
    if (version && *version != 1)
        return;
    const auto eventId = event.id();
    if (seen(eventId))
        return;
    const Json &data = event.data();
    const auto userId = stringField(data, "userId");
    if (!userId || userId->isEmpty())
        return;
    const auto statusText = stringField(data, "status");
    const PresenceStatus status =
        presenceFromWire(statusText ? std::optional<QStringView>(*statusText) : std::nullopt);
    const Instant occurredAt = event.occurredAt().value_or(m_clock());
    const auto lastSeenText = stringField(data, "lastSeenAt");
    const std::optional<Instant> lastSeenAt =
        lastSeenText ? parseIso8601(*lastSeenText) : std::nullopt;
    // Noted only once the event has proved usable, so one without a user id takes no place in the
    // memory.
    remember(eventId);
    applyPresence(*userId, status, occurredAt, lastSeenAt);
}

void UserDirectoryStore::applyPresence(const QString &id, PresenceStatus status, Instant occurredAt,
                                       std::optional<Instant> lastSeenAt) {
    // Only the two lists count as held here; presence for anyone else takes the pending path
    // below.
    const WorkspaceUser *held = m_directory.find(id);
    if (!held)
        held = m_results.find(id);
    if (!held) {
        const auto pending = m_pending.constFind(id);
        if (pending != m_pending.cend()) {
            // Equal times pass and the later arrival wins: against a pending 10:05, an event from
            // 10:04 is dropped and another from 10:05 is stored.
            if (pending->occurredAt > occurredAt)
                return;
            // A newer one replaces the older in place, keeping its age.
            m_pending.insert(id, PendingPresence{status, occurredAt, lastSeenAt, pending->order});
            return;
        }
        const std::uint64_t order = ++m_pendingCounter;
        m_pending.insert(id, PendingPresence{status, occurredAt, lastSeenAt, order});
        m_pendingOrder.emplace_back(id, order);
        compactPendingOrder();
        // Drops whoever has waited longest. A queue entry whose order no longer matches is a
        // leftover: if a person waited as 1, was adopted and waits again as 7, popping the 1 must
        // not erase the 7.
        while (m_pending.size() > pendingLimit && !m_pendingOrder.empty()) {
            const auto [oldest, oldestOrder] = m_pendingOrder.front();
            m_pendingOrder.pop_front();
            const auto it = m_pending.constFind(oldest);
            if (it != m_pending.cend() && it->order == oldestOrder)
                m_pending.erase(it);
        }
        return;
    }
    if (const auto time = m_presenceTimes.find(id); time != m_presenceTimes.end()) {
        if (*time > occurredAt)
            return;
        *time = occurredAt;
    } else {
        m_presenceTimes.insert(id, occurredAt);
    }
    const bool wasStale = m_stale.remove(id);
    const WorkspaceUser updated =
        held->presence() != status || lastSeenAt ? held->withPresence(status, lastSeenAt) : *held;
    if (!updated.isSameRecord(*held)) {
        replacePerson(updated);
        notify();
    } else if (wasStale) {
        // The record is the same but its stale mark is gone, so the row still has to be redrawn.
        const qsizetype row = currentList().indexOf(id);
        if (row >= 0)
            Q_EMIT rowChanged(int(row));
        notify();
    }
}

// Adopted people leave entries behind in the age queue; drop them before the
// queue outgrows the map by much.
void UserDirectoryStore::compactPendingOrder() {
    if (m_pendingOrder.size() <= std::size_t(pendingLimit) * 2)
        return;
    // Afterwards each person in m_pending has exactly one entry left in the queue.
    std::erase_if(m_pendingOrder, [this](const auto &entry) {
        const auto it = m_pending.constFind(entry.first);
        return it == m_pending.cend() || it->order != entry.second;
    });
}

void UserDirectoryStore::handleProfileEvent(const SocketEvent &event) {
    const auto version = event.version();
    if (version && *version != 1)
        return;
    const auto eventId = event.id();
    if (seen(eventId))
        return;
    const Json &data = event.data();
    const auto userId = stringField(data, "userId");
    const auto profileVersion = intField(data, "version");
    if (!userId || userId->isEmpty() || !profileVersion)
        return;
    remember(eventId);
    // user() also looks in m_resolved and gives a copy. Unlike presence, a profile change for an
    // unknown person is not kept for later.
    const auto held = user(*userId);
    if (!held)
        return;
    const WorkspaceUser updated = held->withProfile(
        stringField(data, "avatarUrl"), stringField(data, "displayName"), *profileVersion);
    if (updated.isSameRecord(*held))
        return;
    replacePerson(updated);
    notify();
}

void UserDirectoryStore::handleStatus() {
    if (m_disposed || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    // Acts only on the change to ready, not on each signal. During a load the refresh is put off
    // until load() has filled the directory.
    if (ready && !m_realtimeWasReady) {
        m_realtimeWasReady = true;
        if (m_phase == UserDirectoryPhase::ready)
            fireAndForget(refreshPresence(), QStringLiteral("[directory] presence refresh"));
        else if (m_phase == UserDirectoryPhase::loading)
            m_refreshAfterLoad = true;
        return;
    }
    if (!ready && m_realtimeWasReady) {
        m_realtimeWasReady = false;
        // Only people in the two lists are marked, the same ones whose marks pruneStale() lets
        // stand.
        for (const auto &person : m_directory.items())
            m_stale.insert(person.id());
        for (const auto &person : m_results.items())
            m_stale.insert(person.id());
        Q_EMIT allRowsChanged();
        notify();
    }
}

// Call it after the lists have taken the people in: replacePerson() changes only people already
// held, and the rows reported here are looked up in the current list.
void UserDirectoryStore::adopt(const std::vector<WorkspaceUser> &people) {
    for (const auto &person : people) {
        if (!m_stale.remove(person.id()))
            continue;
        const qsizetype row = currentList().indexOf(person.id());
        if (row >= 0)
            Q_EMIT rowChanged(int(row));
    }
    for (const auto &person : people) {
        // A record from the server starts afresh: the next event is accepted whatever its time,
        // unless a pending presence sets a time again below.
        m_presenceTimes.remove(person.id());
        const auto pending = m_pending.constFind(person.id());
        if (pending == m_pending.cend())
            continue;
        // Copied first, because erase() makes the iterator unusable.
        const PendingPresence presence = *pending;
        m_pending.erase(pending);
        replacePerson(person.withPresence(presence.status, presence.lastSeenAt));
        m_presenceTimes.insert(person.id(), presence.occurredAt);
    }
}

// Writes to all three collections, so that a person does not read differently depending on where
// they are found, but reports only the row in the list on display.
void UserDirectoryStore::replacePerson(const WorkspaceUser &user) {
    const qsizetype inDirectory = m_directory.replace(user);
    const qsizetype inResults = m_results.replace(user);
    m_resolved.replace(user);
    const qsizetype row = m_query.isEmpty() ? inDirectory : inResults;
    if (row >= 0)
        Q_EMIT rowChanged(int(row));
}

void UserDirectoryStore::pruneStale() {
    // erase() already returns the next element, so the loop steps on by itself only when a mark is
    // kept.
    for (auto it = m_stale.begin(); it != m_stale.end();) {
        if (m_directory.contains(*it) || m_results.contains(*it))
            ++it;
        else
            it = m_stale.erase(it);
    }
}

} // namespace velmorix
