/*
 * Sends this device's push registration to the backend and removes it again. Both calls build
 * their request with deviceRequest, wrap the client in sendThrough and wait for sendRequest; a
 * status they don't accept becomes a PushDeviceApiException. No state is kept between calls, so
 * the caller supplies the device id, session and workspace each time.
 */
#include "push_device_api.h"

#include "core/json.h"
#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

QNetworkRequest deviceRequest(const QUrl &baseUrl, const QString &deviceId,
                              const QString &sessionToken, const QString &workspaceId,
                              JsonContentType contentType) {
    QNetworkRequest request =
        apiRequest(apiUrl(baseUrl, u"/v1/devices/"_s + pathSegment(deviceId)),
                   ApiHeaders{sessionToken, /*clientContract=*/false, contentType});
    // The workspace travels as a header because the path names just the device.
    request.setRawHeader(WorkspaceScopedClient::workspaceHeader, workspaceId.toUtf8());
    return request;
}

SendFunction sendThrough(QPointer<WorkspaceScopedClient> client, QByteArray method,
                         QNetworkRequest request, QByteArray body) {
    // The QPointer is checked when the function runs, not when it is made: a client destroyed in
    // between gives an exception instead of a call through a dangling pointer. Request and body
    // are captured as copies, so the function doesn't depend on the caller's locals.
    return [client, method, request, body]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->send(method, request, body);
    };
}

} // namespace

PushDeviceApiException::PushDeviceApiException(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message) {
}

QString PushDeviceApiException::toString() const {
    return u"PushDeviceApiException: "_s + m_message;
}

PushDeviceApi::PushDeviceApi(QUrl baseUrl, WorkspaceScopedClient *client)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client) {
}

// The texts are taken by value so that the coroutine owns them across its wait.
QCoro::Task<void> PushDeviceApi::registerDevice(QString deviceId, QString sessionToken,
                                                QString token, QString workspaceId) {
    Json body = Json::object();
    body["platform"] = "fcm";
    body["token"] = toStd(token);
    body["notificationsEnabled"] = true;
    body["previewsEnabled"] = false;
    const QNetworkRequest request =
        deviceRequest(m_baseUrl, deviceId, sessionToken, workspaceId, JsonContentType::plain);
    SendFunction send = sendThrough(m_client, "PUT", request, dumpJson(body));
    const HttpResponse response = co_await sendRequest(std::move(send));
    // Other 2xx answers raise too: a 200 is reported as "register failed with HTTP 200".
    if (response.statusCode != 204)
        throw PushDeviceApiException(u"register failed with HTTP "_s +
                                     QString::number(response.statusCode));
}

QCoro::Task<void> PushDeviceApi::unregister(QString deviceId, QString sessionToken,
                                            QString workspaceId) {
    // The DELETE has no body, hence no content type.
    const QNetworkRequest request =
        deviceRequest(m_baseUrl, deviceId, sessionToken, workspaceId, JsonContentType::none);
    SendFunction send = sendThrough(m_client, "DELETE", request, {});
    const HttpResponse response = co_await sendRequest(std::move(send));
    if (response.statusCode != 204 && response.statusCode != 401)
        throw PushDeviceApiException(u"unregister failed with HTTP "_s +
                                     QString::number(response.statusCode));
}

} // namespace velmorix
