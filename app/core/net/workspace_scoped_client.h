#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmorix {

// The one HTTP client every backend interface sends through. It stamps the
// current workspace on requests for the API origin and follows no redirect.
class WorkspaceScopedClient final : public QObject {
    Q_OBJECT
public:
    using WorkspaceIdGetter = std::function<std::optional<QString>()>;

    WorkspaceScopedClient(const QUrl &apiBaseUrl, WorkspaceIdGetter workspaceId,
                          QObject *parent = nullptr);
    ~WorkspaceScopedClient() override;

    // Starts the exchange; the caller owns the reply (see OwnedReply). Raises
    // HttpClientException once the client is closed.
    [[nodiscard]] QNetworkReply *send(const QByteArray &method, QNetworkRequest request,
                                      const QByteArray &body = {});
    [[nodiscard]] QNetworkReply *get(QNetworkRequest request);
    [[nodiscard]] QNetworkReply *post(QNetworkRequest request, const QByteArray &body);
    [[nodiscard]] QNetworkReply *put(QNetworkRequest request, const QByteArray &body);
    [[nodiscard]] QNetworkReply *patch(QNetworkRequest request, const QByteArray &body);
    [[nodiscard]] QNetworkReply *deleteResource(QNetworkRequest request,
                                                const QByteArray &body = {});

    // Aborts what is in flight and refuses further requests. Outside an event
    // loop (at quit) the waiters of the aborted exchanges resume before it
    // returns.
    void close();
    [[nodiscard]] bool isClosed() const { return m_closed; }
    // The workspace a request to `url` carries: present for the API origin
    // while a workspace is chosen. For exchanges made beside this client.
    [[nodiscard]] std::optional<QByteArray> workspaceIdFor(const QUrl &url) const;

    [[nodiscard]] QString apiOrigin() const { return m_apiOrigin; }

    // Scheme, host and the port only when it is not the scheme's default.
    [[nodiscard]] static QString originOf(const QUrl &url);

    static constexpr const char *workspaceHeader = "X-Workspace-Id";

Q_SIGNALS:
    // Emitted once by close(): exchanges made beside the client end too.
    void closed();

private:
    QNetworkAccessManager *m_manager;
    QString m_apiOrigin;
    WorkspaceIdGetter m_workspaceId;
    bool m_closed = false;
};

} // namespace velmorix
