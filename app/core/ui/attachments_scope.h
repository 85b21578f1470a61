#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace velmorix {

// What avatars need of the attachment downloader: bytes of an address
// (absolute URL or a path under the backend origin), shared among callers
// and kept in memory once downloaded.
class AttachmentDownloader : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<QByteArray>)>;
    using QObject::QObject;

    // Bytes already held for `address`, answered without waiting.
    [[nodiscard]] virtual std::optional<QByteArray> cached(const QString &address) const = 0;
    // Downloads `address`, with `token` as the bearer token when given, and
    // calls `done` with the bytes or none on failure. `done` is dropped when
    // `context` dies first.
    virtual void fetch(const QString &address, std::optional<QString> token, QObject *context,
                       Done done) = 0;
};

// Hands the downloader and the current session token to what lies inside it.
class AttachmentsScope : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    AttachmentsScope(AttachmentDownloader *downloader, TokenGetter token, QUrl apiBaseUrl,
                     QObject *parent = nullptr);

    [[nodiscard]] AttachmentDownloader *downloader() const { return m_downloader; }
    [[nodiscard]] std::optional<QString> token() const {
        return m_token ? m_token() : std::nullopt;
    }
    [[nodiscard]] QUrl apiBaseUrl() const { return m_apiBaseUrl; }

    // The nearest scope among `context` and its QObject ancestors.
    [[nodiscard]] static AttachmentsScope *maybeOf(const QObject *context);

    // The token to send with a download of `address`: only an address on
    // the API origin gets it, so that a picture URL that someone else chose
    // never receives the session.
    [[nodiscard]] static std::optional<QString>
    bearerFor(const QString &address, std::optional<QString> token, const QUrl &apiBaseUrl);

Q_SIGNALS:
    void dependentsChanged();

private:
    QPointer<AttachmentDownloader> m_downloader;
    TokenGetter m_token;
    QUrl m_apiBaseUrl;
};

} // namespace velmorix
