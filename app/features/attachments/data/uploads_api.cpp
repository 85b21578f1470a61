/*
 * Asks the backend for permission to upload a file, later tells it that the bytes are in place,
 * and turns the answers into typed results or into exceptions with a text for the user and a
 * technical detail. createOrRecover and complete post through send, pick out the statuses that
 * mean something special for their request, and leave the rest to decode. createGrant narrows
 * createOrRecover for callers that can use nothing but a grant. The bytes do not pass through
 * here: the caller puts them to the grant's uploadUrl between the two requests.
 */
#include "uploads_api.h"

#include "core/errors.h"
#include "core/net/api_request.h"
#include "core/net/retryable_status.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"

#include <QDateTime>
#include <QHostAddress>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

const QString incomplete = u"Сервер вернул неполный ответ"_s;
// Handed down as failureText: decode shows it to the user as the message, while send only puts it
// in front of the technical detail.
const QString startFailed = u"Не удалось начать загрузку"_s;
const QString completeFailed = u"Не удалось завершить загрузку"_s;

bool isLoopbackHost(const QString &host) {
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Storage is reached over https; plain http only on this machine.
bool isUsableUploadUrl(const QString &text) {
    // StrictMode makes a malformed URL invalid instead of repairing it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || (scheme == u"http" && isLoopbackHost(url.host()));
}

// A value that is not a string keeps its JSON spelling, so the number 42 becomes the text 42 and
// the header is not lost.
QString headerText(const Json &value) {
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(value));
}

} // namespace

UploadGrant UploadGrant::fromJson(const Json &object) {
    const auto id = stringField(object, "id");
    if (!id || id->isEmpty())
        throw FormatException("upload grant without an id");
    const auto url = stringField(object, "uploadUrl");
    if (!url || url->isEmpty() || !isUsableUploadUrl(*url))
        throw FormatException("upload grant without an upload URL");
    UploadGrant grant;
    grant.id = *id;
    grant.uploadUrl = *url;
    // Missing headers, or headers that are not an object, are no error and leave the list empty.
    if (const Json *headers = findField(object, "headers"); headers && headers->is_object()) {
        for (const auto &[key, value] : headers->items())
            grant.headers.emplace_back(fromStd(key), headerText(value));
    }
    // A field that is present but unreadable gives the zero instant, so isExpiredAt is true for
    // any later time. A missing field leaves expiresAt empty, and then the grant does not expire.
    if (const Json *expires = findField(object, "expiresAt")) {
        const auto text =
            expires->is_string() ? fromStd(expires->get_ref<const std::string &>()) : QString();
        grant.expiresAt = parseIso8601(text).value_or(Instant{});
    }
    return grant;
}

// The base is built first, while message and detail still hold their text; only then do the
// members take them by move. Moving them any earlier would leave the members empty.
UploadsApiException::UploadsApiException(QString message, QString detail,
                                         std::optional<QString> code, bool retryable,
                                         std::optional<int> status,
                                         std::optional<Micros> retryAfter)
    : std::runtime_error(
          (u"UploadsApiException: "_s + message + u" ("_s + detail + u")"_s).toStdString())
    , m_message(std::move(message))
    , m_detail(std::move(detail))
    , m_code(std::move(code))
    , m_retryable(retryable)
    , m_status(status)
    , m_retryAfter(retryAfter) {
}

// what() holds UTF-8 and is decoded as UTF-8, so the Russian text survives the round trip.
QString UploadsApiException::toString() const {
    return QString::fromStdString(what());
}

// There is no backend code to carry, because decode throws this on the status alone, before it
// looks at the body.
UploadsSessionInvalidException::UploadsSessionInvalidException()
    : UploadsApiException(u"Сессия истекла"_s, u"invalid_session (HTTP 401)"_s, std::nullopt, false,
                          401) {
}

// decode throws this for the backend's code, not for the status, so all the values are fixed here
// and none is copied from the response.
AttachmentsUnavailableException::AttachmentsUnavailableException()
    : UploadsApiException(u"Вложения сейчас недоступны"_s, u"attachment_unavailable (HTTP 503)"_s,
                          u"attachment_unavailable"_s, false, 503) {
}

// Retryable by decision here, without asking isRetryableStatus. The excerpt is filled in by the
// last arg, so a sequence such as %1 inside the body is not taken for a placeholder.
UploadNotVerifiedException::UploadNotVerifiedException(int status, const QString &bodyExcerpt)
    : UploadsApiException(u"Файл не прошёл проверку"_s,
                          u"complete failed with HTTP %1: %2"_s.arg(status).arg(bodyExcerpt),
                          std::nullopt, true, status) {
}

// Not retryable, and the code is set here whatever code the body carried.
UploadRefusedException::UploadRefusedException(const QString &bodyExcerpt)
    : UploadsApiException(u"Такой файл отправить нельзя"_s, u"POST /v1/uploads: "_s + bodyExcerpt,
                          u"invalid_request"_s, false, 400) {
}

UploadsApi::UploadsApi(QUrl baseUrl, WorkspaceScopedClient *client, Clock clock)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client)
    , m_clock(std::move(clock)) {
}

// What is used after the suspension lives in the coroutine frame: parameters come by value and the
// client pointer is copied, so the lambda need not capture this. The client itself must outlive
// the request. Statuses are not judged here.
QCoro::Task<HttpResponse> UploadsApi::send(QString path, QByteArray body, QString token,
                                           QString failureText) {
    const QNetworkRequest request =
        apiRequest(apiUrl(m_baseUrl, path), {token, true, JsonContentType::utf8});
    WorkspaceScopedClient *client = m_client;
    try {
        // Named, so that the callable and the request and body it holds live until the awaited
        // send has ended.
        auto post = [client, request, body] { return client->post(request, body); };
        co_return co_await sendRequest(post);
    } catch (const TransportException &e) {
        // status() stays empty, since no response arrived to take it from.
        throw UploadsApiException(u"Нет соединения"_s, failureText + u": "_s + e.detail(),
                                  std::nullopt, true);
    }
}

// The order decides the outcome: 401 wins over any body, then the attachment_unavailable code wins
// over the remaining statuses, even 200, and only then do 200 and 201 count as success. Another
// status, 204 included, is thrown as a failure.
Json UploadsApi::decode(const HttpResponse &response, const QString &failureText) const {
    const int status = response.statusCode;
    if (status == 401)
        throw UploadsSessionInvalidException();
    const auto code = codeOf(response.body);
    if (code == u"attachment_unavailable")
        throw AttachmentsUnavailableException();
    if (status == 200 || status == 201) {
        try {
            // The exception for a non-object is caught just below, so a body of [] and broken JSON
            // end alike, as a retryable failure.
            Json value = parseJson(response.body);
            if (!value.is_object())
                throw FormatException("response is not an object");
            return value;
        } catch (const FormatException &e) {
            throw UploadsApiException(failureText,
                                      u"malformed response: "_s + QString::fromUtf8(e.what()),
                                      std::nullopt, true, status);
        }
    }
    const bool retryable = isRetryableStatus(status);
    throw UploadsApiException(
        failureText, u"HTTP %1: %2"_s.arg(status).arg(bodyExcerpt(response.body)), code, retryable,
        status, retryAfterOf(response.header("retry-after"), m_clock()));
}

QCoro::Task<UploadCreateResult> UploadsApi::createOrRecover(std::optional<QString> attachmentId,
                                                            QString fileName, QString contentType,
                                                            std::int64_t size, QString purpose,
                                                            QString token) {
    Json body = Json::object();
    // Left out of the body when there is none, not sent as null.
    if (attachmentId)
        body["attachmentId"] = toStd(*attachmentId);
    body["fileName"] = toStd(fileName);
    body["contentType"] = toStd(contentType);
    body["size"] = size;
    body["purpose"] = toStd(purpose);
    const HttpResponse response =
        co_await send(u"/v1/uploads"_s, dumpJson(body), std::move(token), startFailed);
    // Must come before decode: on this request every 400 is a refusal of the file, whatever code
    // its body carries.
    if (response.statusCode == 400)
        throw UploadRefusedException(bodyExcerpt(response.body));
    const Json answer = decode(response, startFailed);
    try {
        // The grant is looked for first, so an answer with both fields yields the grant. A field
        // that is not an object is passed over as if absent.
        if (const Json *upload = findField(answer, "upload"); upload && upload->is_object())
            co_return UploadGrantIssued{UploadGrant::fromJson(*upload)};
        if (const Json *attachment = findField(answer, "attachment");
            attachment && attachment->is_object())
            co_return UploadLifecycleRecovered{Attachment::fromJson(*attachment)};
    } catch (const FormatException &e) {
        throw UploadsApiException(incomplete, QString::fromUtf8(e.what()), std::nullopt, true,
                                  response.statusCode);
    }
    throw UploadsApiException(incomplete, u"upload response without upload or attachment"_s,
                              std::nullopt, true, response.statusCode);
}

// Content type comes before file name here, but after it in createOrRecover. Both are QString, so
// the compiler does not notice a swap.
QCoro::Task<UploadGrant> UploadsApi::createGrant(QString contentType, QString fileName,
                                                 std::int64_t size, QString token,
                                                 QString purpose) {
    UploadCreateResult result =
        co_await createOrRecover(std::nullopt, std::move(fileName), std::move(contentType), size,
                                 std::move(purpose), std::move(token));
    if (auto *issued = std::get_if<UploadGrantIssued>(&result))
        co_return issued->upload;
    throw UploadsApiException(u"Загрузка уже завершена"_s,
                              u"legacy grant caller received canonical lifecycle"_s, std::nullopt,
                              false);
}

QCoro::Task<Attachment> UploadsApi::complete(QString uploadId, QString token) {
    const QString path = u"/v1/uploads/"_s + pathSegment(uploadId) + u"/complete"_s;
    const HttpResponse response =
        co_await send(path, QByteArrayLiteral("{}"), std::move(token), completeFailed);
    // Taken out before decode, which would otherwise report these two with the general failure
    // text.
    if (response.statusCode == 404 || response.statusCode == 409)
        throw UploadNotVerifiedException(response.statusCode, bodyExcerpt(response.body));
    const Json answer = decode(response, completeFailed);
    const Json *attachment = findField(answer, "attachment");
    if (!attachment || !attachment->is_object())
        throw UploadsApiException(incomplete, u"complete response without an attachment"_s,
                                  std::nullopt, true, response.statusCode);
    try {
        co_return Attachment::fromJson(*attachment);
    } catch (const FormatException &e) {
        throw UploadsApiException(incomplete, QString::fromUtf8(e.what()), std::nullopt, true,
                                  response.statusCode);
    }
}

// decode calls this for successful bodies too, so a body without an error object, or one that is
// not JSON, gives none instead of an exception.
std::optional<QString> UploadsApi::codeOf(const QByteArray &body) {
    try {
        const Json value = parseJson(body);
        const Json *error = findField(value, "error");
        if (!error || !error->is_object())
            return std::nullopt;
        const Json *code = findField(*error, "code");
        if (!code)
            return std::nullopt;
        return code->is_string() ? fromStd(code->get_ref<const std::string &>())
                                 : QString::fromUtf8(dumpJson(*code));
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

std::optional<Micros> UploadsApi::retryAfterOf(const std::optional<QByteArray> &header,
                                               Instant now) {
    if (!header)
        return std::nullopt;
    const QString text = QString::fromLatin1(header->trimmed());
    if (text.isEmpty())
        return std::nullopt;
    constexpr std::int64_t maxSeconds = 86400;
    bool isNumber = false;
    const qlonglong seconds = text.toLongLong(&isNumber);
    if (isNumber) {
        // The sign is checked in the text as well, because "-0" and "+5" parse to numbers that are
        // not below zero.
        if (seconds < 0 || text.startsWith(u'-') || text.startsWith(u'+'))
            return std::nullopt;
        // Bounded only so that the microseconds cannot overflow.
        return std::chrono::seconds(std::min<qlonglong>(seconds, 1'000'000'000));
    }
    std::optional<Instant> at = parseIso8601(text);
    if (!at) {
        // The HTTP form: "Sun, 06 Nov 1994 08:49:37 GMT".
        const QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
        if (date.isValid())
            at = fromEpochMillis(date.toMSecsSinceEpoch());
    }
    if (!at)
        return std::nullopt;
    const Micros until = *at - now;
    // A moment already past gives zero, meaning no wait is left; none means that the header said
    // nothing usable.
    if (until <= Micros::zero())
        return Micros::zero();
    // A date three days ahead gives 86400 seconds. The cap is for dates alone: the number 100000
    // is returned as 100000 seconds.
    return std::min<Micros>(until, std::chrono::seconds(maxSeconds));
}

QString UploadsApi::bodyExcerpt(const QByteArray &body) {
    // Stateless makes a sequence cut off at the end of the body an error, instead of holding it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily, when the QString is built, so hasError() has an answer only after
    // this line.
    const QString text = QString(decoder.decode(body)).trimmed();
    if (decoder.hasError())
        return u"<%1 bytes>"_s.arg(body.size());
    if (text.isEmpty())
        return u"<empty>"_s;
    if (text.size() > 300)
        return text.left(300) + u"…"_s;
    return text;
}

} // namespace velmorix
