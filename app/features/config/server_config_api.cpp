/*
 * Asks the backend for its configuration and turns the answer into one of three result kinds. The
 * request is built first, sent through the client, and its status then decides whether a body is
 * decoded at all. Transport and format errors are caught here and carried on as a reason text.
 */
#include "server_config_api.h"

#include "core/errors.h"
#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"

namespace velmorix {

ServerConfigApi::ServerConfigApi(QUrl baseUrl, WorkspaceScopedClient *client)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client) {
}

QCoro::Task<ServerConfigResult> ServerConfigApi::fetch(std::optional<QString> etag, QString token) {
    QNetworkRequest request =
        apiRequest(apiUrl(m_baseUrl, QStringLiteral("/v1/config")), ApiHeaders{token});
    if (etag)
        request.setRawHeader("If-None-Match", etag->toUtf8());
    // A named function, not a temporary: g++ 12 destroys temporaries of a
    // co_await expression twice.
    SendFunction send = [client = m_client, request]() -> QNetworkReply * {
        // m_client is a QPointer, null once the client is destroyed, so it is tested when the send
        // runs and not when the request is built.
        if (!client)
            throw HttpClientException("the HTTP client is gone");
        return client->get(request);
    };
    HttpResponse response;
    try {
        response = co_await sendRequest(std::move(send));
    } catch (const TransportException &e) {
        co_return ServerConfigUnavailable{e.detail()};
    }
    // A 304 answers If-None-Match: the caller's copy still holds and there is no body to decode,
    // so this comes before the check for 200.
    if (response.statusCode == 304)
        co_return ServerConfigUnchanged{};
    if (response.statusCode != 200)
        co_return ServerConfigUnavailable{QStringLiteral("HTTP ") +
                                          QString::number(response.statusCode)};
    try {
        ServerConfig config = ServerConfig::fromJson(decodeJsonObject(response));
        const auto tag = response.header("etag");
        co_return ServerConfigFetched{std::move(config),
                                      tag ? std::optional(QString::fromUtf8(*tag)) : std::nullopt};
    } catch (const FormatException &e) {
        co_return ServerConfigUnavailable{QString::fromUtf8(e.what())};
    }
}

} // namespace velmorix
