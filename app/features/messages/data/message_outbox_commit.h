#pragma once

#include "features/messages/domain/message.h"

#include <QString>

namespace velmorix {

// The server's message for one durable operation, handed to the open
// timelines before the scheduler records the operation as sent.
struct MessageOutboxCommit {
    QString operationId;
    Message message;
};

} // namespace velmorix
