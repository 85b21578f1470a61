#pragma once

#include "features/gazebos/call/gazebo_call_core.h"

#include <memory>
#include <vector>

namespace velmorix {

// Ends rooms: the share stopped, the tracks unpublished, disconnected and
// disposed, each step bounded. A room's teardown runs once, whoever asks.
class GazeboRoomTeardown final {
public:
    explicit GazeboRoomTeardown(GazeboCallCore &core);

    // Forgets the room when it is still the call's; its teardown runs once.
    QCoro::Task<void> tearDownSpecificRoom(std::shared_ptr<GazeboMediaRoom> room);
    QCoro::Task<void> disposeRoom(std::shared_ptr<GazeboMediaRoom> room);

private:
    GazeboCallCore &m_core;
    // Rooms whose teardown began; weak, so the marker never keeps one alive.
    std::vector<std::weak_ptr<GazeboMediaRoom>> m_tornDownRooms;
};

} // namespace velmorix
