#include "gazebo_store_environment.h"

#include "core/console.h"

#include <QRandomGenerator>
#include <QTimer>

namespace velmorix {

GazeboStoreEnvironment withProductionDefaults(GazeboStoreEnvironment env) {
    if (!env.clock)
        env.clock = systemClock();
    if (!env.uniform)
        env.uniform = [](std::int64_t maxInclusive) {
            return std::int64_t(QRandomGenerator::global()->bounded(quint64(maxInclusive) + 1));
        };
    if (!env.startTimer)
        env.startTimer = [](std::chrono::milliseconds delay, std::function<void()> fire) {
            auto *timer = new QTimer;
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
                timer->deleteLater();
                fire();
            });
            timer->start(delay);
            QPointer<QTimer> guard(timer);
            return std::function<void()>([guard] {
                if (guard) {
                    guard->stop();
                    guard->deleteLater();
                }
            });
        };
    if (!env.console)
        env.console = [](const QString &line) { consoleLine(line); };
    return env;
}

} // namespace velmorix
