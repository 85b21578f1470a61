#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/attachments/domain/attachment.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace velmorix {

class WorkspaceScopedClient;
struct HttpResponse;

// Headers a storage PUT must carry, as the grant lists them.
using GrantHeaders = std::vector<std::pair<QString, QString>>;

// Permission to put one file's bytes to storage.
struct UploadGrant {
    QString id;
    QString uploadUrl;
    GrantHeaders headers;
    // None when the grant names no end of validity.
    std::optional<Instant> expiresAt;

    // FormatException without an id or without a usable upload URL: only
    // https, or plain http to a loopback host (the dev and test backends).
    [[nodiscard]] static UploadGrant fromJson(const Json &object);
    [[nodiscard]] bool isExpiredAt(Instant now) const { return expiresAt && *expiresAt <= now; }
};

struct UploadGrantIssued {
    UploadGrant upload;
};
// The backend already finished an upload under this attachment id.
struct UploadLifecycleRecovered {
    Attachment attachment;
};
using UploadCreateResult = std::variant<UploadGrantIssued, UploadLifecycleRecovered>;

// A backend failure of an upload request. `message` is the Russian text for
// the user, `detail` the technical one.
class UploadsApiException : public std::runtime_error {
public:
    UploadsApiException(QString message, QString detail, std::optional<QString> code,
                        bool retryable, std::optional<int> status = std::nullopt,
                        std::optional<Micros> retryAfter = std::nullopt);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QString &detail() const { return m_detail; }
    [[nodiscard]] const std::optional<QString> &code() const { return m_code; }
    [[nodiscard]] bool retryable() const { return m_retryable; }
    [[nodiscard]] std::optional<int> status() const { return m_status; }
    [[nodiscard]] std::optional<Micros> retryAfter() const { return m_retryAfter; }
    // "UploadsApiException: <message> (<detail>)"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    QString m_detail;
    std::optional<QString> m_code;
    bool m_retryable;
    std::optional<int> m_status;
    std::optional<Micros> m_retryAfter;
};

class UploadsSessionInvalidException final : public UploadsApiException {
public:
    UploadsSessionInvalidException();
};

class AttachmentsUnavailableException final : public UploadsApiException {
public:
    AttachmentsUnavailableException();
};

class UploadNotVerifiedException final : public UploadsApiException {
public:
    UploadNotVerifiedException(int status, const QString &bodyExcerpt);
};

class UploadRefusedException final : public UploadsApiException {
public:
    explicit UploadRefusedException(const QString &bodyExcerpt);
};

// The backend half of every upload: grant and completion.
class UploadsApi {
public:
    static inline const QString messageAttachment = QStringLiteral("message_attachment");

    UploadsApi(QUrl baseUrl, WorkspaceScopedClient *client, Clock clock = systemClock());

    QCoro::Task<UploadCreateResult> createOrRecover(std::optional<QString> attachmentId,
                                                    QString fileName, QString contentType,
                                                    std::int64_t size, QString purpose,
                                                    QString token);
    QCoro::Task<UploadGrant> createGrant(QString contentType, QString fileName, std::int64_t size,
                                         QString token, QString purpose = messageAttachment);
    // May be repeated: callers poll the scan with it.
    QCoro::Task<Attachment> complete(QString uploadId, QString token);

    // Helpers of the answer readers, public for their tests.
    [[nodiscard]] static std::optional<QString> codeOf(const QByteArray &body);
    [[nodiscard]] static std::optional<Micros> retryAfterOf(const std::optional<QByteArray> &header,
                                                            Instant now);
    [[nodiscard]] static QString bodyExcerpt(const QByteArray &body);

private:
    QCoro::Task<HttpResponse> send(QString path, QByteArray body, QString token,
                                   QString failureText);
    [[nodiscard]] Json decode(const HttpResponse &response, const QString &failureText) const;

    QUrl m_baseUrl;
    WorkspaceScopedClient *m_client;
    Clock m_clock;
};

} // namespace velmorix
