/*
 * Joins the encoded pairs by hand, so a value such as a&b goes out as a%26b and only the
 * separators added here split the query.
 */
#include "url_query.h"

namespace velmorix {

QUrl withQuery(QUrl url, const QueryItems &items) {
    if (items.isEmpty()) {
        url.setQuery(QString());
        return url;
    }
    QByteArray query;
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

} // namespace velmorix
