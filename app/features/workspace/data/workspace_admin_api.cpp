/*
 * Builds the HTTP requests that list members and change their role or status, and turns the
 * answers into typed values or exceptions. A call prepares its URL, exchange() sends it, guard()
 * picks out the answers that end the session or the access, and failure() words the remaining
 * refusals. The two setters check their argument, fill a JSON body and leave the rest to
 * command(). Messages shown to people stay apart from the log detail, and an exception without a
 * code tells the caller that no server verdict could be read.
 */
#include "workspace_admin_api.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "core/net/url_query.h"
#include "core/net/workspace_scoped_client.h"
#include "features/realtime/socket_event.h"

#include <QPointer>

#include <stdexcept>

namespace velmorix {
namespace {

const QString incomplete = QStringLiteral("Сервер вернул неполный ответ");

// Gives the body as a JSON object, or nothing when it is not JSON or is JSON of another kind, so
// "[1]" and "<html>" both end as nullopt. Error bodies go through here because a failed request
// may be answered with text that has no structure at all.
std::optional<Json> objectOf(const QByteArray &body) {
    try {
        Json value = parseJson(body);
        if (value.is_object())
            return value;
    } catch (const FormatException &) {
        // Not JSON: no object, so neither an error code nor a member in it.
    }
    return std::nullopt;
}

// Reads error.code and gives nullopt as soon as one level is absent or has the wrong shape. For
// {"error":{"code":"invalid_cursor"}} the result is "invalid_cursor"; for {"error":"text"} the
// second check stops the walk.
std::optional<QString> codeOf(const QByteArray &body) {
    const auto value = objectOf(body);
    if (!value)
        return std::nullopt;
    const Json *error = findField(*value, "error");
    if (!error || !error->is_object())
        return std::nullopt;
    const Json *code = findField(*error, "code");
    return jsonText(code);
}

// Chooses the text a person sees. A code that is not in the table gets the caller's fallback, just
// as a missing code does, so a new server code still yields a message that fits the action. The
// code itself is kept in the exception by failure().
QString messageFor(const std::optional<QString> &code, const QString &fallback) {
    static const QHash<QString, QString> messages{
        {QStringLiteral("workspace_action_forbidden"),
         QStringLiteral("У вас нет прав на это действие")},
        {QStringLiteral("workspace_member_not_found"),
         QStringLiteral("Этот участник больше недоступен")},
        {QStringLiteral("workspace_self_change_forbidden"), QStringLiteral("Себя изменить нельзя")},
        {QStringLiteral("workspace_owner_protected"),
         QStringLiteral("Владельца рабочего пространства нельзя изменить")},
        {QStringLiteral("workspace_member_inactive"),
         QStringLiteral("Сначала верните участнику доступ")},
        {QStringLiteral("workspace_role_unchanged"), QStringLiteral("Эта роль уже назначена")},
        {QStringLiteral("workspace_status_unchanged"), QStringLiteral("Статус уже такой")},
        {QStringLiteral("command_id_conflict"), QStringLiteral("Повторите попытку")},
        {QStringLiteral("invalid_cursor"), QStringLiteral("Список устарел, обновите его")},
    };
    return code ? messages.value(*code, fallback) : fallback;
}

// Shortens a body for the log detail to 200 UTF-16 units plus an ellipsis: 250 units become 201,
// while exactly 200 stay as they are.
QString bodyOf(const QByteArray &body) {
    const QString text = QString::fromUtf8(body);
    return text.size() > 200 ? text.left(200) + QChar(0x2026) : text;
}

// Builds the exception and leaves the throw to the caller. The detail reads like "GET
// /v1/workspace/members failed with HTTP 500: " followed by the start of the body.
WorkspaceAdminException failure(const HttpResponse &response, const QString &label,
                                const QString &fallback) {
    const auto code = codeOf(response.body);
    return WorkspaceAdminException(
        messageFor(code, fallback), code,
        label + QStringLiteral(" failed with HTTP %1: ").arg(response.statusCode) +
            bodyOf(response.body));
}

// Must run before a caller looks at other statuses, otherwise failure() would report these two
// cases as ordinary refusals and the store could not tell them apart by type. Other answers,
// successful or not, pass through untouched.
void guard(const HttpResponse &response) {
    if (response.statusCode == 401)
        throw WorkspaceSessionInvalidException::instance();
    // A 403 alone is not enough: one with the code "workspace_action_forbidden" only refuses a
    // single action and goes on to failure(). A body without a code compares unequal here and
    // passes as well.
    if (response.statusCode == 403 &&
        codeOf(response.body) == QStringLiteral("workspace_access_revoked"))
        throw WorkspaceAccessRevokedException::instance();
}

// Takes its parameters by value because a coroutine can outlive the caller's temporaries, and
// references would dangle after the first suspension. The QPointer becomes null when the client is
// destroyed, so the check inside the lambda sees its state at the moment of sending, not at the
// moment of the call.
QCoro::Task<HttpResponse> exchange(QPointer<WorkspaceScopedClient> client, QByteArray method,
                                   QNetworkRequest request, QByteArray body) {
    SendFunction send = [client, method, request, body]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->send(method, request, body);
    };
    try {
        co_return co_await sendRequest(std::move(send));
    } catch (const TransportException &e) {
        // No code is given, since no answer came back. WorkspaceAdminStore::mutate() relies on
        // this to keep the command id for a repeat.
        throw WorkspaceAdminException(QStringLiteral("Нет соединения"), std::nullopt, e.detail());
    }
}

// Reads error.currentMember from a conflict answer. A missing or malformed member gives nullopt
// and no exception, so that the caller can still report the conflict itself.
std::optional<WorkspaceMember> currentMemberOf(const QByteArray &body) {
    const auto value = objectOf(body);
    if (!value)
        return std::nullopt;
    const Json *error = findField(*value, "error");
    if (!error || !error->is_object())
        return std::nullopt;
    const Json *member = findField(*error, "currentMember");
    if (!member || !member->is_object())
        return std::nullopt;
    try {
        return WorkspaceMember::fromJson(*member);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

} // namespace

// The base class is initialised before the members, so what() is composed from message and code
// while they still hold their values; the moves into the members come afterwards.
WorkspaceAdminException::WorkspaceAdminException(QString message, std::optional<QString> code,
                                                 std::optional<QString> detail)
    : std::runtime_error((QStringLiteral("WorkspaceAdminException(") +
                          code.value_or(QStringLiteral("null")) + QStringLiteral("): ") + message)
                             .toStdString())
    , m_message(std::move(message))
    , m_code(std::move(code))
    , m_detail(std::move(detail)) {
}

QString WorkspaceAdminException::toString() const {
    return QStringLiteral("WorkspaceAdminException(") + m_code.value_or(QStringLiteral("null")) +
           QStringLiteral("): ") + m_message;
}

WorkspaceSessionInvalidException::WorkspaceSessionInvalidException()
    : WorkspaceAdminException(QStringLiteral("Сессия истекла"), QStringLiteral("invalid_session"),
                              QStringLiteral("HTTP 401")) {
}
// Throwing this shared value copies it into a new exception object of the same final type, so the
// dynamic_cast in the store still recognises it and the static is never altered.
const WorkspaceSessionInvalidException &WorkspaceSessionInvalidException::instance() {
    static const WorkspaceSessionInvalidException value;
    return value;
}

WorkspaceAccessRevokedException::WorkspaceAccessRevokedException()
    : WorkspaceAdminException(QStringLiteral("Доступ к рабочему пространству закрыт"),
                              QStringLiteral("workspace_access_revoked"),
                              QStringLiteral("HTTP 403")) {
}
const WorkspaceAccessRevokedException &WorkspaceAccessRevokedException::instance() {
    static const WorkspaceAccessRevokedException value;
    return value;
}

// Message, code and detail are fixed; what varies is the member, which may be absent. Catch this
// type ahead of WorkspaceAdminException, or the base handler takes it and the member is lost.
WorkspaceMemberConflictException::WorkspaceMemberConflictException(
    std::optional<WorkspaceMember> currentMember)
    : WorkspaceAdminException(QStringLiteral("Участник изменился на другом устройстве"),
                              QStringLiteral("membership_version_conflict"),
                              QStringLiteral("HTTP 409"))
    , m_currentMember(std::move(currentMember)) {
}

WorkspaceAdminApi::WorkspaceAdminApi(QUrl baseUrl, WorkspaceScopedClient *client)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client) {
}

// Fetches one page. Without a cursor it is the first; the nextCursor of a page, handed back here
// with the same filter and search, asks for the one after it.
QCoro::Task<WorkspaceMemberPage> WorkspaceAdminApi::list(WorkspaceMemberFilter filter,
                                                         QString search, QString token,
                                                         std::optional<QString> cursor) {
    QueryItems items{{QStringLiteral("status"), toWire(filter)},
                     {QStringLiteral("limit"), QStringLiteral("50")}};
    // Trimming comes before the cut, so leading blanks do not use up the 100 units: 10 blanks and
    // 120 letters send the first 100 letters. Text of blanks only sends no q at all.
    const QString q = search.trimmed().left(100);
    if (!q.isEmpty())
        items.append({QStringLiteral("q"), q});
    if (cursor)
        items.append({QStringLiteral("cursor"), *cursor});
    const QUrl url = withQuery(apiUrl(m_baseUrl, QStringLiteral("/v1/workspace/members")), items);
    auto call =
        exchange(m_client, "GET", apiRequest(url, {token, true, JsonContentType::none}), {});
    const HttpResponse response = co_await std::move(call);
    guard(response);
    if (response.statusCode != 200) {
        throw failure(response, QStringLiteral("GET /v1/workspace/members"),
                      QStringLiteral("Не удалось загрузить участников"));
    }
    try {
        co_return WorkspaceMemberPage::fromJson(decodeJsonObject(response));
    } catch (const FormatException &e) {
        // A 200 answer that cannot be read is still a failure. It is rethrown as the one exception
        // family callers handle, with the parser's text kept for the log.
        throw WorkspaceAdminException(incomplete, std::nullopt,
                                      QStringLiteral("malformed member page: ") +
                                          QString::fromUtf8(e.what()));
    }
}

// Asks the server to change the status only if the member is still at the given version. The
// caller owns the command id: repeating the call with the same id marks it as the same command, a
// new id makes it a new one.
QCoro::Task<WorkspaceMember> WorkspaceAdminApi::setStatus(QString memberId,
                                                          WorkspaceMemberStatus status,
                                                          std::int64_t version, QString commandId,
                                                          QString token) {
    // Refused before anything is sent, because unknown is a value for reading and not one to
    // assign. The exception carries a code, so the store drops the command id instead of saving it
    // for a repeat.
    if (status == WorkspaceMemberStatus::unknown) {
        throw WorkspaceAdminException(QStringLiteral("Этот статус нельзя назначить"),
                                      QStringLiteral("invalid_request"),
                                      QStringLiteral("status command refused locally for unknown"));
    }
    Json body = Json::object();
    body["commandId"] = toStd(commandId);
    body["expectedVersion"] = version;
    body["status"] = toStd(toWire(status));
    const QString fallback = status == WorkspaceMemberStatus::inactive
                                 ? QStringLiteral("Не удалось отключить участника")
                                 : QStringLiteral("Не удалось вернуть доступ");
    co_return co_await command(std::move(memberId), QStringLiteral("status"), std::move(body),
                               fallback, std::move(token));
}

// Works like setStatus(), with the role as the changed field and the same meaning of version and
// command id.
QCoro::Task<WorkspaceMember> WorkspaceAdminApi::setRole(QString memberId, WorkspaceRole role,
                                                        std::int64_t version, QString commandId,
                                                        QString token) {
    // Ownership cannot be handed over through this command, and unknown names no assignable role.
    // Both end here without a request.
    if (role == WorkspaceRole::owner || role == WorkspaceRole::unknown) {
        throw WorkspaceAdminException(
            QStringLiteral("Эту роль нельзя назначить"), QStringLiteral("invalid_request"),
            QStringLiteral("role command refused locally for ") + toWire(role));
    }
    Json body = Json::object();
    body["commandId"] = toStd(commandId);
    body["expectedVersion"] = version;
    body["role"] = toStd(toWire(role));
    co_return co_await command(std::move(memberId), QStringLiteral("role"), std::move(body),
                               QStringLiteral("Не удалось изменить роль"), std::move(token));
}

// Shared tail of both setters: sends the PUT and returns the member from the answer. With id "m1"
// and leaf "role" the path is /v1/workspace/members/m1/role, and the same path labels the log
// detail on failure.
QCoro::Task<WorkspaceMember> WorkspaceAdminApi::command(QString memberId, QString leaf, Json body,
                                                        QString fallback, QString token) {
    QString segment;
    try {
        // The id is encoded before it joins the path, so a slash inside it cannot add a level and
        // address something else.
        segment = pathSegment(memberId);
    } catch (const std::invalid_argument &) {
        // "." and ".." cannot name a member: refused before anything is sent.
        throw WorkspaceAdminException(fallback, std::nullopt,
                                      QStringLiteral("member id is not a path segment"));
    }
    const QString path = QStringLiteral("/v1/workspace/members/") + segment + u'/' + leaf;
    auto call = exchange(m_client, "PUT",
                         apiRequest(apiUrl(m_baseUrl, path), {token, true, JsonContentType::plain}),
                         dumpJson(body));
    const HttpResponse response = co_await std::move(call);
    guard(response);
    // Has to precede the general status check, which would turn the conflict into a plain failure
    // and drop the current member. A 409 with another code does fall through to failure().
    if (response.statusCode == 409 &&
        codeOf(response.body) == QStringLiteral("membership_version_conflict"))
        throw WorkspaceMemberConflictException(currentMemberOf(response.body));
    if (response.statusCode != 200)
        throw failure(response, path, fallback);
    try {
        const Json answer = decodeJsonObject(response);
        const Json *member = findField(answer, "member");
        // Thrown inside the try on purpose: the handler below turns it into the same "incomplete
        // answer" as a member that fromJson() rejects. That exception has no code, although the
        // command may already have taken effect.
        if (!member || !member->is_object())
            throw FormatException("command response without a member");
        co_return WorkspaceMember::fromJson(*member);
    } catch (const FormatException &e) {
        throw WorkspaceAdminException(incomplete, std::nullopt,
                                      QStringLiteral("malformed member response: ") +
                                          QString::fromUtf8(e.what()));
    }
}

} // namespace velmorix
