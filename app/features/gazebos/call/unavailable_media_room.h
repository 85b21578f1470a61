#pragma once

#include "features/gazebos/call/gazebo_media_room.h"

namespace velmorix {

// The media server's client is not part of this build yet: rooms refuse to
// connect, so a join ends `failed`; everything else is a harmless no-op.
class UnavailableMediaRoomFactory final : public GazeboMediaRoomFactory {
public:
    std::shared_ptr<GazeboMediaRoom> create() override;
};

} // namespace velmorix
