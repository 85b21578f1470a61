#pragma once

#include "core/instant.h"
#include "features/outbox/domain/durable_outbox_operation.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <variant>

namespace velmorix {

// The server accepted the operation; the scheduler writes the success states.
struct OutboxSucceeded {};

// The executor already wrote the operation's state changes itself.
struct OutboxManagedSuccess {};

struct OutboxFailed {
    QString code;
    QString message;
    bool retryable = false;
    std::optional<Micros> retryAfter;
};

using OutboxTransportResult = std::variant<OutboxSucceeded, OutboxManagedSuccess, OutboxFailed>;

// Runs one claimed operation: a message in "sending" or an attachment in
// "granting", leased to the scheduler's owner. May raise; the scheduler turns
// an error into a retryable "transport_error".
class OutboxExecutor {
public:
    virtual ~OutboxExecutor() = default;
    virtual QCoro::Task<OutboxTransportResult> execute(DurableOutboxOperation operation) = 0;
};

} // namespace velmorix
