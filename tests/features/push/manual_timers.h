/*
 * Stands in for real delayed calls with a clock moved by hand. The factory adds an entry to shared
 * state and returns a handle; advance() fires due entries, and destroying a handle cancels its
 * entry. An empty callback marks an entry as fired or cancelled.
 */
#pragma once

#include "features/push/delayed_call.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace velmorix::test {

// One-shot timers that fire only when the test moves time on.
class ManualTimers {
public:
    [[nodiscard]] DelayedCallFactory factory() {
        // Captures the state, not this, so the factory may outlive the ManualTimers object.
        return [state = m_state](std::chrono::milliseconds delay, std::function<void()> fire) {
            auto entry = std::make_shared<Entry>(Entry{state->now + delay, delay, std::move(fire)});
            state->entries.push_back(entry);
            return std::make_unique<Handle>(entry);
        };
    }

    // Fires, in time order, every live timer due within `by`.
    void advance(std::chrono::milliseconds by) {
        const auto until = m_state->now + by;
        // Searches again after each call, because a callback may arm or cancel timers. On equal
        // due times the one armed first wins.
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto &weak : m_state->entries) {
                if (weak->fire && weak->due <= until && (!next || weak->due < next->due))
                    next = weak;
            }
            if (!next)
                break;
            // Timers armed inside the callback count from here: in advance(10 s), one firing at 3
            // s that arms 5 s fires again at 8 s.
            m_state->now = next->due;
            const auto fire = std::move(next->fire);
            // A moved-from std::function has no defined content, so it is emptied explicitly.
            next->fire = nullptr;
            fire();
        }
        m_state->now = until;
    }

    // Delays of the timers armed and not yet fired or cancelled.
    [[nodiscard]] std::vector<std::chrono::milliseconds> pending() const {
        std::vector<std::chrono::milliseconds> delays;
        for (const auto &entry : m_state->entries) {
            if (entry->fire)
                delays.push_back(entry->delay);
        }
        return delays;
    }

private:
    struct Entry {
        std::chrono::milliseconds due;
        std::chrono::milliseconds delay;
        std::function<void()> fire;
    };
    struct Handle final : DelayedCall {
        explicit Handle(std::shared_ptr<Entry> entry)
            : entry(std::move(entry)) {}
        ~Handle() override { entry->fire = nullptr; }
        std::shared_ptr<Entry> entry;
    };
    struct State {
        std::chrono::milliseconds now{0};
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace velmorix::test
