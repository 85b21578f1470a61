/*
 * Checks the HTTP layer against a local fake server: how bodies decode, that statuses come back as
 * responses, and how failures are sorted into timeout, network and unexpected. init gives each
 * test a fresh backend and client. The send functions take a callable that starts the request and
 * give back a task, which awaitTask runs to its result and awaitFailure to the expected exception.
 */
#include "core/errors.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "support/await_task.h"

#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>

using namespace velmorix;
using namespace std::chrono_literals;

namespace {

HttpResponse withBody(QByteArray body) {
    HttpResponse r;
    r.statusCode = 200;
    r.body = std::move(body);
    return r;
}

} // namespace

class TestTransport : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    // Declared after the backend, so implicit destruction also removes the client first, the order
    // cleanup uses.
    std::unique_ptr<WorkspaceScopedClient> m_client;

    QNetworkReply *get(const QString &path) {
        return m_client->get(QNetworkRequest(m_backend->baseUrl().resolved(QUrl(path))));
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        // A failed check here makes Qt Test skip the test function, so no case runs without a
        // listening server.
        QVERIFY(m_backend->port() != 0);
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
    }
    void cleanup() {
        m_client.reset();
        m_backend.reset();
    }

    void decodeJsonObject_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: decodes
        QByteArray limit = "{\"a\":\"";
        // The opening is 6 bytes and the closing 2, so 1048568 fill bytes bring the body to
        // exactly 1048576.
        limit += QByteArray(1048576 - limit.size() - 2, 'x') + "\"}";
        QTest::newRow("exactly 1048576 bytes") << limit << QString();
        // The trailing blank leaves the JSON valid, so only the size can reject this body.
        QTest::newRow("one byte over") << limit + ' ' << "response exceeds 1048576 byte limit";
        // Also malformed, yet the size message is expected: the limit has to be checked before
        // parsing.
        QTest::newRow("over limit, not json")
            << QByteArray(1048577, '[') << "response exceeds 1048576 byte limit";
        QTest::newRow("empty") << QByteArray() << QString();
        // Only a body of zero bytes decodes to an object; a blank one goes to the parser and fails
        // there.
        QTest::newRow("single blank") << QByteArray(" ") << "syntax";
        QTest::newRow("array") << QByteArray("[]") << "response is not an object";
        QTest::newRow("string") << QByteArray("\"x\"") << "response is not an object";
        QTest::newRow("null") << QByteArray("null") << "response is not an object";
        QTest::newRow("number") << QByteArray("1") << "response is not an object";
        QTest::newRow("bad utf-8") << QByteArray("{\"a\":\"\xfe\"}") << "utf-8";
        QTest::newRow("object") << QByteArray("{\"b\":1,\"a\":2}") << QString();
    }
    void decodeJsonObject() {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        if (failure.isEmpty()) {
            const Json value = velmorix::decodeJsonObject(withBody(body));
            QVERIFY(value.is_object());
            // The other decoding rows are compact JSON, so dumping them gives back the same
            // length. An empty body is left out, since even an empty object dumps as two bytes.
            if (!body.isEmpty())
                QCOMPARE(dumpJson(value).size(), body.size());
            return;
        }
        try {
            (void)velmorix::decodeJsonObject(withBody(body));
            QFAIL("expected a format error");
        } catch (const FormatException &e) {
            // Failures starting with "response" are compared word for word; "syntax" and "utf-8"
            // are mere labels, for which the exception type is enough.
            if (failure.startsWith(u"response"))
                QCOMPARE(QString::fromUtf8(e.what()), failure);
        }
    }

    void everyStatusReachesTheCaller_data() {
        QTest::addColumn<int>("status");
        for (int status : {200, 204, 301, 304, 400, 401, 404, 409, 429, 500, 503})
            QTest::newRow(qPrintable(QString::number(status))) << status;
    }
    // Error statuses such as 404 and 503 must arrive as a plain response, not as an exception;
    // judging them is left to the caller.
    void everyStatusReachesTheCaller() {
        QFETCH(int, status);
        // HTTP allows no body with 204 and 304, so those two are sent empty. Every status carries
        // a Location header, which shows that even the 301 is not followed.
        m_backend->route("GET", QStringLiteral("/v1/thing"),
                         test::FakeResponse::raw(
                             status,
                             status == 204 || status == 304 ? QByteArray() : QByteArray("{}"),
                             {{"Location", "/v1/elsewhere"}, {"Retry-After", "3"}}));
        const HttpResponse response =
            test::awaitTask(sendRequest([this] { return get(QStringLiteral("/v1/thing")); }));
        QCOMPARE(response.statusCode, status);
        // Sent as Retry-After and looked up in lower case, so the lookup must ignore case.
        QCOMPARE(response.header("retry-after"), std::optional<QByteArray>("3"));
        // Redirects are not followed.
        QCOMPARE(m_backend->requestsTo("GET", QStringLiteral("/v1/elsewhere")).size(), 0);
    }

    void timeoutAbortsTheRequest() {
        m_backend->route("GET", QStringLiteral("/v1/slow"), test::FakeResponse::neverAnswer());
        const auto e = test::awaitFailure<TransportException>(
            sendRequest([&] { return get(QStringLiteral("/v1/slow")); }, 200ms));
        QCOMPARE(e.kind(), TransportFailureKind::timeout);
        // The detail gives whole seconds, so a limit of 200 ms reads as 0s.
        QCOMPARE(e.toString(),
                 QStringLiteral("TransportException(timeout): request timed out after 0s"));
        // Aborted, not abandoned: the reply is gone once the loop has run.
        QVERIFY(
            test::runUntil([&] { return m_client->findChildren<QNetworkReply *>().isEmpty(); }));
    }

    void defaultLimitDetailReadsTwentySeconds() {
        const TransportException e(TransportFailureKind::timeout,
                                   QStringLiteral("request timed out after 20s"));
        QCOMPARE(e.toString(),
                 QStringLiteral("TransportException(timeout): request timed out after 20s"));
        // The limit is held in microseconds: 20'000'000 are the 20 seconds named in the text
        // above.
        QCOMPARE(defaultRequestTimeout, Micros(20'000'000));
    }

    void transportFailuresMapToNetwork_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("dropped connection") << QStringLiteral("drop");
        QTest::newRow("refused port") << QStringLiteral("refused");
        QTest::newRow("closed client") << QStringLiteral("closed");
        QTest::newRow("dropped after delay") << QStringLiteral("late-drop");
    }
    void transportFailuresMapToNetwork() {
        QFETCH(QString, scenario);
        QUrl url = m_backend->baseUrl().resolved(QUrl(QStringLiteral("/v1/x")));
        if (scenario == u"drop")
            m_backend->route("GET", QStringLiteral("/v1/x"), test::FakeResponse::dropConnection());
        if (scenario == u"late-drop")
            m_backend->route("GET", QStringLiteral("/v1/x"),
                             test::FakeResponse::dropConnection().after(50ms));
        if (scenario == u"refused") {
            // Listening on port 0 lets the system pick a free port. Its number has to be read
            // before close; afterwards nobody listens there and the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            url.setPort(probe.serverPort());
            probe.close();
        }
        // Closed before the request is started, so the failure comes from the client and not from
        // the server.
        if (scenario == u"closed")
            m_client->close();
        const auto e = test::awaitFailure<TransportException>(
            sendRequest([&] { return m_client->get(QNetworkRequest(url)); }));
        QCOMPARE(e.kind(), TransportFailureKind::network);
        // The detail is the same for all four scenarios and does not reveal the cause.
        QCOMPARE(e.detail(), QStringLiteral("network request failed"));
    }

    void otherFailuresMapToUnexpected() {
        // The callable throws before there is a reply. The exception must still come out as a
        // TransportException, with a fixed detail in place of its own text.
        const auto thrown = test::awaitFailure<TransportException>(
            sendRequest([]() -> QNetworkReply * { throw std::logic_error("bug in send"); }));
        QCOMPARE(thrown.kind(), TransportFailureKind::unexpected);
        QCOMPARE(thrown.detail(), QStringLiteral("request could not be completed"));

        // Qt's network access has no support for this scheme, so the request fails without
        // reaching a server and must not count as a network failure.
        const auto scheme = test::awaitFailure<TransportException>(sendRequest([this] {
            return m_client->get(QNetworkRequest(QUrl(QStringLiteral("gopher://127.0.0.1/"))));
        }));
        QCOMPARE(scheme.kind(), TransportFailureKind::unexpected);
    }

    void streamedRequestCompletesAtTheHeaders() {
        m_backend->route("GET", QStringLiteral("/v1/file"),
                         test::FakeResponse::raw(200, QByteArray(4096, 'z'),
                                                 {{"Content-Type", "application/octet-stream"}}));
        // The task yields the reply itself, possibly while the body is still arriving, hence the
        // wait for isFinished before readAll.
        OwnedReply reply = test::awaitTask(
            sendStreamedRequest([this] { return get(QStringLiteral("/v1/file")); }));
        QVERIFY(reply);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(test::runUntil([&] { return reply->isFinished(); }));
        QCOMPARE(reply->readAll(), QByteArray(4096, 'z'));

        m_backend->route("GET", QStringLiteral("/v1/stall"), test::FakeResponse::neverAnswer());
        // The time limit covers the wait for the headers, which never come on this route.
        const auto e = test::awaitFailure<TransportException>(
            sendStreamedRequest([this] { return get(QStringLiteral("/v1/stall")); }, 100ms));
        QCOMPARE(e.kind(), TransportFailureKind::timeout);
    }

    void deletedClientDuringExchangeIsANetworkFailure() {
        m_backend->route("GET", QStringLiteral("/v1/slow"), test::FakeResponse::neverAnswer());
        auto task = sendRequest([this] { return get(QStringLiteral("/v1/slow")); });
        // The route never answers, so deleting the client 50 ms into the wait is what ends the
        // exchange. The pending task must then fail in an orderly way instead of using a reply
        // that went with its client.
        QTimer::singleShot(50, this, [this] { m_client.reset(); });
        const auto e = test::awaitFailure<TransportException>(std::move(task));
        QCOMPARE(e.kind(), TransportFailureKind::network);
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "test_transport.moc"
