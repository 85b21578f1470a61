/*
 * Follows a call's phase and keeps the recording flag and start time of its gazebo fresh. When the
 * call connects or reconnects, one periodic timer is started and a read goes out at once; later
 * ticks start further reads unless one is still running. Each read carries a generation number,
 * and an answer whose number is no longer current is dropped, so a slow reply can't overwrite the
 * state of a newer call.
 */
#include "gazebo_recording_controller.h"

#include "core/async.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// The timer has no parent, so it lives until the returned stop function deletes it. The guard
// turns that function into a no-op once the timer is gone.
GazeboRecordingController::PeriodicTimer qtTimer() {
    return [](std::chrono::milliseconds interval, std::function<void()> tick) {
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
        timer->start(interval);
        QPointer<QTimer> guard(timer);
        return std::function<void()>([guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        });
    };
}

} // namespace

GazeboRecordingController::GazeboRecordingController(GazeboCallStatus *call, Loader loader,
                                                     PeriodicTimer timer, QObject *parent)
    : QObject(parent)
    , m_call(call)
    , m_loader(std::move(loader))
    , m_timer(timer ? std::move(timer) : qtTimer()) {
    if (m_call)
        connect(m_call, &GazeboCallStatus::changed, this, &GazeboRecordingController::callChanged);
    callChanged();
}

GazeboRecordingController::~GazeboRecordingController() {
    stopPoll();
}

void GazeboRecordingController::callChanged() {
    if (m_disposed)
        return;
    const std::optional<QString> id = m_call ? m_call->joinedGazeboId() : std::nullopt;
    const GazeboCallPhase phase = m_call ? m_call->phase() : GazeboCallPhase::idle;
    if (phase == GazeboCallPhase::connected || phase == GazeboCallPhase::reconnecting) {
        // A repeated signal in the connected phase for the same gazebo changes nothing, while a
        // signal in the reconnecting phase reads again even if the gazebo is the same.
        if (id == m_gazeboId && phase != GazeboCallPhase::reconnecting)
            return;
        const bool changedGazebo = id != m_gazeboId;
        m_gazeboId = id;
        startPoll();
        if (changedGazebo) {
            m_recording = false;
            m_startedAt.reset();
        }
        const std::uint64_t generation = ++m_generation;
        if (!id) {
            m_loading = false;
            notify();
            return;
        }
        fireAndForget(read(*id, generation), u"[gazebos] recording read"_s);
        return;
    }
    if (m_gazeboId || m_recording || m_loading)
        clear();
}

void GazeboRecordingController::startPoll() {
    if (m_stopTimer)
        return;
    QPointer<GazeboRecordingController> self(this);
    // The timer isn't tied to this object's lifetime, hence the guarded pointer in the tick.
    m_stopTimer = m_timer(pollInterval, [self] {
        if (self && !self->m_disposed && !self->m_loading && self->m_gazeboId)
            fireAndForget(self->refresh(), u"[gazebos] recording poll"_s);
    });
}

void GazeboRecordingController::stopPoll() {
    // The member is emptied before the call, so a second stop finds nothing and startPoll() can
    // create a new timer later.
    if (const auto stop = std::exchange(m_stopTimer, nullptr))
        stop();
}

QCoro::Task<void> GazeboRecordingController::refresh() {
    if (m_disposed || !m_gazeboId)
        return []() -> QCoro::Task<void> { co_return; }();
    return read(*m_gazeboId, m_generation);
}

QCoro::Task<void> GazeboRecordingController::read(QString gazeboId, std::uint64_t generation) {
    m_loading = true;
    notify();
    QPointer<GazeboRecordingController> self(this);
    std::optional<GazeboActiveRecordingState> state;
    try {
        state = co_await m_loader(gazeboId);
    } catch (...) {
        // Any failure shows as no recording until a later read succeeds.
    }
    // The pointer is checked first because members can't be touched after destruction. A stale
    // read leaves m_loading alone: with generation 3 in flight and 4 current, the flag belongs to
    // read 4 or was already reset by clear().
    if (!self || m_disposed || generation != m_generation)
        co_return;
    if (state) {
        if (m_gazeboId == gazeboId) {
            m_recording = state->isAffirmative();
            m_startedAt = m_recording ? state->startedAt : std::nullopt;
        }
    } else {
        m_recording = false;
        m_startedAt.reset();
    }
    m_loading = false;
    notify();
}

void GazeboRecordingController::clear() {
    if (m_disposed)
        return;
    stopPoll();
    m_gazeboId.reset();
    ++m_generation;
    m_recording = false;
    m_startedAt.reset();
    m_loading = false;
    notify();
}

void GazeboRecordingController::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    stopPoll();
    if (m_call)
        disconnect(m_call, nullptr, this, nullptr);
}

void GazeboRecordingController::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

} // namespace velmorix
