#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <stdexcept>

namespace velmorix {

// What screens need of the attachment downloader: bytes of an address
// (absolute URL or a path under the backend origin), shared among callers
// and kept in memory once downloaded.
class AttachmentFetcher : public QObject {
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

// Writes downloaded bytes where the user finds them.
class AttachmentSaver {
public:
    virtual ~AttachmentSaver() = default;
    // The path written, or none when the implementation has none to tell.
    // Raises AttachmentSaveException when writing fails.
    virtual QCoro::Task<std::optional<QString>>
    save(QByteArray bytes, QString fileName, std::optional<QRectF> anchor, QString mimeType) = 0;
};

// Puts a downloaded attachment on the system clipboard.
class AttachmentClipboard {
public:
    virtual ~AttachmentClipboard() = default;
    // Raises AttachmentClipboardException with the Russian text to show.
    virtual void write(const QByteArray &bytes, const QString &fileName,
                       const QString &mimeType) = 0;
};

class AttachmentClipboardException : public std::runtime_error {
public:
    explicit AttachmentClipboardException(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    [[nodiscard]] const QString &message() const { return m_message; }

private:
    QString m_message;
};

// Hands the downloader, the saver, the attachment clipboard and the current
// session token to what lies inside it. Any of the services may be absent.
class AttachmentsScope : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    AttachmentsScope(AttachmentFetcher *downloader, AttachmentSaver *saver,
                     AttachmentClipboard *clipboard, TokenGetter token, QUrl apiBaseUrl,
                     QObject *parent = nullptr);

    [[nodiscard]] AttachmentFetcher *downloader() const { return m_downloader; }
    [[nodiscard]] AttachmentSaver *saver() const { return m_saver; }
    [[nodiscard]] AttachmentClipboard *clipboard() const { return m_clipboard; }
    [[nodiscard]] std::optional<QString> token() const {
        return m_token ? m_token() : std::nullopt;
    }
    [[nodiscard]] QUrl apiBaseUrl() const { return m_apiBaseUrl; }

    // The nearest scope among `context`, its QObject ancestors and the scopes
    // installed on them (children of an ancestor, such as the engine).
    [[nodiscard]] static AttachmentsScope *maybeOf(const QObject *context);

    // The token to send with a download of `address`: only an address on
    // the API origin gets it, so that a picture URL that someone else chose
    // never receives the session.
    [[nodiscard]] static std::optional<QString>
    bearerFor(const QString &address, std::optional<QString> token, const QUrl &apiBaseUrl);

Q_SIGNALS:
    void dependentsChanged();

private:
    QPointer<AttachmentFetcher> m_downloader;
    AttachmentSaver *m_saver;
    AttachmentClipboard *m_clipboard;
    TokenGetter m_token;
    QUrl m_apiBaseUrl;
};

} // namespace velmorix
