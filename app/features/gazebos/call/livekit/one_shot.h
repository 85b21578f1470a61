/*
 * Lets coroutines wait for a value or an error that a callback supplies. Awaiters and copies of
 * the object share one state block: waiters park their handles in it, and the first settle stores
 * the outcome and resumes them inline, in arrival order. Nothing is locked, so settling and
 * awaiting belong on one thread.
 */
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmorix::media {

// A result that arrives once from a callback (a socket signal, a GStreamer
// promise) and any number of coroutines await. Later settles are ignored.
template<typename T> class OneShot {
    struct State {
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    OneShot()
        : m_state(std::make_shared<State>()) {}

    [[nodiscard]] bool settled() const { return m_state->settled; }

    void resolve(T value) {
        if (m_state->settled)
            return;
        m_state->value.emplace(std::move(value));
        finish();
    }
    void fail(std::exception_ptr error) {
        if (m_state->settled)
            return;
        m_state->error = std::move(error);
        finish();
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() const {
            if (state->error)
                std::rethrow_exception(state->error);
            return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    void finish() {
        m_state->settled = true;
        auto state = m_state; // waiters may drop this object
        // The handles move to a local list first, because a resumed coroutine may drop this
        // object; settled is already set, so a coroutine that awaits again continues at once.
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto h : waiters)
            h.resume();
    }

    std::shared_ptr<State> m_state;
};

} // namespace velmorix::media
