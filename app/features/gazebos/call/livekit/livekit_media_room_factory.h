#pragma once

#include "features/gazebos/call/livekit/livekit_media_client.h"
#include "features/gazebos/call/livekit_gazebo_media_room.h"

#include <memory>

namespace velmorix {

// The call's rooms over our media client; `selection` is the device state
// the audio device backend reads.
[[nodiscard]] std::shared_ptr<GazeboMediaRoomFactory>
makeLiveKitMediaRoomFactory(std::shared_ptr<AudioDeviceSelection> selection,
                            media::MediaClientOptions options = {});

} // namespace velmorix
