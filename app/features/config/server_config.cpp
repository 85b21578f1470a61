/*
 * Reads the server's configuration, converts a stored copy of it to and from JSON, and reduces a
 * server address to its origin. The two parsers differ in strictness: the server's document always
 * yields a config, while a stored copy is rejected as a whole when its reaction list or fetch time
 * cannot be read.
 */
#include "server_config.h"

#include <QUrl>

namespace velmorix {

ServerConfig ServerConfig::fromJson(const Json &document) {
    ServerConfig config;
    // A missing version, or one that does not fit an int, becomes -1; the range check comes before
    // the cast, so no value is cut short.
    const auto version = intField(document, "schemaVersion");
    config.schemaVersion =
        version && *version >= INT_MIN && *version <= INT_MAX ? int(*version) : -1;
    const Json *reactions = findField(document, "reactions");
    const Json *allowed = reactions ? findField(*reactions, "allowed") : nullptr;
    if (allowed && allowed->is_array()) {
        // Bad entries are skipped one by one: ["a", 1, ""] leaves just "a".
        for (const Json &entry : *allowed) {
            if (entry.is_string() && !entry.get_ref<const std::string &>().empty())
                config.allowedReactions.append(fromStd(entry.get_ref<const std::string &>()));
        }
    }
    return config;
}

Json StoredServerConfig::toJson() const {
    Json object = Json::object();
    Json list = Json::array();
    for (const QString &reaction : reactions)
        list.push_back(toStd(reaction));
    object["reactions"] = std::move(list);
    // A missing etag is written as null, so the field is present either way.
    object["etag"] = etag ? Json(toStd(*etag)) : Json(nullptr);
    object["fetchedAt"] = toStd(formatIso8601(fetchedAt));
    return object;
}

std::optional<StoredServerConfig> StoredServerConfig::fromJson(const Json &object) {
    const Json *reactions = findField(object, "reactions");
    const auto fetchedAtText = stringField(object, "fetchedAt");
    if (!reactions || !reactions->is_array() || !fetchedAtText)
        return std::nullopt;
    const auto fetchedAt = parseIso8601(*fetchedAtText);
    if (!fetchedAt)
        return std::nullopt;
    StoredServerConfig stored;
    for (const Json &entry : *reactions) {
        if (entry.is_string() && !entry.get_ref<const std::string &>().empty())
            stored.reactions.append(fromStd(entry.get_ref<const std::string &>()));
    }
    // An "etag" of another type is not something we write; it is dropped,
    // which makes the next refresh unconditional.
    stored.etag = stringField(object, "etag");
    stored.fetchedAt = *fetchedAt;
    return stored;
}

QString serverConfigOrigin(const QUrl &baseUrl) {
    // Without a host there is no origin to build, so the address is returned as text.
    if (baseUrl.host().isEmpty())
        return baseUrl.toString();
    QUrl url = baseUrl;
    url.setUserInfo(QString());
    const QString scheme = url.scheme().toLower();
    // QUrl reports -1 for an absent port, so -1 here means there is nothing to strip. For https,
    // port 443 is dropped and 8443 stays, which gives addresses with and without the default port
    // the same origin.
    const int defaultPort = (scheme == u"https" || scheme == u"wss") ? 443
                            : (scheme == u"http" || scheme == u"ws") ? 80
                                                                     : -1;
    if (url.port() == defaultPort)
        url.setPort(-1);
    // Only scheme, host and any remaining port are used; path and query do not take part.
    return scheme + QStringLiteral("://") + url.authority(QUrl::FullyEncoded);
}

} // namespace velmorix
