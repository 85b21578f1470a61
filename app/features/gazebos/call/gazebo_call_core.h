#pragma once

#include "core/net/operation_fence.h"
#include "features/gazebos/call/gazebo_call_dependencies.h"
#include "features/gazebos/call/gazebo_call_state.h"
#include "features/gazebos/data/gazebo_recording_controller.h"

#include <QMetaObject>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// What the parts of the call share: the state the screens show, the room of
// the current join, and the fence that tells a join's work from a stale one's.
// The controller owns it and its parts; `owner` is the controller, the context
// of their timers and connections and the object that tells of changes.
struct GazeboCallCore {
    GazeboCallCore(GazeboCallStatus &owner, GazeboCallDependencies deps);

    [[nodiscard]] bool isCurrentJoin(std::uint64_t generation) const;
    [[nodiscard]] bool isCurrentRoom(const GazeboMediaRoom *room, std::uint64_t generation) const;
    [[nodiscard]] std::optional<QString> joinedGazeboId() const;
    [[nodiscard]] qint64 elapsedMs(std::optional<Instant> start) const;

    void setPhase(GazeboCallPhase phase);
    void notify();
    void report(QString line, std::optional<std::uint64_t> generation = {});

    GazeboCallStatus &owner;
    GazeboCallDependencies deps;
    GazeboCallState state;
    std::shared_ptr<GazeboMediaRoom> room;
    QMetaObject::Connection roomEvents;
    OperationFence joinFence;
    bool disposed = false;
    // The controller's own leave, for the parts that end the call.
    std::function<QCoro::Task<void>(GazeboLeaveReason)> leave;
};

} // namespace velmorix
