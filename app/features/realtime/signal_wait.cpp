/*
 * Suspends a coroutine until one of several signals decides its outcome. await_suspend connects
 * the caller's signals, the watched object's destruction and a timer to one callback, and the
 * first to call it wins. That callback writes the outcome, drops the connections and queues the
 * resumption, after which await_resume returns the number.
 */
#include "signal_wait.h"

#include <QCoreApplication>
#include <QTimer>

namespace velmorix::detail {

struct SignalWait::State {
    std::coroutine_handle<> handle;
    int *outcome = nullptr;
    bool resumed = false;
    std::vector<QMetaObject::Connection> connections;
    std::unique_ptr<QTimer> timer;
};

SignalWait::SignalWait(QObject *watched, std::chrono::milliseconds timeout, Arm arm)
    : m_watched(watched)
    , m_timeout(timeout)
    , m_arm(std::move(arm)) {
}

void SignalWait::await_suspend(std::coroutine_handle<> handle) {
    auto state = std::make_shared<State>();
    m_state = state;
    state->handle = handle;
    state->outcome = &m_outcome;
    // Weak, because the state owns the timer and the timer's handler holds this callback: a strong
    // pointer would make a cycle.
    std::weak_ptr<State> weak = state;
    const Done done = [weak](int outcome) {
        const auto s = weak.lock();
        if (!s || s->resumed)
            return;
        // Set before anything else, so a second signal cannot resume the same handle again.
        s->resumed = true;
        *s->outcome = outcome;
        for (const auto &c : s->connections)
            QObject::disconnect(c);
        // The timer may be the sender: let it go after this call returns.
        if (s->timer)
            s->timer.release()->deleteLater();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [s] { s->handle.resume(); }, Qt::QueuedConnection);
    };
    state->connections = m_arm(done);
    state->connections.push_back(QObject::connect(m_watched.data(), &QObject::destroyed,
                                                  [done] { done(destroyedOutcome); }));
    state->timer = std::make_unique<QTimer>();
    state->timer->setSingleShot(true);
    state->timer->setInterval(m_timeout);
    state->connections.push_back(
        QObject::connect(state->timer.get(), &QTimer::timeout, [done] { done(timedOutOutcome); }));
    state->timer->start();
}

} // namespace velmorix::detail
