/*
 * Reads and patches the signed-in user's profile over HTTP and turns failures into kinds of
 * ProfileException. read() and update() build a request with the bearer token, pass it to send(),
 * and parse a 200 answer with userIn(). send() maps transport errors and other statuses to
 * exceptions, using the error code in the body where one status has two meanings. Callers can
 * therefore catch ProfileException for a lost connection, a refusal and an unreadable answer
 * alike.
 */
#include "profile_api.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"

#include <QPointer>

namespace velmorix {
namespace {

// Looks for a "code" text inside an "error" object. A body that is not JSON or has another shape
// gives no code instead of a second error, so the HTTP status still decides the exception.
std::optional<QString> codeOf(const QByteArray &body) {
    try {
        const Json value = parseJson(body);
        if (!value.is_object())
            return std::nullopt;
        const Json *error = findField(value, "error");
        if (!error || !error->is_object())
            return std::nullopt;
        return stringField(*error, "code");
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

// Requests get the transport's 20 s limit: without one a stalled read would
// keep a load running, and every later load would only mark a re-run.
QCoro::Task<HttpResponse> send(QPointer<WorkspaceScopedClient> client, QByteArray method,
                               QNetworkRequest request, QByteArray body, QString label) {
    // The client is looked up when the request is started, through a QPointer captured by value,
    // because it may be gone by then.
    SendFunction start = [client, method, request, body]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->send(method, request, body);
    };
    HttpResponse response;
    try {
        response = co_await sendRequest(std::move(start));
    } catch (const TransportException &e) {
        throw ProfileException(QStringLiteral("Нет связи с сервером"), std::nullopt,
                               label + QStringLiteral(" did not reach the server: ") + e.detail());
    }
    // Success is exactly 200; another 2xx status ends in the general exception at the bottom.
    if (response.statusCode == 200)
        co_return response;
    const auto code = codeOf(response.body);
    const int status = response.statusCode;
    if (status == 401)
        throw ProfileSessionInvalidException::instance();
    // Coded cases must come before the bare status: a 409 with "profile_unchanged" is no conflict,
    // while a 409 with another code or none is. An absent code compares unequal to a text, so it
    // falls through.
    if (status == 409 && code == QStringLiteral("profile_unchanged"))
        throw ProfileUnchangedException::instance();
    if (status == 409)
        throw ProfileVersionConflictException::instance();
    if (status == 404 && code == QStringLiteral("profile_avatar_unavailable"))
        throw ProfileAvatarUnavailableException::instance();
    if (status == 404 || status == 400)
        throw ProfileRejectedException(code, label + QStringLiteral(" answered %1").arg(status));
    // Whatever is left, such as 403 or 500, gets a general message and keeps its code and status
    // for the log.
    throw ProfileException(QStringLiteral("Не получилось. Попробуйте ещё раз."), code,
                           label + QStringLiteral(" answered HTTP %1").arg(status));
}

WorkspaceUser userIn(const HttpResponse &response, const QString &label) {
    try {
        const Json value = parseJson(response.body);
        // This FormatException lands in the catch below, so a non-object body and a user that
        // fails to parse give the same kind of ProfileException.
        if (!value.is_object())
            throw FormatException("profile response was not an object");
        return WorkspaceUser::fromJson(value);
    } catch (const FormatException &e) {
        throw ProfileException(QStringLiteral("Не удалось прочитать ответ сервера"), std::nullopt,
                               QStringLiteral("malformed ") + label +
                                   QStringLiteral(" response: ") + QString::fromUtf8(e.what()));
    }
}

QNetworkRequest profileRequest(const QUrl &url, const QString &token) {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

// Meant for edits that are set: an empty value becomes JSON null, which clears the field. An unset
// edit would look the same here, so update() checks isSet() first.
Json editValue(const ProfileEdit &edit) {
    return edit.value() ? Json(toStd(*edit.value())) : Json(nullptr);
}

} // namespace

const ProfileEdit &ProfileEdit::unset() {
    static const ProfileEdit value;
    return value;
}

// The base is initialised before the members, so `message` is still intact when the text is built.
// what() holds the same text as toString(), in UTF-8.
ProfileException::ProfileException(QString message, std::optional<QString> code,
                                   std::optional<QString> detail)
    : std::runtime_error((QStringLiteral("ProfileException(") + message + u')').toStdString())
    , m_message(std::move(message))
    , m_code(std::move(code))
    , m_detail(std::move(detail)) {
}

QString ProfileException::toString() const {
    return QStringLiteral("ProfileException(") + m_message + u')';
}

// A plain ProfileException although its code is "profile_unchanged": a handler for
// ProfileUnchangedException does not catch it.
const ProfileException &ProfileException::nothingToChange() {
    static const ProfileException value(QStringLiteral("Ничего не изменилось."),
                                        QStringLiteral("profile_unchanged"),
                                        QStringLiteral("update with no editable field"));
    return value;
}

ProfileSessionInvalidException::ProfileSessionInvalidException()
    : ProfileException(QStringLiteral("Сессия истекла. Войдите снова."),
                       QStringLiteral("invalid_session")) {
}
// One shared object, built on first use. A throw copies it by its static type, so throwing it
// through a ProfileException reference would lose the class that handlers match on.
const ProfileSessionInvalidException &ProfileSessionInvalidException::instance() {
    static const ProfileSessionInvalidException value;
    return value;
}

ProfileUnchangedException::ProfileUnchangedException()
    : ProfileException(QStringLiteral("Ничего не изменилось."),
                       QStringLiteral("profile_unchanged")) {
}
const ProfileUnchangedException &ProfileUnchangedException::instance() {
    static const ProfileUnchangedException value;
    return value;
}

ProfileVersionConflictException::ProfileVersionConflictException()
    : ProfileException(
          QStringLiteral("Профиль изменился. Обновили — проверьте и сохраните ещё раз."),
          QStringLiteral("profile_version_conflict")) {
}
const ProfileVersionConflictException &ProfileVersionConflictException::instance() {
    static const ProfileVersionConflictException value;
    return value;
}

ProfileAvatarUnavailableException::ProfileAvatarUnavailableException()
    : ProfileException(QStringLiteral("Не удалось применить фото. Попробуйте загрузить снова."),
                       QStringLiteral("profile_avatar_unavailable")) {
}
const ProfileAvatarUnavailableException &ProfileAvatarUnavailableException::instance() {
    static const ProfileAvatarUnavailableException value;
    return value;
}

ProfileRejectedException::ProfileRejectedException(std::optional<QString> code, QString detail)
    : ProfileException(QStringLiteral("Проверьте поля и попробуйте ещё раз."), std::move(code),
                       std::move(detail)) {
}

ProfileApi::ProfileApi(QUrl baseUrl, WorkspaceScopedClient *client)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client) {
}

QCoro::Task<WorkspaceUser> ProfileApi::read(QString token) {
    const QString label = QStringLiteral("GET /v1/profile");
    auto exchange =
        send(m_client, "GET",
             profileRequest(apiUrl(m_baseUrl, QStringLiteral("/v1/profile")), token), {}, label);
    const HttpResponse response = co_await std::move(exchange);
    co_return userIn(response, label);
}

QCoro::Task<WorkspaceUser> ProfileApi::update(QString token, std::int64_t expectedVersion,
                                              std::optional<QString> firstName,
                                              ProfileEdit lastName, ProfileEdit jobTitle,
                                              ProfileEdit about, ProfileEdit avatarAttachmentId) {
    Json body = Json::object();
    body["expectedVersion"] = expectedVersion;
    // firstName has no clearing form: without a value it is left out and stays as it is.
    if (firstName)
        body["firstName"] = toStd(*firstName);
    const std::pair<const char *, const ProfileEdit *> edits[] = {
        {"lastName", &lastName},
        {"jobTitle", &jobTitle},
        {"about", &about},
        {"avatarAttachmentId", &avatarAttachmentId}};
    for (const auto &[name, edit] : edits) {
        if (edit->isSet())
            body[name] = editValue(*edit);
    }
    // expectedVersion alone makes the size 1, so no field was given. With version 7, a firstName
    // and a cleared jobTitle the body has three entries, jobTitle being null, and is sent.
    if (body.size() == 1)
        throw ProfileException::nothingToChange();
    const QString label = QStringLiteral("PATCH /v1/profile");
    QNetworkRequest request =
        profileRequest(apiUrl(m_baseUrl, QStringLiteral("/v1/profile")), token);
    request.setRawHeader("Content-Type", "application/json");
    auto exchange = send(m_client, "PATCH", request, dumpJson(body), label);
    const HttpResponse response = co_await std::move(exchange);
    co_return userIn(response, label);
}

} // namespace velmorix
