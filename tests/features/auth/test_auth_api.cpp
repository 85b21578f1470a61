/*
 * Runs the session profile, renewal and logout calls against a fake HTTP server and checks which
 * exception text or value comes out, which headers are sent and what issue time a renewed session
 * gets. init() builds server, client and API anew for each data row, so routes and recorded
 * requests do not carry over. A test registers its route first, then calls through m_api and
 * compares. outcome() flattens success and failure into one string, so a single table column can
 * state either.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/auth/data/auth_api.h"
#include "support/await_task.h"
#include "support/manual_clock.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

class TestAuthApi : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<AuthApi> m_api;
    test::ManualClock m_clock;

    // Runs `task` and answers "message|detail" of its AuthException, "401"
    // for the expired kind, or "ok".
    template<typename T> QString outcome(QCoro::Task<T> task) {
        try {
            test::awaitTask(std::move(task));
        } catch (const AuthSessionExpiredException &) {
            // Handlers are tried in order, so this one has to stay ahead of the AuthException
            // handler, which would otherwise report an expired session as message and detail
            // instead of "401".
            return u"401"_s;
        } catch (const AuthException &e) {
            return e.message() + u'|' + e.detail();
        }
        return u"ok"_s;
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client =
            std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(), [] { return u"ws-1"_s; });
        m_api = std::make_unique<AuthApi>(m_client.get(), m_backend->baseUrl(), m_clock.clock());
    }
    void cleanup() {
        // Teardown runs against the order of construction: m_api was given the raw pointer
        // m_client.get(), so the client has to outlive it.
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    void failuresMapToAuthExceptions_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status"); // 0: connection dropped
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QString me = u"/v1/session/me"_s;
        const QString renew = u"/v1/session/renew"_s;
        const QString logout = u"/v1/session/logout"_s;
        QTest::newRow("me 200 empty")
            << "GET"_ba << me << 200 << QByteArray()
            << u"Сервер вернул неполный профиль|session context without a user"_s;
        // A body that is not JSON ends in the same failure as an empty one: both count as a
        // profile without a user, not as a separate parse error.
        QTest::newRow("me 200 not json")
            << "GET"_ba << me << 200 << "<html>"_ba
            << u"Сервер вернул неполный профиль|session context without a user"_s;
        QTest::newRow("me 200 user only")
            << "GET"_ba << me << 200 << R"({"user":{"id":"u"}})"_ba << u"ok"_s;
        QTest::newRow("me 401") << "GET"_ba << me << 401 << QByteArray() << u"401"_s;
        // A numeric code is accepted and written as text, so 42 gives "HTTP 500 (42)".
        QTest::newRow("me 500 with code") << "GET"_ba << me << 500 << R"({"error":{"code":42}})"_ba
                                          << u"Не удалось получить профиль|HTTP 500 (42)"_s;
        // 204 is a failure here although it is a 2xx status; with no error code to add, the detail
        // stops after the number.
        QTest::newRow("me 204") << "GET"_ba << me << 204 << QByteArray()
                                << u"Не удалось получить профиль|HTTP 204"_s;
        QTest::newRow("renew 503 code")
            << "POST"_ba << renew << 503 << R"({"error":{"code":"maintenance"}})"_ba
            << u"Сессия не продлена|HTTP 503 (maintenance)"_s;
        QTest::newRow("renew 503 not json")
            << "POST"_ba << renew << 503 << "oops"_ba << u"Сессия не продлена|HTTP 503"_s;
        // A null code is treated as absent, so no parentheses follow the status.
        QTest::newRow("renew 503 null code")
            << "POST"_ba << renew << 503 << R"({"error":{"code":null}})"_ba
            << u"Сессия не продлена|HTTP 503"_s;
        QTest::newRow("renew 200 without token")
            << "POST"_ba << renew << 200 << R"({"expiresAt":"2030-01-01T00:00:00Z"})"_ba
            << u"Сервер вернул неполный ответ|session response without sessionToken/expiresAt"_s;
        QTest::newRow("renew 401") << "POST"_ba << renew << 401 << QByteArray() << u"401"_s;
        QTest::newRow("renew dropped")
            << "POST"_ba << renew << 0 << QByteArray()
            << u"Не удалось связаться с сервером|auth request network: network request failed"_s;
        // Logout succeeds on a 401 and on a 500 alike; the dropped connection below is the one
        // logout row that expects an exception.
        QTest::newRow("logout 401") << "POST"_ba << logout << 401 << QByteArray() << u"ok"_s;
        QTest::newRow("logout 500") << "POST"_ba << logout << 500 << QByteArray() << u"ok"_s;
        QTest::newRow("logout dropped")
            << "POST"_ba << logout << 0 << QByteArray()
            << u"Не удалось связаться с сервером|auth request network: network request failed"_s;
    }
    void failuresMapToAuthExceptions() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        m_backend->route(method, path,
                         status == 0 ? test::FakeResponse::dropConnection()
                                     : test::FakeResponse::raw(status, body));
        QString result;
        // The ending of the path picks the call. Any other path falls through to logout, so a row
        // for a further endpoint needs its own branch here.
        if (path.endsWith(u"/me"))
            result = outcome(m_api->sessionContext(u"tok"_s, std::nullopt));
        else if (path.endsWith(u"/renew"))
            result = outcome(m_api->renew(u"tok"_s));
        else
            result = outcome(m_api->logout(u"tok"_s));
        QCOMPARE(result, expected);
    }

    void sendsTheSessionHeadersWithoutBody() {
        m_backend->route(
            "GET", u"/v1/session/me"_s,
            test::FakeResponse::json(200, parseJson(R"({"user":{"id":"u"},"memberships":[
                                 {"workspace":{"id":"a"}},{"workspace":{"id":"b"}}]})")));
        // Membership "a" comes first in the answer, so getting "b" back shows that the preferred
        // id decided.
        const auto context = test::awaitTask(m_api->sessionContext(u"tok"_s, u"b"_s));
        QCOMPARE(context->workspace.id, u"b"_s);
        const auto request = m_backend->requests().constLast();
        QCOMPARE(request.header("X-Velmorix-Client-Contract"), std::optional("1"_ba));
        QCOMPARE(request.header("Authorization"), std::optional("Bearer tok"_ba));
        QCOMPARE(request.header("Accept"), std::optional("application/json"_ba));
        QCOMPARE(request.header("Content-Type"), std::nullopt);
    }

    void renewalIsIssuedNow() {
        m_backend->route("POST", u"/v1/session/renew"_s,
                         test::FakeResponse::json(200, parseJson(R"({"sessionToken":"n",
                             "expiresAt":"2030-01-01T00:00:00Z"})")));
        const Session session = test::awaitTask(m_api->renew(u"tok"_s));
        QCOMPARE(session.token(), u"n"_s);
        // The answer carries no issue time, so it has to come from the injected clock. Nothing in
        // this test advances that clock, which makes exact equality possible.
        QCOMPARE(session.issuedAt(), std::optional<Instant>(m_clock.now()));
    }
};

QTEST_GUILESS_MAIN(TestAuthApi)
#include "test_auth_api.moc"
