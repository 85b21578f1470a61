/*
 * Checks CredentialsApi against a fake HTTP backend: which answers become a CredentialsException,
 * with which text, detail and wait, and what the requests look like on the wire. A test registers
 * a canned answer for a method and path, calls the api and waits for its task, so the route has to
 * be in place before the call that hits it. Failures are collected with awaitFailure, successes
 * with awaitTask, and sent requests are read back from the backend's log. Backend, client and api
 * are built anew before each test, so routes and logged requests do not carry over.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/auth/data/credentials_api.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

class TestCredentialsApi : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<CredentialsApi> m_api;

private Q_SLOTS:
    // Qt Test runs init() before each test function and, for a data-driven one, before each of its
    // rows.
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_api = std::make_unique<CredentialsApi>(m_client.get(), m_backend->baseUrl());
    }
    // The reverse of the order in init(): the api was given a raw pointer to the client, and both
    // were given the backend's address, so the users go before what they use.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    // Every code of the table, the status rules and where the wait comes from.
    void failureMessages_data() {
        // The first three columns describe the canned answer, the last three what the exception
        // must report for it.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryHeader"); // empty: absent
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("retryAfter"); // -1: none
        QTest::addColumn<QString>("detail");
        // Builds {"error":{"code":...,"message":"x"}...}. The extra text lands after the closed
        // error object, so it has to start with a comma, and a retryAfterSeconds passed this way
        // is a sibling of "error", not a member of it.
        auto err = [](const char *code, const char *extra = "") {
            return "{\"error\":{\"code\":\"" + QByteArray(code) + "\",\"message\":\"x\"}" + extra +
                   "}";
        };
        const QString fallback = u"Не удалось войти"_s;
        // Start of the expected detail. A row adds the status and, if the body carries a code,
        // that code in brackets: 401 with invalid_credentials ends in "401 (invalid_credentials)",
        // a 404 without a body just in "404".
        const QString p = u"/v1/auth/email/password failed with HTTP "_s;
        QTest::newRow("invalid_credentials")
            << 401 << err("invalid_credentials") << ""_ba << u"Неверная почта или пароль"_s << -1
            << p + u"401 (invalid_credentials)"_s;
        QTest::newRow("password_not_configured")
            << 400 << err("password_not_configured") << ""_ba
            << u"У этого аккаунта ещё нет пароля. Задайте его через «Забыли пароль»"_s << -1
            << p + u"400 (password_not_configured)"_s;
        QTest::newRow("invalid_otp")
            << 400 << err("invalid_otp") << ""_ba << u"Код не подошёл. Проверьте цифры"_s << -1
            << p + u"400 (invalid_otp)"_s;
        QTest::newRow("invalid_challenge") << 400 << err("invalid_challenge") << ""_ba
                                           << u"Срок действия кода истёк. Запросите новый"_s << -1
                                           << p + u"400 (invalid_challenge)"_s;
        QTest::newRow("invalid_registration_token")
            << 400 << err("invalid_registration_token") << ""_ba
            << u"Подтверждение устарело. Начните регистрацию заново"_s << -1
            << p + u"400 (invalid_registration_token)"_s;
        QTest::newRow("email_in_use")
            << 409 << err("email_in_use") << ""_ba << u"Эта почта уже занята"_s << -1
            << p + u"409 (email_in_use)"_s;
        QTest::newRow("invalid_request")
            << 422 << err("invalid_request") << ""_ba << u"Проверьте введённые данные"_s << -1
            << p + u"422 (invalid_request)"_s;
        // The wait from the body shows up twice, as 42 in the text and as 42 in retryAfter.
        QTest::newRow("resend_too_soon 400 body 42")
            << 400 << err("resend_too_soon", R"(,"retryAfterSeconds":42)") << ""_ba
            << u"Новый код можно запросить через 42 с"_s << 42 << p + u"400 (resend_too_soon)"_s;
        // With no wait in header or body, resend_too_soon assumes 60 s even on a 400. For
        // rate_limited the same default applies at 429 but not at 400, as the next two rows show.
        QTest::newRow("resend_too_soon no wait given")
            << 400 << err("resend_too_soon") << ""_ba << u"Новый код можно запросить через 60 с"_s
            << 60 << p + u"400 (resend_too_soon)"_s;
        QTest::newRow("rate_limited 429 no hints")
            << 429 << err("rate_limited") << ""_ba
            << u"Слишком много попыток. Повторите через 60 с"_s << 60
            << p + u"429 (rate_limited)"_s;
        // No wait is known here, so the text says "later" instead of naming seconds, and
        // retryAfter stays unset.
        QTest::newRow("rate_limited 400: no wait")
            << 400 << err("rate_limited") << ""_ba << u"Слишком много попыток. Повторите позже"_s
            << -1 << p + u"400 (rate_limited)"_s;
        // The header beats the 5 in the body, and the blanks around 17 do no harm.
        QTest::newRow("header 17 wins over body")
            << 429 << err("rate_limited", R"(,"retryAfterSeconds":5)") << " 17 "_ba
            << u"Слишком много попыток. Повторите через 17 с"_s << 17
            << p + u"429 (rate_limited)"_s;
        // A usable header sets retryAfter whatever the code is. The text for invalid_otp names no
        // seconds, so it stays as it is without the header.
        QTest::newRow("header 17 on any failure")
            << 400 << err("invalid_otp") << "17"_ba << u"Код не подошёл. Проверьте цифры"_s << 17
            << p + u"400 (invalid_otp)"_s;
        // Zero does not count as a wait, so the default of 60 for a 429 applies. Without a known
        // code the text leaves the seconds out, although retryAfter has them.
        QTest::newRow("header 0 ignored")
            << 429 << QByteArray() << "0"_ba << u"Слишком много попыток. Повторите позже"_s << 60
            << p + u"429"_s;
        // A date is not a number of seconds, so the header is passed over and the body's 9 is
        // taken. The body has no error object, which shows that the wait is found without one.
        QTest::newRow("header http date ignored")
            << 429 << R"({"retryAfterSeconds":9})"_ba
            << "Wed, 21 Oct 2015 07:28:00 GMT"_ba << u"Слишком много попыток. Повторите позже"_s
            << 9 << p + u"429"_s;
        // 2.5 is neither rounded nor cut to 2: it is dropped as a whole and the 429 default of 60
        // takes over.
        QTest::newRow("fractional body wait")
            << 429 << R"({"retryAfterSeconds":2.5})"_ba
            << ""_ba << u"Слишком много попыток. Повторите позже"_s << 60 << p + u"429"_s;
        QTest::newRow("invalid_provider_credential")
            << 401 << err("invalid_provider_credential") << ""_ba
            << u"Вход через провайдера не удался"_s << -1
            << p + u"401 (invalid_provider_credential)"_s;
        QTest::newRow("reauthentication_required")
            << 403 << err("reauthentication_required") << ""_ba
            << u"Подтвердите вход, чтобы продолжить"_s << -1
            << p + u"403 (reauthentication_required)"_s;
        // A 404 without a code gets its own text about a feature the server has not switched on.
        // With an unknown code, as in the next row, the general text for the call is used.
        QTest::newRow("404 no code")
            << 404 << QByteArray() << ""_ba << u"Эта возможность ещё не включена на сервере"_s << -1
            << p + u"404"_s;
        QTest::newRow("404 unknown code")
            << 404 << err("nope") << ""_ba << fallback << -1 << p + u"404 (nope)"_s;
        // The code is not in the table, so the status decides: a 429 keeps its own text and the 60
        // s default. The unknown code still appears in the detail.
        QTest::newRow("429 unknown code")
            << 429 << err("nope") << ""_ba << u"Слишком много попыток. Повторите позже"_s << 60
            << p + u"429 (nope)"_s;
        // A body that is no JSON counts as one without a code and does not raise an error of its
        // own.
        QTest::newRow("500 not json") << 500 << "<html>"_ba
                                      << ""_ba << fallback << -1 << p + u"500"_s;
        // A code given as a number still reaches the detail as text, "(7)", but it matches no
        // known code, so the fallback text is shown.
        QTest::newRow("numeric code") << 400 << R"({"error":{"code":7}})"_ba
                                      << ""_ba << fallback << -1 << p + u"400 (7)"_s;
    }
    // Each row's answer goes to the password sign-in, which is why the fallback text and the path
    // in the expected details are those of that one call.
    void failureMessages() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryHeader);
        QFETCH(QString, message);
        QFETCH(int, retryAfter);
        QFETCH(QString, detail);
        test::HeaderList headers;
        // An empty column leaves the header out altogether; it does not send a header with an
        // empty value.
        if (!retryHeader.isEmpty())
            headers.append({"Retry-After", retryHeader});
        m_backend->route("POST", u"/v1/auth/email/password"_s,
                         test::FakeResponse::raw(status, body, headers));
        const auto e = test::awaitFailure<CredentialsException>(
            m_api->signInWithPassword(u"a@b.test"_s, u"pw"_s));
        QCOMPARE(e.message(), message);
        // -1 stands for an unset wait and cannot clash with a row's real one, since those are all
        // positive.
        QCOMPARE(e.retryAfter() ? int(e.retryAfter()->count()) : -1, retryAfter);
        QCOMPARE(e.detail().value_or(QString()), detail);
    }

    // Only the listed statuses count as success, 2xx or not.
    void successStatuses() {
        // 204 is a 2xx status, but startEmail has to learn the next step from a body, so it
        // reports a failure with its own fallback text.
        m_backend->route("POST", u"/v1/auth/email/start"_s, test::FakeResponse::empty(204));
        auto e = test::awaitFailure<CredentialsException>(m_api->startEmail(u"a@b.test"_s));
        QCOMPARE(e.message(), u"Не удалось начать вход"_s);
        QCOMPARE(e.detail(), std::optional(u"/v1/auth/email/start failed with HTTP 204"_s));

        // The opposite case: deleteAccount accepts 204, as bodiesAndHeaders shows, and refuses a
        // 200 even with a valid JSON body.
        m_backend->route("DELETE", u"/v1/account"_s, test::FakeResponse::json(200, Json::object()));
        e = test::awaitFailure<CredentialsException>(m_api->deleteAccount(u"tok"_s));
        QCOMPARE(e.message(), u"Не удалось удалить аккаунт"_s);

        // The status is fine and the body is what fails. The text therefore speaks of an
        // incomplete answer, and the detail names the missing session object instead of path and
        // status.
        m_backend->route("POST", u"/v1/auth/google"_s, test::FakeResponse::raw(200, "not json"));
        e = test::awaitFailure<CredentialsException>(m_api->signInWithGoogle(u"id"_s));
        QCOMPARE(e.message(), u"Сервер вернул неполный ответ"_s);
        QCOMPARE(e.detail(), std::optional(u"session response without a session object"_s));

        // A dropped connection yields no HTTP status and no code, so the detail has only the path
        // and the network failure.
        m_backend->route("POST", u"/v1/auth/email/otp/resend"_s,
                         test::FakeResponse::dropConnection());
        e = test::awaitFailure<CredentialsException>(m_api->resendOtp(u"c"_s));
        QCOMPARE(e.message(), u"Нет соединения"_s);
        QCOMPARE(e.code(), std::nullopt);
        QCOMPARE(e.detail(), std::optional(u"/v1/auth/email/otp/resend: network request failed"_s));
    }

    void bodiesAndHeaders() {
        // 202 is a success for this call. The session is nested under "session", while token and
        // expiry sit beside it at the top level.
        m_backend->route(
            "POST", u"/v1/auth/email/complete"_s,
            test::FakeResponse::json(
                202, parseJson(R"({"sessionToken":"s","expiresAt":"2030-01-01T00:00:00Z",
                                 "session":{"user":{"id":"u"},"workspace":{"id":"w"}}})")));
        // The name is trimmed, the password is not: " p w " must go out with its blanks, because
        // trimming would register a different password from the one typed.
        const auto signedIn =
            test::awaitTask(m_api->completeRegistration(u"  Анна  "_s, u" p w "_s, u"reg"_s));
        QCOMPARE(signedIn.session.token(), u"s"_s);
        auto request = m_backend->requests().constLast();
        // Bodies are compared byte by byte, so the order of the keys and the lack of white space
        // are part of the check.
        QCOMPARE(request.body,
                 R"({"registrationToken":"reg","password":" p w ","displayName":"Анна"})"_ba);
        QCOMPARE(request.header("Content-Type"), std::optional("application/json"_ba));
        // This call takes no session token, so no Authorization header may go out. Calls that are
        // handed a token, such as changePassword below, send it as "Bearer tok".
        QCOMPARE(request.header("Authorization"), std::nullopt);
        QCOMPARE(request.header("X-Velmorix-Client-Contract"), std::optional("1"_ba));

        m_backend->route("POST", u"/v1/auth/email/start"_s,
                         test::FakeResponse::json(200, parseJson(R"({"next":"password"})")));
        // Blanks and tabs around the address are removed before it is sent, as the logged body
        // confirms.
        QCOMPARE(test::awaitTask(m_api->startEmail(u" a@b.test\t"_s)).next,
                 EmailNextStep::password);
        QCOMPARE(m_backend->requests().constLast().body, R"({"email":"a@b.test"})"_ba);

        m_backend->route("POST", u"/v1/auth/password/change"_s, test::FakeResponse::empty(204));
        test::awaitTask(m_api->changePassword(u"old"_s, u"new"_s, u"tok"_s));
        request = m_backend->requests().constLast();
        QCOMPARE(request.body, R"({"currentPassword":"old","newPassword":"new"})"_ba);
        QCOMPARE(request.header("Authorization"), std::optional("Bearer tok"_ba));

        m_backend->route("DELETE", u"/v1/account"_s, test::FakeResponse::empty(204));
        test::awaitTask(m_api->deleteAccount(u"tok"_s));
        request = m_backend->requests().constLast();
        // Without a body there is no Content-Type either, but the token still has to be there.
        QVERIFY(request.body.isEmpty());
        QCOMPARE(request.header("Content-Type"), std::nullopt);
        QCOMPARE(request.header("Authorization"), std::optional("Bearer tok"_ba));
    }
};

// Starts the tests with a QCoreApplication and no GUI. The .moc include after it is needed because
// a class with Q_OBJECT is defined in a .cpp file, and its generated code must be compiled along
// with it.
QTEST_GUILESS_MAIN(TestCredentialsApi)
#include "test_credentials_api.moc"
