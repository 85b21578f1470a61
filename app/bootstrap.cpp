#include "bootstrap.h"

#include "config/asset_licences.h"
#include "features/notifications/audio_sound_output.h"
#include "velmorix_app.h"

namespace velmorix {

std::unique_ptr<VelmorixApp> bootstrap() {
    registerAssetLicences();
    // Clips load on first use; nothing plays until message sounds ask.
    auto app = std::make_unique<VelmorixApp>(std::make_shared<AudioSoundOutput>());
    if (!app->run())
        return nullptr;
    return app;
}

} // namespace velmorix
