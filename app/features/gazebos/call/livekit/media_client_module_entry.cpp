/*
 * Exports one unmangled entry symbol that builds a media client around the caller's audio device
 * selection and hands back a raw owning pointer, or null when construction throws a standard
 * exception.
 */
#include "features/gazebos/call/livekit/livekit_media_client.h"
#include "features/gazebos/call/media_client_module.h"

#include <QDebug>

#include <exception>
#include <type_traits>

// The media client module's entry point (see media_client_module.h).
extern "C" __attribute__((visibility("default"))) velmorix::LiveKitClient *
velmorix_media_client_create(const std::shared_ptr<velmorix::AudioDeviceSelection> *selection) {
    try {
        velmorix::media::MediaClientOptions options;
        options.selection = *selection;
        return new velmorix::media::MediaClient(std::move(options));
    } catch (const std::exception &error) {
        qWarning().noquote() << "the media client could not start:" << error.what();
        return nullptr;
    }
}

// Stops the build when the exported signature drifts from MediaClientModuleEntry.
static_assert(
    std::is_same_v<decltype(&velmorix_media_client_create), velmorix::MediaClientModuleEntry>);
