/*
 * Implements the delayed-call factory with a single-shot QTimer owned by the returned object. The
 * timer needs a Qt event loop in the thread that creates it, and destroying the object before it
 * fires stops it.
 */
#include "delayed_call.h"

#include <QTimer>

namespace velmorix {
namespace {

class QtOneShot final : public DelayedCall {
public:
    QtOneShot(std::chrono::milliseconds delay, std::function<void()> fire)
        : m_fire(std::move(fire)) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The callback may destroy this timer: run it from a local.
            const auto fire = std::move(m_fire);
            // Calling an empty std::function would throw std::bad_function_call.
            if (fire)
                fire();
        });
        m_timer.start(delay);
    }

private:
    std::function<void()> m_fire;
    QTimer m_timer;
};

} // namespace

DelayedCallFactory qtDelayedCalls() {
    return [](std::chrono::milliseconds delay, std::function<void()> fire) {
        return std::make_unique<QtOneShot>(delay, std::move(fire));
    };
}

} // namespace velmorix
