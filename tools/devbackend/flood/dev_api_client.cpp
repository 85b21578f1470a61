/*
 * Sends JSON requests through a rotating set of network managers and sorts the answers in one
 * place. get() and post() build the request with the shared headers and pass the reply to
 * finish(), which calls either the caller's callback or the failure callback. A caller may also
 * take request() and network() and handle the reply itself.
 */
#include "flood/dev_api_client.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix::devbackend {

DevApiClient::DevApiClient(QObject *context, QUrl baseUrl, QString workspaceId, Failure onFailure,
                           int networks)
    : m_context(context)
    , m_baseUrl(std::move(baseUrl))
    , m_workspaceId(workspaceId.toUtf8())
    , m_onFailure(std::move(onFailure)) {
    // At least one manager is made even for zero or less, since network() divides by their number.
    for (int i = 0; i < std::max(1, networks); ++i)
        m_networks.push_back(new QNetworkAccessManager(context));
}

QUrl DevApiClient::url(const QString &path) const {
    // A path with a leading slash replaces any path the base URL has.
    return m_baseUrl.resolved(QUrl(path));
}

QNetworkRequest DevApiClient::request(const QString &path) const {
    QNetworkRequest r(url(path));
    r.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    r.setRawHeader("X-Workspace-Id", m_workspaceId);
    if (!m_token.isEmpty())
        r.setRawHeader("Authorization", "Bearer " + m_token);
    return r;
}

QNetworkAccessManager &DevApiClient::network() {
    // With 8 managers the calls take 0 to 7 and then 0 again.
    return *m_networks[m_next++ % m_networks.size()];
}

void DevApiClient::get(const QString &path, Answer then) {
    finish(network().get(request(path)), std::move(then));
}

void DevApiClient::post(const QString &path, const QJsonObject &body, Answer then) {
    finish(network().post(request(path), compact(body)), std::move(then));
}

void DevApiClient::finish(QNetworkReply *reply, Answer then) {
    // The context as receiver ties the callback to its thread and lifetime. The failure callback
    // is copied, so the lambda does not need this client.
    QObject::connect(reply, &QNetworkReply::finished, m_context,
                     [reply, then = std::move(then), fail = m_onFailure] {
                         reply->deleteLater();
                         const int status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         const QByteArray body = reply->readAll();
                         // A request that got no HTTP answer has no status attribute, which reads
                         // as 0 and so counts as a failure.
                         if (status < 200 || status > 299) {
                             fail(u"%1 answered %2: %3"_s.arg(reply->url().path())
                                      .arg(status)
                                      .arg(QString::fromUtf8(body.left(200))));
                             return;
                         }
                         // A body that is not a JSON object reaches the callback as an empty
                         // object.
                         then(QJsonDocument::fromJson(body).object());
                     });
}

QByteArray DevApiClient::compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace velmorix::devbackend
