#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace velmorix::devbackend {

// The small JSON client the load tools speak to the dev backend with: its
// requests carry the workspace and, once signed in, the session's bearer
// token as the app's do; a 2xx answer's object goes to the caller's
// callback, any other answer to the failure callback as "<path> answered
// <status>: <start of the body>". Lives on its context's thread: the network
// managers are the context's children and move with it.
class DevApiClient final {
public:
    using Answer = std::function<void(const QJsonObject &)>;
    using Failure = std::function<void(const QString &)>;

    // `networks` managers side by side, taken in turn: one keeps at most six
    // connections to a host, too few for a flood.
    DevApiClient(QObject *context, QUrl baseUrl, QString workspaceId, Failure onFailure,
                 int networks = 1);

    void setToken(const QString &token) { m_token = token.toUtf8(); }
    [[nodiscard]] bool signedIn() const { return !m_token.isEmpty(); }

    [[nodiscard]] QUrl url(const QString &path) const;
    [[nodiscard]] QNetworkRequest request(const QString &path) const;
    // The next network manager in turn.
    [[nodiscard]] QNetworkAccessManager &network();

    void get(const QString &path, Answer then);
    void post(const QString &path, const QJsonObject &body, Answer then);
    // Hands a reply's answer to `then` or to the failure callback.
    void finish(QNetworkReply *reply, Answer then);

    [[nodiscard]] static QByteArray compact(const QJsonObject &object);

private:
    QObject *m_context;
    QUrl m_baseUrl;
    QByteArray m_workspaceId;
    Failure m_onFailure;
    std::vector<QNetworkAccessManager *> m_networks;
    std::size_t m_next = 0;
    QByteArray m_token;
};

} // namespace velmorix::devbackend
