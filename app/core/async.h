#pragma once

#include <QCoroTask>
#include <QString>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace velmorix {

// The text of a caught failure for a log line; "unknown error" for one that is
// not a std::exception.
[[nodiscard]] QString describeFailure(const std::exception_ptr &error);

namespace detail {
void logDetachedFailure(const QString &label, const std::exception_ptr &error);

template<typename T> QCoro::Task<void> runDetached(QCoro::Task<T> task, QString label) {
    try {
        co_await std::move(task);
    } catch (...) {
        logDetachedFailure(label, std::current_exception());
    }
}
} // namespace detail

// Runs a task nobody waits for. A dropped Task would swallow its exception;
// this one catches it and logs it under `label`. The coroutine keeps running
// after the caller returns and frees itself when it ends.
template<typename T> void fireAndForget(QCoro::Task<T> task, QString label) {
    (void)detail::runDetached(std::move(task), std::move(label));
}

// One result for many waiters: a Task can be awaited once, a SharedResult any
// number of times. Every waiter gets a copy of the value or the same
// exception. Waiters resume in the order they began waiting, once the work has
// finished and `isFinished()` already answers true, so a waiter may start the
// next flight.
template<typename T> class SharedResult {
    struct State {
        bool finished = false;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    SharedResult() = default;

    // Starts driving `task` at once; the work runs whether or not anyone waits.
    static SharedResult start(QCoro::Task<T> task) {
        SharedResult result;
        result.m_state = std::make_shared<State>();
        (void)drive(std::move(task), result.m_state);
        return result;
    }

    [[nodiscard]] bool isValid() const { return m_state != nullptr; }
    [[nodiscard]] bool isFinished() const { return m_state && m_state->finished; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->finished; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        auto await_resume() const {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished = true;
        const auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto h : waiters)
            h.resume();
    }

    std::shared_ptr<State> m_state;
};

} // namespace velmorix
