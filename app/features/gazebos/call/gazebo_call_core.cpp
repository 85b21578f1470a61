/*
 * Decides whether work begun for a join still counts, and passes phase changes and diagnostic
 * lines outward. A join counts while its generation is current in the fence and the call is not
 * disposed; a room must also be the one held here. Disposal silences both the signal and the
 * lines.
 */
#include "features/gazebos/call/gazebo_call_core.h"

#include <QTimer>

#include <algorithm>

namespace velmorix {

GazeboCallCore::GazeboCallCore(GazeboCallStatus &owner, GazeboCallDependencies deps)
    : owner(owner)
    , deps(std::move(deps)) {
    if (!this->deps.clock)
        this->deps.clock = systemClock();
}

bool GazeboCallCore::isCurrentJoin(std::uint64_t generation) const {
    return !disposed && joinFence.isCurrent(generation);
}

bool GazeboCallCore::isCurrentRoom(const GazeboMediaRoom *candidate,
                                   std::uint64_t generation) const {
    // The candidate is compared, not dereferenced. Null is refused by itself, as it would
    // otherwise match an empty room.
    return isCurrentJoin(generation) && candidate && candidate == room.get();
}

std::optional<QString> GazeboCallCore::joinedGazeboId() const {
    if (!state.joinedGazebo)
        return std::nullopt;
    return state.joinedGazebo->id();
}

void GazeboCallCore::setPhase(GazeboCallPhase phase) {
    if (state.phase == phase)
        return;
    state.phase = phase;
    notify();
}

void GazeboCallCore::notify() {
    if (!disposed)
        Q_EMIT owner.changed();
}

void GazeboCallCore::report(QString line, std::optional<std::uint64_t> generation) {
    if (disposed || !deps.diagnostic)
        return;
    if (generation && !joinFence.isCurrent(*generation))
        return;
    // Disposal may come before the timer fires, so it is tested again inside.
    QTimer::singleShot(0, &owner, [this, line = std::move(line)] {
        if (!disposed && deps.diagnostic)
            deps.diagnostic(line);
    });
}

qint64 GazeboCallCore::elapsedMs(std::optional<Instant> start) const {
    if (!start)
        return 0;
    try {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(deps.clock() - *start).count();
        // A clock that went back from 1000 to 950 ms gives -50, returned as 0.
        return std::max<qint64>(0, elapsed);
    } catch (...) {
        // A clock that fails only costs the figure in a diagnostic line.
        return 0;
    }
}

} // namespace velmorix
