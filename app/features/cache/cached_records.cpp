/*
 * Checks stored message JSON and takes from it the sequence and time that messageBefore sorts by.
 * Damage to a single row raises FormatException, while a sequence of the wrong type raises
 * CachedTypeError.
 */
#include "cached_records.h"

#include "core/errors.h"

#include <string_view>

namespace velmorix {
namespace {

enum class Kind { Text, Bool, Integer };

// A missing or null value passes; only a present value of another type throws. For Integer, 3.0 is
// refused, as JSON holds it as a float.
void requireType(const Json &object, std::string_view key, Kind kind) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    const bool ok = kind == Kind::Text   ? it->is_string()
                    : kind == Kind::Bool ? it->is_boolean()
                                         : it->is_number_integer();
    if (!ok)
        throw CachedTypeError("cached value of the wrong type under " + std::string(key));
}

// Missing or non-text gives the default Instant; only text that does not parse throws.
Instant readTime(const Json &object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return Instant{};
    const auto parsed = parseIso8601(fromStd(it->get<std::string>()));
    if (!parsed)
        throw FormatException("unreadable time under " + std::string(key));
    return *parsed;
}

} // namespace

Json parseCachedPayload(const QByteArray &utf8) {
    return parseJson(utf8);
}

bool messageBefore(const MessageOrder &a, const MessageOrder &b) {
    if (a.sequence && b.sequence)
        return *a.sequence < *b.sequence;
    // Here at most one side has a sequence, so sequence 7 precedes an unsequenced message even if
    // that one is older.
    if (a.sequence != b.sequence)
        return a.sequence.has_value();
    return a.createdAt < b.createdAt;
}

MessageOrder readCachedMessage(const Json &message) {
    const auto id = message.find("id");
    const auto chatId = message.find("chatId");
    if (id == message.end() || !id->is_string() || id->get<std::string>().empty() ||
        chatId == message.end() || !chatId->is_string())
        throw FormatException("message without an id or chatId");
    const auto content = message.find("content");
    if (content == message.end() || !content->is_object())
        throw FormatException("message without content");
    // Runs before intField so that a wrong type ends in CachedTypeError.
    requireType(message, "sequence", Kind::Integer);
    MessageOrder order;
    order.sequence = intField(message, "sequence");
    order.createdAt = readTime(message, "createdAt");
    return order;
}

} // namespace velmorix
