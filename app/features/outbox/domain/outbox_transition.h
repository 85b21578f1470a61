#pragma once

#include "core/instant.h"

#include <QString>

#include <optional>

namespace velmorix {

// The options of a guarded transition. Every field left empty is written as
// null: a transition clears the lease, the due time, the failure and the
// progress unless the caller passes them again.
struct OutboxTransition {
    std::optional<QString> expectedLeaseOwner;
    std::optional<QString> leaseOwner;
    std::optional<Instant> leaseExpiresAt;
    std::optional<Instant> nextAttemptAt;
    std::optional<QString> failureCode;
    std::optional<QString> failureMessage;
    std::optional<bool> failureRetryable;
    std::optional<double> progress;
    std::optional<Instant> now;
};

} // namespace velmorix
