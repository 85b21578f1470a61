#pragma once

#include "core/instant.h"
#include "features/realtime/app_lifecycle.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmorix {

// What the gazebo store runs on besides its inputs; defaults are production's.
struct GazeboStoreEnvironment {
    Clock clock;
    // A uniformly random whole number from 0 to `maxInclusive`.
    std::function<std::int64_t(std::int64_t maxInclusive)> uniform;
    // Starts a one-shot timer and answers a function that cancels it.
    std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>
        startTimer;
    // Where "[gazebos] " lines go.
    std::function<void(const QString &)> console;
    // The application's lifecycle; none leaves the store without that trigger.
    QPointer<AppLifecycleSource> lifecycle;
};

// `environment` with production's clock, randomness, timers and console
// wherever it names none.
[[nodiscard]] GazeboStoreEnvironment withProductionDefaults(GazeboStoreEnvironment environment);

} // namespace velmorix
