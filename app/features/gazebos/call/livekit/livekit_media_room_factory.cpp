/*
 * Builds the call's room factory around a lambda that makes a new media client on each call from
 * one captured options copy, sharing the device selection.
 */
#include "features/gazebos/call/livekit/livekit_media_room_factory.h"

namespace velmorix {

std::shared_ptr<GazeboMediaRoomFactory>
makeLiveKitMediaRoomFactory(std::shared_ptr<AudioDeviceSelection> selection,
                            media::MediaClientOptions options) {
    options.selection = std::move(selection);
    return std::make_shared<LiveKitGazeboMediaRoomFactory>(
        [options]() -> std::unique_ptr<LiveKitClient> {
            return std::make_unique<media::MediaClient>(options);
        });
}

} // namespace velmorix
