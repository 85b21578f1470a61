/*
 * Drives the onboarding and creation screen states without any QML, against a fake backend that
 * records requests. Every test starts signed in as an account whose workspace is pending deletion,
 * so the session begins in WorkspaceMissing. A test then scripts a route, calls the state object
 * and runs the event loop until a signal or a property shows the result. The scope takes its token
 * from the same repository it revalidates, which is how a restored or created workspace turns the
 * session into Authenticated.
 */
#include "features/auth/auth_screen_fixture.h"
#include "features/workspace/data/workspaces_api.h"
#include "features/workspace/data/workspaces_scope.h"
#include "features/workspace/presentation/workspace_onboarding_state.h"
#include "support/await_task.h"
#include "support/exchanges_idle.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

constexpr Micros day = std::chrono::hours(24);

// at() throws when the key is absent, so a request without a command id cannot pass as an empty
// one.
QString commandIdOf(const test::RecordedRequest &request) {
    return fromStd(parseJson(request.body).at("commandId").get<std::string>());
}

} // namespace

class TestWorkspaceScreenStates : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AuthScreenFixture> m_f;
    // Order matters: the API gets a raw pointer to the fixture's client, and the scope gets a raw
    // pointer to the API plus callbacks into the fixture's repository. Dependents are declared
    // last and so destroyed first.
    std::unique_ptr<WorkspacesApi> m_api;
    std::unique_ptr<WorkspacesScope> m_scope;
    const QString m_email = u"solo@example.com"_s;

    test::FakeAuthBackend::Account &account() { return m_f->authBackend->account(m_email); }
    // Recorded requests come in sending order, so index 0 is the first attempt and index 1 its
    // retry.
    QList<test::RecordedRequest> creations() {
        return m_f->backend->requestsTo("POST", u"/v1/workspaces"_s);
    }
    // Creating answers 201 and gives the account an active workspace.
    void acceptCreations() {
        // The workspace is added while the request is being served, before the answer leaves, so a
        // revalidation that follows the 201 already finds it.
        m_f->backend->route("POST", u"/v1/workspaces"_s, [this](const test::RecordedRequest &) {
            account().workspaces.append({u"ws-new"_s, u"Новое"_s});
            return test::FakeResponse::json(201, {{"workspace", {{"id", "ws-new"}}}});
        });
    }

private Q_SLOTS:
    void init() {
        m_f = std::make_unique<test::AuthScreenFixture>();
        m_f->authBackend->addDemoAccount(m_email, u"solo-password"_s, u"Соло"_s, u"ws-old"_s);
        account().workspaces.first().pendingDeletion = true;
        // The surrounding blanks are deliberate: the list is expected to show the trimmed name.
        account().workspaces.first().name = u"  Старое "_s;
        m_api = std::make_unique<WorkspacesApi>(m_f->backend->baseUrl(), m_f->client.get());
        AuthRepository *repo = m_f->repo.get();
        m_scope = std::make_unique<WorkspacesScope>(
            m_api.get(),
            [repo]() -> std::optional<QString> {
                // Evaluated on each call, so a sign-out is seen without rebuilding the scope.
                return repo->session() ? std::optional(repo->session()->token()) : std::nullopt;
            },
            [repo] { return repo->revalidate(); });
        // Signing in comes after the account is edited, because the session state follows from
        // what the backend reports at that moment.
        test::awaitTask(m_f->repo->signInWithPassword(m_email, u"solo-password"_s));
        QCOMPARE(m_f->stateName(), u"WorkspaceMissing"_s);
    }
    void cleanup() {
        m_scope.reset();
        m_api.reset();
        m_f.reset();
    }

    // The label counts whole days, rounded down, and the noun follows Russian plural rules: 21
    // takes "день" and 22 takes "дня", but 11 and 111 take "дней" although they end in 1.
    void remainingLabels_data() {
        QTest::addColumn<qint64>("aheadMicros");
        QTest::addColumn<QString>("label");
        const auto at = [](Micros d) { return qint64(d.count()); };
        QTest::newRow("30 days 1 h") << at(30 * day + 1h) << u"Осталось 30 дней"_s;
        QTest::newRow("22 days 1 h") << at(22 * day + 1h) << u"Осталось 22 дня"_s;
        QTest::newRow("21 days 1 h") << at(21 * day + 1h) << u"Осталось 21 день"_s;
        QTest::newRow("11 days") << at(11 * day + 1h) << u"Осталось 11 дней"_s;
        QTest::newRow("111 days") << at(111 * day + 1h) << u"Осталось 111 дней"_s;
        // One microsecond short of 30 days leaves 29 whole days, so the label must not round up.
        QTest::newRow("just under 30 days") << at(30 * day - Micros(1)) << u"Осталось 29 дней"_s;
        // Twelve hours hold zero whole days, which gets its own wording instead of "0 дней".
        QTest::newRow("12 h") << at(12h) << u"Остался последний день"_s;
        QTest::newRow("past") << at(-1s) << u"Удалено безвозвратно"_s;
    }
    void remainingLabels() {
        QFETCH(qint64, aheadMicros);
        QFETCH(QString, label);
        // A fixed instant keeps the result independent of the clock.
        const Instant now = fromEpochMillis(1'800'000'000'000);
        QCOMPARE(remainingLabel(now + Micros(aheadMicros), now), label);
        // Without a deadline there is nothing to count, so the label only says that deletion is
        // under way.
        QCOMPARE(remainingLabel(std::nullopt, now), u"Удаляется"_s);
    }

    void onboardingListsAndRestores() {
        WorkspaceOnboardingState state;
        state.setAuth(m_f->repo.get());
        state.setWorkspaces(m_scope.get());
        const QVariantList list = state.recoverable();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].toMap().value(u"id"_s).toString(), u"ws-old"_s);
        QCOMPARE(list[0].toMap().value(u"name"_s).toString(), u"Старое"_s);
        QCOMPARE(list[0].toMap().value(u"remaining"_s).toString(), u"Удаляется"_s);

        // Each failure is shown once, then cleared on the controller.
        m_f->backend->route("POST", u"/v1/workspaces/{id}/restore"_s,
                            test::FakeResponse::error(500, u"boom"_s));
        QSignalSpy failures(&state, &WorkspaceOnboardingState::failureShown);
        // Two identical failures in a row: if the first error stayed on the controller, the second
        // would bring no change to report.
        for (int i = 1; i <= 2; ++i) {
            state.restore(u"ws-old"_s);
            // Set inside restore() itself, before any answer can arrive.
            QCOMPARE(state.restoringId(), u"ws-old"_s);
            QVERIFY(failures.wait());
            QCOMPARE(failures.size(), i);
            QVERIFY(!state.controller()->error());
            // The signal may come before the restore has fully ended, so the next round waits for
            // the idle state.
            QVERIFY(test::runUntil([&] { return state.restoringId().isEmpty(); }));
        }
        QCOMPARE(failures.at(0), failures.at(1));

        m_f->backend->route(
            "POST", u"/v1/workspaces/{id}/restore"_s, [this](const test::RecordedRequest &) {
                account().workspaces.first().pendingDeletion = false;
                return test::FakeResponse::json(200, {{"workspace", {{"id", "ws-old"}}}});
            });
        // Created after the failed rounds, so it counts only changes from the successful restore.
        QSignalSpy changed(&state, &WorkspaceOnboardingState::changed);
        state.restore(u"ws-old"_s);
        QVERIFY(test::runUntil([&] { return m_f->stateName() == u"Authenticated"_s; }));
        QVERIFY(state.recoverable().isEmpty()); // rebuilt from the new state
        QVERIFY(!changed.isEmpty());
    }

    void onboardingSignsOut() {
        WorkspaceOnboardingState state;
        state.setAuth(m_f->repo.get());
        state.setWorkspaces(m_scope.get());
        state.signOut();
        QVERIFY(test::runUntil([&] { return m_f->stateName() == u"Unauthenticated"_s; }));
        // The backend still holds the pending workspace; the list is empty because the session is
        // gone.
        QVERIFY(state.recoverable().isEmpty());
    }

    // Length is measured after trimming: two blanks, 120 letters and one blank make 123
    // characters, yet the name is ready.
    void creationReadiness_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ready");
        QTest::newRow("blanks") << u"   "_s << false;
        QTest::newRow("one") << u"A"_s << true;
        QTest::newRow("120") << QString(120, u'x') << true;
        QTest::newRow("120 with blanks") << u"  "_s + QString(120, u'x') + u" "_s << true;
        QTest::newRow("121") << QString(121, u'x') << false;
    }
    void creationReadiness() {
        QFETCH(QString, name);
        QFETCH(bool, ready);
        WorkspaceCreationScreenState state;
        state.setWorkspaces(m_scope.get());
        state.setName(name);
        QCOMPARE(state.ready(), ready);
    }

    void creationRetriesWithTheSameCommandId() {
        WorkspaceCreationScreenState state;
        state.setWorkspaces(m_scope.get());
        state.setName(u"  Ромашка  "_s);
        // The delay keeps the first request in flight while create() is called again.
        m_f->backend->route("POST", u"/v1/workspaces"_s,
                            test::FakeResponse::error(400, u"invalid_name"_s).after(50ms));
        state.create();
        state.create(); // finds the form busy
        QVERIFY(state.busy());
        QVERIFY(!state.ready());
        QVERIFY(test::runUntil([&] { return !state.busy(); }));
        QCOMPARE(creations().size(), 1);
        QCOMPARE(state.errorText(), u"Проверьте название."_s);

        acceptCreations();
        QSignalSpy created(&state, &WorkspaceCreationScreenState::created);
        state.create();
        QCOMPARE(state.errorText(), QString()); // cleared when the attempt starts
        QVERIFY(created.wait());
        QCOMPARE(creations().size(), 2);
        // A retry after a failure repeats the command id, so both requests can be recognised as
        // one command.
        QCOMPARE(commandIdOf(creations()[1]), commandIdOf(creations()[0]));
        QCOMPARE(parseJson(creations()[1].body).at("name").get<std::string>(),
                 std::string("Ромашка"));
        QVERIFY(!state.busy());
        // The revalidated session carries the new workspace.
        QCOMPARE(m_f->stateName(), u"Authenticated"_s);

        // Success keeps the name but ends the command, so creating again without a new setName()
        // sends a fresh id.
        state.create();
        QVERIFY(created.wait());
        QVERIFY(commandIdOf(creations()[2]) != commandIdOf(creations()[1]));
        // A malformed id would parse to a null UUID, whose version is not Random, so this checks
        // the format too.
        QCOMPARE(QUuid::fromString(commandIdOf(creations()[2])).version(), QUuid::Random);
    }

    void creationWithoutASessionDoesNothing() {
        test::awaitTask(m_f->repo->signOut());
        WorkspaceCreationScreenState state;
        state.setWorkspaces(m_scope.get());
        state.setName(u"Ромашка"_s);
        state.create();
        QVERIFY(!state.busy());
        QVERIFY(state.ready());
        // Waiting first gives a request sent by mistake time to reach the record before it is
        // counted.
        QVERIFY(test::waitExchangesIdle(*m_f->client));
        QCOMPARE(creations().size(), 0);
    }

    void leavingDuringCreationIsSafe() {
        acceptCreations();
        auto state = std::make_unique<WorkspaceCreationScreenState>();
        state->setWorkspaces(m_scope.get());
        state->setName(u"Ромашка"_s);
        state->create();
        // Destroyed right after create(), before the event loop has run to deliver an answer.
        state.reset();
        QVERIFY(test::runUntil([&] { return creations().size() == 1; }));
        // Its answer comes back to a screen that is gone.
        QVERIFY(test::waitExchangesIdle(*m_f->client));
    }
};

// No window is needed here, so a core application is enough.
QTEST_GUILESS_MAIN(TestWorkspaceScreenStates)
#include "test_workspace_screen_states.moc"
