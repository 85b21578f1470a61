/*
 * Lists, creates, rotates and revokes bots over HTTP with JSON bodies. Each operation builds a
 * path and body and awaits request, which sends, sorts the answer by status and error code, and
 * returns a JSON object or throws. A rejected session is retried once if a newer token is at hand,
 * otherwise it is revalidated and reported as expired. The operations then pick their fields from
 * the object and throw a FormatException if one is missing.
 */
#include "bots_api.h"

#include "core/errors.h"
#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"

#include <QPointer>

#include <stdexcept>

namespace velmorix {
namespace {

// Never mentions the body: a credential must not reach an exception.
QString credentialIn(const Json &answer) {
    // A missing credential, one that is not an object and a token that is not a string all end in
    // the same exception.
    const Json *credential = findField(answer, "credential");
    const Json *token =
        credential && credential->is_object() ? findField(*credential, "token") : nullptr;
    if (!token || !token->is_string())
        throw FormatException("bots answer without a credential token");
    return fromStd(token->get<std::string>());
}

QString segmentOf(const QString &botId) {
    try {
        return pathSegment(botId);
    } catch (const std::invalid_argument &) {
        // "." and ".." cannot name a bot: refused before anything is sent.
        throw BotsApiException(QStringLiteral("Запрос ботов отклонён"));
    }
}

// Shared by the three changing operations; the caller supplies the id, so it decides whether a
// repeated call carries the same one.
Json commandBody(const QString &commandId) {
    Json body = Json::object();
    body["commandId"] = toStd(commandId);
    return body;
}

} // namespace

// The base class is initialised first and reads message before it is moved into m_message.
BotsApiException::BotsApiException(QString message)
    : std::runtime_error(message.toStdString())
    , m_message(std::move(message)) {
}

const BotsApiException &BotsApiException::sessionExpired() {
    // One shared instance; throwing it throws a copy, so handlers cannot alter the original.
    static const BotsApiException value(QStringLiteral("Сессия истекла. Войдите снова."));
    return value;
}

const BotsApiException &BotsApiException::forbidden() {
    static const BotsApiException value(
        QStringLiteral("Управлять ботами могут только владелец или администратор воркспейса"));
    return value;
}

// m_client is built from m_baseUrl, and members are initialised in declaration order, so m_baseUrl
// has to be declared before it.
BotsApi::BotsApi(QUrl baseUrl, WorkspaceIdGetter workspaceId, TokenGetter token,
                 Revalidate revalidate)
    : m_baseUrl(std::move(baseUrl))
    , m_client(std::make_unique<WorkspaceScopedClient>(m_baseUrl, std::move(workspaceId)))
    , m_token(std::move(token))
    , m_revalidate(std::move(revalidate))
    , m_alive(std::make_shared<bool>(true)) {
}

// The flag is lowered before the client closes, so a request that resumes from then on sees that
// its owner is gone.
BotsApi::~BotsApi() {
    *m_alive = false;
    m_client->close();
}

QStringList BotsApi::defaultScopes() {
    return {QStringLiteral("chats:read"),     QStringLiteral("messages:read"),
            QStringLiteral("messages:write"), QStringLiteral("attachments:write"),
            QStringLiteral("users:read"),     QStringLiteral("reactions:write"),
            QStringLiteral("events:read")};
}

// Closes the client without lowering m_alive, so answers still being awaited are handled normally.
void BotsApi::close() {
    m_client->close();
}

// Arguments are taken by value because the coroutine frame must keep them across suspensions;
// token is also replaced on a retry.
QCoro::Task<Json> BotsApi::request(QByteArray method, QString path, QString token,
                                   std::optional<Json> body) {
    // A copy of the shared pointer keeps the flag readable after the BotsApi itself is destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    const QPointer<WorkspaceScopedClient> client(m_client.get());
    const QUrl url = apiUrl(m_baseUrl, path);
    const QByteArray payload = body ? dumpJson(*body) : QByteArray();
    bool retried = false;
    while (true) {
        const QNetworkRequest request = apiRequest(
            url, {token, true, method == "GET" ? JsonContentType::none : JsonContentType::plain});
        // Captures values and a QPointer but not this, so it can run after the owner has gone and
        // fail with an exception.
        SendFunction send = [client, method, request, payload]() -> QNetworkReply * {
            if (!client)
                throw HttpClientException("HTTP request failed: the bots client is gone");
            return client->send(method, request, payload);
        };
        auto exchange = sendRequest(std::move(send));
        const HttpResponse response = co_await std::move(exchange);
        // Must come before m_token and m_revalidate are used below, as both belong to an object
        // that may no longer exist.
        if (!*alive)
            throw HttpClientException("HTTP request failed: the bots interface is gone");
        const int status = response.statusCode;
        if (status >= 200 && status <= 299) {
            // An empty success, such as 204, becomes an empty object. revoke accepts that, while
            // the other operations reject it for lacking their fields.
            if (response.body.isEmpty())
                co_return Json::object();
            Json answer = parseJson(response.body);
            if (!answer.is_object())
                throw FormatException("bots answer is not an object");
            co_return answer;
        }
        std::optional<QString> code;
        if (!response.body.isEmpty()) {
            const Json answer = parseJson(response.body);
            const Json *error = answer.is_object() ? findField(answer, "error") : nullptr;
            if (error && error->is_object())
                code = stringField(*error, "code");
        }
        // A 401 or an invalid_session code under any failing status goes on to the session
        // handling below. Otherwise 403 or bot_forbidden means forbidden, and a 500 gives the
        // general text with "HTTP 500".
        if (status != 401 && code != QStringLiteral("invalid_session")) {
            if (status == 403 || code == QStringLiteral("bot_forbidden"))
                throw BotsApiException::forbidden();
            throw BotsApiException(QStringLiteral("Запрос ботов отклонён (HTTP %1)").arg(status));
        }
        const auto current = m_token ? m_token() : std::nullopt;
        // If the call was sent with token A and the getter now returns B, it is sent once more
        // with B. A second rejection, an unchanged token or no token goes straight to
        // revalidation.
        if (!retried && current && *current != token) {
            retried = true;
            token = *current;
            continue;
        }
        // Awaited before the throw, so the session has been checked by the time the caller sees
        // the error. The call fails whatever the outcome.
        if (m_revalidate) {
            auto revalidation = m_revalidate();
            co_await std::move(revalidation);
        }
        throw BotsApiException::sessionExpired();
    }
}

QCoro::Task<std::vector<BotRecord>> BotsApi::list(QString token) {
    auto call = request("GET", QStringLiteral("/v1/bots"), std::move(token), std::nullopt);
    const Json answer = co_await std::move(call);
    const Json *bots = findField(answer, "bots");
    // An empty array is a valid answer and gives an empty list; only a missing or non-array field
    // is an error.
    if (!bots || !bots->is_array())
        throw FormatException("bots answer without bots");
    std::vector<BotRecord> records;
    for (const Json &bot : *bots)
        records.push_back(BotRecord::fromJson(bot));
    co_return records;
}

QCoro::Task<CreatedBot> BotsApi::create(QString commandId, QString name, QString token) {
    Json body = commandBody(commandId);
    body["name"] = toStd(name);
    Json scopes = Json::array();
    // The caller cannot choose scopes: each new bot asks for the full default set.
    for (const QString &scope : defaultScopes())
        scopes.push_back(toStd(scope));
    body["scopes"] = scopes;
    auto call = request("POST", QStringLiteral("/v1/bots"), std::move(token), std::move(body));
    const Json answer = co_await std::move(call);
    const Json *bot = findField(answer, "bot");
    if (!bot || !bot->is_object())
        throw FormatException("bots answer without a bot");
    // Both parts are required: a bot record without a token also ends in a FormatException.
    co_return CreatedBot{BotRecord::fromJson(*bot), credentialIn(answer)};
}

QCoro::Task<QString> BotsApi::rotate(QString botId, QString commandId, QString token) {
    // segmentOf throws for an unusable id here, before request is called.
    const QString path = QStringLiteral("/v1/bots/") + segmentOf(botId) + QStringLiteral("/rotate");
    auto call = request("POST", path, std::move(token), commandBody(commandId));
    const Json answer = co_await std::move(call);
    co_return credentialIn(answer);
}

QCoro::Task<void> BotsApi::revoke(QString botId, QString commandId, QString token) {
    const QString path = QStringLiteral("/v1/bots/") + segmentOf(botId);
    // The answer's content is ignored, but awaiting it still matters: a refusal or an expired
    // session is thrown from there.
    auto call = request("DELETE", path, std::move(token), commandBody(commandId));
    (void)co_await std::move(call);
}

} // namespace velmorix
