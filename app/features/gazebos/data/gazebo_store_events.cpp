// Realtime intake of the gazebo store: dispatch, the account scope, the
// ordering gate with its buffer, list-item reduction, recording state and
// summaries, and presence buffering.
#include "gazebo_store.h"

#include "core/errors.h"
#include "features/gazebos/domain/gazebo_json.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Treats a non-object, an absent key and a JSON null alike, as null. The pointer leads into
// `object` and is valid only as long as that is.
const Json *member(const Json &object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// An empty text counts as absent, so callers need no separate check for it.
std::optional<QString> nonEmptyText(const Json &object, std::string_view key) {
    const Json *value = member(object, key);
    if (!value || !value->is_string() || value->get_ref<const std::string &>().empty())
        return std::nullopt;
    return fromStd(value->get_ref<const std::string &>());
}

bool isListItem(const QString &type) {
    return type == u"gazebo.list_item.upserted" || type == u"gazebo.list_item.removed";
}

// A stored revision text as a number; 0 when it does not fit.
std::int64_t revisionValue(const QString &text) {
    bool ok = false;
    const std::int64_t value = text.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

// Gives log lines a fixed label per event type; a type outside the table becomes "unknown" instead
// of being copied into the line.
QString GazeboStore::eventName(const QString &type) {
    static const QHash<QString, QString> names{
        {u"gazebo.created"_s, u"legacy_created"_s},
        {u"gazebo.updated"_s, u"legacy_updated"_s},
        {u"gazebo.deleted"_s, u"legacy_deleted"_s},
        {u"gazebo.access_revoked"_s, u"legacy_access_revoked"_s},
        {u"gazebo.list_item.upserted"_s, u"list_item_upserted"_s},
        {u"gazebo.list_item.removed"_s, u"list_item_removed"_s},
        {u"gazebo.participant.joined"_s, u"participant_joined"_s},
        {u"gazebo.participant.updated"_s, u"participant_updated"_s},
        {u"gazebo.participant.left"_s, u"participant_left"_s},
    };
    return names.value(type, u"unknown"_s);
}

void GazeboStore::onEvent(const SocketEvent &event) {
    if (m_disposed)
        return;
    // A handler that throws costs only its own event: the exception ends as a report line and
    // later events are still handled.
    try {
        const QString &type = event.type();
        if (type == u"sync.required") {
            // The state changes before recovery is requested, so list events arriving from now on
            // are buffered rather than applied to an outdated list.
            setRecoveryState(GazeboRecoveryState::degraded);
            requestRecovery(u"sync required"_s);
        } else if (type == u"recording.summary.updated") {
            applySummaryUpdate(event);
        } else if (GazeboPresenceReducer::isParticipantType(type)) {
            // During a presence recovery the events wait for drainPresenceBuffer, which applies
            // them by revision.
            if (m_presenceRecovering)
                bufferPresenceEvent(event);
            else
                m_activity.apply(event);
        } else if (type == u"gazebo.recording_state.updated") {
            // Bypasses the sequence gate, because the revision of the recording state decides by
            // itself whether the event is newer.
            applyRecordingState(event);
        } else if (type == u"gazebo.created" || type == u"gazebo.updated" ||
                   type == u"gazebo.deleted" || type == u"gazebo.access_revoked") {
            // These types only leave a log line; the list itself follows the list_item events.
            report(u"event=realtime outcome=ignored eventType="_s + eventName(type));
        } else if (isListItem(type)) {
            handleListItem(event);
        } else if (type.startsWith(u"gazebo.")) {
            (void)reduce(event);
        }
    } catch (...) {
        report(u"event=realtime outcome=ignored type="_s + typeName(std::current_exception()));
    }
}

// Accepts an event only with an "account" scope that names both an id and a workspace.
bool GazeboStore::canonicalScopeMatches(const SocketEvent &event) const {
    const Json *scope = member(event.json(), "scope");
    if (!scope || !scope->is_object())
        return false;
    const Json *type = member(*scope, "type");
    if (!type || !type->is_string() || type->get_ref<const std::string &>() != "account")
        return false;
    const auto id = nonEmptyText(*scope, "id");
    const auto workspace = nonEmptyText(*scope, "workspaceId");
    if (!id || !workspace)
        return false;
    // The comparison is made only when the current user is known; the workspace below is treated
    // the same way.
    if (const auto user = m_userId ? m_userId() : std::nullopt; user && *user != *id)
        return false;
    if (const auto ws = m_workspaceId ? m_workspaceId() : std::nullopt; ws && *ws != *workspace)
        return false;
    return true;
}

void GazeboStore::handleListItem(const SocketEvent &event) {
    if (!canonicalScopeMatches(event)) {
        report(u"event=realtime outcome=ignored eventType="_s + eventName(event.type()) +
               u" reason=account_scope"_s);
        return;
    }
    // Must come before reduce, which doesn't look at sequence numbers and would apply an event out
    // of order.
    if (!readyFor(event))
        return;
    auto change = reduce(event);
    // Advances even if reduce rejected the event, since its number is used up all the same. With 7
    // as the last one, a malformed event 8 moves it to 8 and event 9 passes; otherwise 9 would
    // look like a gap.
    m_lastSequence = event.sequence();
    if (!change)
        return;
    // reduce returns a change for a removal only when gazeboId is a non-empty text, so the empty
    // fallback isn't reached.
    if (event.type() == u"gazebo.list_item.removed")
        emitForcedExit(nonEmptyText(event.data(), "gazeboId").value_or(QString()));
    CacheWrite write;
    write.change = std::move(*change);
    // The write isn't awaited: the list in memory is already up to date, and listeners hear of it
    // without waiting for the cache.
    fireAndForget(enqueueWrite(std::move(write), m_fence.current()), u"[gazebos] cache write"_s);
    notify();
}

// Lets through only the event directly after the last one, and only while live. An event it
// refuses is either buffered for a replay or dropped for good.
bool GazeboStore::readyFor(const SocketEvent &event) {
    if (m_recoveryState != GazeboRecoveryState::live) {
        bufferEvent(event);
        return false;
    }
    const auto sequence = event.sequence();
    if (!sequence) {
        report(u"event=reducer outcome=ignored eventType="_s + eventName(event.type()) +
               u" reason=missing_sequence"_s);
        return false;
    }
    // Already covered: after 7, a late 5 or a second 7 is dropped without a report.
    if (m_lastSequence && *sequence <= *m_lastSequence)
        return false;
    // After 7 only 8 passes, and 10 falls through to the gap handling. Without a last sequence no
    // number can be the next one, so such an event also leads to recovery.
    if (m_lastSequence && *sequence == *m_lastSequence + 1)
        return true;
    report(u"Gazebo event gap; recovering"_s);
    // Buffered before recovery is requested, so the event that revealed the gap is there to be
    // replayed by drainBuffer.
    bufferEvent(event);
    setRecoveryState(GazeboRecoveryState::degraded);
    requestRecovery(u"event gap"_s);
    return false;
}

void GazeboStore::bufferEvent(const SocketEvent &event) {
    // Without an id the key is made of type and sequence, such as "gazebo.list_item.removed/12".
    QString key = event.id().value_or(QString());
    if (key.isEmpty()) {
        const auto sequence = event.sequence();
        key = event.type() + u'/' + (sequence ? QString::number(*sequence) : u"none"_s);
    }
    // A repeated key replaces the earlier event and moves to the back. The hash and the order list
    // hold the same keys, so the search finds its entry.
    if (m_eventBuffer.remove(key))
        m_eventOrder.erase(std::find(m_eventOrder.begin(), m_eventOrder.end(), key));
    m_eventBuffer.insert(key, event);
    m_eventOrder.push_back(key);
    // Going over the limit empties the whole buffer, as a replay with events missing would only
    // run into another gap. The flag records that, and the version tells a later overflow from an
    // earlier one.
    if (m_eventBuffer.size() > bufferLimit) {
        m_overflowPending = true;
        ++m_overflowVersion;
        m_eventBuffer.clear();
        m_eventOrder.clear();
        report(u"event=buffer_overflow outcome=reset_required"_s);
    }
}

// Checks a list event, applies it to the list and returns the same change for the cache. Each
// rejection returns none.
std::optional<GazeboStore::Change> GazeboStore::reduce(const SocketEvent &event) {
    const QString &type = event.type();
    // onEvent also sends otherwise unhandled "gazebo." types here, which end in this report line.
    if (!isListItem(type)) {
        report(u"event=reducer outcome=ignored eventType=unknown"_s);
        return std::nullopt;
    }
    const QString prefix = u"event=reducer outcome=ignored eventType="_s + eventName(type);
    // An absent version also differs from 1 and is rejected.
    if (const auto version = event.version(); version != 1) {
        report(prefix + u" reason=version version="_s +
               (version ? QString::number(*version) : u"null"_s));
        return std::nullopt;
    }
    if (!canonicalScopeMatches(event)) {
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
            // A list item may carry an older recording state than applyRecordingState has already
            // stored. With revision 9 held and 7 incoming, the new gazebo keeps the held session
            // and revision 9; on a tie the held state wins too.
            if (const auto held = m_gazebos.constFind(gazebo.id()); held != m_gazebos.cend()) {
                if (revisionValue(held->recordingStateRevision()) >=
                    revisionValue(gazebo.recordingStateRevision()))
                    gazebo = gazebo.withRecordingState(held->activeRecordingSession(),
                                                       held->recordingStateRevision());
            }
            // The list holds persistent gazebos only, so an upsert of another kind acts as a
            // removal, in the list and in the change for the cache.
            if (gazebo.kind() == GazeboKind::persistent) {
                putGazebo(gazebo);
                change.upserted.push_back(gazebo);
            } else {
                removeGazebo(gazebo.id());
                change.removed.push_back(gazebo.id());
            }
        } else {
            const auto gazeboId = nonEmptyText(data, "gazeboId");
            // removedAt is required as part of a well-formed event, but its value isn't used.
            if (!gazeboId || !gazebojson::timeOf(member(data, "removedAt")))
                throw FormatException("gazebo.list_item.removed without its fields");
            removeGazebo(*gazeboId);
            // Presence lives in its own reducer, so removing the list entry alone would leave the
            // hints behind.
            m_activity.removeGazebo(*gazeboId);
            change.removed.push_back(*gazeboId);
        }
    } catch (...) {
        report(prefix + u" type="_s + typeName(std::current_exception()));
        return std::nullopt;
    }
    // Marked only after the change went through, so an event that failed to parse isn't taken for
    // one already applied.
    m_seenEventIds.insert(*id);
    change.eventIds.push_back(*id);
    return change;
}

void GazeboStore::applyRecordingState(const SocketEvent &event) {
    const QString malformed =
        u"event=realtime outcome=ignored eventType=recording_state reason=malformed"_s;
    const Json &data = event.data();
    const auto gazeboId = nonEmptyText(data, "gazeboId");
    // The key must be present even when nothing is being recorded: null says there is no session,
    // while an absent key makes the event malformed.
    if (event.version() != 1 || event.scopeType() != u"gazebo" || !gazeboId ||
        event.scopeId() != *gazeboId || !data.is_object() ||
        !data.contains("activeRecordingSession")) {
        report(malformed);
        return;
    }
    const auto held = m_gazebos.constFind(*gazeboId);
    if (held == m_gazebos.cend())
        return;
    const Json &value = data.at("activeRecordingSession");
    if (!value.is_null() && !value.is_object()) {
        report(malformed);
        return;
    }
    // Stays empty for a JSON null, which then clears the held session.
    std::optional<ActiveRecordingSession> session;
    if (value.is_object()) {
        try {
            session = ActiveRecordingSession::fromJson(value);
        } catch (...) {
            report(u"event=realtime outcome=ignored eventType=recording_state type="_s +
                   typeName(std::current_exception()));
            return;
        }
    }
    const auto revision = event.revision();
    // Only a strictly newer revision counts: with 4 held, another 4 is ignored and 5 is applied.
    // An event without a revision changes nothing.
    if (revision && *revision > revisionValue(held->recordingStateRevision())) {
        // Replaces the value under an existing key, so m_order needs no change.
        m_gazebos.insert(*gazeboId,
                         held->withRecordingState(std::move(session), QString::number(*revision)));
        notify();
    }
}

void GazeboStore::applySummaryUpdate(const SocketEvent &event) {
    const auto gazeboId = nonEmptyText(event.data(), "gazeboId");
    const auto sessionId = nonEmptyText(event.data(), "sessionId");
    // The scope has to name the same gazebo as the payload; an event that doesn't fit is dropped
    // without a report.
    if (event.version() == 1 && gazeboId && sessionId && event.scopeType() == u"gazebo" &&
        event.scopeId() == *gazeboId)
        sendSummarySignal(*gazeboId, *sessionId, false);
}

void GazeboStore::bufferPresenceEvent(const SocketEvent &event) {
    QString key;
    // Two events with the same revision share a key, so the later one replaces the earlier and
    // keeps its place. Without a revision the buffer's size is added to the key, as in
    // "gazebo.participant.left/3".
    if (const auto revision = event.revision())
        key = QString::number(*revision);
    else
        key = event.id().value_or(event.type()) + u'/' + QString::number(m_presenceBuffer.size());
    if (!m_presenceBuffer.contains(key))
        m_presenceOrder.push_back(key);
    m_presenceBuffer.insert(key, event);
    // Drops the oldest entries one by one, unlike the list event buffer, which is emptied as a
    // whole.
    while (m_presenceBuffer.size() > bufferLimit) {
        m_presenceBuffer.remove(m_presenceOrder.front());
        m_presenceOrder.erase(m_presenceOrder.begin());
    }
}

void GazeboStore::drainBuffer() {
    std::vector<SocketEvent> events;
    events.reserve(m_eventOrder.size());
    for (const QString &key : m_eventOrder)
        events.push_back(m_eventBuffer.value(key));
    // Emptied before the replay, because onEvent may buffer events again into these same
    // containers. If the store isn't live by then, the list events all go back in.
    m_eventBuffer.clear();
    m_eventOrder.clear();
    // Arrivals 12, 10, 11 are replayed as 10, 11, 12, so the sequence gate doesn't see false gaps.
    // Equal numbers keep their order of arrival.
    std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) {
        return a.sequence().value_or(0) < b.sequence().value_or(0);
    });
    for (const SocketEvent &event : events)
        onEvent(event);
}

void GazeboStore::drainPresenceBuffer() {
    std::vector<SocketEvent> events;
    events.reserve(m_presenceOrder.size());
    for (const QString &key : m_presenceOrder)
        events.push_back(m_presenceBuffer.value(key));
    m_presenceBuffer.clear();
    m_presenceOrder.clear();
    // Events without a revision count as -1 and come before the numbered ones, in their buffered
    // order.
    std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) {
        return a.revision().value_or(-1) < b.revision().value_or(-1);
    });
    // Goes straight to the reducer rather than through onEvent, which could put the events back
    // into the buffer while presence is still recovering.
    for (const SocketEvent &event : events)
        m_activity.apply(event);
}

} // namespace velmorix
