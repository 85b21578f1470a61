#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmorix::bench {

namespace detail {
template<typename T> struct Outcome {
    bool done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    QEventLoop *loop = nullptr;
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
    if (outcome->loop)
        outcome->loop->quit();
}
} // namespace detail

// Runs the event loop until `task` ends, then hands back its value or
// rethrows its exception. QCoro::waitFor never returns from a task that
// throws after suspending, which turns a failing benchmark into a hang.
template<typename T> T runTask(QCoro::Task<T> task) {
    auto outcome = std::make_shared<detail::Outcome<T>>();
    (void)detail::drive(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        loop.exec();
        outcome->loop = nullptr;
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace velmorix::bench
