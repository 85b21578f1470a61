/*
 * Builds a bot record from parsed JSON field by field, throwing FormatException at the first one
 * that does not fit, so no half-filled record gets out.
 */
#include "bot_record.h"

#include "core/errors.h"

namespace velmorix {
namespace {

// A missing key and a non-text value fail alike, but an empty text passes.
QString requiredText(const Json &object, std::string_view key) {
    const Json *value = findField(object, key);
    if (!value || !value->is_string())
        throw FormatException("bot without " + std::string(key));
    return fromStd(value->get<std::string>());
}

} // namespace

BotRecord BotRecord::fromJson(const Json &object) {
    if (!object.is_object())
        throw FormatException("bot is not an object");
    BotRecord bot;
    bot.id = requiredText(object, "id");
    bot.name = requiredText(object, "name");
    const Json *scopes = findField(object, "scopes");
    if (!scopes || !scopes->is_array())
        throw FormatException("bot without scopes");
    // Order and duplicates are kept, and an empty array gives a bot with no scopes.
    for (const Json &scope : *scopes) {
        if (!scope.is_string())
            throw FormatException("bot scope is not text");
        bot.scopes << fromStd(scope.get<std::string>());
    }
    const Json *revoked = findField(object, "revokedAt");
    if (revoked && !revoked->is_null()) {
        // A number, say 0, becomes nullopt here and so fails like unparsable text; an absent field
        // never gets this far.
        const auto at = revoked->is_string() ? parseIso8601(fromStd(revoked->get<std::string>()))
                                             : std::nullopt;
        if (!at)
            throw FormatException("bot with an unreadable revokedAt");
        bot.revokedAt = at;
    }
    return bot;
}

QString CreatedBot::toString() const {
    return QStringLiteral("CreatedBot(") + bot.id + u')';
}

} // namespace velmorix
