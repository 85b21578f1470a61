/*
 * Sends the create, delete and restore commands for workspaces and translates the HTTP outcome
 * into a result or an exception with a Russian message, an optional code and a technical detail.
 * Both request paths work alike: build the URL and JSON body, send through the borrowed client,
 * then decide by status. The small readers at the top pull the workspace id or the error code out
 * of a body and yield nothing when the shape does not fit, so a malformed answer does not raise a
 * parse error of its own. Delete and restore share one coroutine.
 */
#include "workspaces_api.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"

namespace velmorix {
namespace {

QNetworkRequest commandRequest(const QUrl &url, const QString &token) {
    return apiRequest(url, {token, true, JsonContentType::plain});
}

// Valid JSON that is not an object, such as an array or a number, counts as no object too. Only
// FormatException is caught; other exceptions pass through.
std::optional<Json> jsonObjectIn(const QByteArray &body) {
    try {
        Json value = parseJson(body);
        if (value.is_object())
            return value;
    } catch (const FormatException &) {
        // Not JSON: no object, so neither a workspace id nor an error code in it.
    }
    return std::nullopt;
}

// The id of the `workspace` object of an answer, when it has a usable one.
std::optional<QString> workspaceIdIn(const QByteArray &body) {
    const auto object = jsonObjectIn(body);
    if (!object)
        return std::nullopt;
    const auto workspace = objectField(*object, "workspace");
    if (!workspace)
        return std::nullopt;
    // An empty id counts as missing, so callers can rely on a non-empty string when they get one.
    auto id = stringField(*workspace, "id");
    if (!id || id->isEmpty())
        return std::nullopt;
    return id;
}

// A body of {"error":{"code":"conflict"}} yields conflict. An empty body, or an error that is not
// an object, yields nothing, and the caller then falls back on the status alone.
std::optional<QString> errorCodeIn(const QByteArray &body) {
    const auto object = jsonObjectIn(body);
    if (!object)
        return std::nullopt;
    const auto error = objectField(*object, "error");
    if (!error)
        return std::nullopt;
    return stringField(*error, "code");
}

const QString noConnection = QStringLiteral("Нет связи с сервером");
const QString sessionExpired = QStringLiteral("Сессия истекла. Войдите снова.");

} // namespace

WorkspacesApi::WorkspacesApi(QUrl baseUrl, WorkspaceScopedClient *client)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client) {
}

QCoro::Task<std::optional<CreatedWorkspace>> WorkspacesApi::create(QString commandId, QString name,
                                                                   QString token) {
    const QString path = QStringLiteral("/v1/workspaces");
    const QNetworkRequest request = commandRequest(apiUrl(m_baseUrl, path), token);
    const QByteArray body = dumpJson(Json{{"commandId", toStd(commandId)}, {"name", toStd(name)}});
    HttpResponse response;
    try {
        // The pointer is copied to a local so that the lambda captures the client, not this.
        // Request and body are captured by value, so the function carries what it needs. The
        // client itself is not owned and has to outlive the request.
        WorkspaceScopedClient *client = m_client;
        // Named: a lambda temporary inside co_await is destroyed twice by g++ 12.
        std::function<QNetworkReply *()> send = [client, request, body] {
            return client->post(request, body);
        };
        response = co_await sendRequest(std::move(send));
    } catch (const TransportException &e) {
        // No code is set, because a transport failure does not tell whether the server ran the
        // command.
        throw WorkspaceCreateException(noConnection, std::nullopt,
                                       path + QStringLiteral(": ") + e.detail());
    }
    const int status = response.statusCode;
    if (status == 201 || status == 200) {
        // Success with an unreadable body returns no workspace instead of throwing, so the caller
        // can tell it from a refusal. The delete and restore path treats the same case as a
        // failure.
        if (auto id = workspaceIdIn(response.body))
            co_return CreatedWorkspace{*id};
        co_return std::nullopt;
    }
    const auto code = errorCodeIn(response.body);
    // The named statuses have fixed texts, and the code from the body is used only in the default
    // branch. There a 500 gives the detail "/v1/workspaces answered HTTP 500".
    switch (status) {
    case 401:
        throw WorkspaceCreateException(sessionExpired, QStringLiteral("invalid_session"));
    case 409:
        throw WorkspaceCreateException(QStringLiteral("Попробуйте ещё раз."),
                                       QStringLiteral("command_conflict"));
    case 400:
        throw WorkspaceCreateException(QStringLiteral("Проверьте название."));
    default:
        throw WorkspaceCreateException(QStringLiteral("Не удалось создать пространство"), code,
                                       path + QStringLiteral(" answered HTTP ") +
                                           QString::number(status));
    }
}

QCoro::Task<WorkspaceLifecycle> WorkspacesApi::restore(QString commandId, QString workspaceId,
                                                       QString token) {
    co_return co_await command(Command::restore, std::move(commandId), std::move(workspaceId),
                               std::move(token));
}

QCoro::Task<WorkspaceLifecycle> WorkspacesApi::deleteWorkspace(QString commandId,
                                                               QString workspaceId, QString token) {
    co_return co_await command(Command::remove, std::move(commandId), std::move(workspaceId),
                               std::move(token));
}

// Restore is a POST to a subpath and delete is a DELETE on the workspace itself; both carry the
// command id in the body. After the await only locals are read, no members.
QCoro::Task<WorkspaceLifecycle> WorkspacesApi::command(Command command, QString commandId,
                                                       QString workspaceId, QString token) {
    const bool restoring = command == Command::restore;
    // If pathSegment leaves the id w1 as it is, the path is /v1/workspaces/w1/restore for a
    // restore and /v1/workspaces/w1 for a deletion.
    const QString path = QStringLiteral("/v1/workspaces/") + pathSegment(workspaceId) +
                         (restoring ? QStringLiteral("/restore") : QString());
    const QString failure = restoring ? QStringLiteral("Не удалось восстановить пространство")
                                      : QStringLiteral("Не удалось удалить пространство");
    const QNetworkRequest request = commandRequest(apiUrl(m_baseUrl, path), token);
    const QByteArray body = dumpJson(Json{{"commandId", toStd(commandId)}});
    HttpResponse response;
    try {
        WorkspaceScopedClient *client = m_client;
        std::function<QNetworkReply *()> send = [client, request, body, restoring] {
            return restoring ? client->post(request, body) : client->deleteResource(request, body);
        };
        response = co_await sendRequest(std::move(send));
    } catch (const TransportException &e) {
        throw WorkspaceLifecycleException(noConnection, std::nullopt,
                                          path + QStringLiteral(": ") + e.detail());
    }
    const int status = response.statusCode;
    if (status == 202 || status == 200) {
        // The id only proves that the answer has the expected shape; its value is not passed on.
        if (workspaceIdIn(response.body))
            co_return WorkspaceLifecycle{};
        // Thrown without a code, so WorkspaceLifecycleController keeps its command id and a retry
        // repeats the same command.
        throw WorkspaceLifecycleException(failure, std::nullopt,
                                          path + QStringLiteral(" answered ") +
                                              QString::number(status) +
                                              QStringLiteral(" in a shape we do not read"));
    }
    const auto code = errorCodeIn(response.body);
    switch (status) {
    case 401:
        throw WorkspaceLifecycleException(sessionExpired, QStringLiteral("invalid_session"));
    // A code in the body wins over the default. A 403 with an empty body becomes forbidden, which
    // makes the controller drop its command id; a 403 with a different code does not.
    case 403:
        throw WorkspaceLifecycleException(QStringLiteral("Недостаточно прав"),
                                          code.value_or(QStringLiteral("forbidden")));
    case 404:
        throw WorkspaceLifecycleException(QStringLiteral("Пространство уже удалено безвозвратно"),
                                          code.value_or(QStringLiteral("not_found")));
    case 409:
        throw WorkspaceLifecycleException(
            QStringLiteral("Пространство изменилось. Обновите и попробуйте снова."),
            code.value_or(QStringLiteral("conflict")));
    // The code may be absent here; the status then survives only in the detail text, which the
    // controller writes to the console.
    default:
        throw WorkspaceLifecycleException(
            failure, code, path + QStringLiteral(" answered HTTP ") + QString::number(status));
    }
}

} // namespace velmorix
