#include "bootstrap.h"

#include "config/asset_licences.h"
#include "core/channels/app_link_source.h"
#include "features/notifications/audio_sound_output.h"
#include "velmorix_app.h"

namespace velmorix {

std::unique_ptr<VelmorixApp> bootstrap(const QList<QUrl> &startLinks) {
    registerAssetLicences();
    // Clips load on first use; nothing plays until message sounds ask.
    auto app = std::make_unique<VelmorixApp>(std::make_shared<AudioSoundOutput>());
    for (const QUrl &link : startLinks)
        app->links().deliver(link, true);
    if (!app->run())
        return nullptr;
    return app;
}

} // namespace velmorix
