#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace velmorix::test {

class TaskTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
template<typename T> struct Outcome {
    bool done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    std::function<void()> onDone;
};

template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->onDone)
        outcome->onDone();
}
} // namespace detail

// Runs the event loop until `task` ends and hands back its value or rethrows
// its exception. QCoro::waitFor hangs on a task that throws after suspending.
template<typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto outcome = std::make_shared<detail::Outcome<T>>();
    (void)detail::drive(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->onDone = [&loop] { loop.quit(); };
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        outcome->onDone = nullptr;
    }
    if (!outcome->done)
        throw TaskTimedOut("task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// Awaits a task that must fail with E and hands back the exception. Any other
// outcome raises, which fails the test.
template<typename E, typename T>
E awaitFailure(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    try {
        awaitTask(std::move(task), limit);
    } catch (const E &e) {
        return e;
    }
    throw std::runtime_error("the task did not fail as expected");
}

// Runs the loop while `condition` is false, up to `limit`.
template<typename Condition>
bool runUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return QTest::qWaitFor(condition, int(limit.count()));
}

} // namespace velmorix::test
