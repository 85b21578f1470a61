/*
 * Sends the requests that act on an existing session token and turns their answers into domain
 * objects. They all go through exchange, which turns a transport failure into an AuthException.
 * sessionContext and renew then decode the body leniently, check the status, and only after that
 * parse the fields strictly, so an error answer without JSON is still reported by its status.
 * logout stops after the exchange and looks at neither status nor body.
 */
#include "auth_api.h"

#include "core/errors.h"
#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"

namespace velmorix {

using namespace Qt::StringLiterals;
namespace {

QCoro::Task<HttpResponse> exchange(QPointer<WorkspaceScopedClient> http, QUrl url, QString token,
                                   bool isGet) {
    // A named function, not a temporary inside the co_await expression: g++ 12
    // destroys such temporaries twice.
    SendFunction start = [http, url, token, isGet]() -> QNetworkReply * {
        // The QPointer reads as null once the client is destroyed, so a request started late
        // throws here instead of using a dead object.
        if (!http)
            throw HttpClientException("the HTTP client is gone");
        const auto request = apiRequest(url, ApiHeaders{token});
        return isGet ? http->get(request) : http->post(request, {});
    };
    try {
        co_return co_await sendRequest(std::move(start));
    } catch (const TransportException &e) {
        throw AuthException(u"Не удалось связаться с сервером"_s,
                            u"auth request "_s + failureKindName(e.kind()) + u": "_s + e.detail());
    }
}

// An error answer may carry no JSON at all; the empty object lets checkStatus go on and judge by
// the status alone.
Json lenientBody(const HttpResponse &response) {
    try {
        return decodeJsonObject(response);
    } catch (const FormatException &) {
        return Json::object();
    }
}

// Raises for every status but 200.
void checkStatus(const HttpResponse &response, const Json &body, const QString &message) {
    // Tested before anything else because AuthRepository ends the session on this exception type
    // and keeps it on other failures.
    if (response.statusCode == 401)
        throw AuthSessionExpiredException();
    if (response.statusCode == 200)
        return;
    // A 403 whose error code reads "denied" gives "HTTP 403 (denied)"; with no code it stays "HTTP
    // 403".
    QString detail = u"HTTP "_s + QString::number(response.statusCode);
    if (const Json *error = findField(body, "error"); error && error->is_object())
        if (const Json *code = findField(*error, "code"); code && !code->is_null())
            detail += u" ("_s + idText(code) + u')';
    throw AuthException(message, detail);
}

} // namespace

AuthApi::AuthApi(WorkspaceScopedClient *http, QUrl baseUrl, Clock clock)
    : m_http(http)
    , m_baseUrl(std::move(baseUrl))
    , m_clock(std::move(clock)) {
}

QCoro::Task<std::optional<SessionContext>>
AuthApi::sessionContext(QString token, std::optional<QString> preferred) {
    const auto response =
        co_await exchange(m_http, apiUrl(m_baseUrl, u"/v1/session/me"_s), token, true);
    const Json body = lenientBody(response);
    checkStatus(response, body, u"Не удалось получить профиль"_s);
    try {
        co_return SessionContext::maybeFrom(body, preferred);
    } catch (const FormatException &e) {
        throw AuthException(u"Сервер вернул неполный профиль"_s, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Session> AuthApi::renew(QString token) {
    // Copied before the suspension, so nothing after the co_await reads a member.
    const Clock clock = m_clock;
    const auto response =
        co_await exchange(m_http, apiUrl(m_baseUrl, u"/v1/session/renew"_s), token, false);
    const Json body = lenientBody(response);
    checkStatus(response, body, u"Сессия не продлена"_s);
    try {
        // The clock is read once the answer is in, not when the request went out.
        co_return Session::fromJson(body, clock());
    } catch (const FormatException &e) {
        throw AuthException(u"Сервер вернул неполный ответ"_s, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> AuthApi::logout(QString token) {
    // Kept in a variable: g++ 12 mishandles a discarded co_await result.
    const HttpResponse unused =
        co_await exchange(m_http, apiUrl(m_baseUrl, u"/v1/session/logout"_s), token, false);
    (void)unused;
}

} // namespace velmorix
