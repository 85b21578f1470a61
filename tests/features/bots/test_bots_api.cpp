/*
 * Drives a BotsApi against a fake backend and checks which requests go out, how replies become
 * values or messages, and when the session is revalidated. The api gets callbacks that report
 * m_token and count in m_revalidations, so a test plays a token renewal by assigning m_token while
 * passing the stale token to the call. Routes are set before a call and the recorded requests are
 * read after it.
 */
#include "fakes/fake_backend.h"
#include "features/bots/data/bots_api.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

class TestBotsApi : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<BotsApi> m_api;
    QString m_token;
    int m_revalidations = 0;

    // Gives one entry per recorded request, in order; a request without the header leaves an empty
    // entry, so it still shows up in a comparison.
    QList<QByteArray> authorizations() const {
        QList<QByteArray> out;
        for (const auto &request : m_backend->requests())
            out << request.header("Authorization").value_or(QByteArray());
        return out;
    }
    // The default null marks a bot that is not revoked; the list test expects it back as an empty
    // revokedAt.
    static Json bot(const char *id, Json revokedAt = nullptr) {
        return Json{
            {"id", id}, {"name", "Deploy"}, {"scopes", {"chats:read"}}, {"revokedAt", revokedAt}};
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so routes and counts start
    // afresh. The token callback reads m_token when it is called, so later assignments are seen.
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_token = u"old"_s;
        m_revalidations = 0;
        m_api = std::make_unique<BotsApi>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); },
            [this] { return std::optional<QString>(m_token); },
            [this]() -> QCoro::Task<void> {
                ++m_revalidations;
                co_return;
            });
    }
    // The api goes first, since it was built on the backend's address.
    void cleanup() {
        m_api.reset();
        m_backend.reset();
    }

    // Three steps on one api, with the revalidation count carried through: 0 after a renewed token
    // succeeds, 1 after the newer token is refused as well, 2 after a refusal with no newer token.
    void renewedTokenRepeatsOnce() {
        m_backend->routeSequence(
            "GET", u"/v1/bots"_s,
            {FakeResponse::empty(401), FakeResponse::json(200, Json{{"bots", {bot("b1")}}})});
        m_token = u"new"_s; // renewed while the request ran
        const auto bots = test::awaitTask(m_api->list(u"old"_s));
        QCOMPARE(bots.size(), std::size_t(1));
        QVERIFY(!bots.front().revokedAt);
        QCOMPARE(authorizations(), (QList<QByteArray>{"Bearer old", "Bearer new"}));
        QCOMPARE(m_revalidations, 0);
        QCOMPARE(m_backend->requests().first().header("X-Workspace-Id"),
                 std::optional<QByteArray>("ws1"));

        // A second refusal revalidates and fails.
        m_backend->clearRequests();
        // An invalid_session code on a 400 has to count as a session refusal just like the bare
        // 401 above. This route also answers the next step.
        m_backend->route("GET", u"/v1/bots"_s, FakeResponse::error(400, u"invalid_session"_s));
        m_token = u"newer"_s;
        const auto failure = test::awaitFailure<BotsApiException>(m_api->list(u"new"_s));
        QCOMPARE(failure.message(), u"Сессия истекла. Войдите снова."_s);
        QCOMPARE(authorizations(), (QList<QByteArray>{"Bearer new", "Bearer newer"}));
        QCOMPARE(m_revalidations, 1);

        // Unchanged token: revalidation at once, no repeat.
        m_backend->clearRequests();
        (void)test::awaitFailure<BotsApiException>(m_api->list(u"newer"_s));
        // The token passed in equals m_token, so a repeat would only send the same credentials
        // again.
        QCOMPARE(m_backend->requests().size(), 1);
        QCOMPARE(m_revalidations, 2);
    }

    void refusals_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString owner =
            u"Управлять ботами могут только владелец или администратор воркспейса"_s;
        // A 403 is recognised by status whatever its code, a 400 by the code bot_forbidden; the
        // 409 falls through to the general text carrying its status.
        QTest::newRow("403") << 403 << u"whatever"_s << owner;
        QTest::newRow("400 bot_forbidden") << 400 << u"bot_forbidden"_s << owner;
        QTest::newRow("409") << 409 << u"conflict"_s << u"Запрос ботов отклонён (HTTP 409)"_s;
    }
    void refusals() {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        m_backend->route("POST", u"/v1/bots"_s, FakeResponse::error(status, code));
        const auto failure =
            test::awaitFailure<BotsApiException>(m_api->create(u"c1"_s, u"Deploy"_s, u"old"_s));
        QCOMPARE(failure.message(), message);
    }

    void commands() {
        m_backend->route("POST", u"/v1/bots"_s,
                         FakeResponse::json(201, Json{{"bot", bot("b1")},
                                                      {"credential", {{"token", "secret-1"}}}}));
        const CreatedBot created = test::awaitTask(m_api->create(u"c1"_s, u"Deploy"_s, u"old"_s));
        QCOMPARE(created.token, u"secret-1"_s);
        // The text form must leave the token out, so printing a created bot does not reveal it.
        QVERIFY(!created.toString().contains(u"secret"_s));
        // Compared as text, so key order and scope order count too. The call passes no scopes: all
        // seven come from the api.
        QCOMPARE(
            QString::fromUtf8(m_backend->requests().last().body),
            uR"({"commandId":"c1","name":"Deploy","scopes":["chats:read","messages:read","messages:write","attachments:write","users:read","reactions:write","events:read"]})"_s);

        m_backend->route("POST", u"/v1/bots/{id}/rotate"_s,
                         FakeResponse::json(200, Json{{"credential", {{"token", "secret-2"}}}}));
        QCOMPARE(test::awaitTask(m_api->rotate(u"a/b"_s, u"c2"_s, u"old"_s)), u"secret-2"_s);
        // A raw slash would split the id into two path segments, so "a/b" has to travel as a%2Fb.
        QCOMPARE(m_backend->requests().last().path, u"/v1/bots/a%2Fb/rotate"_s);

        m_backend->route("DELETE", u"/v1/bots/{id}"_s, FakeResponse::empty(204));
        test::awaitTask(m_api->revoke(u"b1"_s, u"c3"_s, u"old"_s));
        QCOMPARE(QString::fromUtf8(m_backend->requests().last().body), uR"({"commandId":"c3"})"_s);

        // An id of ".." is a dot segment: resolving /v1/bots/.. gives /v1/, a different resource.
        // The call must fail before anything is sent, which the unchanged count shows.
        const int sent = int(m_backend->requests().size());
        (void)test::awaitFailure<BotsApiException>(m_api->revoke(u".."_s, u"c4"_s, u"old"_s));
        QCOMPARE(int(m_backend->requests().size()), sent);

        // After close() a call still has to finish, with an exception and without a request.
        m_api->close();
        (void)test::awaitFailure<std::exception>(m_api->list(u"old"_s));
        QCOMPARE(int(m_backend->requests().size()), sent);
    }
};

QTEST_GUILESS_MAIN(TestBotsApi)
#include "test_bots_api.moc"
