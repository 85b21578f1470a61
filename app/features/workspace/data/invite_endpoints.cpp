/*
 * Sends one invite request and sorts whatever comes back into a decoded JSON object or a
 * WorkspaceInvitesException. send() checks the answer in a fixed order: transport failure, 401,
 * codes that concern the link or the membership, success, and finally failure(), which picks the
 * user's message. The helpers after it decode particular answers and report a wrong shape through
 * incomplete(). The request path is static and works on a copied Target, so a running exchange
 * needs no live InviteEndpoints, only a code table that still exists.
 */
#include "invite_endpoints.h"

#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "features/realtime/socket_event.h"

#include <stdexcept>

namespace velmorix {
namespace {

const QString incompleteMessage = QStringLiteral("Сервер вернул неполный ответ");

// Reads the text at error.code, as in {"error":{"code":"invite_rate_limited"}}. A body that is not
// JSON or has another shape gives no code instead of throwing, because send() must still reach its
// status checks.
std::optional<QString> codeOf(const QByteArray &body) {
    Json value;
    try {
        value = parseJson(body);
    } catch (const FormatException &) {
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    const Json *error = findField(value, "error");
    if (!error || !error->is_object())
        return std::nullopt;
    return jsonText(findField(*error, "code"));
}

// failure() asks here only when the interface's own table has no entry, so a table can override
// these texts. An unknown code gives nothing and leaves the fallback in place.
std::optional<QString> sharedMessage(const QString &code,
                                     const std::optional<std::chrono::seconds> &retryAfter) {
    if (code == u"invite_command_conflict")
        return QStringLiteral("Повторите попытку");
    if (code == u"invite_rate_limited") {
        // A missing wait counts as 0 and picks the text without a number; a wait of 12 seconds
        // gives "Повторите через 12 с".
        const auto seconds = retryAfter ? retryAfter->count() : 0;
        return seconds >= 1 ? QStringLiteral("Слишком часто. Повторите через %1 с").arg(seconds)
                            : QStringLiteral("Слишком часто. Повторите позже");
    }
    if (code == u"app_links_not_configured" || code == u"service_unavailable")
        return QStringLiteral("Сервис временно недоступен");
    return std::nullopt;
}

QString exceptionText(const std::optional<QString> &code, const QString &message) {
    return QStringLiteral("WorkspaceInvitesException(") + code.value_or(QStringLiteral("null")) +
           QStringLiteral("): ") + message;
}

} // namespace

// The base class is initialised first, so exceptionText() reads code and message before the
// members below move them out.
WorkspaceInvitesException::WorkspaceInvitesException(QString message, std::optional<QString> code,
                                                     std::optional<std::chrono::seconds> retryAfter,
                                                     QString detail)
    : std::runtime_error(exceptionText(code, message).toStdString())
    , m_message(std::move(message))
    , m_code(std::move(code))
    , m_retryAfter(retryAfter)
    , m_detail(std::move(detail)) {
}

QString WorkspaceInvitesException::toString() const {
    return exceptionText(m_code, m_message);
}

InvitesSessionInvalidException::InvitesSessionInvalidException()
    : WorkspaceInvitesException(QStringLiteral("Сессия истекла"), QStringLiteral("invalid_session"),
                                std::nullopt, QStringLiteral("HTTP 401")) {
}
const InvitesSessionInvalidException &InvitesSessionInvalidException::instance() {
    static const InvitesSessionInvalidException value;
    return value;
}

InviteInvalidException::InviteInvalidException()
    : WorkspaceInvitesException(QStringLiteral("Ссылка недействительна"),
                                QStringLiteral("invite_invalid"), std::nullopt,
                                QStringLiteral("HTTP 404")) {
}
const InviteInvalidException &InviteInvalidException::instance() {
    static const InviteInvalidException value;
    return value;
}

InviteMembershipDisabledException::InviteMembershipDisabledException()
    : WorkspaceInvitesException(QStringLiteral("Доступ к этому пространству закрыт"),
                                QStringLiteral("invite_membership_disabled"), std::nullopt,
                                QStringLiteral("HTTP 403")) {
}
const InviteMembershipDisabledException &InviteMembershipDisabledException::instance() {
    static const InviteMembershipDisabledException value;
    return value;
}

// Only the address of the table is kept, and target() passes it on to running exchanges, so the
// table must outlive both the interface and its requests.
InviteEndpoints::InviteEndpoints(QUrl origin, WorkspaceScopedClient *client,
                                 const InviteCodeTable &codes)
    : m_origin(std::move(origin))
    , m_client(client)
    , m_codes(&codes) {
}

// This coroutine takes its arguments by value: they live in its frame across the co_await, where
// references to a caller's temporaries could dangle.
QCoro::Task<Json> InviteEndpoints::send(Target target, QString fallback, QByteArray method,
                                        QString path, std::optional<Json> payload,
                                        std::optional<QString> sessionToken, QueryItems query) {
    QUrl url = apiUrl(target.origin, path);
    if (!query.isEmpty())
        url = withQuery(url, query);
    const ApiHeaders headers{sessionToken, true,
                             payload ? JsonContentType::plain : JsonContentType::none};
    const QByteArray verb = method == "GET" ? QByteArray("GET") : QByteArray("POST");
    const QByteArray body = verb == "GET" || !payload ? QByteArray() : dumpJson(*payload);
    const QNetworkRequest request = apiRequest(url, headers);
    // The client may be destroyed before the exchange runs. The weak pointer turns that into an
    // HttpClientException, which the second handler below reports as a lost connection.
    QPointer<WorkspaceScopedClient> client = target.client;
    SendFunction exchange = [client, verb, request, body]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->send(verb, request, body);
    };
    HttpResponse response;
    try {
        auto call = sendRequest(std::move(exchange));
        response = co_await std::move(call);
    } catch (const TransportException &e) {
        // No code is set, since the server's verdict is unknown. InviteInbox::join() relies on
        // that to keep its command id for the next try.
        throw WorkspaceInvitesException(QStringLiteral("Нет соединения"), std::nullopt,
                                        std::nullopt, path + QStringLiteral(": ") + e.detail());
    } catch (const HttpClientException &e) {
        throw WorkspaceInvitesException(QStringLiteral("Нет соединения"), std::nullopt,
                                        std::nullopt,
                                        path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    if (response.statusCode == 401)
        throw InvitesSessionInvalidException::instance();
    // These codes are looked at before the success check, so a link code from the table means an
    // invalid link even in a 2xx answer.
    const auto code = codeOf(response.body);
    if (code && target.codes->invalidLinkCodes.contains(*code))
        throw InviteInvalidException::instance();
    if (code && target.codes->membershipDisabled && *code == u"invite_membership_disabled")
        throw InviteMembershipDisabledException::instance();
    if (response.statusCode >= 200 && response.statusCode <= 299) {
        try {
            co_return decodeJsonObject(response);
        } catch (const FormatException &e) {
            throw WorkspaceInvitesException(incompleteMessage, std::nullopt, std::nullopt,
                                            path + QStringLiteral(": ") +
                                                QString::fromUtf8(e.what()));
        }
    }
    throw failure(response, path, fallback, code, *target.codes);
}

WorkspaceInvitesException InviteEndpoints::incomplete(QString detail) {
    return WorkspaceInvitesException(incompleteMessage, std::nullopt, std::nullopt,
                                     std::move(detail));
}

QString InviteEndpoints::segment(const QString &id, const QString &fallback) {
    try {
        if (!id.isEmpty())
            return pathSegment(id);
    } catch (const std::invalid_argument &) {
        // An id that cannot be a path segment fails as the error below.
    }
    throw WorkspaceInvitesException(fallback, std::nullopt, std::nullopt,
                                    QStringLiteral("id is not a path segment"));
}

// The message comes from the interface's table, then sharedMessage(), then the fallback. A 429
// with invite_rate_limited, no Retry-After header and no entry in the table waits 60 seconds, so
// the user reads "Повторите через 60 с".
WorkspaceInvitesException InviteEndpoints::failure(const HttpResponse &response,
                                                   const QString &path, const QString &fallback,
                                                   const std::optional<QString> &code,
                                                   const InviteCodeTable &codes) {
    const auto wait = retryAfter(response);
    QString message = fallback;
    if (code) {
        if (const auto own = codes.messages.constFind(*code); own != codes.messages.cend())
            message = *own;
        else if (const auto shared = sharedMessage(*code, wait))
            message = *shared;
    }
    // arg() binds to the literal alone, before the path is joined on. Percent-encoded parts of the
    // path, such as %20, would otherwise be taken for place markers.
    QString detail = path + QStringLiteral(" failed with HTTP %1").arg(response.statusCode);
    if (code)
        detail += QStringLiteral(" (") + *code + u')';
    return WorkspaceInvitesException(std::move(message), code, wait, std::move(detail));
}

// Only a positive whole number of seconds counts: " 30 " gives 30, while 0, a negative number or
// an HTTP date is ignored. A 429 then still gives 60 seconds, and other statuses give no wait.
std::optional<std::chrono::seconds> InviteEndpoints::retryAfter(const HttpResponse &response) {
    if (const auto header = response.header("retry-after")) {
        bool ok = false;
        const qlonglong seconds = header->trimmed().toLongLong(&ok);
        if (ok && seconds > 0)
            return std::chrono::seconds(seconds);
    }
    if (response.statusCode == 429)
        return std::chrono::seconds(60);
    return std::nullopt;
}

// An empty array is a valid empty list, but a missing one is an error. One object whose decoding
// raises a FormatException fails the whole list through parse().
std::vector<WorkspaceInvite> InviteEndpoints::invitesOf(const Json &answer) {
    const Json *invites = findField(answer, "invites");
    if (!invites || !invites->is_array())
        throw incomplete(QStringLiteral("invite list without invites"));
    std::vector<WorkspaceInvite> result;
    for (const Json &element : *invites) {
        if (!element.is_object())
            continue;
        result.push_back(parse([&] { return WorkspaceInvite::fromJson(element); }));
    }
    return result;
}

WorkspaceInvite InviteEndpoints::revokedOf(const Json &answer) {
    const Json *invite = findField(answer, "invite");
    if (!invite || !invite->is_object())
        throw incomplete(QStringLiteral("revoke without an invite"));
    return parse([&] { return WorkspaceInvite::fromJson(*invite); });
}

} // namespace velmorix
