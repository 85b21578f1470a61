/*
 * Detaches a room from the call and takes it down through a fixed series of steps. Each step is
 * limited in time and its failure swallowed, so a stuck or throwing step cannot keep the later
 * ones from running.
 */
#include "features/gazebos/call/gazebo_room_teardown.h"

#include "core/bounded_wait.h"
#include "features/gazebos/call/gazebo_call_tasks.h"

namespace velmorix {

using gazebo_call::completed;
using gazebo_call::swallowed;

namespace {
QCoro::Task<void> runRoomTeardown(std::shared_ptr<GazeboMediaRoom> room,
                                  std::chrono::milliseconds limit) {
    // Started before unpublishing and awaited after it, so the two run side by side; disconnecting
    // waits until both have ended or timed out.
    auto shareStop = SharedResult<void>::start(
        swallowed(boundedWait(room->setScreenShareEnabled(false), limit)));
    co_await swallowed(boundedWait(room->stopAndUnpublish(), limit));
    co_await shareStop;
    co_await swallowed(boundedWait(room->disconnect(), limit));
    co_await swallowed(boundedWait(room->dispose(), limit));
}
} // namespace

GazeboRoomTeardown::GazeboRoomTeardown(GazeboCallCore &core)
    : m_core(core) {
}

QCoro::Task<void> GazeboRoomTeardown::tearDownSpecificRoom(std::shared_ptr<GazeboMediaRoom> room) {
    // Not a coroutine itself: the call has let go of the room, and its events are cut off, before
    // the teardown begins.
    if (room && room == m_core.room) {
        QObject::disconnect(m_core.roomEvents);
        m_core.room.reset();
    }
    return disposeRoom(std::move(room));
}

QCoro::Task<void> GazeboRoomTeardown::disposeRoom(std::shared_ptr<GazeboMediaRoom> room) {
    if (!room)
        return completed();
    // Expired markers are dropped so that the list does not grow with every call.
    std::erase_if(m_tornDownRooms, [](const auto &weak) { return weak.expired(); });
    for (const auto &weak : m_tornDownRooms)
        if (weak.lock() == room)
            return completed();
    // Marked before the teardown starts, so a repeated request returns at once. That caller does
    // not wait for the teardown already running.
    m_tornDownRooms.push_back(room);
    return runRoomTeardown(std::move(room), m_core.deps.timings.teardownTimeout);
}

} // namespace velmorix
