#include "features/gazebos/call/latest_intent_executor.h"

namespace velmorix {

namespace {
QCoro::Task<void> completed() {
    co_return;
}

QCoro::Task<void> step(SharedResult<void> previous, LatestIntentToken token,
                       LatestIntentExecutor::Intent intent) {
    try {
        co_await previous;
    } catch (...) {
        // Only the order is awaited here: the earlier intent's failure went to
        // whoever awaited it.
    }
    if (!token.isCurrent())
        co_return;
    co_await intent();
}

QCoro::Task<void> swallow(SharedResult<void> step) {
    try {
        co_await step;
    } catch (...) {
        // The step keeps the chain going; its failure reaches whoever awaits
        // the step itself.
    }
}

QCoro::Task<void> await(SharedResult<void> step) {
    co_await step;
}
} // namespace

LatestIntentExecutor::LatestIntentExecutor()
    : m_generation(std::make_shared<std::uint64_t>(0))
    , m_tail(SharedResult<void>::start(completed())) {
}

LatestIntentToken LatestIntentExecutor::next() {
    ++*m_generation;
    return LatestIntentToken{m_generation, *m_generation};
}

QCoro::Task<void> LatestIntentExecutor::run(LatestIntentToken token, Intent intent) {
    auto current = SharedResult<void>::start(step(m_tail, std::move(token), std::move(intent)));
    m_tail = SharedResult<void>::start(swallow(current));
    return await(std::move(current));
}

void LatestIntentExecutor::reset() {
    ++*m_generation;
    m_tail = SharedResult<void>::start(completed());
}

} // namespace velmorix
