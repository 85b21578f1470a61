#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace velmorix::detail {

// Waits until `arm` reports an outcome (a non-negative number) through the
// callback it is given, until `watched` is destroyed (destroyedOutcome) or
// until the time limit (timedOutOutcome). The coroutine resumes from a queued
// call, never inside the signal that decided, so it may delete the sender.
class SignalWait {
public:
    static constexpr int timedOutOutcome = -1;
    static constexpr int destroyedOutcome = -2;

    using Done = std::function<void(int outcome)>;
    using Arm = std::function<std::vector<QMetaObject::Connection>(const Done &done)>;

    SignalWait(QObject *watched, std::chrono::milliseconds timeout, Arm arm);

    bool await_ready() noexcept {
        if (!m_watched.isNull())
            return false;
        m_outcome = destroyedOutcome;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle);
    int await_resume() const { return m_outcome; }

private:
    struct State;

    QPointer<QObject> m_watched;
    std::chrono::milliseconds m_timeout;
    Arm m_arm;
    std::shared_ptr<State> m_state;
    int m_outcome = timedOutOutcome;
};

} // namespace velmorix::detail
