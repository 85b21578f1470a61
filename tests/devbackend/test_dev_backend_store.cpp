// The dev backend's state survives a restart: the fakes' snapshots restore a
// working backend, and the store keeps them in a real SQLite file.

#include "dev_backend_store.h"

#include "core/errors.h"
#include "core/net/transport.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_workspaces_backend.h"
#include "support/await_task.h"
#include "support/manual_clock.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace velmorix;
using namespace std::chrono_literals;

namespace {

// One running fake backend with the auth and workspace endpoints.
struct Backend {
    // Members are built in the order they are declared below, not in the order written here: http,
    // then auth, which takes http, then workspaces, which takes both. Moving a declaration would
    // pass on an object that is not built yet.
    explicit Backend(Clock clock)
        : auth(http, std::move(clock))
        , workspaces(http, auth) {}

    // The two top-level keys are the ones restore() looks up, so a key renamed here has to be
    // renamed there as well.
    Json snapshot() const {
        return Json{{"auth", auth.snapshot()}, {"workspaces", workspaces.snapshot()}};
    }
    void restore(const Json &state) {
        // at() throws when a key is missing, so the state has to be an object shaped as snapshot()
        // makes it.
        auth.restore(state.at("auth"));
        workspaces.restore(state.at("workspaces"));
    }

    test::FakeBackend http;
    test::FakeAuthBackend auth;
    test::FakeWorkspacesBackend workspaces;
};

// Sends plain HTTP requests and waits for the answer, so a test sees status codes and bodies
// directly.
class Client {
public:
    // With an empty token no Authorization header is sent, and a null body sends an empty payload.
    // The defaults are exactly those, so a GET can leave out the body and a sign-in passes {} for
    // the token.
    HttpResponse call(const QByteArray &method, const QUrl &url, const QString &token = {},
                      const Json &body = Json()) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        const QByteArray payload = body.is_null() ? QByteArray() : dumpJson(body);
        // The request, method and payload are captured by value, so the function owns its copies
        // whenever sendRequest() runs it. Only m_network is reached through this, and the call
        // does not return before the response is in.
        SendFunction send = [this, request, method, payload] {
            return m_network.sendCustomRequest(request, method, payload);
        };
        return test::awaitTask(sendRequest(std::move(send)));
    }

private:
    QNetworkAccessManager m_network;
};

// The paths begin with a slash, so resolving one replaces the path of the base URL and keeps its
// scheme, host and port.
QUrl at(const Backend &backend, const QString &path) {
    return backend.http.baseUrl().resolved(QUrl(path));
}

// Keeps the order of the memberships, since the restart test compares the list as it is: ws-demo
// first, then the workspace created later.
QStringList workspaceIds(const Json &session) {
    QStringList ids;
    for (const Json &membership : session.at("memberships"))
        ids.append(fromStd(membership.at("workspace").at("id").get<std::string>()));
    return ids;
}

// An unknown workspace gives an empty list instead of throwing, so a lost ws-demo shows as a
// mismatch with the four expected capabilities.
QStringList capabilitiesIn(const Json &session, const QString &workspaceId) {
    for (const Json &membership : session.at("memberships")) {
        if (fromStd(membership.at("workspace").at("id").get<std::string>()) != workspaceId)
            continue;
        QStringList capabilities;
        for (const Json &c : membership.at("capabilities"))
            capabilities << fromStd(c.get<std::string>());
        return capabilities;
    }
    return {};
}

// Throws when the body holds no workspace, which is why the callers compare the status with 201
// first.
QString createdWorkspaceId(const HttpResponse &response) {
    return fromStd(parseJson(response.body).at("workspace").at("id").get<std::string>());
}

} // namespace

// The restore tests pass JSON between Backend objects in memory, and the store tests work on files
// in temporary directories. A slot whose name ends in _data fills the rows, and Qt Test runs the
// slot of the same name once for each row.
class TestDevBackendStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A restart with the saved state: sessions stay signed in, accounts keep
    // their passwords and workspaces, repeated commands answer as before and
    // new ids do not collide with old ones.
    void restoredBackendKeepsSessionsAccountsAndIds() {
        // One clock drives both backends, so time runs on across the restart and an expiry means
        // the same before and after it.
        test::ManualClock clock;
        Client client;
        Json saved;
        QString token;
        QString expiredToken;
        QString createdId;
        {
            Backend before(clock.clock());
            // Added in mixed case but signed in and looked up in lower case below, so the address
            // has to match without regard to case, also after the restore.
            before.auth.addDemoAccount(u"Demo@Example.test"_s, u"secret-pass"_s, u"Демо"_s,
                                       u"ws-demo"_s);
            before.auth.addDemoAccount(u"google@example.test"_s, {}, u"Google"_s, u"ws-g"_s);
            before.auth.addGoogleIdentity(u"google-id-token"_s, u"google@example.test"_s);
            // Set directly on the account's record and read again after the restore, which shows
            // that a workspace's details are kept and not just its id.
            before.auth.account(u"google@example.test"_s).workspaces.first().pendingDeletion = true;

            expiredToken = before.auth.issueSession(u"google@example.test"_s);
            // One second past the lifetime ends this session. The password sign-in has to come
            // after this step, or its token would have expired with it.
            clock.advance(before.auth.sessionLifetime + 1s);
            QVERIFY(!before.auth.isLive(expiredToken));

            const auto signIn =
                client.call("POST", at(before, u"/v1/auth/email/password"_s), {},
                            Json{{"email", "demo@example.test"}, {"password", "secret-pass"}});
            QCOMPARE(signIn.statusCode, 200);
            token = fromStd(parseJson(signIn.body).at("sessionToken").get<std::string>());
            const auto created = client.call("POST", at(before, u"/v1/workspaces"_s), token,
                                             Json{{"commandId", "cmd-1"}, {"name", "Команда"}});
            QCOMPARE(created.statusCode, 201);
            createdId = createdWorkspaceId(created);

            // Through text, as the store keeps it.
            saved = parseJson(dumpJson(before.snapshot()));
        }

        // No account is added before the restore, so what the next checks find can only have come
        // from the saved JSON.
        Backend after(clock.clock());
        after.restore(saved);

        QVERIFY(after.auth.isLive(token));
        // The list has to match exactly: an expired session that came back as live would make it
        // two tokens.
        QCOMPARE(after.auth.liveTokens(), QStringList{token});
        QVERIFY(!after.auth.isLive(expiredToken));
        const auto me = client.call("GET", at(after, u"/v1/session/me"_s), token);
        QCOMPARE(me.statusCode, 200);
        const Json session = parseJson(me.body);
        QCOMPARE(workspaceIds(session), (QStringList{u"ws-demo"_s, createdId}));
        QCOMPARE(fromStd(session.at("user").at("displayName").get<std::string>()), u"Демо"_s);
        QVERIFY(after.auth.account(u"google@example.test"_s).workspaces.first().pendingDeletion);
        // The owner of a workspace made in onboarding manages its people.
        QCOMPARE(capabilitiesIn(session, createdId), test::FakeAuthBackend::ownerCapabilities());
        // This workspace came from addDemoAccount(), so it carries a different set from the one
        // created through the endpoint.
        QCOMPARE(capabilitiesIn(session, u"ws-demo"_s), demoCapabilities());

        // The session expires at the time it had, not a fresh lifetime.
        clock.advance(after.auth.sessionLifetime);
        // The token was issued at the clock's earlier reading, so one full lifetime lands exactly
        // on its expiry, and at that instant it already counts as expired.
        QVERIFY(!after.auth.isLive(token));
        // Turned back by the same amount, because the workspace calls below need the token to be
        // live again.
        clock.advance(-after.auth.sessionLifetime);

        // Nothing registers the password or the Google identity with the second backend, so both
        // sign-ins answer 200 only if the snapshot carried them.
        const auto password =
            client.call("POST", at(after, u"/v1/auth/email/password"_s), {},
                        Json{{"email", "demo@example.test"}, {"password", "secret-pass"}});
        QCOMPARE(password.statusCode, 200);
        const auto google = client.call("POST", at(after, u"/v1/auth/google"_s), {},
                                        Json{{"idToken", "google-id-token"}});
        QCOMPARE(google.statusCode, 200);

        // The same commandId as before the restart. The answer has to be 201 with the old id, so
        // finished commands must be part of the snapshot and not start a second workspace.
        const auto repeated = client.call("POST", at(after, u"/v1/workspaces"_s), token,
                                          Json{{"commandId", "cmd-1"}, {"name", "Команда"}});
        QCOMPARE(repeated.statusCode, 201);
        QCOMPARE(createdWorkspaceId(repeated), createdId);
        // A new commandId has to lead to a new id. If the numbering began again after a restore,
        // this one could repeat createdId.
        const auto fresh = client.call("POST", at(after, u"/v1/workspaces"_s), token,
                                       Json{{"commandId", "cmd-2"}, {"name", "Вторая"}});
        QCOMPARE(fresh.statusCode, 201);
        QVERIFY(createdWorkspaceId(fresh) != createdId);

        const QString oldUserId = after.auth.account(u"demo@example.test"_s).userId;
        // The same check for user ids: the account added after the restore must differ from both
        // restored ones.
        const QString newUserId = after.auth.addDemoAccount(u"third@example.test"_s, u"pw"_s);
        QVERIFY(newUserId != oldUserId);
        QVERIFY(newUserId != after.auth.account(u"google@example.test"_s).userId);
    }

    // Each row damages one place in a good auth snapshot. The path is a JSON pointer; a
    // replacement is parsed and put there, while QByteArray() in its place means that the value is
    // removed.
    void malformedSnapshotIsRefusedWithoutHarm_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("replacement");
        QTest::newRow("not an object") << QByteArray("") << QByteArray("[]");
        QTest::newRow("accounts missing") << QByteArray("/accounts") << QByteArray();
        QTest::newRow("account without e-mail") << QByteArray("/accounts/0/email") << QByteArray();
        QTest::newRow("workspace not an object")
            << QByteArray("/accounts/0/workspaces/0") << QByteArray("7");
        QTest::newRow("capability not text")
            << QByteArray("/accounts/0/workspaces/0/capabilities/0") << QByteArray("1");
        QTest::newRow("session expiry not a time")
            << QByteArray("/sessions/0/expiresAt") << QByteArray("\"soon\"");
        QTest::newRow("counter as text") << QByteArray("/counter") << QByteArray("\"3\"");
        QTest::newRow("counter negative") << QByteArray("/counter") << QByteArray("-1");
    }

    // A damaged file must not half-replace the state (or crash): the
    // backend keeps what it had.
    void malformedSnapshotIsRefusedWithoutHarm() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, replacement);
        test::ManualClock clock;
        Backend source(clock.clock());
        // The rows point into /accounts/0 and /sessions/0, so the source needs one account and one
        // session for them to hit.
        source.auth.addDemoAccount(u"a@example.test"_s, u"pw"_s);
        source.auth.issueSession(u"a@example.test"_s);
        Json broken = source.auth.snapshot();
        const Json::json_pointer pointer(path.toStdString());
        // For /accounts/0/email the parent is /accounts/0 and the last part is email, so that key
        // is erased from the account object. A replacement is written over the value the pointer
        // names.
        if (replacement.isEmpty())
            broken.at(pointer.parent_pointer()).erase(pointer.back());
        else
            broken[pointer] = parseJson(replacement);

        // Holds a different account from the source, so anything taken over from the broken
        // snapshot would change the text compared below.
        Backend target(clock.clock());
        target.auth.addDemoAccount(u"b@example.test"_s, u"pw"_s);
        const QString token = target.auth.issueSession(u"b@example.test"_s);
        const Json before = target.auth.snapshot();
        QVERIFY_THROWS_EXCEPTION(FormatException, target.auth.restore(broken));
        QCOMPARE(dumpJson(target.auth.snapshot()), dumpJson(before));
        QVERIFY(target.auth.isLive(token));
    }

    // A valid snapshot is an object with created, whose values are text, and a counter. Each row
    // spoils one part of that.
    void malformedWorkspacesSnapshotIsRefused_data() {
        QTest::addColumn<QByteArray>("snapshot");
        QTest::newRow("not an object") << QByteArray("null");
        QTest::newRow("created missing") << QByteArray(R"({"counter":1})");
        QTest::newRow("created id not text") << QByteArray(R"({"created":{"c":1},"counter":1})");
        QTest::newRow("counter missing") << QByteArray(R"({"created":{}})");
    }

    void malformedWorkspacesSnapshotIsRefused() {
        QFETCH(QByteArray, snapshot);
        test::ManualClock clock;
        Backend backend(clock.clock());
        // The restore has to throw before it changes anything, so this snapshot must still match
        // afterwards.
        const Json before = backend.workspaces.snapshot();
        QVERIFY_THROWS_EXCEPTION(FormatException, backend.workspaces.restore(parseJson(snapshot)));
        QCOMPARE(dumpJson(backend.workspaces.snapshot()), dumpJson(before));
    }

    // Save, close, reopen: the same JSON comes back from a real file; a new
    // save replaces the old state as a whole.
    void storeKeepsStateInAFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Neither nested nor folder exists yet, so opening the store has to create the directories
        // as well as the file.
        const QString path = dir.filePath(u"nested/folder/state.db"_s);
        // Keys with SQL in them are only ever values.
        const std::string injection = "auth'); drop table state; --";
        // A brace list whose elements are all pairs starting with a string becomes an object; {1,
        // 2.5} is not one, so it becomes an array. Text, numbers, nesting and arrays all have to
        // come back as the same text.
        const Json first = {{"auth", {{"name", "Демо"}, {"n", 1}}}, {"workspaces", {1, 2.5}}};
        {
            DevBackendStore store(path);
            QCOMPARE(dumpJson(store.load()), QByteArray("{}"));
            store.save(first);
            QCOMPARE(dumpJson(store.load()), dumpJson(first));
        }
        QVERIFY(QFile::exists(path));
        // Owner-only: it holds passwords and session tokens.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        {
            // The first store is closed by now, so this load reads what reached the file.
            DevBackendStore store(path);
            QCOMPARE(dumpJson(store.load()), dumpJson(first));
            const Json second = {{injection, "x"}};
            store.save(second);
            // The keys auth and workspaces must be gone, since a save replaces and does not merge.
            // The table has to be there still, or this load would fail.
            QCOMPARE(dumpJson(store.load()), dumpJson(second));
        }
        DevBackendStore reopened(path);
        QCOMPARE(dumpJson(reopened.load()), dumpJson(Json{{injection, "x"}}));
        // Only an object has keys to store, so an array is refused. It is also empty: a save that
        // cleared the old keys before checking would leave a size of 0 below, not 1.
        QVERIFY_THROWS_EXCEPTION(FormatException, reopened.save(Json::array()));
        QCOMPARE(reopened.load().size(), std::size_t(1));
    }

    void storeRefusesDamagedFiles() {
        QTemporaryDir dir;
        const QString notDatabase = dir.filePath(u"junk.db"_s);
        {
            QFile file(notDatabase);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }
        QVERIFY_THROWS_EXCEPTION(SqliteException, DevBackendStore{notDatabase});
        // The refusal leaves the file's 4096 bytes in place: opening must neither cut it short nor
        // extend it.
        QCOMPARE(QFile(notDatabase).size(), 4096);

        // The store is opened and closed once so that the file has the state table which the
        // insert below needs.
        const QString badValue = dir.filePath(u"bad.db"_s);
        { DevBackendStore store(badValue); }
        {
            // Written past the store, because save() takes parsed JSON and could not put broken
            // text into a row.
            auto db = SqliteDatabase::open(badValue, SqliteOpenMode::ReadWriteCreate);
            db->execute(u"insert into state (key, value) values (?1, ?2)"_s,
                        {u"auth"_s, u"{not json"_s});
        }
        // Opening succeeds, since values are parsed only in load(), and that is where the
        // exception comes from.
        DevBackendStore store(badValue);
        QVERIFY_THROWS_EXCEPTION(FormatException, (void)store.load());
    }

private:
    // The capabilities expected in a workspace from addDemoAccount(). The lists are compared in
    // order, so the order here counts.
    static QStringList demoCapabilities() {
        return {u"workspace.members.read"_s, u"workspace.invites.read"_s,
                u"workspace.invites.write"_s, u"workspace.delete"_s};
    }
};

// Runs the tests on a QCoreApplication, whose event loop the network calls need. The moc file is
// included below because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDevBackendStore)
#include "test_dev_backend_store.moc"
