#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace velmorix {

// A stored JSON value of the wrong type where a fixed type is expected. Not a
// FormatException: a cache read that meets one gives up instead of skipping
// the row, since it means the stored shape and the code disagree.
class CachedTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a stored payload through parseJson: whatever it refuses (text that
// is not JSON, ill-formed UTF-8, nesting too deep, numbers out of range)
// raises FormatException.
[[nodiscard]] Json parseCachedPayload(const QByteArray &utf8);

// What the timeline order needs of one cached message.
struct MessageOrder {
    std::optional<std::int64_t> sequence;
    Instant createdAt{};
};

// Sequenced messages by ascending sequence, then unsequenced ones by time.
[[nodiscard]] bool messageBefore(const MessageOrder &a, const MessageOrder &b);

// Reads a stored message with the checks of the message record: "id" not
// non-empty text or "chatId" not text, "content" not an object, or an
// unreadable "createdAt" text raise FormatException; a wrong type of
// "sequence" raises CachedTypeError.
using MessageReader = std::function<MessageOrder(const Json &)>;
[[nodiscard]] MessageOrder readCachedMessage(const Json &message);

} // namespace velmorix
