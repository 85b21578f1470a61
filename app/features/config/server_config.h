#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

namespace velmorix {

// The backend's own configuration document ("/v1/config").
struct ServerConfig {
    // -1 when "schemaVersion" is not an integer; only 1 is understood.
    int schemaVersion = -1;
    // The non-empty text entries of "reactions"."allowed", in order.
    QStringList allowedReactions;

    [[nodiscard]] static ServerConfig fromJson(const Json &document);
};

struct ServerConfigFetched {
    ServerConfig config;
    std::optional<QString> etag;
};
struct ServerConfigUnchanged {};
struct ServerConfigUnavailable {
    QString reason;
};
using ServerConfigResult =
    std::variant<ServerConfigFetched, ServerConfigUnchanged, ServerConfigUnavailable>;

// The copy kept in the preferences.
struct StoredServerConfig {
    QStringList reactions;
    std::optional<QString> etag;
    Instant fetchedAt;

    // {"reactions":[…],"etag":…,"fetchedAt":"…Z"}
    [[nodiscard]] Json toJson() const;
    // None unless "reactions" is an array and "fetchedAt" a date-time.
    [[nodiscard]] static std::optional<StoredServerConfig> fromJson(const Json &object);

    friend bool operator==(const StoredServerConfig &, const StoredServerConfig &) = default;
};

// The preference key's origin: scheme, "://" and the authority without any
// user information (it may hold credentials) and without a default port.
// A URL without an authority is used as it stands.
[[nodiscard]] QString serverConfigOrigin(const QUrl &baseUrl);

} // namespace velmorix
