/*
 * Drives a complete repository through start-up, sign-in, renewal, workspace choice and sign-out,
 * with fake servers, an in-memory key store, a settings file and a clock and timers moved by hand.
 * init() wires these together and records, whenever the repository ends a session, its state and
 * whether the stored entry still exists. Tests prepare the store or the server routes, trigger an
 * operation, fire a timer or resume the app, and then compare state, requests and storage.
 * Background work is awaited with runUntil(), as timer and resume handlers do not return a task.
 */
#include "core/net/workspace_scoped_client.h"
#include "fake_google_authorization_server.h"
#include "fakes/fake_auth_backend.h"
#include "features/auth/data/auth_repository.h"
#include "features/cache/cache_fixtures.h"
#include "support/await_task.h"
#include "support/manual_clock.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Fired by the test instead of the clock.
class ManualTimer final : public OneShotTimer {
public:
    // Starting again replaces the earlier callback and delay; two shots are never queued.
    void start(Micros delay, std::function<void()> onFire) override {
        m_delay = delay;
        m_onFire = std::move(onFire);
    }
    // A stopped timer is one without a callback. The delay is kept, so delay() still tells what
    // was last asked for.
    void stop() override { m_onFire = nullptr; }
    bool isActive() const override { return bool(m_onFire); }
    void fire() {
        // The callback is taken out before it runs, so that it can start this same timer again.
        // Clearing it afterwards would wipe out the new schedule. Tests rely on this: a timer that
        // is active after fire() has been restarted.
        if (auto f = std::exchange(m_onFire, nullptr))
            f();
    }
    [[nodiscard]] Micros delay() const { return m_delay; }

private:
    // A negative delay marks a timer that was never started.
    Micros m_delay{-1};
    std::function<void()> m_onFire;
};

const QString entryKey = u"velmorix.session"_s;
const QString email = u"anna@example.test"_s;

} // namespace

class TestAuthRepository : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    test::ManualClock m_clock;
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeAuthBackend> m_auth;
    std::unique_ptr<test::FakeGoogleAuthorizationServer> m_google;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<QSettings> m_settings;
    std::shared_ptr<InMemorySecureStore> m_store;
    // These pointers do not own the timers. The repository does, so they are valid only while
    // m_repo lives, and init() empties the list before building the next one.
    std::vector<ManualTimer *> m_timers;
    std::unique_ptr<AuthRepository> m_repo;
    QStringList m_endSessions; // state name and whether the entry still existed

    // The two timers are told apart by the order in which the repository asks for them: renewal
    // first, confirmation second. Changing that order would silently swap the meaning of these
    // helpers.
    ManualTimer &renewalTimer() { return *m_timers.at(0); }
    ManualTimer &confirmTimer() { return *m_timers.at(1); }
    int requestsTo(const QByteArray &method, const QString &path) const {
        return int(m_backend->requestsTo(method, path).size());
    }
    QString stateName() const { return authStateName(m_repo->state()); }

    void storeSession(const Session &session) {
        m_store->put(entryKey, SecureSessionStorage::encode(session));
    }
    // A live session at the fake backend, stored as if from an earlier run.
    Session storeLiveSession(Micros age = 1h) {
        // The token is issued by the fake backend, so later requests with it are accepted. Expiry
        // is a full lifetime from now whatever the age, so the computed lifetime is
        // sessionLifetime plus age: age alone steers the renewal rule.
        const QString token = m_auth->issueSession(email);
        const Session session(token, m_clock.now() + m_auth->sessionLifetime, m_clock.now() - age);
        storeSession(session);
        return session;
    }
    void restore() { test::awaitTask(m_repo->restore()); }
    void signIn() { test::awaitTask(m_repo->signInWithPassword(email, u"secret-pw"_s)); }

private Q_SLOTS:
    void init() {
        // The clock is replaced before the backend and the repository receive their handle to it,
        // so they share the same time.
        m_clock = test::ManualClock();
        m_backend = std::make_unique<test::FakeBackend>();
        m_auth = std::make_unique<test::FakeAuthBackend>(*m_backend, m_clock.clock());
        m_auth->addDemoAccount(email, u"secret-pw"_s, u"Анна Иванова"_s, u"ws-a"_s);
        // The demo account now has two workspaces, "ws-a" first and "ws-b" second, which lets
        // tests see whether a preference was followed.
        m_auth->account(email).workspaces.append(
            test::FakeAuthBackend::Workspace{u"ws-b"_s, u"B"_s, u"member"_s, {}});
        m_google = std::make_unique<test::FakeGoogleAuthorizationServer>();
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_settings =
            std::make_unique<QSettings>(m_dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        // The temporary folder lives as long as the test object, so each test opens the same
        // prefs.ini and must drop what the last one left.
        m_settings->clear();
        m_store = std::make_shared<InMemorySecureStore>();
        m_timers.clear();
        m_endSessions.clear();
        AuthRepository::Dependencies deps;
        deps.http = m_client.get();
        deps.baseUrl = m_backend->baseUrl();
        deps.secureStore = m_store;
        deps.settings = m_settings.get();
        deps.google = m_google->config();
        deps.clock = m_clock.clock();
        deps.timers = [this] {
            auto timer = std::make_unique<ManualTimer>();
            // The raw pointer has to be noted before the return hands ownership to the repository.
            m_timers.push_back(timer.get());
            return timer;
        };
        m_repo = std::make_unique<AuthRepository>(std::move(deps));
        m_repo->setEndSessionCallback([this]() -> QCoro::Task<void> {
            // The state and the entry are read at the moment of the call, which lets tests prove
            // order: "Authenticated|stored" means the callback ran before the state changed and
            // before the entry was deleted.
            m_endSessions.append(stateName() + u'|' +
                                 (m_store->entries().count(entryKey) ? u"stored"_s : u"gone"_s));
            co_return;
        });
    }
    void cleanup() {
        // The repository goes first because it holds raw pointers to the client and the settings.
        // The fake auth backend was built on m_backend and so goes before it.
        m_repo.reset();
        m_client.reset();
        m_google.reset();
        m_auth.reset();
        m_backend.reset();
        m_settings.reset();
        // Where a test put a folder in the preferences file's place.
        QDir(m_dir.filePath(u"prefs.ini"_s)).removeRecursively();
    }

    void startupWithExpiredSession() {
        // The session ended one second ago, so start-up can reject it by the clock alone; the
        // empty request list at the end confirms that the server is not asked.
        storeSession(Session(u"old"_s, m_clock.now() - 1s, std::nullopt));
        // These plain preference keys are planted to show that ending the session clears them
        // along with the secure entry.
        for (const char *key : {"velmorix.session_token", "velmorix.session_workspace_id",
                                "velmorix.session_user_id"})
            m_settings->setValue(QString::fromLatin1(key), u"x"_s);
        restore();
        QCOMPARE(stateName(), u"Unauthenticated"_s);
        // The callback runs while the state is still AuthUnknown and the entry still in place;
        // sign-in is shown after that.
        QCOMPARE(m_endSessions, QStringList{u"AuthUnknown|stored"_s});
        QVERIFY(m_store->entries().empty());
        QVERIFY(m_settings->allKeys().isEmpty());
        QVERIFY(m_backend->requests().isEmpty());
    }

    // An entry that cannot be read ends start-up at sign-in, never on the
    // start-up screen.
    void startupWithUnreadableEntry_data() {
        QTest::addColumn<QString>("stored");
        // Token and expiry are readable and the object is left open at "x", so each row adds just
        // the value that spoils it and the closing brace.
        const QString head = uR"({"token":"t","expiresAt":"2030-01-01T00:00:00Z","x":)"_s;
        // Valid JSON syntax, but beyond the range of a double, whose largest value is about
        // 1.8e308.
        QTest::newRow("1e400") << head + u"1e400}"_s;
        QTest::newRow("-1e400") << head + u"-1e400}"_s;
        QTest::newRow("6e566") << head + u"6e566}"_s;
        // The brackets match, so the nesting depth alone is what makes this entry unreadable.
        QTest::newRow("nested 100000 deep")
            << head + QString(100000, u'[') + QString(100000, u']') + u'}';
        // At offset -01:00 this is 00:30 UTC on the first day of year 10000, although the written
        // year is still 9999.
        QTest::newRow("expiry past year 9999")
            << uR"({"token":"t","expiresAt":"9999-12-31T23:30:00-01:00","issuedAt":null})"_s;
    }
    void startupWithUnreadableEntry() {
        QFETCH(QString, stored);
        // The text goes into the store directly, as encode() could not produce such an entry.
        m_store->put(entryKey, stored);
        restore();
        QCOMPARE(stateName(), u"Unauthenticated"_s);
        QVERIFY(m_store->entries().empty());
        QVERIFY(m_backend->requests().isEmpty());
    }

    void startupNearExpiryRenewsFirst() {
        const Session stored = storeLiveSession(0s);
        // The backend no longer knows the token, but the entry written next keeps it with four
        // minutes left, under the 300 s limit. Renewal is therefore tried first, is refused, and
        // ends the session without a profile request.
        m_auth->revokeSession(stored.token());
        storeSession(Session(stored.token(), m_clock.now() + 4min, m_clock.now() - 1h));
        restore();
        QCOMPARE(m_backend->requests().size(), 1);
        QCOMPARE(m_backend->requests().constFirst().path, u"/v1/session/renew"_s);
        QCOMPARE(stateName(), u"Unauthenticated"_s);
        QCOMPARE(m_endSessions.size(), 1);
    }

    void startupConfirmsWithStoredWorkspace() {
        // An age of ten minutes is below the 30 minute floor for early renewal, so start-up goes
        // straight to confirmation and the renew count below stays 0.
        storeLiveSession(10min);
        PreferencesSessionStorage(m_settings.get())
            .writeAccount(StoredAccount{u"ws-b"_s, u"user-1"_s});
        QSignalSpy changed(m_repo.get(), &AuthRepository::changed);
        restore();
        QCOMPARE(changed.size(), 2); // AuthUnknown again, then Authenticated
        QCOMPARE(stateName(), u"Authenticated"_s);
        const auto &state = std::get<Authenticated>(m_repo->state());
        QCOMPARE(state.context->workspace.id, u"ws-b"_s);
        QCOMPARE(requestsTo("POST", u"/v1/session/renew"_s), 0);
        // Renewal is planned 300 s before expiry, and expiry is exactly one lifetime from the
        // unmoved clock.
        QCOMPARE(renewalTimer().delay(), Micros(m_auth->sessionLifetime - 300s));
        QCOMPARE(m_repo->knownUserId(), std::optional(state.context->user.id));
    }

    // Start-up confirmation that fails for another reason than 401 is tried
    // again with a growing delay, and at once on resume.
    void startupConfirmationIsRetried() {
        storeLiveSession(10min);
        m_backend->route("GET", u"/v1/session/me"_s, test::FakeResponse::error(503, u"down"_s));
        restore();
        QCOMPARE(stateName(), u"AuthUnknown"_s);
        QCOMPARE(confirmTimer().delay(), Micros(1s));
        confirmTimer().fire();
        // fire() cleared the timer, so its being active again means that the second attempt has
        // also failed and a third is planned, now after 2 s instead of 1 s.
        QVERIFY(test::runUntil([&] { return confirmTimer().isActive(); }));
        QCOMPARE(confirmTimer().delay(), Micros(2s));
        m_backend->clearRoutes();
        m_auth = std::make_unique<test::FakeAuthBackend>(*m_backend, m_clock.clock());
        m_auth->addDemoAccount(email, u"pw"_s);
        const QString token = m_auth->issueSession(email);
        storeSession(Session(token, m_clock.now() + 1h, m_clock.now()));
        // The repository still holds the old token, unknown to the new
        // backend: the retry on resume ends with 401.
        m_repo->onLifecycleChanged(AuthRepository::LifecycleState::resumed);
        QVERIFY(test::runUntil([&] { return stateName() == u"Unauthenticated"; }));
        // A 401 is final: it ends the session and must leave no retry behind.
        QVERIFY(!confirmTimer().isActive());
    }

    void staleAnswersAreDropped() {
        signIn();
        m_backend->route("GET", u"/v1/session/me"_s,
                         test::FakeResponse::json(200, parseJson(R"({"user":{"id":"u"},
                             "workspace":{"id":"late"}})"))
                             .after(300ms));
        // The task starts running at once and is waiting for its delayed answer when sign-out
        // completes. Awaiting it afterwards makes sure the late answer has been handled before the
        // state is checked.
        auto confirmation = m_repo->revalidate();
        test::awaitTask(m_repo->signOut());
        test::awaitTask(std::move(confirmation));
        QCOMPARE(stateName(), u"Unauthenticated"_s);

        // A renewal answer that arrives after a new sign-in is not stored.
        signIn();
        m_backend->route("POST", u"/v1/session/renew"_s,
                         test::FakeResponse::json(200, parseJson(R"({"sessionToken":"stale",
                             "expiresAt":"2099-01-01T00:00:00Z"})"))
                             .after(300ms));
        renewalTimer().fire();
        signIn();
        // The wait is longer than the 300 ms delay of the answer, so the stale token has had time
        // to arrive. The request count below proves that the renewal was really sent.
        QTest::qWait(400);
        QCOMPARE(requestsTo("POST", u"/v1/session/renew"_s), 1);
        QVERIFY(m_repo->session()->token() != u"stale");
        QVERIFY(!m_store->entries().at(entryKey).contains(u"stale"_s));
    }

    void renewalIsSingleFlight() {
        signIn();
        m_backend->clearRequests();
        m_clock.advance(20h); // older than a quarter of its lifetime
        // Two triggers follow each other without a wait: the timer and the resume both find
        // renewal due, and the second must join or skip the one under way.
        renewalTimer().fire();
        m_repo->onLifecycleChanged(AuthRepository::LifecycleState::resumed);
        QVERIFY(test::runUntil([&] { return renewalTimer().isActive(); }));
        QCOMPARE(requestsTo("POST", u"/v1/session/renew"_s), 1);
        QVERIFY(m_auth->isLive(m_repo->session()->token()));
        QCOMPARE(stateName(), u"Authenticated"_s);
        // A renewal replaces the session but must keep the confirmed context in the state.
        QVERIFY(std::get<Authenticated>(m_repo->state()).context);
    }

    void failedRenewalIsRetried_data() {
        QTest::addColumn<qint64>("remainingSeconds");
        QTest::addColumn<qint64>("expectedDelaySeconds");
        // The plan is again 300 s before expiry, but never sooner than 60 s: 120 - 300 is negative
        // and becomes 60, while 7200 - 300 gives 6900.
        QTest::newRow("2 minutes left") << 120LL << 60LL;
        QTest::newRow("2 hours left") << 7200LL << 6900LL;
    }
    void failedRenewalIsRetried() {
        QFETCH(qint64, remainingSeconds);
        QFETCH(qint64, expectedDelaySeconds);
        signIn();
        m_backend->route("POST", u"/v1/session/renew"_s, test::FakeResponse::dropConnection());
        m_clock.set(m_repo->session()->expiresAt() - std::chrono::seconds(remainingSeconds));
        renewalTimer().fire();
        QVERIFY(test::runUntil([&] { return renewalTimer().isActive(); }));
        QCOMPARE(renewalTimer().delay(), Micros(std::chrono::seconds(expectedDelaySeconds)));
        // A renewal lost to the network does not sign the user out while the session is still
        // valid.
        QCOMPARE(stateName(), u"Authenticated"_s);
    }

    void renewalWithoutWorkspaceStaysWorkspaceMissing() {
        m_auth->account(email).workspaces.clear();
        signIn();
        QCOMPARE(stateName(), u"WorkspaceMissing"_s);
        const QString before = m_repo->session()->token();
        renewalTimer().fire();
        // The changed token shows that the renewal has finished; the state must then hold that new
        // session, not the one from sign-in.
        QVERIFY(test::runUntil([&] { return m_repo->session()->token() != before; }));
        QCOMPARE(stateName(), u"WorkspaceMissing"_s);
        QCOMPARE(std::get<WorkspaceMissing>(m_repo->state()).session, *m_repo->session());
    }

    void preferWorkspace() {
        signIn();
        QSignalSpy changed(m_repo.get(), &AuthRepository::changed);
        // Both calls return false for different reasons: "ws-a" is active already, and "nowhere"
        // is not among the memberships. Neither emits changed, yet the unknown id is remembered as
        // the preference.
        QCOMPARE(test::awaitTask(m_repo->preferWorkspace(u"ws-a"_s)), false);
        QCOMPARE(test::awaitTask(m_repo->preferWorkspace(u"nowhere"_s)), false);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(m_repo->preferredWorkspaceId(), std::optional(u"nowhere"_s));
        QCOMPARE(test::awaitTask(m_repo->preferWorkspace(u"ws-b"_s)), true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(std::get<Authenticated>(m_repo->state()).context->workspace.id, u"ws-b"_s);
        // The choice is also written to the preferences, where a later start can read it.
        QCOMPARE(PreferencesSessionStorage(m_settings.get()).readAccount()->workspaceId, u"ws-b"_s);
        // The next confirmation keeps the chosen workspace.
        test::awaitTask(m_repo->revalidate());
        QCOMPARE(std::get<Authenticated>(m_repo->state()).context->workspace.id, u"ws-b"_s);
    }

    void signOutWhileServerIsDown() {
        signIn();
        // The token is copied now because the session is gone after sign-out, and the last check
        // needs it.
        const QString token = m_repo->session()->token();
        m_backend->route("POST", u"/v1/session/logout"_s, test::FakeResponse::dropConnection());
        test::awaitTask(m_repo->signOut());
        QCOMPARE(stateName(), u"Unauthenticated"_s);
        QCOMPARE(m_endSessions, QStringList{u"Authenticated|stored"_s});
        QVERIFY(m_store->entries().empty());
        QCOMPARE(m_repo->storedAccount(), std::nullopt);
        // The connection was dropped, but the request was still made, with the token of the
        // session being ended. Its failure must not stop the local clean-up.
        QCOMPARE(m_backend->requestsTo("POST", u"/v1/session/logout"_s)
                     .constLast()
                     .header("Authorization"),
                 std::optional("Bearer "_ba + token.toUtf8()));
    }

    void deleteAccount() {
        signIn();
        m_auth->requireReauthenticationToDelete = true;
        QStringList unregistered;
        m_repo->setDeviceUnregisterCallback([&](QString token) -> QCoro::Task<void> {
            unregistered.append(token);
            co_return;
        });
        // The server refuses until the user signs in again, and a refused deletion must leave
        // state, stored entry and end-session callback untouched.
        const auto e = test::awaitFailure<CredentialsException>(m_repo->deleteAccount());
        QCOMPARE(e.code(), std::optional(u"reauthentication_required"_s));
        QCOMPARE(stateName(), u"Authenticated"_s);
        QCOMPARE(m_store->entries().count(entryKey), std::size_t(1));
        QVERIFY(m_endSessions.isEmpty());

        m_auth->requireReauthenticationToDelete = false;
        test::awaitTask(m_repo->deleteAccount());
        QCOMPARE(stateName(), u"Unauthenticated"_s);
        QVERIFY(!m_auth->hasAccount(email));
        // One call per attempt: the device is unregistered even when the server then refuses the
        // deletion, whereas the session ends once, on success.
        QCOMPARE(unregistered.size(), 2);
        QCOMPARE(m_endSessions.size(), 1);
    }

    void nothingIsSentWithoutASession() {
        // Without a session, changing the password raises an error the user can read, while
        // revalidating, deleting and resuming finish quietly.
        const auto e =
            test::awaitFailure<CredentialsException>(m_repo->changePassword(u"a"_s, u"b"_s));
        QCOMPARE(e.message(), u"Сессия истекла. Войдите снова."_s);
        test::awaitTask(m_repo->revalidate());
        test::awaitTask(m_repo->deleteAccount());
        m_repo->onLifecycleChanged(AuthRepository::LifecycleState::resumed);
        QVERIFY(m_backend->requests().isEmpty());

        // Signed in but without a workspace, there is no access to revoke. The sign-in's own
        // requests are cleared first so that the final check covers the revocation alone.
        m_auth->account(email).workspaces.clear();
        signIn();
        m_backend->clearRequests();
        test::awaitTask(m_repo->revokeWorkspaceAccess());
        QVERIFY(m_backend->requests().isEmpty());
    }

    void resumeWithExpiredSessionSignsOut() {
        restore();
        signIn();
        m_clock.advance(m_auth->sessionLifetime + 1s);
        m_repo->onLifecycleChanged(AuthRepository::LifecycleState::resumed);
        QVERIFY(test::runUntil([&] { return stateName() == u"Unauthenticated"; }));
        QCOMPARE(m_endSessions.size(), 1);
    }

    // The key store never traps the user and never gets a token in clear.
    void keyStoreFailures() {
        storeLiveSession();
        // The entry is valid, but a store that cannot be read leads to sign-in just like an empty
        // one.
        m_store->failReads = true;
        restore();
        QCOMPARE(stateName(), u"Unauthenticated"_s);

        // The session cannot be saved now, so it lives in memory for this run, with renewal
        // planned as usual.
        m_store->failWrites = true;
        signIn();
        QCOMPARE(stateName(), u"Authenticated"_s);
        QVERIFY(renewalTimer().isActive());
        const QString token = m_repo->session()->token();

        m_store->failRemoves = true;
        test::awaitTask(m_repo->signOut());
        QCOMPARE(stateName(), u"Unauthenticated"_s);
        // Since the entry could not be deleted, a mark in the preferences records that the
        // deletion is still owed.
        QVERIFY(m_settings->value(u"velmorix.session_clear_pending"_s).toBool());
        // Values are flushed to disk first, because the check below reads the raw file and looks
        // for the token's bytes.
        m_settings->sync();
        QFile prefs(m_dir.filePath(u"prefs.ini"_s));
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QVERIFY(!prefs.readAll().contains(token.toUtf8()));
    }

    // A sign-in after a sign-out whose deletion failed must lift that mark,
    // or the next start deletes the new session. When the preferences take
    // no write, this run goes on signed in and the log says why the next
    // start will ask again.
    void aClearMarkThatCannotBeLiftedIsRecorded() {
        test::DiagnosticsCapture diagnostics;
        // Pending values are written before the file is swapped for a folder of the same name,
        // which makes later writes fail. The AccessError check confirms that the set-up works
        // before sign-in relies on it.
        m_settings->sync();
        QFile::remove(m_dir.filePath(u"prefs.ini"_s));
        QVERIFY(QDir(m_dir.path()).mkdir(u"prefs.ini"_s));
        m_settings->setValue(u"velmorix.session_clear_pending"_s, true);
        m_settings->sync();
        QCOMPARE(m_settings->status(), QSettings::AccessError);
        signIn();
        QCOMPARE(stateName(), u"Authenticated"_s);
        QVERIFY(renewalTimer().isActive());
        // The key store itself works here, so the new session is stored; what fails is lifting the
        // mark.
        QCOMPARE(m_store->entries().count(entryKey), std::size_t(1));
        QTRY_COMPARE(diagnostics.events(),
                     QStringList{u"auth.session_write_failed error=PreferencesException"_s});
    }

    void signInFlows() {
        // Registration through an e-mailed code.
        const QString newcomer = u"  new@example.test "_s;
        const auto start = test::awaitTask(m_repo->startEmail(newcomer));
        QCOMPARE(start.next, EmailNextStep::otp);
        // A wrong code does not use up the challenge: the same challenge id is accepted with the
        // right code just below.
        const auto wrong = test::awaitFailure<CredentialsException>(
            m_repo->verifyOtp(start.challenge->challengeId, u"000000x"_s));
        QCOMPARE(wrong.message(), u"Код не подошёл. Проверьте цифры"_s);
        // The code is looked up by the address without spaces, so the repository has to trim what
        // the user typed before sending it. The display name below is trimmed as well.
        const auto proof = test::awaitTask(m_repo->verifyOtp(
            start.challenge->challengeId, *m_auth->lastCode(u"new@example.test"_s)));
        test::awaitTask(m_repo->completeRegistration(u" Новичок "_s, u"long-password"_s,
                                                     proof.registrationToken));
        QCOMPARE(stateName(), u"Authenticated"_s);
        QCOMPARE(std::get<Authenticated>(m_repo->state()).context->user.displayName,
                 std::optional(u"Новичок"_s));
        test::awaitTask(m_repo->signOut());

        // Password reset signs in.
        const auto challenge = test::awaitTask(m_repo->forgotPassword(email));
        test::awaitTask(m_repo->resetPassword(challenge.challengeId, *m_auth->lastCode(email),
                                              u"changed-pw"_s));
        QCOMPARE(stateName(), u"Authenticated"_s);
        test::awaitTask(m_repo->changePassword(u"changed-pw"_s, u"again-pw"_s));
        QCOMPARE(m_auth->account(email).password, std::optional(u"again-pw"_s));
        test::awaitTask(m_repo->signOut());

        // Google.
        m_auth->addGoogleIdentity(u"google-id-token"_s, email);
        QCOMPARE(test::awaitTask(m_repo->signInWithGoogle()), true);
        QCOMPARE(stateName(), u"Authenticated"_s);
        // The body is compared exactly, so it must contain the identity token and nothing else.
        QCOMPARE(m_backend->requestsTo("POST", u"/v1/auth/google"_s).constLast().body,
                 R"({"idToken":"google-id-token"})"_ba);
    }

    void disposeSilences() {
        signIn();
        QSignalSpy changed(m_repo.get(), &AuthRepository::changed);
        m_repo->dispose();
        QVERIFY(!renewalTimer().isActive());
        // After dispose() the call still completes, but it must not emit changed.
        test::awaitTask(m_repo->revalidate());
        QCOMPARE(changed.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAuthRepository)
#include "test_auth_repository.moc"
