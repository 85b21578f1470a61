#include "bootstrap.h"

#include "config/asset_licences.h"
#include "core/audio/audio_device_backend.h"
#include "core/channels/app_link_source.h"
#include "features/notifications/audio_sound_output.h"
#include "velmorix_app.h"

#ifdef VELMORIX_HAS_MEDIA_CLIENT
#include "core/screen_share/screen_cast_portal.h"
#include "core/screen_share/screen_share_manager.h"
#include "features/gazebos/call/media_client_module.h"
#endif

#include <QImageReader>
#include <QThreadPool>

namespace velmorix {

std::unique_ptr<VelmorixApp> bootstrap(const QList<QUrl> &startLinks) {
    // Qt Quick's first picture asks for every image format there is, which
    // opens each image format plugin and its libraries while the first frame
    // waits. Opened meanwhile on a worker, they are there when it asks.
    QThreadPool::globalInstance()->start([] { (void)QImageReader::supportedImageFormats(); });
    registerAssetLicences();
    // Clips load on first use; nothing plays until message sounds ask.
    auto audioSelection = std::make_shared<AudioDeviceSelection>();
    std::shared_ptr<GazeboMediaRoomFactory> rooms;
#ifdef VELMORIX_HAS_MEDIA_CLIENT
    // The media client's module opens when the first call starts. Under
    // Wayland the desktop's portal chooses and casts what is shared.
    std::shared_ptr<ScreenCastSource> screenCast;
    if (MethodChannelScreenShareBackend::runningOnWayland())
        screenCast = std::make_shared<ScreenCastPortal>();
    rooms = makeModuleMediaRoomFactory(audioSelection, std::move(screenCast));
#endif
    auto app = std::make_unique<VelmorixApp>(std::make_shared<AudioSoundOutput>(), std::move(rooms),
                                             audioSelection);
    for (const QUrl &link : startLinks)
        app->links().deliver(link, true);
    if (!app->run())
        return nullptr;
    return app;
}

} // namespace velmorix
