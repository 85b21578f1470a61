/*
 * Builds backend URLs and requests. An id goes through pathSegment() first, is then put into a
 * path for apiUrl(), and the resulting URL goes to apiRequest(), which adds the headers.
 */
#include "api_request.h"

#include <stdexcept>

namespace velmorix {

QString pathSegment(const QString &value) {
    // "." and ".." would move the path, and no encoding of them is safe: URLs
    // treat "%2E" as ".".
    if (value == u"." || value == u"..")
        throw std::invalid_argument("a path segment cannot be \".\" or \"..\"");
    // The encoded form is plain ASCII, so Latin-1 loses nothing; "a/b" becomes "a%2Fb" and stays
    // one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl apiUrl(const QUrl &baseUrl, const QString &path) {
    QUrl url = baseUrl;
    QString basePath = url.path(QUrl::FullyEncoded);
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    // `path` must bring its own leading "/", as the base has lost its trailing ones. Tolerant mode
    // keeps "%2F" as it is, where decoded mode would encode its "%" again.
    url.setPath(basePath + path, QUrl::TolerantMode);
    return url;
}

QNetworkRequest apiRequest(const QUrl &url, const ApiHeaders &headers) {
    QNetworkRequest request(url);
    if (headers.clientContract)
        request.setRawHeader("X-Velmorix-Client-Contract", "1");
    if (headers.bearerToken)
        request.setRawHeader("Authorization", "Bearer " + headers.bearerToken->toUtf8());
    request.setRawHeader("Accept", "application/json");
    switch (headers.contentType) {
    case JsonContentType::none:
        break;
    case JsonContentType::utf8:
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        break;
    case JsonContentType::plain:
        request.setRawHeader("Content-Type", "application/json");
        break;
    }
    return request;
}

} // namespace velmorix
