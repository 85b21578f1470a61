/*
 * Sorts realtime events by type and passes them to the host at once, after buffering, or not at
 * all. List events must match the account scope and then follow the last sequence without a hole;
 * otherwise they are buffered, dropped or answered with a recovery. Participant events skip that
 * gate and wait only between beginPresenceRecovery() and endPresenceRecovery(). Each buffer pairs
 * a hash with a key vector that remembers arrival order, and both must change together. After a
 * recovery, drain() sends the buffered list events through take() again.
 */
#include "gazebo_event_intake.h"

#include "core/diagnostics/caught_failure.h"
#include "features/gazebos/data/gazebo_event_fields.h"
#include "features/gazebos/data/gazebo_presence_reducer.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

using namespace gazeboevents;

GazeboEventIntake::GazeboEventIntake(Host &host, TextGetter userId, TextGetter workspaceId)
    : m_host(host)
    , m_userId(std::move(userId))
    , m_workspaceId(std::move(workspaceId)) {
}

// Exceptions end here as a report, so a bad event does not stop drain() from replaying the ones
// after it.
void GazeboEventIntake::take(const SocketEvent &event) {
    if (m_host.intakeClosed())
        return;
    try {
        const QString &type = event.type();
        if (type == u"sync.required") {
            m_host.recoverFrom(u"sync required"_s);
        } else if (type == u"recording.summary.updated") {
            applySummaryUpdate(event);
        } else if (GazeboPresenceReducer::isParticipantType(type)) {
            if (m_presenceRecovering)
                bufferPresenceEvent(event);
            else
                m_host.applyPresence(event);
        } else if (type == u"gazebo.recording_state.updated") {
            applyRecordingState(event);
        } else if (type == u"gazebo.created" || type == u"gazebo.updated" ||
                   type == u"gazebo.deleted" || type == u"gazebo.access_revoked") {
            // These types are only logged; they change nothing in the list.
            m_host.report(u"event=realtime outcome=ignored eventType="_s + eventName(type));
        } else if (isListItem(type)) {
            takeListItem(event);
        } else if (type.startsWith(u"gazebo.")) {
            // Must stay the last branch, since the prefix also matches the types handled above.
            // Types outside "gazebo." pass without a report.
            m_host.report(u"event=reducer outcome=ignored eventType=unknown"_s);
        }
    } catch (...) {
        m_host.report(u"event=realtime outcome=ignored type="_s +
                      failureTypeName(std::current_exception()));
    }
}

bool GazeboEventIntake::inScope(const SocketEvent &event) const {
    return inAccountScope(event, m_userId ? m_userId() : std::nullopt,
                          m_workspaceId ? m_workspaceId() : std::nullopt);
}

void GazeboEventIntake::takeListItem(const SocketEvent &event) {
    // Tested before the gate, so that an event of another account neither fills the buffer nor
    // sets off a recovery.
    if (!inScope(event)) {
        m_host.report(u"event=realtime outcome=ignored eventType="_s + eventName(event.type()) +
                      u" reason=account_scope"_s);
        return;
    }
    if (readyFor(event))
        m_host.takeListItem(event);
}

// True only for the direct successor of the last sequence. With 41 as the last, 41 is dropped as
// already seen, 42 passes, and 43 is buffered and asks for recovery.
bool GazeboEventIntake::readyFor(const SocketEvent &event) {
    // Comes before the sequence test, so events without a sequence are buffered too and are turned
    // away only at replay.
    if (!m_host.intakeLive()) {
        bufferEvent(event);
        return false;
    }
    const auto sequence = event.sequence();
    if (!sequence) {
        m_host.report(u"event=reducer outcome=ignored eventType="_s + eventName(event.type()) +
                      u" reason=missing_sequence"_s);
        return false;
    }
    const auto last = m_host.intakeLastSequence();
    if (last && *sequence <= *last)
        return false;
    // Without a last sequence neither comparison holds, so the event is treated as a gap.
    if (last && *sequence == *last + 1)
        return true;
    m_host.report(u"Gazebo event gap; recovering"_s);
    // Buffered before recovery is requested, so the event is already there when the recovery
    // drains.
    bufferEvent(event);
    m_host.recoverFrom(u"event gap"_s);
    return false;
}

// An event that arrives again replaces its earlier copy and moves to the end of the order. Without
// an id the key is made of type and sequence, such as "gazebo.list_item.removed/42".
void GazeboEventIntake::bufferEvent(const SocketEvent &event) {
    QString key = event.id().value_or(QString());
    if (key.isEmpty()) {
        const auto sequence = event.sequence();
        key = event.type() + u'/' + (sequence ? QString::number(*sequence) : u"none"_s);
    }
    if (m_eventBuffer.remove(key))
        m_eventOrder.erase(std::find(m_eventOrder.begin(), m_eventOrder.end(), key));
    m_eventBuffer.insert(key, event);
    m_eventOrder.push_back(key);
    // The 257th distinct event empties the whole buffer, itself included. The raised version lets
    // a running reload see that another overflow came meanwhile.
    if (m_eventBuffer.size() > bufferLimit) {
        m_overflowPending = true;
        ++m_overflowVersion;
        m_eventBuffer.clear();
        m_eventOrder.clear();
        m_host.report(u"event=buffer_overflow outcome=reset_required"_s);
    }
}

void GazeboEventIntake::applyRecordingState(const SocketEvent &event) {
    const QString malformed =
        u"event=realtime outcome=ignored eventType=recording_state reason=malformed"_s;
    const Json &data = event.data();
    const auto gazeboId = nonEmptyText(data, "gazeboId");
    // The scope must name the same gazebo as the data. The session key has to be present even when
    // null, because null is a valid state, no active recording, while a missing key says nothing.
    if (event.version() != 1 || event.scopeType() != u"gazebo" || !gazeboId ||
        event.scopeId() != *gazeboId || !data.is_object() ||
        !data.contains("activeRecordingSession")) {
        m_host.report(malformed);
        return;
    }
    const Gazebo *held = m_host.heldGazebo(*gazeboId);
    if (!held)
        return;
    const Json &value = data.at("activeRecordingSession");
    if (!value.is_null() && !value.is_object()) {
        m_host.report(malformed);
        return;
    }
    std::optional<ActiveRecordingSession> session;
    if (value.is_object()) {
        try {
            session = ActiveRecordingSession::fromJson(value);
        } catch (...) {
            m_host.report(u"event=realtime outcome=ignored eventType=recording_state type="_s +
                          failureTypeName(std::current_exception()));
            return;
        }
    }
    // Only a strictly newer revision replaces the state: with "7" held, 7 is ignored and 8
    // applies. An event without a revision changes nothing, and an unreadable held revision counts
    // as 0.
    const auto revision = event.revision();
    if (revision && *revision > revisionValue(held->recordingStateRevision()))
        m_host.replaceHeldGazebo(
            *gazeboId, held->withRecordingState(std::move(session), QString::number(*revision)));
}

void GazeboEventIntake::applySummaryUpdate(const SocketEvent &event) {
    const auto gazeboId = nonEmptyText(event.data(), "gazeboId");
    const auto sessionId = nonEmptyText(event.data(), "sessionId");
    if (event.version() == 1 && gazeboId && sessionId && event.scopeType() == u"gazebo" &&
        event.scopeId() == *gazeboId)
        m_host.recordingSummaryUpdated(*gazeboId, *sessionId);
}

// An event with a revision already buffered overwrites the earlier one and keeps its place in the
// order.
void GazeboEventIntake::bufferPresenceEvent(const SocketEvent &event) {
    QString key;
    if (const auto revision = event.revision())
        key = QString::number(*revision);
    else
        key = event.id().value_or(event.type()) + u'/' + QString::number(m_presenceBuffer.size());
    if (!m_presenceBuffer.contains(key))
        m_presenceOrder.push_back(key);
    m_presenceBuffer.insert(key, event);
    // Past the limit only the oldest event goes, unlike the list buffer, which is dropped whole.
    while (m_presenceBuffer.size() > bufferLimit) {
        m_presenceBuffer.remove(m_presenceOrder.front());
        m_presenceOrder.erase(m_presenceOrder.begin());
    }
}

// The buffer is emptied before the replay, because take() may buffer events again when the store
// is not live or a gap remains.
void GazeboEventIntake::drain() {
    std::vector<SocketEvent> events;
    events.reserve(m_eventOrder.size());
    for (const QString &key : m_eventOrder)
        events.push_back(m_eventBuffer.value(key));
    m_eventBuffer.clear();
    m_eventOrder.clear();
    // Events without a sequence sort as 0 and come first; equal ones keep their arrival order.
    // Buffered 43, 41, 42 are replayed as 41, 42, 43.
    std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) {
        return a.sequence().value_or(0) < b.sequence().value_or(0);
    });
    for (const SocketEvent &event : events)
        take(event);
}

// Hands the waiting events straight to the host, not through take(). Those without a revision rank
// as -1, so 9, none, 7 are applied as none, 7, 9.
void GazeboEventIntake::endPresenceRecovery() {
    m_presenceRecovering = false;
    std::vector<SocketEvent> events;
    events.reserve(m_presenceOrder.size());
    for (const QString &key : m_presenceOrder)
        events.push_back(m_presenceBuffer.value(key));
    m_presenceBuffer.clear();
    m_presenceOrder.clear();
    std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) {
        return a.revision().value_or(-1) < b.revision().value_or(-1);
    });
    for (const SocketEvent &event : events)
        m_host.applyPresence(event);
}

// The overflow version starts again at 0, so a version read before a reset cannot be compared with
// one read after it.
void GazeboEventIntake::reset() {
    m_eventOrder.clear();
    m_eventBuffer.clear();
    m_presenceOrder.clear();
    m_presenceBuffer.clear();
    m_presenceRecovering = false;
    m_overflowPending = false;
    m_overflowVersion = 0;
}

} // namespace velmorix
