/*
 * Puts a time limit on a coroutine step and offers a plain delay. A detached driver awaits the
 * step and records its value or exception in a state shared with boundedWait, which suspends until
 * either the driver or a one-shot timer wakes it. The timers need a running Qt event loop to fire.
 */
#pragma once

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace velmorix {

// A bounded step that did not finish in time.
class BoundedWaitTimeout final : public std::runtime_error {
public:
    BoundedWaitTimeout()
        : std::runtime_error("BoundedWaitTimeout") {}
};

namespace detail {
template<typename T> struct BoundedState {
    bool finished = false;
    bool abandoned = false;
    // optional<void> cannot exist, so a void step gets an unused bool here.
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    // Clears the handle before resuming, so a second wake finds none and the waiter is resumed at
    // most once.
    void wake() {
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

template<typename T>
QCoro::Task<void> driveBounded(QCoro::Task<T> task, std::shared_ptr<BoundedState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->value.emplace(co_await std::move(task));
    } catch (...) {
        // Nobody awaits the driver's own task, so the failure is stored for boundedWait to
        // rethrow.
        state->error = std::current_exception();
    }
    state->finished = true;
    if (!state->abandoned)
        state->wake();
}
} // namespace detail

// Awaits `task` for at most `limit`, then fails with BoundedWaitTimeout. The
// abandoned step keeps running and its late result or failure is dropped, so
// it must be harmless on its own.
template<typename T>
QCoro::Task<T> boundedWait(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    auto state = std::make_shared<detail::BoundedState<T>>();
    (void)detail::driveBounded(std::move(task), state);
    // A step that completes without suspending has already set finished, so no timer is started.
    if (!state->finished) {
        struct Awaiter {
            std::shared_ptr<detail::BoundedState<T>> state;
            std::chrono::milliseconds limit;
            bool await_ready() const noexcept { return state->finished; }
            void await_suspend(std::coroutine_handle<> h) {
                state->waiter = h;
                // The weak pointer keeps a pending timer from prolonging the state's life once
                // both coroutines are done.
                QTimer::singleShot(limit, [weak = std::weak_ptr(state)] {
                    const auto s = weak.lock();
                    if (!s || s->finished || !s->waiter)
                        return;
                    // With a limit of 500 ms and a step of 800 ms, this runs at 500 and
                    // boundedWait throws; at 800 the driver sees abandoned and skips the wake.
                    s->abandoned = true;
                    s->wake();
                });
            }
            void await_resume() const noexcept {}
        };
        Awaiter awaiter{state, limit};
        co_await awaiter;
    }
    if (!state->finished)
        throw BoundedWaitTimeout();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

// Resumes after `delay` on a later turn of the event loop.
inline QCoro::Task<void> delayFor(std::chrono::milliseconds delay) {
    struct Awaiter {
        std::chrono::milliseconds delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const {
            QTimer::singleShot(delay, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}
    };
    Awaiter awaiter{delay};
    co_await awaiter;
}

} // namespace velmorix
