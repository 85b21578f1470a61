/*
 * Calls the server's sign-in, registration, password and account endpoints and turns the answers
 * into domain records. Each public method describes its request as a Call and hands it to send,
 * which runs the transport, decides on success and returns a JSON object; where a result is
 * expected, buildRecord parses that object strictly. CredentialsException carries the failures of
 * all three stages: transport errors from send, refused statuses from failureOf and incomplete
 * success bodies from buildRecord. The calls share only the client, the base URL and the clock, so
 * nothing here ties one to another; the ids and tokens that link the steps are passed in by the
 * caller.
 */
#include "credentials_api.h"

#include "core/errors.h"
#include "core/net/api_request.h"
#include "core/net/workspace_scoped_client.h"

namespace velmorix {

using namespace Qt::StringLiterals;

// Passed to send by value, so it lives in that coroutine's frame and path and fallback are still
// there after the suspension.
struct CredentialsApi::Call {
    QByteArray method;
    QString path;
    // Absent is not the same as an empty object: without a body there is no payload and no JSON
    // content type.
    std::optional<Json> body;
    // Set for the calls of a signed-in user, changePassword and deleteAccount; the others go
    // without.
    std::optional<QString> token;
    // The user's message when neither the error code nor the status has a text of its own.
    QString fallback;
    // 200, 201 and 202, or 204 alone for the calls without a result.
    bool noContent = false;
};

namespace {

using std::chrono::seconds;

CredentialsApi::Call makeCall(const char *method, QString path, std::optional<Json> body,
                              std::optional<QString> token, QString fallback,
                              bool noContent = false) {
    CredentialsApi::Call call;
    call.method = method;
    call.path = std::move(path);
    call.body = std::move(body);
    call.token = std::move(token);
    call.fallback = std::move(fallback);
    call.noContent = noContent;
    return call;
}

// Reads error bodies. An HTML page or a JSON array counts as an object without fields, so the
// status can still decide the message.
Json lenientObject(const QByteArray &bytes) {
    try {
        Json value = parseJson(bytes);
        return value.is_object() ? value : Json::object();
    } catch (const FormatException &) {
        return Json::object();
    }
}

// HTTP also allows a date in this header; that form fails the digit test below and counts as no
// value.
std::optional<seconds> headerSeconds(const HttpResponse &response) {
    const auto value = response.header("retry-after");
    if (!value)
        return std::nullopt;
    const QByteArray text = value->trimmed();
    // Nine digits keep toInt in range: 999999999 fits a 32-bit int, while ten digits may not.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    // A text such as "-5" or "1.5" is refused whole, not read in part.
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    const int parsed = text.toInt();
    // Zero counts as absent, which leaves failureOf free to look for a wait elsewhere.
    return parsed > 0 ? std::optional<seconds>(parsed) : std::nullopt;
}

// A known code goes before the status, and the status before the fallback. n is the wait in
// seconds, or 0 when none is known.
QString messageFor(const std::optional<QString> &code, int status, long long n,
                   const QString &fallback) {
    if (code) {
        static const std::pair<const char16_t *, const char16_t *> fixed[] = {
            {u"invalid_credentials", u"Неверная почта или пароль"},
            {u"password_not_configured",
             u"У этого аккаунта ещё нет пароля. Задайте его через «Забыли пароль»"},
            {u"invalid_otp", u"Код не подошёл. Проверьте цифры"},
            {u"invalid_challenge", u"Срок действия кода истёк. Запросите новый"},
            {u"invalid_registration_token", u"Подтверждение устарело. Начните регистрацию заново"},
            {u"email_in_use", u"Эта почта уже занята"},
            {u"invalid_request", u"Проверьте введённые данные"},
        };
        for (const auto &[c, message] : fixed)
            if (*code == QStringView(c))
                return QString::fromUtf16(message);
        if (*code == u"resend_too_soon"_s)
            return n >= 1 ? u"Новый код можно запросить через "_s + QString::number(n) + u" с"_s
                          : u"Новый код можно запросить чуть позже"_s;
        // A wait can be missing here: this code with a status other than 429 and no header gives n
        // = 0 and the text without a number.
        if (*code == u"rate_limited"_s)
            return n >= 1
                       ? u"Слишком много попыток. Повторите через "_s + QString::number(n) + u" с"_s
                       : u"Слишком много попыток. Повторите позже"_s;
        if (*code == u"invalid_provider_credential"_s)
            return u"Вход через провайдера не удался"_s;
        if (*code == u"reauthentication_required"_s)
            return u"Подтвердите вход, чтобы продолжить"_s;
    }
    // Only a 404 without a code is read as a missing endpoint. One with a code not listed above
    // ends in the fallback.
    if (!code && status == 404)
        return u"Эта возможность ещё не включена на сервере"_s;
    // Serves a 429 whose code is absent or not listed. Its text names no seconds, but the
    // exception still carries the wait.
    if (status == 429)
        return u"Слишком много попыток. Повторите позже"_s;
    return fallback;
}

// Keys in the order given: "name", value, "name", value…
void addFields(Json &) {
}
// Sets one pair per step and ends in the empty overload above. With "challengeId", a, "code", b it
// sets challengeId, then code, then stops; a name without a value does not compile.
template<typename... Rest>
void addFields(Json &json, const char *name, const QString &value, const Rest &...rest) {
    json[name] = toStd(value);
    addFields(json, rest...);
}
template<typename... Fields> Json object(const Fields &...fields) {
    Json json = Json::object();
    addFields(json, fields...);
    return json;
}

} // namespace

CredentialsApi::CredentialsApi(WorkspaceScopedClient *http, QUrl baseUrl, Clock clock)
    : m_http(http)
    , m_baseUrl(std::move(baseUrl))
    , m_clock(std::move(clock)) {
}

CredentialsException CredentialsApi::failureOf(const HttpResponse &response, const QString &path,
                                               const QString &fallback) {
    const Json body = lenientObject(response.body);
    // Stays empty unless the body has the form {"error": {"code": ...}} with a code that is not
    // null.
    std::optional<QString> code;
    if (const Json *error = findField(body, "error"); error && error->is_object())
        if (const Json *value = findField(*error, "code"); value && !value->is_null())
            code = idText(value);

    std::optional<seconds> retryAfter = headerSeconds(response);
    // The header wins when it is usable. Without it, a 429 or resend_too_soon takes
    // retryAfterSeconds from the top level of the body: 30 gives 30 seconds, while a missing, zero
    // or fractional value leaves the 60 set here. Other failures get no wait.
    if (!retryAfter && (response.statusCode == 429 || code == u"resend_too_soon"_s)) {
        retryAfter = seconds(60);
        if (const Json *wait = findField(body, "retryAfterSeconds");
            wait && wait->is_number_integer() && wait->get<std::int64_t>() > 0)
            retryAfter = seconds(wait->get<std::int64_t>());
    }
    const long long n = retryAfter ? retryAfter->count() : 0;
    QString detail = path + u" failed with HTTP "_s + QString::number(response.statusCode);
    if (code)
        detail += u" ("_s + *code + u')';
    return CredentialsException(messageFor(code, response.statusCode, n, fallback), code,
                                retryAfter, detail);
}

QCoro::Task<Json> CredentialsApi::send(Call call) {
    // Copied out of the members before the suspension, so the code after the co_await reads none
    // of them.
    const QPointer<WorkspaceScopedClient> http = m_http;
    const QUrl url = apiUrl(m_baseUrl, call.path);
    const QByteArray method = call.method;
    // The content type follows the body, so a call without one does not announce JSON.
    const QNetworkRequest request =
        apiRequest(url, ApiHeaders{call.token, true,
                                   call.body ? JsonContentType::plain : JsonContentType::none});
    const QByteArray payload = call.body ? dumpJson(*call.body) : QByteArray();
    // A named function, not a temporary inside the co_await expression: g++ 12
    // destroys such temporaries twice.
    SendFunction start = [http, method, request, payload]() -> QNetworkReply * {
        if (!http)
            throw HttpClientException("the HTTP client is gone");
        return http->send(method, request, payload);
    };
    HttpResponse response;
    try {
        response = co_await sendRequest(std::move(start));
    } catch (const TransportException &e) {
        // The user sees the same text for each transport failure, so the path and the cause go
        // into the detail.
        throw CredentialsException(u"Нет соединения"_s, std::nullopt, std::nullopt,
                                   call.path + u": "_s + e.detail());
    }
    const int status = response.statusCode;
    // The two sets do not overlap: a 200 fails a call marked noContent, and a 204 fails a call
    // that expects a result.
    const bool success =
        call.noContent ? status == 204 : (status == 200 || status == 201 || status == 202);
    if (!success)
        throw failureOf(response, call.path, call.fallback);
    if (call.noContent)
        co_return Json::object();
    // A success with an unreadable body becomes an empty object here; whether that is enough is
    // left to the record's own parser.
    try {
        co_return decodeJsonObject(response);
    } catch (const FormatException &) {
        co_return Json::object();
    }
}

namespace {

// Takes a function and not a finished record, because the parse has to run inside this try; an
// argument already parsed would throw before the try is entered.
template<typename T, typename Build> T buildRecord(Build build) {
    try {
        return build();
    } catch (const FormatException &e) {
        throw CredentialsException(u"Сервер вернул неполный ответ"_s, std::nullopt, std::nullopt,
                                   QString::fromUtf8(e.what()));
    }
}

} // namespace

QCoro::Task<EmailStart> CredentialsApi::startEmail(QString email) {
    // Trimmed, so that spaces pasted around the address are not sent.
    Call call = makeCall("POST", u"/v1/auth/email/start"_s, object("email", email.trimmed()),
                         std::nullopt, u"Не удалось начать вход"_s);
    const Json body = co_await send(std::move(call));
    // Capturing body by reference is enough, since buildRecord runs the lambda before it returns.
    co_return buildRecord<EmailStart>([&] { return EmailStart::fromJson(body); });
}

QCoro::Task<OtpChallenge> CredentialsApi::resendOtp(QString challengeId) {
    // The id of the earlier challenge goes out, and a complete OtpChallenge comes back for the
    // caller to go on with.
    Call call = makeCall("POST", u"/v1/auth/email/otp/resend"_s, object("challengeId", challengeId),
                         std::nullopt, u"Не удалось отправить код"_s);
    const Json body = co_await send(std::move(call));
    co_return buildRecord<OtpChallenge>([&] { return OtpChallenge::fromJson(body); });
}

QCoro::Task<RegistrationProof> CredentialsApi::verifyOtp(QString challengeId, QString code) {
    // Gives no session yet: the answer is a RegistrationProof, and the session comes from
    // completeRegistration.
    Call call = makeCall("POST", u"/v1/auth/email/otp/verify"_s,
                         object("challengeId", challengeId, "code", code), std::nullopt,
                         u"Не удалось проверить код"_s);
    const Json body = co_await send(std::move(call));
    co_return buildRecord<RegistrationProof>([&] { return RegistrationProof::fromJson(body); });
}

QCoro::Task<SignedInSession> CredentialsApi::completeRegistration(QString displayName,
                                                                  QString password,
                                                                  QString registrationToken) {
    // Copied before the suspension and read in the lambda below, so the session is dated when the
    // answer is in, not when the request left.
    const Clock clock = m_clock;
    // The registration token travels in the body as a field; the request itself carries no session
    // token.
    Call call = makeCall("POST", u"/v1/auth/email/complete"_s,
                         object("registrationToken", registrationToken, "password", password,
                                "displayName", displayName.trimmed()),
                         std::nullopt, u"Не удалось завершить регистрацию"_s);
    const Json body = co_await send(std::move(call));
    co_return buildRecord<SignedInSession>(
        [&] { return SignedInSession::fromJson(body, clock()); });
}

QCoro::Task<SignedInSession> CredentialsApi::signInWithPassword(QString email, QString password) {
    const Clock clock = m_clock;
    // Only the address is trimmed. Spaces in a password are part of it and go out unchanged.
    Call call = makeCall("POST", u"/v1/auth/email/password"_s,
                         object("email", email.trimmed(), "password", password), std::nullopt,
                         u"Не удалось войти"_s);
    const Json body = co_await send(std::move(call));
    co_return buildRecord<SignedInSession>(
        [&] { return SignedInSession::fromJson(body, clock()); });
}

QCoro::Task<OtpChallenge> CredentialsApi::forgotPassword(QString email) {
    // Answers with a challenge, whose id resetPassword sends back together with the code.
    Call call = makeCall("POST", u"/v1/auth/password/forgot"_s, object("email", email.trimmed()),
                         std::nullopt, u"Не удалось отправить код"_s);
    const Json body = co_await send(std::move(call));
    co_return buildRecord<OtpChallenge>([&] { return OtpChallenge::fromJson(body); });
}

QCoro::Task<OtpChallenge> CredentialsApi::resendPasswordCode(QString challengeId) {
    // Sends the same field as resendOtp, but to the password endpoint; the two kinds of challenge
    // are kept on separate paths.
    Call call = makeCall("POST", u"/v1/auth/password/resend"_s, object("challengeId", challengeId),
                         std::nullopt, u"Не удалось отправить код"_s);
    const Json body = co_await send(std::move(call));
    co_return buildRecord<OtpChallenge>([&] { return OtpChallenge::fromJson(body); });
}

QCoro::Task<SignedInSession> CredentialsApi::resetPassword(QString challengeId, QString code,
                                                           QString password) {
    const Clock clock = m_clock;
    // The code and the new password go in one request, with no separate step to verify the code as
    // in registration.
    Call call = makeCall("POST", u"/v1/auth/password/reset"_s,
                         object("challengeId", challengeId, "code", code, "password", password),
                         std::nullopt, u"Не удалось изменить пароль"_s);
    const Json body = co_await send(std::move(call));
    co_return buildRecord<SignedInSession>(
        [&] { return SignedInSession::fromJson(body, clock()); });
}

QCoro::Task<SignedInSession> CredentialsApi::signInWithGoogle(QString idToken) {
    const Clock clock = m_clock;
    // The identity token is a field of the body, and the session in the answer is read just as
    // after a password sign-in.
    Call call = makeCall("POST", u"/v1/auth/google"_s, object("idToken", idToken), std::nullopt,
                         u"Не удалось войти через Google"_s);
    const Json body = co_await send(std::move(call));
    co_return buildRecord<SignedInSession>(
        [&] { return SignedInSession::fromJson(body, clock()); });
}

QCoro::Task<void> CredentialsApi::changePassword(QString currentPassword, QString newPassword,
                                                 QString token) {
    // The closing true asks for a 204. The token goes with the request, and the current password
    // is sent beside the new one.
    Call call = makeCall("POST", u"/v1/auth/password/change"_s,
                         object("currentPassword", currentPassword, "newPassword", newPassword),
                         token, u"Не удалось изменить пароль"_s, true);
    // For a 204 send returns an empty object, so there is nothing to read; a refusal has already
    // left as an exception.
    const Json unused = co_await send(std::move(call));
    (void)unused;
}

QCoro::Task<void> CredentialsApi::deleteAccount(QString token) {
    // The one call without a body, so its payload is empty; the token alone tells the server which
    // account is meant.
    Call call = makeCall("DELETE", u"/v1/account"_s, std::nullopt, token,
                         u"Не удалось удалить аккаунт"_s, true);
    // Kept in a variable: g++ 12 mishandles a discarded co_await result.
    const Json unused = co_await send(std::move(call));
    (void)unused;
}

} // namespace velmorix
