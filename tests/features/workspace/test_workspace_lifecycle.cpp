/*
 * Drives the create, delete and restore calls of WorkspacesApi, and the
 * WorkspaceLifecycleController on top of them, against a fake HTTP backend. A test scripts a
 * route, runs the call to its end with awaitTask or awaitFailure, then checks the outcome and the
 * request the backend recorded. The data-driven tests tie an HTTP status and body to the message
 * shown to the user and to the error code. The controller tests look at what outlives a single
 * call: command ids, the busy workspace and the last error.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/workspace/data/workspace_lifecycle_controller.h"
#include "features/workspace/data/workspaces_api.h"
#include "support/await_task.h"

#include <QTcpServer>
#include <QTest>

using namespace velmorix;
using test::FakeResponse;

// Qt Test runs init and cleanup around each test function, and again around each row of a _data
// table, so routes and recorded requests from one row never reach the next and request indexes
// start at 0 every time.
class TestWorkspaceLifecycle : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<WorkspacesApi> m_api;

    // Reads the commandId out of the JSON body of a recorded request, where index 0 is the first
    // request of the running test. Comparing these ids shows whether a call reused an id or drew a
    // new one.
    QString bodyCommandId(int index) const {
        return QString::fromStdString(
            m_backend->requests().at(index).json()["commandId"].get<std::string>());
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        // The callback names no current workspace, where the members screen tests return ws-demo.
        // Create, delete and restore have to work without one, since they carry their target in
        // the path or body.
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_api = std::make_unique<WorkspacesApi>(m_backend->baseUrl(), m_client.get());
    }
    // Runs against the order of construction: the API was given the client as a raw pointer, so it
    // has to go before the client does, and the backend that both point at goes last.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    void createSendsTheCommandAndReadsTheId() {
        m_backend->route(
            "POST", QStringLiteral("/v1/workspaces"),
            FakeResponse::json(201, Json{{"workspace", {{"id", "w9"}, {"name", "Ромашка"}}}}));
        const auto created = test::awaitTask(
            m_api->create(QStringLiteral("c1"), QStringLiteral("Ромашка"), QStringLiteral("tok")));
        QVERIFY(created);
        QCOMPARE(created->id, QStringLiteral("w9"));
        const auto &request = m_backend->requests().first();
        // Compares the exact bytes, so key order, the lack of spaces and the unescaped Cyrillic
        // name are all part of what is pinned here, not just the parsed values.
        QCOMPARE(request.body, QByteArray(R"({"commandId":"c1","name":"Ромашка"})"));
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
        QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(request.header("X-Velmorix-Client-Contract"), std::optional<QByteArray>("1"));
    }

    // Each row gives one server answer and what create makes of it: either an empty optional or a
    // WorkspaceCreateException with this message and code.
    void createAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: answers none
        QTest::addColumn<QString>("code");
        // A success status without a usable id is not treated as a failure. Both an empty body and
        // an empty id string give std::nullopt, so a caller has to test the result before reading
        // the id.
        QTest::newRow("201 empty body") << 201 << QByteArray() << QString() << QString();
        QTest::newRow("200 without id")
            << 200 << QByteArray(R"({"workspace":{"id":""}})") << QString() << QString();
        // The body is empty, so invalid_session here comes from the status alone; the same holds
        // for command_conflict in the 409 row.
        QTest::newRow("401") << 401 << QByteArray() << "Сессия истекла. Войдите снова."
                             << "invalid_session";
        QTest::newRow("409") << 409 << QByteArray() << "Попробуйте ещё раз."
                             << "command_conflict";
        // The server sends the code x, yet the expected code is none: a 400 drops it, while the
        // 500 row below passes its boom through.
        QTest::newRow("400") << 400 << QByteArray(R"({"error":{"code":"x"}})")
                             << "Проверьте название."
                             << "null";
        QTest::newRow("500 with code") << 500 << QByteArray(R"({"error":{"code":"boom"}})")
                                       << "Не удалось создать пространство"
                                       << "boom";
        QTest::newRow("500 not json")
            << 500 << QByteArray("oops") << "Не удалось создать пространство"
            << "null";
    }
    void createAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        m_backend->route("POST", QStringLiteral("/v1/workspaces"), FakeResponse::raw(status, body));
        // The task is moved into whichever wait applies, because a QCoro task cannot be copied.
        // Only one of the two branches below may take it.
        auto task = m_api->create(QStringLiteral("c"), QStringLiteral("n"), QStringLiteral("t"));
        if (message.isEmpty()) {
            QCOMPARE(test::awaitTask(std::move(task)).has_value(), false);
            return;
        }
        const auto e = test::awaitFailure<WorkspaceCreateException>(std::move(task));
        QCOMPARE(e.message(), message);
        // The text null in the table stands for an absent code, which lets one QString column
        // cover both cases.
        QCOMPARE(e.code().value_or(QStringLiteral("null")), code);
    }

    // Delete and restore share one table because they fail with the same exception type. The
    // restore column picks the call, and it matters for the generic failure text, which names the
    // action that failed.
    void lifecycleAnswers_data() {
        QTest::addColumn<bool>("restore");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: succeeds
        QTest::addColumn<QString>("code");
        const QByteArray ok = R"({"workspace":{"id":"w1"}})";
        QTest::newRow("delete 202") << false << 202 << ok << QString() << QString();
        QTest::newRow("restore 200") << true << 200 << ok << QString() << QString();
        // Unlike create, a success status whose body cannot be read is a failure here. The delete
        // answer {} lacks the workspace object, and the restore answer below is not JSON at all.
        QTest::newRow("delete 202 without workspace")
            << false << 202 << QByteArray("{}") << "Не удалось удалить пространство"
            << "null";
        QTest::newRow("restore 200 not json")
            << true << 200 << QByteArray("x") << "Не удалось восстановить пространство"
            << "null";
        // With no body the code falls back to forbidden. In the next row the server's owner_only
        // replaces it, but the message stays the same, so the text depends on the status and the
        // code on the body.
        QTest::newRow("403 bare") << false << 403 << QByteArray() << "Недостаточно прав"
                                  << "forbidden";
        QTest::newRow("403 with code")
            << false << 403 << QByteArray(R"({"error":{"code":"owner_only"}})")
            << "Недостаточно прав"
            << "owner_only";
        QTest::newRow("404") << true << 404 << QByteArray()
                             << "Пространство уже удалено безвозвратно"
                             << "not_found";
        QTest::newRow("409") << false << 409 << QByteArray()
                             << "Пространство изменилось. Обновите и попробуйте снова."
                             << "conflict";
        QTest::newRow("401") << true << 401 << QByteArray() << "Сессия истекла. Войдите снова."
                             << "invalid_session";
        // A status without a message of its own gets the generic text of the action, and the
        // server's code is kept.
        QTest::newRow("503") << true << 503 << QByteArray(R"({"error":{"code":"down"}})")
                             << "Не удалось восстановить пространство"
                             << "down";
    }
    void lifecycleAnswers() {
        QFETCH(bool, restore);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        // Both routes get the same answer so the rows need no branching here; only the one
        // matching the restore flag is called.
        m_backend->route("POST", QStringLiteral("/v1/workspaces/{id}/restore"),
                         FakeResponse::raw(status, body));
        m_backend->route("DELETE", QStringLiteral("/v1/workspaces/{id}"),
                         FakeResponse::raw(status, body));
        // The slash in w/1 is deliberate. Put into the path unescaped it would split the id into
        // two segments, so the check further down that the {id} parameter equals w/1 proves it
        // travelled as one.
        auto task = restore ? m_api->restore(QStringLiteral("c"), QStringLiteral("w/1"),
                                             QStringLiteral("t"))
                            : m_api->deleteWorkspace(QStringLiteral("c"), QStringLiteral("w/1"),
                                                     QStringLiteral("t"));
        if (message.isEmpty()) {
            test::awaitTask(std::move(task));
        } else {
            const auto e = test::awaitFailure<WorkspaceLifecycleException>(std::move(task));
            QCOMPARE(e.message(), message);
            QCOMPARE(e.code().value_or(QStringLiteral("null")), code);
            // Rows that fail despite a 200 or 202 must say in the detail that the answer could not
            // be read, which tells them apart from a refusal by the server.
            if (status == 202 || status == 200)
                QVERIFY(e.detail()->endsWith(u"in a shape we do not read"));
        }
        const auto &request = m_backend->requests().first();
        QCOMPARE(request.params.value(QStringLiteral("id")), QStringLiteral("w/1"));
        // The workspace id goes in the path only; the body holds nothing but the command id, for
        // both actions.
        QCOMPARE(request.body, QByteArray(R"({"commandId":"c"})"));
    }

    void transportFailureIsNoConnection() {
        QTcpServer probe;
        // Listening on port 0 lets the system pick a free port. Closing the probe again leaves a
        // port number with nobody behind it, so the connection is refused at once instead of
        // timing out.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        QUrl dead = m_backend->baseUrl();
        dead.setPort(probe.serverPort());
        probe.close();
        WorkspacesApi api(dead, m_client.get());
        const auto e = test::awaitFailure<WorkspaceLifecycleException>(
            api.restore(QStringLiteral("c"), QStringLiteral("w1"), QStringLiteral("t")));
        QCOMPARE(e.message(), QStringLiteral("Нет связи с сервером"));
        // The detail names the path but not the host or port, so the expected text stays fixed
        // although the port differs on each run.
        QCOMPARE(e.detail(), std::optional<QString>(QStringLiteral(
                                 "/v1/workspaces/w1/restore: network request failed")));
    }

    void controllerKeepsCommandIdsPerWorkspaceAndAction() {
        int next = 0;
        int revalidations = 0;
        WorkspaceLifecycleController controller(
            m_api.get(),
            [&]() -> QCoro::Task<void> {
                ++revalidations;
                co_return;
            },
            [] { return QStringLiteral("tok"); },
            [&] { return QStringLiteral("id-%1").arg(++next); });
        // Five answers for the five deletes below, used in order. The 409s come first because they
        // keep the command id alive; the 403 and the successes each end it.
        m_backend->routeSequence("DELETE", QStringLiteral("/v1/workspaces/{id}"),
                                 {FakeResponse::empty(409), FakeResponse::empty(409),
                                  FakeResponse::empty(403),
                                  FakeResponse::json(202, Json{{"workspace", {{"id", "w1"}}}}),
                                  FakeResponse::json(202, Json{{"workspace", {{"id", "w1"}}}})});
        m_backend->route("POST", QStringLiteral("/v1/workspaces/{id}/restore"),
                         FakeResponse::empty(409));

        QCOMPARE(test::awaitTask(controller.deleteWorkspace(QStringLiteral("w1"))), false);
        QCOMPARE(controller.error(), std::optional<QString>(QStringLiteral(
                                         "Пространство изменилось. Обновите и попробуйте снова.")));
        QCOMPARE(test::awaitTask(controller.deleteWorkspace(QStringLiteral("w1"))), false);
        // This restore sits between two deletes of the same workspace on purpose: it must draw
        // id-2 for itself and leave the pending id-1 of the delete alone, which the next delete
        // then sends again.
        QCOMPARE(test::awaitTask(controller.restore(QStringLiteral("w1"))), false);
        QCOMPARE(test::awaitTask(controller.deleteWorkspace(QStringLiteral("w1"))), false); // 403
        QCOMPARE(test::awaitTask(controller.deleteWorkspace(QStringLiteral("w1"))), true);
        QCOMPARE(test::awaitTask(controller.deleteWorkspace(QStringLiteral("w1"))), true);
        // Six calls ran and two succeeded, so the count of 2 matches the successes; the 409s and
        // the 403 did not trigger the callback.
        QCOMPARE(revalidations, 2);
        QCOMPARE(controller.busyWorkspaceId(), std::nullopt);

        QStringList ids;
        for (int i = 0; i < m_backend->requests().size(); ++i)
            ids << bodyCommandId(i);
        // 409 twice: same id; restore: its own id; after 403: new id; after success: new id.
        QCOMPARE(ids, (QStringList{QStringLiteral("id-1"), QStringLiteral("id-1"),
                                   QStringLiteral("id-2"), QStringLiteral("id-1"),
                                   QStringLiteral("id-3"), QStringLiteral("id-4")}));
    }

    void controllerRefusesWhileBusyOrSignedOut() {
        // The controller's callback captures this by reference, so assigning it later signs the
        // same controller in without building a new one.
        std::optional<QString> token;
        WorkspaceLifecycleController controller(
            m_api.get(), []() -> QCoro::Task<void> { co_return; }, [&] { return token; });
        QCOMPARE(test::awaitTask(controller.restore(QStringLiteral("w1"))), false);
        QCOMPARE(controller.error(),
                 std::optional<QString>(QStringLiteral("Сессия истекла. Войдите снова.")));
        // Without a token the controller stops before the network: it sets the error itself and no
        // request goes out.
        QVERIFY(m_backend->requests().isEmpty());
        controller.clearError();
        QCOMPARE(controller.error(), std::nullopt);

        token = QStringLiteral("tok");
        // The 100 ms delay keeps the restore open long enough for the second call to meet a busy
        // controller.
        m_backend->route("POST", QStringLiteral("/v1/workspaces/{id}/restore"),
                         FakeResponse::json(200, Json{{"workspace", {{"id", "w1"}}}})
                             .after(std::chrono::milliseconds(100)));
        auto first = controller.restore(QStringLiteral("w1"));
        // No event loop has run since restore was called, so the busy id must be set before the
        // coroutine first suspends. Setting it later would let a second call slip in.
        QCOMPARE(controller.busyWorkspaceId(), std::optional<QString>(QStringLiteral("w1")));
        // The refused call is for w2 while w1 is busy: the controller runs one action at a time in
        // total, not one for each workspace. The request count of 1 confirms that the delete was
        // never sent.
        QCOMPARE(test::awaitTask(controller.deleteWorkspace(QStringLiteral("w2"))), false);
        QCOMPARE(test::awaitTask(std::move(first)), true);
        QCOMPARE(m_backend->requests().size(), 1);
    }

    void failedRevalidationPropagatesAndFreesTheController() {
        WorkspaceLifecycleController controller(
            m_api.get(),
            []() -> QCoro::Task<void> { throw std::runtime_error("revalidation failed"); },
            [] { return QStringLiteral("tok"); });
        m_backend->route("POST", QStringLiteral("/v1/workspaces/{id}/restore"),
                         FakeResponse::json(200, Json{{"workspace", {{"id", "w1"}}}}));
        // The server accepted the restore, yet the caller sees the revalidation's own exception
        // rather than true or a false with an error text.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 test::awaitTask(controller.restore(QStringLiteral("w1"))));
        QCOMPARE(controller.busyWorkspaceId(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestWorkspaceLifecycle)
#include "test_workspace_lifecycle.moc"
