#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmorix {

// Joins a path under the API base. Each element of `segments` is one path
// segment and is percent-encoded as such, so an id can never add a "/" or
// "..". Literal path parts are passed as they stand in `path`. pathSegment
// raises std::invalid_argument for "." and "..".
[[nodiscard]] QUrl apiUrl(const QUrl &baseUrl, const QString &path);
[[nodiscard]] QString pathSegment(const QString &value);

enum class JsonContentType { none, utf8, plain };

struct ApiHeaders {
    std::optional<QString> bearerToken;
    bool clientContract = true;
    JsonContentType contentType = JsonContentType::none;
};

// A request with the backend's usual headers: "X-Velmorix-Client-Contract",
// "Authorization", "Accept" and, with a JSON body, "Content-Type".
[[nodiscard]] QNetworkRequest apiRequest(const QUrl &url, const ApiHeaders &headers);

} // namespace velmorix
