/*
 * Drives the push registration against a local fake backend and checks when a PUT or DELETE goes
 * out and what it carries. Rig supplies tokens, session, workspace, stored device id, clock and
 * retry timers, which a test may change while a request is running. The manual clock decides how
 * old a registration is and the manual timers decide when a retry fires, whereas HTTP exchanges
 * run on the real event loop and have to be waited for. The last tests use the API client and the
 * device id storage on their own.
 */
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/push/firebase_push_registration.h"
#include "features/push/push_device_api.h"
#include "manual_timers.h"
#include "support/await_task.h"
#include "support/exchanges_idle.h"
#include "support/manual_clock.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr auto deviceId = "0b9a2e4c-4f4e-4a57-9a55-0d2c41f0b7a1";

// A refresh emits its value without touching the token field, so requested and refreshed tokens
// can differ.
class FakeTokens final : public FirebasePushTokenSource {
    Q_OBJECT
public:
    QCoro::Task<std::optional<QString>> requestToken() override {
        // Counted before the throw so that failed requests count as attempts too. The exception is
        // kept in the task and surfaces where it is awaited.
        ++requests;
        if (fail)
            throw std::runtime_error("APNs token was not available after permission");
        // A copy: g++ 12 moves from a member named in co_return.
        co_return std::optional<QString>(token);
    }
    void refresh(const QString &value) { Q_EMIT tokenRefreshed(value); }

    std::optional<QString> token = u"tok-1"_s;
    bool fail = false;
    int requests = 0;
};

// The registration is built last because it uses the members above it. The constructor body runs
// after that, so the fixed device id is written to settings the registration already refers to.
struct Rig {
    Rig() {
        settings.setValue(QString::fromLatin1(PreferencesPushDeviceStorage::deviceIdKey),
                          QString::fromLatin1(deviceId));
        backend.route("PUT", u"/v1/devices/{id}"_s, test::FakeResponse::empty(204));
        backend.route("DELETE", u"/v1/devices/{id}"_s, test::FakeResponse::empty(204));
    }

    QCoro::Task<void> start() {
        // The getters share the values with the rig, so a test can change the session or workspace
        // while a request is under way and the next read sees it.
        return registration.start([s = session] { return std::optional(*s); },
                                  [w = workspace] { return *w; });
    }
    [[nodiscard]] QList<test::RecordedRequest> puts() const {
        return backend.requestsTo("PUT", u"/v1/devices/"_s + QString::fromLatin1(deviceId));
    }
    [[nodiscard]] QList<test::RecordedRequest> deletes() const {
        return backend.requestsTo("DELETE", u"/v1/devices/"_s + QString::fromLatin1(deviceId));
    }

    test::FakeBackend backend;
    // The client's current workspace differs on purpose, so a request that carries w1 must have
    // taken it from the registration.
    WorkspaceScopedClient client{backend.baseUrl(), [] { return std::optional(u"other"_s); }};
    QTemporaryDir dir;
    // An INI file in a temporary directory keeps the user's own settings untouched.
    QSettings settings{dir.filePath(u"prefs.ini"_s), QSettings::IniFormat};
    std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
    test::ManualClock clock;
    test::ManualTimers timers;
    std::shared_ptr<QString> session = std::make_shared<QString>(u"s1"_s);
    std::shared_ptr<std::optional<QString>> workspace =
        std::make_shared<std::optional<QString>>(u"w1"_s);
    FirebasePushRegistration registration{
        std::make_shared<PushDeviceApi>(backend.baseUrl(), &client), tokens,
        PreferencesPushDeviceStorage(&settings), clock.clock(), timers.factory()};
};

} // namespace

class TestPushRegistration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registersWithTheDocumentedRequest() {
        Rig rig;
        test::awaitTask(rig.start());
        QCOMPARE(rig.puts().size(), 1);
        const test::RecordedRequest put = rig.puts().at(0);
        QCOMPARE(put.header("Authorization"), std::optional(QByteArray("Bearer s1")));
        // The workspace of the registration, not the client's current one.
        QCOMPARE(put.header("X-Workspace-Id"), std::optional(QByteArray("w1")));
        QCOMPARE(put.header("Content-Type"), std::optional(QByteArray("application/json")));
        QCOMPARE(put.header("Accept"), std::optional(QByteArray("application/json")));
        QCOMPARE(put.header("X-Velmorix-Client-Contract"), std::nullopt);
        // Compared as bytes, so the order of the keys is fixed too.
        QCOMPARE(put.body, QByteArray(R"({"platform":"fcm","token":"tok-1",)"
                                      R"("notificationsEnabled":true,"previewsEnabled":false})"));
    }

    // A registration counts as fresh for less than 15 minutes: at 14 the second start sends
    // nothing, at 15 the third sends again.
    void skipsAFreshRegistrationOfTheSameToken() {
        Rig rig;
        test::awaitTask(rig.start());
        rig.clock.advance(14min);
        test::awaitTask(rig.start());
        QCOMPARE(rig.puts().size(), 1);
        rig.clock.advance(1min); // now 15 minutes old
        test::awaitTask(rig.start());
        QCOMPARE(rig.puts().size(), 2);

        // A new token goes out at once.
        rig.tokens->refresh(u"tok-2"_s);
        QVERIFY(test::runUntil([&] { return rig.puts().size() == 3; }));
        QVERIFY(rig.puts().at(2).json()["token"] == "tok-2");
    }

    // The clock does not move here, so age and token alone would let the second start skip. The
    // PUT was sent under s1, and the changed session is what makes it go out again.
    void aRegistrationUnderAnOldSessionIsSentAgain() {
        Rig rig;
        // The delay leaves time to swap the session while the request is still unanswered.
        rig.backend.route("PUT", u"/v1/devices/{id}"_s,
                          test::FakeResponse::empty(204).after(100ms));
        auto started = rig.start();
        QVERIFY(test::runUntil([&] { return rig.puts().size() == 1; }));
        *rig.session = u"s2"_s; // renewed while the PUT ran
        test::awaitTask(std::move(started));
        test::awaitTask(rig.start());
        QCOMPARE(rig.puts().size(), 2);
        QCOMPARE(rig.puts().at(1).header("Authorization"), std::optional(QByteArray("Bearer s2")));
    }

    // With no token at start nothing is sent, so the count covers the two refreshes. The 150 ms
    // delay keeps the first PUT open when the second refresh comes.
    void sameTokenTwiceWhileSendingMakesOnePut() {
        Rig rig;
        rig.tokens->token.reset(); // only refreshes bring tokens
        test::awaitTask(rig.start());
        rig.backend.route("PUT", u"/v1/devices/{id}"_s,
                          test::FakeResponse::empty(204).after(150ms));
        rig.tokens->refresh(u"tok-9"_s);
        rig.tokens->refresh(u"tok-9"_s);
        QVERIFY(test::waitExchangesIdle(rig.client));
        QCOMPARE(rig.puts().size(), 1);
    }

    void retriesEveryFiveSecondsWhileFailing_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("PUT answered 500") << u"500"_s;
        QTest::newRow("token request fails") << u"token"_s;
    }
    // Both failures must lead to the same retry. They are counted differently, since a failed
    // token request never reaches the backend.
    void retriesEveryFiveSecondsWhileFailing() {
        QFETCH(QString, failure);
        Rig rig;
        if (failure == u"500")
            rig.backend.route("PUT", u"/v1/devices/{id}"_s, test::FakeResponse::empty(500));
        rig.tokens->fail = failure == u"token";
        const auto attempts = [&] {
            return failure == u"token" ? rig.tokens->requests : int(rig.puts().size());
        };

        test::awaitTask(rig.start());
        QCOMPARE(attempts(), 1);
        // One call is armed, and awaiting the failed start did not throw: the error stays inside
        // the registration.
        QCOMPARE(rig.timers.pending(), std::vector{5000ms});
        rig.timers.advance(4999ms);
        QCOMPARE(attempts(), 1);
        rig.timers.advance(1ms);
        QVERIFY(test::runUntil([&] { return attempts() == 2; }));
        // The second failure arms a new call, so retrying goes on past the first retry.
        QVERIFY(test::runUntil([&] { return rig.timers.pending().size() == 1; }));

        // Once the backend recovers, the retry succeeds and nothing is armed.
        rig.tokens->fail = false;
        rig.backend.route("PUT", u"/v1/devices/{id}"_s, test::FakeResponse::empty(204));
        rig.timers.advance(5s);
        QVERIFY(
            test::runUntil([&] { return rig.puts().size() >= 1 && rig.timers.pending().empty(); }));
        // In the 500 row the condition above can hold at once, because two PUTs are already on
        // record and the timer has just fired. Waiting for the exchange to end and looking again
        // catches a retry armed late.
        QVERIFY(test::waitExchangesIdle(rig.client));
        QVERIFY(rig.timers.pending().empty());

        // Stopping cancels a pending retry.
        rig.backend.route("PUT", u"/v1/devices/{id}"_s, test::FakeResponse::empty(500));
        // A new token is needed to get a request out, as the one just registered is still fresh.
        rig.tokens->refresh(u"tok-new"_s);
        QVERIFY(test::runUntil([&] { return rig.timers.pending().size() == 1; }));
        test::awaitTask(rig.registration.stop(std::nullopt, std::nullopt));
        QVERIFY(rig.timers.pending().empty());
    }

    // An empty session string counts as no session, just like a missing workspace. Neither is a
    // failure, so no retry is armed.
    void skipsSilentlyWithoutSessionOrWorkspace() {
        Rig rig;
        *rig.workspace = std::nullopt;
        test::awaitTask(rig.start());
        *rig.workspace = u"w1"_s;
        *rig.session = QString();
        test::awaitTask(rig.start());
        QVERIFY(rig.puts().isEmpty());
        QVERIFY(rig.timers.pending().empty());
    }

    // A DELETE needs a workspace and an earlier start. The last row sends none although Rig has
    // stored a device id, so the stored id alone does not suffice. A 401 or 500 does not keep the
    // stop from completing.
    void unregistersOnlyWithEverythingKnown_data() {
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("withWorkspace");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("deletes");
        QTest::newRow("signed out") << true << true << 204 << 1;
        QTest::newRow("session already gone") << true << true << 401 << 1;
        QTest::newRow("server fails") << true << true << 500 << 1;
        QTest::newRow("no workspace") << true << false << 204 << 0;
        QTest::newRow("never started: no device id") << false << true << 204 << 0;
    }
    void unregistersOnlyWithEverythingKnown() {
        QFETCH(bool, started);
        QFETCH(bool, withWorkspace);
        QFETCH(int, status);
        QFETCH(int, deletes);
        Rig rig;
        rig.backend.route("DELETE", u"/v1/devices/{id}"_s, test::FakeResponse::empty(status));
        if (started)
            test::awaitTask(rig.start());
        test::awaitTask(rig.registration.stop(
            u"s1"_s, withWorkspace ? std::optional(u"w1"_s) : std::nullopt, true));
        QCOMPARE(rig.deletes().size(), deletes);
        if (deletes) {
            const auto del = rig.deletes().at(0);
            QCOMPARE(del.header("Authorization"), std::optional(QByteArray("Bearer s1")));
            QCOMPARE(del.header("X-Workspace-Id"), std::optional(QByteArray("w1")));
            QCOMPARE(del.header("Content-Type"), std::nullopt);
            QVERIFY(del.body.isEmpty());
        }
        QVERIFY(!rig.registration.isStarted());

        // The device id survives the stop; the next start registers again.
        if (started) {
            test::awaitTask(rig.start());
            // The clock has not moved since the first PUT, so a second one shows that stopping
            // also forgets how fresh the registration was.
            QCOMPARE(rig.puts().size(), 2);
        }
    }

    // Success is narrow: a PUT answered 200 is an error, though 204 is not. DELETE accepts 401
    // besides 204, while 403 still fails.
    void apiMapsStatuses_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::newRow("PUT 204") << QByteArray("PUT") << 204 << QString();
        QTest::newRow("PUT 200") << QByteArray("PUT") << 200
                                 << u"PushDeviceApiException: register failed with HTTP 200"_s;
        QTest::newRow("PUT 401") << QByteArray("PUT") << 401
                                 << u"PushDeviceApiException: register failed with HTTP 401"_s;
        QTest::newRow("DELETE 204") << QByteArray("DELETE") << 204 << QString();
        QTest::newRow("DELETE 401") << QByteArray("DELETE") << 401 << QString();
        QTest::newRow("DELETE 403") << QByteArray("DELETE") << 403
                                    << u"PushDeviceApiException: unregister failed with HTTP 403"_s;
    }
    void apiMapsStatuses() {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QString, error);
        test::FakeBackend backend;
        backend.route(method, u"/v1/devices/{id}"_s, test::FakeResponse::empty(status));
        WorkspaceScopedClient client(backend.baseUrl(), [] { return std::nullopt; });
        PushDeviceApi api(backend.baseUrl(), &client);
        // The slash in the id would split the path in two if it were not percent-encoded; the last
        // check expects d%2F1.
        auto call = method == "PUT" ? api.registerDevice(u"d/1"_s, u"s"_s, u"t"_s, u"w"_s)
                                    : api.unregister(u"d/1"_s, u"s"_s, u"w"_s);
        if (error.isEmpty()) {
            test::awaitTask(std::move(call));
        } else {
            const auto e = test::awaitFailure<PushDeviceApiException>(std::move(call));
            QCOMPARE(e.toString(), error);
        }
        // The id stays one path segment.
        QCOMPARE(backend.requests().at(0).path, u"/v1/devices/d%2F1"_s);
    }

    // An empty stored text is treated like none, so an id is made. A stored id is kept even if it
    // is no UUID, as with abc.
    void deviceIdIsMadeOnceAndKept_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("none") << QVariant() << false;
        QTest::newRow("empty text") << QVariant(u""_s) << false;
        QTest::newRow("an id") << QVariant(u"abc"_s) << true;
    }
    void deviceIdIsMadeOnceAndKept() {
        QFETCH(QVariant, stored);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        QSettings settings(dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        const QString key = QString::fromLatin1(PreferencesPushDeviceStorage::deviceIdKey);
        if (stored.isValid())
            settings.setValue(key, stored);
        PreferencesPushDeviceStorage storage(&settings);
        const QString id = storage.readOrCreateDeviceId();
        if (kept) {
            QCOMPARE(id, stored.toString());
        } else {
            const QUuid uuid(id);
            QVERIFY(!uuid.isNull());
            QCOMPARE(uuid.version(), QUuid::Random);
            // QUuid also reads text in braces, so the exact form needs its own comparison.
            QCOMPARE(id, uuid.toString(QUuid::WithoutBraces));
        }
        // The second read must find the first id and not make another, and the settings must hold
        // it, or a later run would register as a new device.
        QCOMPARE(storage.readOrCreateDeviceId(), id);
        QCOMPARE(settings.value(key).toString(), id);
    }
};

QTEST_GUILESS_MAIN(TestPushRegistration)
#include "test_push_registration.moc"
