/*
 * Completes an environment: a field the caller has set is kept, and an empty one gets the system
 * clock, Qt's random generator, Qt timers or the console. The lifecycle stays as given.
 */
#include "gazebo_store_environment.h"

#include "core/cancellable_timer.h"
#include "core/console.h"

#include <QRandomGenerator>

namespace velmorix {

GazeboStoreEnvironment withProductionDefaults(GazeboStoreEnvironment env) {
    if (!env.clock)
        env.clock = systemClock();
    if (!env.uniform)
        env.uniform = [](std::int64_t maxInclusive) {
            // bounded() excludes its upper limit, hence the 1: for maxInclusive 5 it draws from 0
            // to 5.
            return std::int64_t(QRandomGenerator::global()->bounded(quint64(maxInclusive) + 1));
        };
    if (!env.startTimer)
        env.startTimer = qtTimers();
    if (!env.console)
        env.console = [](const QString &line) { consoleLine(line); };
    return env;
}

} // namespace velmorix
