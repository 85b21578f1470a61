/*
 * Turns the closing of a page into a value a coroutine can await. The route's closed signal and
 * its destruction both lead to settle, which records the first answer in shared state and queues
 * the resumption on the application object. The lambdas and the awaiter share that state, so it
 * outlives the route.
 */
#include "root_page_wait.h"

#include "core/ui/root_pages.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>

namespace velmorix {

namespace {

struct Closing {
    std::optional<QVariant> result;
    std::coroutine_handle<> waiter;
    QList<QMetaObject::Connection> connections;
    bool done = false;
};

// Resumes on a later turn of the loop, never inside the route's own signal.
void settle(const std::shared_ptr<Closing> &state, std::optional<QVariant> result) {
    // Closing can be followed by destruction; the first answer stands, so a result already stored
    // is not replaced by none.
    if (state->done)
        return;
    state->done = true;
    state->result = std::move(result);
    for (const auto &connection : std::as_const(state->connections))
        QObject::disconnect(connection);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state] {
            // The handle is cleared before resuming, so the same suspended coroutine cannot be
            // resumed twice.
            if (state->waiter)
                std::exchange(state->waiter, nullptr).resume();
        },
        Qt::QueuedConnection);
}

struct ClosingAwaiter {
    std::shared_ptr<Closing> state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    std::optional<QVariant> await_resume() const { return state->result; }
};

} // namespace

QCoro::Task<std::optional<QVariant>> closingOf(QPointer<RootPageRoute> route) {
    // A route closed earlier would not signal again, so waiting on it could hang.
    if (!route || route->isClosed())
        co_return std::nullopt;
    auto state = std::make_shared<Closing>();
    state->connections << QObject::connect(
        route, &RootPageRoute::closed, QCoreApplication::instance(),
        [state](const QVariant &result) { settle(state, result); });
    state->connections << QObject::connect(route, &QObject::destroyed, QCoreApplication::instance(),
                                           [state] { settle(state, std::nullopt); });
    ClosingAwaiter closing{state};
    std::optional<QVariant> result = co_await closing;
    co_return result;
}

} // namespace velmorix
