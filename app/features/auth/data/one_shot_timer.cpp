/*
 * Counts a long delay down on one QTimer: start() stores the callback and the whole delay, arm()
 * takes off a step the timer can hold, and step() re-arms until nothing is left, then fires.
 */
#include "one_shot_timer.h"

#include <QTimer>

#include <algorithm>
#include <climits>

namespace velmorix {

using namespace Qt::StringLiterals;
namespace {

class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
    }

    void start(Micros delay, std::function<void()> onFire) override {
        m_onFire = std::move(onFire);
        // A negative delay becomes zero, and rounding up turns 1.5 ms into 2 ms.
        m_left = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Micros::zero()));
        arm();
    }

    void stop() override {
        m_timer.stop();
        m_onFire = nullptr;
    }

    bool isActive() const override { return m_timer.isActive(); }

private:
    static constexpr std::chrono::milliseconds maxStep{INT_MAX};

    void arm() {
        // Sixty days, 5,184,000,000 ms, take two steps of 2,147,483,647 ms and one of 889,032,706
        // ms.
        const auto now = std::min(m_left, maxStep);
        m_left -= now;
        m_timer.start(now);
    }

    void step() {
        if (m_left > std::chrono::milliseconds::zero()) {
            arm();
            return;
        }
        // The callback may start this timer again.
        if (auto fire = std::exchange(m_onFire, nullptr))
            fire();
    }

    QTimer m_timer;
    std::chrono::milliseconds m_left{0};
    std::function<void()> m_onFire;
};

} // namespace

std::unique_ptr<OneShotTimer> makeQtOneShotTimer() {
    return std::make_unique<QtOneShotTimer>();
}

} // namespace velmorix
