/*
 * Turns a running call, its recording state and the size of an overlay into what a small floating
 * call card shows: its texts, speaker, microphone button and corner. Changes in the call arrive
 * through callChanged, which refreshes the sticky speaker choice and the ticker before it
 * announces changed; the getters then compute their values anew from the controllers. Size and
 * drag input take a separate path that ends in geometryChanged. The card's actions go back to the
 * call controller as tasks that are not awaited, so their outcome returns through the same change
 * signal.
 */
#include "gazebo_mini_call_overlay_state.h"

#include "core/async.h"
#include "core/ui/identity_color.h"

using namespace Qt::StringLiterals;

namespace velmorix {

GazeboMiniCallOverlayState::GazeboMiniCallOverlayState(QObject *parent)
    : QObject(parent) {
    m_ticker.setInterval(1000);
    // Each tick only re-announces changed, which makes readers fetch the running call duration
    // again; the call's state itself does not change every second.
    connect(&m_ticker, &QTimer::timeout, this, &GazeboMiniCallOverlayState::changed);
}

GazeboMiniCallOverlayState::~GazeboMiniCallOverlayState() {
    m_call.unfollow();
    m_recording.unfollow();
}

void GazeboMiniCallOverlayState::setCall(GazeboCallController *call) {
    if (!m_call.rebind(call, [this](GazeboCallController *next) {
            return connect(next, &GazeboCallStatus::changed, this,
                           &GazeboMiniCallOverlayState::callChanged);
        }))
        return;
    // The speaker choice belongs to the previous call. The ticker must stop here because
    // callChanged leaves it alone when there is no call, so it would go on ticking after a null
    // call is set.
    m_speaker.reset();
    m_ticker.stop();
    Q_EMIT inputsChanged();
    callChanged();
}

void GazeboMiniCallOverlayState::setRecordingController(GazeboRecordingController *controller) {
    if (!m_recording.rebind(controller, [this](GazeboRecordingController *next) {
            return connect(next, &GazeboRecordingController::changed, this,
                           &GazeboMiniCallOverlayState::changed);
        }))
        return;
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void GazeboMiniCallOverlayState::setInput(double &field, double value) {
    // qFuzzyCompare is relative and unfit for values at zero, which insets can be, so both sides
    // are shifted by one: 0 against 12 compares 1 with 13 and counts as a change.
    if (qFuzzyCompare(field + 1, value + 1))
        return;
    // The field is one of the members geometry() reads, so it must be written before the corner is
    // clamped.
    field = value;
    // The stored corner follows into the new bounds, so a resize never
    // leaves the card outside.
    if (m_position)
        m_position = geometry().clamp(m_position);
    Q_EMIT inputsChanged();
    Q_EMIT geometryChanged();
}

void GazeboMiniCallOverlayState::setOverlayWidth(double width) {
    setInput(m_width, width);
}
void GazeboMiniCallOverlayState::setOverlayHeight(double height) {
    setInput(m_height, height);
}
void GazeboMiniCallOverlayState::setTopInset(double inset) {
    setInput(m_topInset, inset);
}
void GazeboMiniCallOverlayState::setBottomInset(double inset) {
    setInput(m_bottomInset, inset);
}

void GazeboMiniCallOverlayState::callChanged() {
    if (m_call) {
        m_speaker.update(m_call->participants());
        const GazeboCallState &state = m_call->state();
        // Starting an active QTimer restarts its interval, so frequent call changes would keep
        // postponing the tick without the isActive check.
        if (state.phase == GazeboCallPhase::idle)
            m_ticker.stop();
        else if (state.connectedAt && !m_ticker.isActive())
            m_ticker.start();
    }
    Q_EMIT changed();
}

bool GazeboMiniCallOverlayState::shown() const {
    if (!m_call || !m_call->state().joinedGazebo)
        return false;
    const GazeboCallPhase phase = m_call->phase();
    return phase != GazeboCallPhase::idle && phase != GazeboCallPhase::leaving;
}

QString GazeboMiniCallOverlayState::title() const {
    return m_call && m_call->state().joinedGazebo ? m_call->state().joinedGazebo->title()
                                                  : QString();
}

QString GazeboMiniCallOverlayState::status() const {
    const QString time = statusTime();
    return time.isEmpty() ? statusPhase() : statusPhase() + u" · "_s + time;
}

QString GazeboMiniCallOverlayState::statusTime() const {
    if (!m_call)
        return {};
    const auto elapsed = m_call->connectedDuration();
    return elapsed ? gazeboCallDuration(*elapsed) : QString();
}

QString GazeboMiniCallOverlayState::statusPhase() const {
    if (!m_call)
        return {};
    QString line;
    switch (m_call->phase()) {
    case GazeboCallPhase::joining:
        line = u"Подключение…"_s;
        break;
    case GazeboCallPhase::connected:
        line = u"В звонке"_s;
        break;
    case GazeboCallPhase::reconnecting:
        line = u"Переподключение…"_s;
        break;
    case GazeboCallPhase::failed:
        line = u"Подключение не удалось"_s;
        break;
    // Phases without a text leave the line empty; shown() already hides the card for idle and
    // leaving.
    default:
        break;
    }
    return recordingStyle() ? u"● "_s + line : line;
}

bool GazeboMiniCallOverlayState::recordingStyle() const {
    // The mark needs a connected duration too, so a recording alone does not show it before the
    // call has connected.
    return m_recording && m_recording->recording() && m_call && m_call->connectedDuration();
}

std::optional<GazeboCallParticipant> GazeboMiniCallOverlayState::speaker() const {
    // The remembered identity is looked up in the current participants, so the result is none once
    // that person stops speaking, and the speaker getters turn empty.
    return m_call ? m_speaker.shown(m_call->participants()) : std::nullopt;
}

QString GazeboMiniCallOverlayState::speakerIdentity() const {
    const auto shown = speaker();
    return shown ? shown->identity : QString();
}

QString GazeboMiniCallOverlayState::speakerName() const {
    const auto shown = speaker();
    return shown ? shown->name : QString();
}

QString GazeboMiniCallOverlayState::speakerInitials() const {
    const auto shown = speaker();
    return shown ? GazeboInitials::card(shown->name) : QString();
}

QColor GazeboMiniCallOverlayState::speakerColor() const {
    const auto shown = speaker();
    return shown ? QColor::fromRgba(identityColor(shown->identity)) : QColor();
}

bool GazeboMiniCallOverlayState::microphoneOn() const {
    if (!m_call)
        return false;
    const GazeboCallState &state = m_call->state();
    // While a switch is under way the wanted state is shown, not the actual one. toggleMicrophone
    // negates the same value: with the microphone off but being turned on, another press asks for
    // off.
    return state.microphoneBusy ? state.microphonePreferenceEnabled : state.microphoneEnabled;
}

bool GazeboMiniCallOverlayState::microphoneBusy() const {
    return m_call && m_call->state().microphoneBusy;
}

bool GazeboMiniCallOverlayState::microphoneEnabled() const {
    return m_call && m_call->phase() == GazeboCallPhase::connected;
}

GazeboMiniCallGeometry GazeboMiniCallOverlayState::geometry() const {
    // The three zeros are the safe areas and the keyboard inset; only the top and bottom insets
    // narrow the bounds here.
    return GazeboMiniCallGeometry::of({m_width, m_height}, 0, 0, 0, m_topInset, m_bottomInset);
}

QPointF GazeboMiniCallOverlayState::position() const {
    return geometry().clamp(m_position);
}

void GazeboMiniCallOverlayState::dragStarted() {
    m_dragging = true;
    Q_EMIT geometryChanged();
}

void GazeboMiniCallOverlayState::dragBy(double dx, double dy) {
    // Starts from position(), so the first move works without a stored corner. Clamping every step
    // keeps overshoot from adding up: at a right bound of 500, moving by 50 stays at 500, and
    // moving back by 10 gives 490 at once.
    m_position = geometry().clamp(position() + QPointF(dx, dy));
    Q_EMIT geometryChanged();
}

void GazeboMiniCallOverlayState::dragFinished() {
    m_position = geometry().released(m_position);
    // Cleared before the signal, so listeners see the final corner and the end of the drag
    // together.
    m_dragging = false;
    Q_EMIT geometryChanged();
}

void GazeboMiniCallOverlayState::toggleMicrophone() {
    if (m_call && microphoneEnabled())
        fireAndForget(m_call->setMicrophoneEnabled(!microphoneOn()), u"mini call microphone"_s);
}

void GazeboMiniCallOverlayState::leave() {
    if (m_call)
        fireAndForget(m_call->leave(GazeboLeaveReason::explicitLeave), u"mini call leave"_s);
}

} // namespace velmorix
