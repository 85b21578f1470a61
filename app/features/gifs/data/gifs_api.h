/*
 * Declares a coroutine client that fetches GIFs by search text or by trend, one page per call,
 * with the cursor of one page leading to the next.
 */
#pragma once

#include "core/instant.h"
#include "features/gifs/domain/gif_item.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmorix {

class WorkspaceScopedClient;

// The backend's two GIF endpoints, in pages of 24. Every failure is a
// GifsApiException.
class GifsApi {
public:
    // The timeout applies to each request separately.
    GifsApi(QUrl baseUrl, WorkspaceScopedClient *client, Micros timeout = std::chrono::seconds(20));

    QCoro::Task<GifPage> search(QString query, QString locale, std::optional<QString> country,
                                std::optional<QString> cursor, QString token);
    QCoro::Task<GifPage> trending(QString locale, std::optional<QString> country,
                                  std::optional<QString> cursor, QString token);

    // Sent as the limit parameter of each request; the answer's length is not checked against it.
    static constexpr int pageSize = 24;

private:
    QCoro::Task<GifPage> page(QString path, std::optional<QString> query, QString locale,
                              std::optional<QString> country, std::optional<QString> cursor,
                              QString token);

    QUrl m_baseUrl;
    // Not owned: the client must outlive this object and its running requests.
    WorkspaceScopedClient *m_client;
    Micros m_timeout;
};

} // namespace velmorix
