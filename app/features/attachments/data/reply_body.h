#pragma once

#include "core/net/transport.h"

#include <QByteArray>
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

// Reading the body of a streamed answer chunk by chunk, as it arrives.
namespace ReplyBody {

// Outcome of a read that did not end with the body.
enum class Stop { finished, overLimit, broken };

struct Collected {
    QByteArray bytes;
    Stop stop = Stop::finished;
    // Bytes counted when the limit was crossed.
    std::int64_t total = 0;
};

// Collects the body into one buffer sized from `expected` when given, and
// stops (aborting the reply) once the total would pass `limit`.
QCoro::Task<Collected> collect(OwnedReply reply, std::int64_t limit,
                               std::optional<std::int64_t> expected);
// Reads up to `limit` bytes and drops the rest with the connection.
QCoro::Task<void> readAtMost(OwnedReply reply, std::int64_t limit);
// Reads the body to its end and keeps nothing.
QCoro::Task<void> drain(OwnedReply reply);

} // namespace ReplyBody

} // namespace velmorix
