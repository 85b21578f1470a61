/*
 * Sends the two read requests for people, one for a directory page and one for a single person,
 * and turns each answer into domain values or an exception. Both build the URL and request, await
 * the shared send helper, sort the status code and only then parse the body. Status 401 raises the
 * session exception, and other failures raise UsersApiException with a Russian message and an
 * English detail. No state is kept between calls, so the token and cursor come from the caller
 * each time.
 */
#include "users_api.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/net/api_request.h"
#include "core/net/body_excerpt.h"
#include "core/net/transport.h"
#include "core/net/url_query.h"
#include "core/net/workspace_scoped_client.h"

#include <QPointer>

namespace velmorix {
namespace {

const QString noConnection = QStringLiteral("Нет соединения");
const QString incomplete = QStringLiteral("Сервер вернул неполный ответ");

Json objectIn(const HttpResponse &response) {
    Json value = parseJson(response.body);
    if (!value.is_object())
        throw FormatException("response is not an object");
    return value;
}

// The pointer is guarded because the client may be destroyed before the send function runs, so it
// is tested inside the lambda and not when the lambda is built.
QCoro::Task<HttpResponse> get(QPointer<WorkspaceScopedClient> client, QNetworkRequest request) {
    SendFunction send = [client, request]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->get(request);
    };
    // Awaiting inside the try block is what lets a transport failure surface here and be
    // translated for the screen.
    try {
        co_return co_await sendRequest(std::move(send));
    } catch (const TransportException &e) {
        throw UsersApiException(noConnection, e.detail());
    }
}

QNetworkRequest readRequest(const QUrl &url, const QString &token) {
    return apiRequest(url, {token, true, JsonContentType::none});
}

} // namespace

// The base class is initialised before the members, so its text is built while both strings are
// still intact; the moves come after.
UsersApiException::UsersApiException(QString message, QString detail)
    : std::runtime_error((message + QStringLiteral(" (") + detail + u')').toStdString())
    , m_message(std::move(message))
    , m_detail(std::move(detail)) {
}

QString UsersApiException::toString() const {
    return QStringLiteral("UsersApiException: ") + m_message + QStringLiteral(" (") + m_detail +
           u')';
}

UsersSessionInvalidException::UsersSessionInvalidException()
    : UsersApiException(QStringLiteral("Сессия истекла"),
                        QStringLiteral("invalid_session (HTTP 401)")) {
}

const UsersSessionInvalidException &UsersSessionInvalidException::instance() {
    static const UsersSessionInvalidException value;
    return value;
}

UsersApi::UsersApi(QUrl baseUrl, WorkspaceScopedClient *client)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client) {
}

// Strings are taken by value because the coroutine outlives the caller's expression. Query and
// cursor are independent: a later page of a search sends both.
QCoro::Task<WorkspaceUserPage> UsersApi::list(QString token, std::optional<QString> cursor,
                                              std::optional<QString> query) {
    QueryItems items{{QStringLiteral("limit"), QStringLiteral("50")}};
    if (query)
        items.append({QStringLiteral("q"), *query});
    if (cursor)
        items.append({QStringLiteral("cursor"), *cursor});
    const QUrl url = withQuery(apiUrl(m_baseUrl, QStringLiteral("/v1/users")), items);
    const QNetworkRequest request = readRequest(url, token);
    // Past this suspension only parameters and locals are read, not members; keep it so, as the
    // object may not outlive the wait.
    const HttpResponse response = co_await get(m_client, request);
    if (response.statusCode == 401)
        throw UsersSessionInvalidException::instance();
    // The body excerpt is filled in last, so a "%1" inside it is not taken for a placeholder.
    if (response.statusCode != 200)
        throw UsersApiException(QStringLiteral("Не удалось загрузить коллег"),
                                QStringLiteral("/v1/users failed with HTTP %1: %2")
                                    .arg(response.statusCode)
                                    .arg(bodyExcerpt(response.body)));
    try {
        co_return WorkspaceUserPage::fromJson(objectIn(response));
    } catch (const FormatException &e) {
        throw UsersApiException(incomplete, QStringLiteral("malformed /v1/users response: ") +
                                                QString::fromUtf8(e.what()));
    }
}

QCoro::Task<std::optional<WorkspaceUser>> UsersApi::byId(QString token, QString userId) {
    // The label keeps the raw id for messages, while the URL gets only the checked segment.
    const QString label = QStringLiteral("/v1/users/") + userId;
    QString segment;
    try {
        segment = pathSegment(userId);
    } catch (const std::invalid_argument &) {
        // "." and ".." would name another endpoint; no request is made.
        throw UsersApiException(QStringLiteral("Не удалось открыть профиль"),
                                label + QStringLiteral(" refused: not a usable id"));
    }
    const QUrl url = apiUrl(m_baseUrl, QStringLiteral("/v1/users/") + segment);
    const QNetworkRequest request = readRequest(url, token);
    const HttpResponse response = co_await get(m_client, request);
    if (response.statusCode == 401)
        throw UsersSessionInvalidException::instance();
    // An unknown person is a result and not a failure, so 404 must be tested before the general
    // status check.
    if (response.statusCode == 404)
        co_return std::nullopt;
    if (response.statusCode != 200)
        throw UsersApiException(QStringLiteral("Не удалось открыть профиль"),
                                label + QStringLiteral(" failed with HTTP %1: %2")
                                            .arg(response.statusCode)
                                            .arg(bodyExcerpt(response.body)));
    // An object without a usable id also lands here, since the record parser rejects it with a
    // FormatException.
    try {
        co_return WorkspaceUser::fromJson(objectIn(response));
    } catch (const FormatException &e) {
        throw UsersApiException(incomplete, QStringLiteral("malformed ") + label +
                                                QStringLiteral(" response: ") +
                                                QString::fromUtf8(e.what()));
    }
}

} // namespace velmorix
