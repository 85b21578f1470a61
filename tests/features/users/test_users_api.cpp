/*
 * Runs UsersApi against a fake HTTP backend and checks both directions: the requests it sends, and
 * how it turns answers into values or exceptions. A test first registers a route, then awaits the
 * task, then looks at the recorded requests, the value or the failure. Failures carry a short
 * message and a longer detail. Backend, client and API are built anew for each test, so recorded
 * requests count from zero.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/users/data/users_api.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

class TestUsersApi : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    // The API gets a raw pointer to this client. Members are destroyed in reverse order, so the
    // declaration order lets the client outlive the API even without cleanup().
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<UsersApi> m_api;

    // Each call sends a new list request, so the route has to be registered before it.
    UsersApiException listFailure() {
        return test::awaitFailure<UsersApiException>(m_api->list(u"tok"_s));
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        // The callback supplies the workspace id that is expected later in the X-Workspace-Id
        // header.
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); });
        m_api = std::make_unique<UsersApi>(m_backend->baseUrl(), m_client.get());
    }
    // Teardown runs against the order of init(): the API goes before the client it was given, and
    // the backend goes last.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    void listSendsItsParametersAndHeaders() {
        m_backend->route(
            "GET", u"/v1/users"_s,
            FakeResponse::json(200, Json{{"items", {{{"id", "u1"}}}}, {"nextCursor", "c2"}}));
        const auto page = test::awaitTask(m_api->list(u"tok"_s));
        QCOMPARE(page.items.size(), std::size_t(1));
        QCOMPARE(page.nextCursor, std::optional<QString>(u"c2"_s));
        const auto &plain = m_backend->requests().at(0);
        // The limit is sent although the caller named none. The cursor and the search text were
        // not given, so their parameters are left out instead of being sent empty.
        QCOMPARE(plain.query.toString(QUrl::FullyEncoded), u"limit=50"_s);
        QCOMPARE(plain.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
        QCOMPARE(plain.header("Accept"), std::optional<QByteArray>("application/json"));
        QCOMPARE(plain.header("X-Velmorix-Client-Contract"), std::optional<QByteArray>("1"));
        QCOMPARE(plain.header("X-Workspace-Id"), std::optional<QByteArray>("ws1"));
        QVERIFY(!plain.header("Content-Type"));

        (void)test::awaitTask(m_api->list(u"tok"_s, u"c&2"_s, u"Анна+Ли"_s));
        const auto &searched = m_backend->requests().at(1);
        // The cursor is passed before the search text but comes last in the query. The plus has to
        // travel as %2B, since many servers read a bare plus in a query as a space, and the
        // ampersand as %26, since it would otherwise start a new parameter.
        QCOMPARE(searched.query.toString(QUrl::FullyEncoded),
                 u"limit=50&q=%D0%90%D0%BD%D0%BD%D0%B0%2B%D0%9B%D0%B8&cursor=c%262"_s);
    }

    void listAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        // One character more than the detail keeps: 300 characters stay and an ellipsis, U+2026,
        // marks the cut.
        const QByteArray long301(301, 'x');
        QTest::newRow("401") << 401 << QByteArray("{}") << u"Сессия истекла"_s
                             << u"invalid_session (HTTP 401)"_s;
        QTest::newRow("500 long") << 500 << long301 << u"Не удалось загрузить коллег"_s
                                  << u"/v1/users failed with HTTP 500: "_s + QString(300, u'x') +
                                         QChar(0x2026);
        QTest::newRow("503 empty") << 503 << QByteArray() << u"Не удалось загрузить коллег"_s
                                   << u"/v1/users failed with HTTP 503: <empty>"_s;
        // 204 lies in the 2xx range but brings no page, so it is reported as a failed status and
        // not as a malformed response.
        QTest::newRow("204 is no success")
            << 204 << QByteArray() << u"Не удалось загрузить коллег"_s
            << u"/v1/users failed with HTTP 204: <empty>"_s;
        // Bytes that are not valid UTF-8 cannot be shown as text, so the detail gives their count.
        QTest::newRow("bad UTF-8")
            << 502 << QByteArray("\xff\xfe\xfd\xfc\xfb") << u"Не удалось загрузить коллег"_s
            << u"/v1/users failed with HTTP 502: <5 bytes>"_s;
        // From here on the status is 200 and the body is at fault, so the message changes and the
        // detail carries the reason from parsing.
        QTest::newRow("not an object")
            << 200 << QByteArray("[1]") << u"Сервер вернул неполный ответ"_s
            << u"malformed /v1/users response: response is not an object"_s;
        QTest::newRow("without items")
            << 200 << QByteArray(R"({"items":{}})") << u"Сервер вернул неполный ответ"_s
            << u"malformed /v1/users response: user directory response without items"_s;
        // One user with an empty id fails the whole page; it is not dropped from the list.
        QTest::newRow("user without id")
            << 200 << QByteArray(R"({"items":[{"id":""}]})") << u"Сервер вернул неполный ответ"_s
            << u"malformed /v1/users response: user without an id"_s;
    }
    void listAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_backend->route("GET", u"/v1/users"_s, FakeResponse::raw(status, body));
        const auto e = listFailure();
        QTEST(e.message(), "message");
        QTEST(e.detail(), "detail");
        if (status == 401) {
            QCOMPARE(&UsersSessionInvalidException::instance(),
                     &UsersSessionInvalidException::instance());
            // listFailure() catches by the general type, which does not show the more specific
            // one. A second request checks that a 401 raises the session exception itself, so
            // callers can catch it separately.
            QVERIFY_THROWS_EXCEPTION(UsersSessionInvalidException,
                                     test::awaitTask(m_api->list(u"tok"_s)));
        }
    }

    void droppedConnectionIsNoConnection() {
        m_backend->route("GET", u"/v1/users"_s, FakeResponse::dropConnection());
        const auto e = listFailure();
        QCOMPARE(e.message(), u"Нет соединения"_s);
        // The wording of the detail is left open: it only has to be there, and the expected
        // toString() text is built from it.
        QVERIFY(!e.detail().isEmpty());
        QCOMPARE(e.toString(), u"UsersApiException: Нет соединения ("_s + e.detail() + u')');
    }

    void byIdAnswers() {
        // The answer depends on the id taken from the path, so one route covers success, a
        // malformed body, a 404 and a server error.
        m_backend->route("GET", u"/v1/users/{id}"_s, [](const test::RecordedRequest &r) {
            const QString id = r.params.value(u"id"_s);
            if (id == u"known"_s)
                return FakeResponse::json(200, Json{{"id", "known"}, {"email", "k@x"}});
            if (id == u"broken"_s)
                return FakeResponse::json(200, Json{{"email", "k@x"}});
            if (id == u"gone"_s)
                return FakeResponse::empty(404);
            return FakeResponse::raw(500, "boom");
        });
        const auto known = test::awaitTask(m_api->byId(u"tok"_s, u"known"_s));
        QVERIFY(known);
        QCOMPARE(known->email(), std::optional<QString>(u"k@x"_s));
        // A 404 is a regular answer here: the task completes with an empty optional and does not
        // throw.
        QVERIFY(!test::awaitTask(m_api->byId(u"tok"_s, u"gone"_s)));
        auto e = test::awaitFailure<UsersApiException>(m_api->byId(u"tok"_s, u"broken"_s));
        QCOMPARE(e.message(), u"Сервер вернул неполный ответ"_s);
        QCOMPARE(e.detail(), u"malformed /v1/users/broken response: user without an id"_s);
        e = test::awaitFailure<UsersApiException>(m_api->byId(u"tok"_s, u"x"_s));
        QCOMPARE(e.message(), u"Не удалось открыть профиль"_s);
        QCOMPARE(e.detail(), u"/v1/users/x failed with HTTP 500: boom"_s);
    }

    // An id is one path segment: it never reaches another endpoint.
    void idsStayOneSegment() {
        m_backend->route("GET", u"/v1/users/{id}"_s, FakeResponse::empty(404));
        // Unencoded, the slash would add a path segment, the question mark would start a query and
        // the hash a fragment. Encoded, the id still matches the route with its single
        // placeholder.
        QVERIFY(!test::awaitTask(m_api->byId(u"tok"_s, u"a/b?c#d"_s)));
        QCOMPARE(m_backend->requests().size(), 1);
        QCOMPARE(m_backend->requests().at(0).path, u"/v1/users/a%2Fb%3Fc%23d"_s);
        QVERIFY(m_backend->requests().at(0).query.isEmpty());
        // Percent-encoding does not help here: dots stay as they are, and resolving /v1/users/..
        // would lead to /v1/. The call has to fail before anything is sent, so the request count
        // below stays at 1.
        const auto e = test::awaitFailure<UsersApiException>(m_api->byId(u"tok"_s, u".."_s));
        QCOMPARE(e.message(), u"Не удалось открыть профиль"_s);
        QCOMPARE(m_backend->requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUsersApi)
#include "test_users_api.moc"
