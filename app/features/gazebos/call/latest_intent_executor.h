#pragma once

#include "core/async.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

namespace velmorix {

class LatestIntentExecutor;

struct LatestIntentToken {
    std::weak_ptr<const std::uint64_t> executorGeneration;
    std::uint64_t generation = 0;

    // While no newer token was taken and no reset happened.
    [[nodiscard]] bool isCurrent() const {
        const auto current = executorGeneration.lock();
        return current && *current == generation;
    }
};

// Runs user intents one at a time in the order asked; an intent whose token
// was overtaken before its turn is skipped.
class LatestIntentExecutor final {
public:
    using Intent = std::function<QCoro::Task<void>()>;

    LatestIntentExecutor();

    // Makes every earlier token stale.
    [[nodiscard]] LatestIntentToken next();
    [[nodiscard]] std::uint64_t generation() const { return *m_generation; }

    // The step itself, failure included; the chain swallows the failure.
    QCoro::Task<void> run(LatestIntentToken token, Intent intent);

    // Stales every token and lets the next run start without waiting for
    // stale work still running.
    void reset();

private:
    std::shared_ptr<std::uint64_t> m_generation;
    SharedResult<void> m_tail;
};

} // namespace velmorix
