/*
 * Runs WorkspaceScopedClient against a local HTTP backend and checks which requests leave with the
 * X-Workspace-Id header. The client takes a base URL and a callback that yields the current id; a
 * test builds a request, sends it through sendRequest() and then reads what the backend recorded.
 * The header tests wait for each reply with awaitTask(). The closing test instead holds suspended
 * coroutines and calls close() directly, because the result must not depend on a running event
 * loop.
 */
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "support/await_task.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>

using namespace velmorix;

namespace {

// What became of one exchange: "ok", a transport failure's kind, or "other".
QCoro::Task<void> exchange(WorkspaceScopedClient *client, QNetworkRequest request,
                           std::shared_ptr<std::optional<QString>> outcome) {
    // Each way out ends in a value in *outcome, so the test can read the result without awaiting
    // the task. An empty optional therefore means the exchange is still suspended. The client is a
    // raw pointer and must outlive the exchange.
    try {
        auto call = sendRequest([client, request] { return client->get(request); });
        (void)co_await std::move(call);
        *outcome = QStringLiteral("ok");
    } catch (const TransportException &failure) {
        *outcome = failureKindName(failure.kind());
    } catch (...) {
        *outcome = QStringLiteral("other");
    }
}

} // namespace

class TestWorkspaceScopedClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void originOf_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("origin");
        QTest::newRow("https default port") << "https://api.example.test:443/v1/x"
                                            << "https://api.example.test";
        // Port 80 is dropped for http in the same way, and the host comes back in lower case,
        // which lets origins be compared as plain text.
        QTest::newRow("http default port") << "http://Host.test:80"
                                           << "http://host.test";
        // A port that is not the scheme's default stays part of the origin.
        QTest::newRow("explicit port") << "https://api.example.test:8443/"
                                       << "https://api.example.test:8443";
        QTest::newRow("scheme case") << "HTTPS://api.example.test/v1"
                                     << "https://api.example.test";
        // A relative URL has no host, so its origin is the empty string rather than a bare scheme.
        QTest::newRow("no host") << "/v1/x"
                                 << "";
    }
    void originOf() {
        QFETCH(QString, url);
        QFETCH(QString, origin);
        QCOMPARE(WorkspaceScopedClient::originOf(QUrl(url)), origin);
    }

    // The header goes only to the API origin, only with a known id, and never
    // over a value the caller set.
    void stampsTheWorkspaceOnlyWhereItBelongs_data() {
        QTest::addColumn<QString>("apiBase");      // %1 is the backend's port
        QTest::addColumn<QString>("workspaceId");  // "<null>" for none
        QTest::addColumn<QString>("callerHeader"); // empty: not set
        QTest::addColumn<QString>("expected");     // empty: absent
        // The backend's port is known only once it runs, so the rows keep a placeholder that the
        // test body fills in.
        const QString same = QStringLiteral("http://127.0.0.1:%1");
        QTest::newRow("api origin, id known") << same << "w1"
                                              << ""
                                              << "w1";
        QTest::newRow("api origin with path") << same + QStringLiteral("/base/") << "w1"
                                              << ""
                                              << "w1";
        QTest::newRow("no id") << same << "<null>"
                               << ""
                               << "";
        // An id that is present but empty is treated like no id: the header is left out, not sent
        // blank.
        QTest::newRow("empty id") << same << ""
                                  << ""
                                  << "";
        QTest::newRow("caller set header") << same << "w1"
                                           << "caller"
                                           << "caller";
        // Port 1 stands in the client's base only. The request still goes to the backend, so the
        // two origins differ in nothing but the port.
        QTest::newRow("other port") << QStringLiteral("http://127.0.0.1:1") << "w1"
                                    << ""
                                    << "";
        QTest::newRow("other scheme") << QStringLiteral("https://127.0.0.1:%1") << "w1"
                                      << ""
                                      << "";
        // localhost normally reaches the same machine, but origins are compared by host name and
        // not by resolved address, so no header is sent.
        QTest::newRow("other host") << QStringLiteral("http://localhost:%1") << "w1"
                                    << ""
                                    << "";
    }
    void stampsTheWorkspaceOnlyWhereItBelongs() {
        QFETCH(QString, apiBase);
        QFETCH(QString, workspaceId);
        QFETCH(QString, callerHeader);
        QFETCH(QString, expected);
        test::FakeBackend backend;
        backend.route("GET", QStringLiteral("/v1/me"),
                      test::FakeResponse::json(200, Json::object()));
        // The "other port" row has no placeholder, and QString::arg() logs a warning when it finds
        // none to replace.
        const QUrl base(apiBase.contains(u"%1") ? apiBase.arg(backend.port()) : apiBase);
        WorkspaceScopedClient client(base, [workspaceId]() -> std::optional<QString> {
            // A string column cannot hold nullopt, so the text "<null>" stands for it. That keeps
            // the "no id" row distinct from the "empty id" row.
            if (workspaceId == u"<null>")
                return std::nullopt;
            return workspaceId;
        });
        // The request is aimed at the backend whatever apiBase says. Each row therefore gets its
        // 200, and the base alone decides whether the header is added.
        QNetworkRequest request(backend.baseUrl().resolved(QUrl(QStringLiteral("/v1/me"))));
        if (!callerHeader.isEmpty())
            request.setRawHeader(WorkspaceScopedClient::workspaceHeader, callerHeader.toUtf8());
        const auto response = test::awaitTask(sendRequest([&] { return client.get(request); }));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(backend.requests().size(), 1);
        const auto header = backend.requests().first().header("X-Workspace-Id");
        // nullopt means that the header was absent, which is a stricter check than finding it with
        // an empty value.
        if (expected.isEmpty())
            QCOMPARE(header, std::nullopt);
        else
            QCOMPARE(header, std::optional<QByteArray>(expected.toUtf8()));
    }

    void readsTheWorkspaceIdAtEachRequest() {
        test::FakeBackend backend;
        backend.route("POST", QStringLiteral("/v1/x"), test::FakeResponse::empty(204));
        std::optional<QString> current;
        // The callback captures the variable by reference, so assigning to it later changes what
        // the client sees without building a new client.
        WorkspaceScopedClient client(backend.baseUrl(), [&] { return current; });
        const QNetworkRequest request(backend.baseUrl().resolved(QUrl(QStringLiteral("/v1/x"))));
        (void)test::awaitTask(sendRequest([&] { return client.post(request, "{}"); }));
        current = QStringLiteral("w2");
        (void)test::awaitTask(sendRequest([&] { return client.post(request, "{}"); }));
        QCOMPARE(backend.requests().size(), 2);
        // The first request was sent before the assignment and must not have been stamped. An id
        // cached at construction would fail on the second request instead.
        QCOMPARE(backend.requests()[0].header("x-workspace-id"), std::nullopt);
        QCOMPARE(backend.requests()[1].header("x-workspace-id"), std::optional<QByteArray>("w2"));
        QCOMPARE(backend.requests()[1].body, QByteArray("{}"));
    }

    void funnelsEveryMethod() {
        test::FakeBackend backend;
        for (const QByteArray method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
            backend.route(method, QStringLiteral("/v1/m"), test::FakeResponse::empty(204));
        WorkspaceScopedClient client(backend.baseUrl(), [] { return QStringLiteral("w"); });
        const QNetworkRequest r(backend.baseUrl().resolved(QUrl(QStringLiteral("/v1/m"))));
        (void)test::awaitTask(sendRequest([&] { return client.get(r); }));
        (void)test::awaitTask(sendRequest([&] { return client.post(r, "a"); }));
        (void)test::awaitTask(sendRequest([&] { return client.put(r, "b"); }));
        (void)test::awaitTask(sendRequest([&] { return client.patch(r, "c"); }));
        (void)test::awaitTask(sendRequest([&] { return client.deleteResource(r); }));
        // Method and body are joined in order of arrival, so one comparison covers the verb, the
        // body and the sequence. GET and DELETE carry no body, which leaves their trailing space.
        QStringList seen;
        for (const auto &req : backend.requests()) {
            seen << QString::fromLatin1(req.method + ' ' + req.body);
            QCOMPARE(req.header("x-workspace-id"), std::optional<QByteArray>("w"));
        }
        QCOMPARE(seen, (QStringList{QStringLiteral("GET "), QStringLiteral("POST a"),
                                    QStringLiteral("PUT b"), QStringLiteral("PATCH c"),
                                    QStringLiteral("DELETE ")}));
    }

    // At quit the event loop has already stopped: closing the client must
    // still end the exchanges in flight, so that their waiters finish (with a
    // network failure) instead of staying suspended and leaking.
    void closingOutsideTheLoopEndsTheExchangesInFlight() {
        QTcpServer silent; // accepts, reads and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
        auto client = std::make_unique<WorkspaceScopedClient>(base, nullptr);
        const QList<QString> paths{QStringLiteral("v1/a"), QStringLiteral("v1/b")};
        std::vector<std::shared_ptr<std::optional<QString>>> outcomes;
        std::vector<QCoro::Task<void>> waits;
        for (const QString &path : paths) {
            // Shared ownership keeps the result slot alive for both the coroutine and the test,
            // whichever finishes first.
            outcomes.push_back(std::make_shared<std::optional<QString>>());
            waits.push_back(exchange(client.get(), QNetworkRequest(base.resolved(QUrl(path))),
                                     outcomes.back()));
        }
        // Declared after the server, so the sockets are destroyed before it. They are the server's
        // children, and the reverse order would delete them twice.
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        // Each retry lets the event loop run and accepts new connections. Waiting until both have
        // delivered bytes proves that the two requests are really under way before the client is
        // closed.
        QTRY_VERIFY([&] {
            while (silent.hasPendingConnections())
                peers.emplace_back(silent.nextPendingConnection());
            // Nothing reads from the sockets, so a peer that has been counted once stays counted
            // on later retries.
            qsizetype asked = 0;
            for (const auto &peer : peers)
                asked += peer->bytesAvailable() > 0 ? 1 : 0;
            return asked == paths.size();
        }());

        client->close();
        // No event loop runs between close() and this check, so the exchanges must have finished
        // inside close() itself.
        for (const auto &outcome : outcomes)
            QCOMPARE(*outcome, std::optional<QString>(QStringLiteral("network")));
        // Destroyed only after both exchanges have ended, since they hold the raw pointer.
        client.reset();
        // Closed: a new exchange fails at once rather than waiting.
        WorkspaceScopedClient closed(base, nullptr);
        closed.close();
        auto late = std::make_shared<std::optional<QString>>();
        // A QCoro task runs as soon as it is called, up to its first real suspension. The next
        // line checks the result at once, so the failure has to arrive without suspending.
        auto lateWait = exchange(&closed, QNetworkRequest(base), late);
        QCOMPARE(*late, std::optional<QString>(QStringLiteral("network")));
    }
};

// The guiless main gives the tests a core application, whose event loop the sockets need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestWorkspaceScopedClient)
#include "test_workspace_scoped_client.moc"
