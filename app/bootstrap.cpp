#include "bootstrap.h"

#include "config/asset_licences.h"
#include "velmorix_app.h"

namespace velmorix {

std::unique_ptr<VelmorixApp> bootstrap() {
    registerAssetLicences();
    // The message sound output is built here and handed to the root once
    // message sounds exist.
    auto app = std::make_unique<VelmorixApp>();
    if (!app->run())
        return nullptr;
    return app;
}

} // namespace velmorix
