/*
 * Wraps one-shot QTimers in callables that start and cancel them, with guarded pointers standing
 * in for timers and contexts that may be gone.
 */
#include "cancellable_timer.h"

#include <QPointer>
#include <QTimer>

namespace velmorix {

CancelTimer startCancellableTimer(std::chrono::milliseconds delay, std::function<void()> fire,
                                  QObject *context) {
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    QPointer<QTimer> handle(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
        // Deletion waits for the event loop, so the closure holding fire outlives the call below.
        timer->deleteLater();
        fire();
    });
    timer->start(delay);
    return [handle] {
        if (handle) {
            handle->stop();
            handle->deleteLater();
        }
    };
}

StartCancellableTimer qtTimers(QObject *context) {
    QPointer<QObject> owner(context);
    return [owner](std::chrono::milliseconds delay, std::function<void()> fire) {
        return startCancellableTimer(delay, std::move(fire), owner.data());
    };
}

} // namespace velmorix
