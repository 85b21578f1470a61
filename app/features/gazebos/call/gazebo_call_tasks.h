#pragma once

#include "core/async.h"

#include <QCoroTask>

namespace velmorix::gazebo_call {

inline QCoro::Task<void> completed() {
    co_return;
}

inline QCoro::Task<bool> answer(bool value) {
    co_return value;
}

inline QCoro::Task<void> awaitShared(SharedResult<void> result) {
    co_await result;
}

inline QCoro::Task<bool> awaitShared(SharedResult<bool> result) {
    co_return co_await result;
}

// A step of a teardown or a stop: whatever it does, the next step runs and
// the call ends; its failure has nothing left to change.
template<typename T> QCoro::Task<void> swallowed(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Dropped on purpose: see above.
        co_return;
    }
}

} // namespace velmorix::gazebo_call
