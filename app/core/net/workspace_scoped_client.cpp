/*
 * Sends HTTP requests through one network manager and adds a workspace header to those whose
 * origin matches the API's. The verb helpers end in send(), which checks the closed flag, asks
 * workspaceIdFor() for the header value and picks the manager call. The API origin is worked out
 * once at construction, while the workspace id is asked for anew for each matching request.
 * close() sets the flag, aborts running replies and wakes their waiters before it signals.
 */
#include "workspace_scoped_client.h"

#include "transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace velmorix {
namespace {

int defaultPort(const QString &scheme) {
    if (scheme == u"http" || scheme == u"ws")
        return 80;
    if (scheme == u"https" || scheme == u"wss")
        return 443;
    // No explicit port equals -1, so for other schemes originOf() keeps whatever port the URL
    // names.
    return -1;
}

} // namespace

WorkspaceScopedClient::WorkspaceScopedClient(const QUrl &apiBaseUrl, WorkspaceIdGetter workspaceId,
                                             QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_apiOrigin(originOf(apiBaseUrl))
    , m_workspaceId(std::move(workspaceId)) {
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

WorkspaceScopedClient::~WorkspaceScopedClient() = default;

QString WorkspaceScopedClient::originOf(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    QString origin = scheme + QStringLiteral("://") + url.host().toLower();
    const int port = url.port();
    if (port != -1 && port != defaultPort(scheme))
        origin += u':' + QString::number(port);
    return origin;
}

QNetworkReply *WorkspaceScopedClient::send(const QByteArray &method, QNetworkRequest request,
                                           const QByteArray &body) {
    if (m_closed)
        throw HttpClientException("HTTP request failed: the client is closed");

    // A workspace header the caller has already set is kept.
    if (const auto workspaceId = workspaceIdFor(request.url());
        workspaceId && !request.hasRawHeader(workspaceHeader))
        request.setRawHeader(workspaceHeader, *workspaceId);
    // The attribute on a request wins over the manager's policy, so it is set here too. A redirect
    // followed inside the manager would not pass through send() again, and the origin check would
    // not run for the new address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    if (method == "GET")
        return m_manager->get(request);
    if (method == "HEAD")
        return m_manager->head(request);
    if (method == "POST")
        return m_manager->post(request, body);
    if (method == "PUT")
        return m_manager->put(request, body);
    // The manager's deleteResource() takes no body, so a DELETE with one goes out as a custom
    // request, as PATCH does.
    if (method == "DELETE" && body.isEmpty())
        return m_manager->deleteResource(request);
    return m_manager->sendCustomRequest(request, method, body);
}

std::optional<QByteArray> WorkspaceScopedClient::workspaceIdFor(const QUrl &url) const {
    const QString origin = originOf(url);
    // Two URLs without a host both give an empty origin; without the first test they would count
    // as equal.
    if (origin.isEmpty() || origin != m_apiOrigin)
        return std::nullopt;
    const std::optional<QString> workspaceId = m_workspaceId ? m_workspaceId() : std::nullopt;
    if (!workspaceId || workspaceId->isEmpty())
        return std::nullopt;
    return workspaceId->toUtf8();
}

QNetworkReply *WorkspaceScopedClient::get(QNetworkRequest request) {
    return send("GET", std::move(request));
}

QNetworkReply *WorkspaceScopedClient::post(QNetworkRequest request, const QByteArray &body) {
    return send("POST", std::move(request), body);
}

QNetworkReply *WorkspaceScopedClient::put(QNetworkRequest request, const QByteArray &body) {
    return send("PUT", std::move(request), body);
}

QNetworkReply *WorkspaceScopedClient::patch(QNetworkRequest request, const QByteArray &body) {
    return send("PATCH", std::move(request), body);
}

QNetworkReply *WorkspaceScopedClient::deleteResource(QNetworkRequest request,
                                                     const QByteArray &body) {
    return send("DELETE", std::move(request), body);
}

void WorkspaceScopedClient::close() {
    if (m_closed)
        return;
    // Set before the aborts: abort() can emit finished() at once, and a handler that calls send()
    // or close() again must find the client closed.
    m_closed = true;
    const auto replies = m_manager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (reply->isRunning())
            reply->abort();
    }
    // Closing at quit: the waiters end with a network failure before the
    // objects they return to go away.
    resumeEndedExchanges();
    Q_EMIT closed();
}

} // namespace velmorix
