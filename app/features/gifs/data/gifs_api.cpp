/*
 * Turns a request for GIFs into an HTTP GET and its answer into a page or a typed exception. Both
 * public calls go through page, which builds the query, sends it with a bearer token and a time
 * limit, and splits on the status: 200 is parsed by readPage, anything else goes to refuse. Errors
 * thrown while sending become the offline failure, so callers can tell an unreachable backend from
 * one that refused. No state changes between calls.
 */
#include "gifs_api.h"

#include "core/checked_number.h"
#include "core/errors.h"
#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"

#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// Encodes reserved characters too, so a value can't break up the query string: "a&b" becomes
// "a%26b". The result is plain ASCII, which makes the Latin-1 conversion lossless.
QString encoded(const QString &value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A broken envelope fails the whole page, but a single malformed item is just left out. A page can
// therefore hold fewer items than were asked for, even none, and still have a next cursor.
GifPage readPage(const HttpResponse &response) {
    Json body;
    try {
        body = decodeJsonObject(response);
    } catch (const FormatException &) {
        throw GifsApiException(GifFailure::provider);
    }
    const auto items = body.find("items");
    if (items == body.end() || !items->is_array())
        throw GifsApiException(GifFailure::provider);
    GifPage page;
    for (const Json &entry : *items) {
        if (auto item = GifItem::fromJson(entry))
            page.items.push_back(std::move(*item));
    }
    // Absent or null means there are no more pages. Any other type that is not a string fails the
    // page, even when its items were readable.
    if (const auto cursor = body.find("nextCursor"); cursor != body.end() && !cursor->is_null()) {
        if (!cursor->is_string())
            throw GifsApiException(GifFailure::provider);
        page.nextCursor = fromStd(cursor->get_ref<const std::string &>());
    }
    return page;
}

// Does not return. The error code in the body picks the failure; a code that is not listed here,
// or no code, ends as the general provider failure.
[[noreturn]] void refuse(const HttpResponse &response) {
    std::optional<QString> code;
    std::optional<Micros> retryAfter;
    try {
        const Json body = parseJson(response.body);
        const Json *error = findField(body, "error");
        if (error && error->is_object()) {
            code = stringField(*error, "code");
            retryAfter = positiveMillisField(*error, "retryAfterMs");
        }
    } catch (const FormatException &) {
        // An error body that is no JSON carries no code: the status alone decides.
    }
    // Checked first, so a 401 counts as a lost session whatever code the body carries.
    if (response.statusCode == 401 || code == u"invalid_session")
        throw GifsSessionInvalidException();
    if (code == u"gif_query_invalid")
        throw GifsApiException(GifFailure::query);
    if (code == u"gif_cursor_stale")
        throw GifsApiException(GifFailure::staleCursor);
    // The one failure that passes on the wait time; for the others a retryAfterMs in the body is
    // ignored.
    if (code == u"gif_rate_limited")
        throw GifsApiException(GifFailure::rateLimited, retryAfter);
    if (code == u"gif_provider_timeout")
        throw GifsApiException(GifFailure::providerSlow);
    if (code == u"gif_provider_invalid_response")
        throw GifsApiException(GifFailure::providerConfused);
    throw GifsApiException(GifFailure::provider);
}

} // namespace

GifsApi::GifsApi(QUrl baseUrl, WorkspaceScopedClient *client, Micros timeout)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client)
    , m_timeout(timeout) {
}

QCoro::Task<GifPage> GifsApi::search(QString query, QString locale, std::optional<QString> country,
                                     std::optional<QString> cursor, QString token) {
    return page(u"/v1/gifs/search"_s, std::move(query), std::move(locale), std::move(country),
                std::move(cursor), std::move(token));
}

QCoro::Task<GifPage> GifsApi::trending(QString locale, std::optional<QString> country,
                                       std::optional<QString> cursor, QString token) {
    // No query at all, so page leaves out the q parameter.
    return page(u"/v1/gifs/trending"_s, std::nullopt, std::move(locale), std::move(country),
                std::move(cursor), std::move(token));
}

// Takes its arguments by value, so the coroutine frame owns them across the wait.
QCoro::Task<GifPage> GifsApi::page(QString path, std::optional<QString> query, QString locale,
                                   std::optional<QString> country, std::optional<QString> cursor,
                                   QString token) {
    // For locale "ru-KZ", country "KZ" and query "cat" this builds
    // "limit=24&locale=ru-KZ&country=KZ&q=cat". An empty country is left out, but an empty cursor
    // or query is sent if present.
    QString parameters = u"limit="_s + QString::number(pageSize) + u"&locale="_s + encoded(locale);
    if (country && !country->isEmpty())
        parameters += u"&country="_s + encoded(*country);
    if (cursor)
        parameters += u"&cursor="_s + encoded(*cursor);
    if (query)
        parameters += u"&q="_s + encoded(*query);
    QUrl url = apiUrl(m_baseUrl, path);
    // The values are already percent-encoded, so strict mode is used and Qt does not try to
    // correct the string.
    url.setQuery(parameters, QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("authorization", "Bearer " + token.toUtf8());
    WorkspaceScopedClient *client = m_client;
    HttpResponse response;
    try {
        auto send = [client, request] { return client->get(request); };
        response = co_await sendRequest(send, m_timeout);
    } catch (const std::exception &) {
        // Whatever kept the request from an answer: the underlying error is
        // not kept.
        throw GifsApiException(GifFailure::offline);
    }
    // Other success codes such as 204 count as refusals too. As refuse throws, readPage sees only
    // answers with status 200.
    if (response.statusCode != 200)
        refuse(response);
    co_return readPage(response);
}

} // namespace velmorix
