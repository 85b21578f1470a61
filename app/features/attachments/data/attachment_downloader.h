#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "core/ui/attachments_scope.h"
#include "features/attachments/data/download_exchange.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <list>
#include <optional>
#include <stdexcept>

namespace velmorix {

class WorkspaceScopedClient;

// The failure of one download. `message` is the Russian text to show;
// `gone` says the server refused the file for good (HTTP 403 or 404).
class AttachmentDownloadException : public std::runtime_error {
public:
    AttachmentDownloadException(QString message, std::optional<QString> reason = std::nullopt,
                                bool gone = false);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &reason() const { return m_reason; }
    [[nodiscard]] bool gone() const { return m_gone; }
    // "AttachmentDownloadException: <message> (<reason>)"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    std::optional<QString> m_reason;
    bool m_gone;
};

// Fetches attachment files, previews and avatars in two legs: an authorised
// request to the backend answered with a redirect, then the signed storage
// URL without credentials. Recently used files stay in memory, and
// concurrent requests for one URL share one download.
class AttachmentDownloader final : public AttachmentFetcher {
    Q_OBJECT
public:
    struct Limits {
        std::int64_t fileCap = 100'000'000;
        std::int64_t memoryBudget = 33'554'432;
        // For the answer's head, then without a byte of the body.
        Micros timeout = std::chrono::seconds(20);
        // A body may take this plus its size at the minimum rate (bytes a
        // second).
        Micros bodyGrace = std::chrono::seconds(30);
        std::int64_t minimumRate = 16 * 1024;
        int maxRedirects = 5;
    };

    AttachmentDownloader(WorkspaceScopedClient *client, QUrl apiBaseUrl, Limits limits,
                         QObject *parent = nullptr);
    AttachmentDownloader(WorkspaceScopedClient *client, QUrl apiBaseUrl, QObject *parent = nullptr);
    ~AttachmentDownloader() override;

    // `url`: absolute, or a path under the backend origin; `token` goes only
    // to the backend origin. Raises AttachmentDownloadException.
    QCoro::Task<QByteArray> fetch(QString url, QString token);
    // Session end: forgets what is held; downloads still running answer
    // their callers but keep nothing.
    void clear();

    [[nodiscard]] std::optional<QByteArray> cached(const QString &address) const override;
    void fetch(const QString &address, std::optional<QString> token, QObject *context,
               Done done) override;

    [[nodiscard]] std::int64_t cachedBytes() const { return m_cachedBytes; }
    [[nodiscard]] int inFlight() const { return int(m_inFlight.size()); }

private:
    QCoro::Task<QByteArray> flight(QString url, std::optional<QString> token,
                                   std::uint64_t generation);
    QCoro::Task<QByteArray> download(QUrl uri, std::optional<QString> token);
    using HeaderList = QList<std::pair<QByteArray, QByteArray>>;
    // One GET on a connection of its own; the body is read only for a 200.
    QCoro::Task<DownloadAnswer> get(QUrl uri, HeaderList headers);
    QCoro::Task<QByteArray> viaRedirect(QUrl uri, QString token);
    QCoro::Task<QByteArray> signedLeg(QUrl uri);
    // The file of a final answer, or the failure it means.
    [[nodiscard]] QByteArray bytesOf(DownloadAnswer answer, const QUrl &uri) const;
    void remember(const QString &url, const QByteArray &bytes);
    void touch(const QString &url);
    [[nodiscard]] bool isApiOrigin(const QUrl &url) const;

    QPointer<WorkspaceScopedClient> m_client;
    QUrl m_apiBaseUrl;
    QString m_apiOrigin;
    Limits m_limits;
    std::list<std::pair<QString, QByteArray>> m_recency; // least recent first
    QHash<QString, std::list<std::pair<QString, QByteArray>>::iterator> m_cache;
    std::int64_t m_cachedBytes = 0;
    QHash<QString, SharedResult<QByteArray>> m_inFlight;
    std::uint64_t m_generation = 0;
};

} // namespace velmorix
