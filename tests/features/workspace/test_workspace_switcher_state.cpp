/*
 * Tests the state object behind the switcher without a QML scene: the row maps it builds, the
 * texts of labels and dialogs, and what restoring, choosing and removing do to the rows. The
 * fixture signs in one account with three workspaces whose names and capabilities are picked for
 * edge cases. The text tests call plain functions with fixed input; the others connect a fresh
 * state to the repository and the scope, start an action and run the event loop until its result
 * shows in the rows or in a signal.
 */
#include "fakes/fake_workspaces_backend.h"
#include "features/auth/auth_screen_fixture.h"
#include "features/workspace/data/workspaces_api.h"
#include "features/workspace/data/workspaces_scope.h"
#include "features/workspace/presentation/workspace_delete_rules.h"
#include "features/workspace/presentation/workspace_switcher_state.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

// Lets the table below be written as sums such as 5 * day + 1h.
constexpr Micros day = std::chrono::hours(24);

// Returns a copy of the row as it is now, so a test must call this again after a change. An
// unknown id gives an empty map, whose values read as false or empty text.
QVariantMap rowOf(const WorkspaceSwitcherScreenState &state, const QString &id) {
    for (const QVariant &row : state.rows())
        if (row.toMap().value(u"id"_s) == id)
            return row.toMap();
    return {};
}

} // namespace

class TestWorkspaceSwitcherState : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AuthScreenFixture> m_f;
    std::unique_ptr<test::FakeWorkspacesBackend> m_workspacesBackend;
    std::unique_ptr<WorkspacesApi> m_api;
    std::unique_ptr<WorkspacesScope> m_scope;
    const QString m_email = u"owner@example.com"_s;

private Q_SLOTS:
    void init() {
        m_f = std::make_unique<test::AuthScreenFixture>();
        m_workspacesBackend =
            std::make_unique<test::FakeWorkspacesBackend>(*m_f->backend, *m_f->authBackend);
        m_f->authBackend->addDemoAccount(m_email, u"pw-owner-1"_s, u"Олег"_s, u"ws-a"_s);
        auto &workspaces = m_f->authBackend->account(m_email).workspaces;
        // Blanks around the name and a small first letter: the title is expected to come out as
        // "ромашка" and the initial as "Р".
        workspaces.first().name = u" ромашка "_s;
        workspaces.first().capabilities << u"workspace.delete"_s;
        workspaces.first().memberCount = 12;
        test::FakeAuthBackend::Workspace member{u"ws-b"_s, u"Лютик"_s, u"member"_s, {}, false};
        // The blank name leads to the "Без названия" title and the "?" initial. The delete
        // capability is granted on purpose: if the row still offers no delete, the pending
        // deletion must be the reason.
        test::FakeAuthBackend::Workspace going{
            u"ws-c"_s, u"  "_s, u"owner"_s, {u"workspace.delete"_s}, true};
        // A day and a half shows as 1 day, and stays so for the next 12 hours, so slow runs do not
        // change the label.
        going.purgeAt = systemNow() + 36h;
        workspaces << member << going;
        m_api = std::make_unique<WorkspacesApi>(m_f->backend->baseUrl(), m_f->client.get());
        AuthRepository *repo = m_f->repo.get();
        m_scope = std::make_unique<WorkspacesScope>(
            m_api.get(),
            [repo]() -> std::optional<QString> {
                return repo->session() ? std::optional(repo->session()->token()) : std::nullopt;
            },
            [repo] { return repo->revalidate(); });
        test::awaitTask(m_f->repo->signInWithPassword(m_email, u"pw-owner-1"_s));
        // A failed check in init() makes Qt Test skip the test function, so the tests below can
        // rely on a signed-in state.
        QCOMPARE(m_f->stateName(), u"Authenticated"_s);
    }
    // Users go before what they use: the scope before its API, and both before the fixture that
    // owns the client and the repository.
    void cleanup() {
        m_scope.reset();
        m_api.reset();
        m_workspacesBackend.reset();
        m_f.reset();
    }

    void goingLabels_data() {
        QTest::addColumn<qint64>("aheadMicros");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("label");
        // Turns hours, seconds or sums with day into a plain count of Micros; goingLabels() makes
        // the same length of it again.
        const auto at = [](Micros d) { return qint64(d.count()); };
        // Days are rounded down, so 36 h is 1 day. Less than one full day, as in the 23 h row, has
        // a wording of its own instead of "0 дней".
        QTest::newRow("36 h") << at(36h) << true << u"Удаляется — осталось 1 день"_s;
        QTest::newRow("23 h") << at(23h) << true << u"Удаляется — остался последний день"_s;
        QTest::newRow("5 d 1 h") << at(5 * day + 1h) << true << u"Удаляется — осталось 5 дней"_s;
        QTest::newRow("22 d 1 h") << at(22 * day + 1h) << true << u"Удаляется — осталось 22 дня"_s;
        // The Russian plural follows the last digit except for 11 to 14: 22 takes "дня", but 11
        // takes "дней".
        QTest::newRow("11 d 1 h") << at(11 * day + 1h) << true << u"Удаляется — осталось 11 дней"_s;
        QTest::newRow("past") << at(-1s) << true << u"Удалено безвозвратно"_s;
        // Here known is false, so the zero is not used and the label is built without a time.
        QTest::newRow("absent") << qint64(0) << false << u"Удаляется"_s;
    }
    void goingLabels() {
        QFETCH(qint64, aheadMicros);
        QFETCH(bool, known);
        QFETCH(QString, label);
        // One reading of the clock serves both the purge time and the call, so the distance is
        // exactly the one in the table, however slow the run is.
        const Instant now = systemNow();
        const std::optional<Instant> purge =
            known ? std::optional(now + Micros(aheadMicros)) : std::nullopt;
        QCOMPARE(goingLabel(purge, now), label);
    }

    void subtitlesAndInitials() {
        // A single workspace gets no subtitle at all. From 2 on, the noun follows the number: 21
        // takes the singular form, 11 does not.
        QCOMPARE(workspaceCountSubtitle(1), QString());
        QCOMPARE(workspaceCountSubtitle(2), u"2 пространства"_s);
        QCOMPARE(workspaceCountSubtitle(5), u"5 пространств"_s);
        QCOMPARE(workspaceCountSubtitle(11), u"11 пространств"_s);
        QCOMPARE(workspaceCountSubtitle(21), u"21 пространство"_s);
        // The name is trimmed before its first character is taken and put in upper case; a blank
        // name and a missing one both end as "?".
        QCOMPARE(workspaceInitial(u" ромашка "_s), u"Р"_s);
        QCOMPARE(workspaceInitial(u"   "_s), u"?"_s);
        QCOMPARE(workspaceInitial(std::nullopt), u"?"_s);
        // A whole emoji, never half of a surrogate pair.
        QCOMPARE(workspaceInitial(u"👩‍💻 Команда"_s), u"👩‍💻"_s);
        // This emoji is one code point in two QChars. The one before is two emoji held together by
        // a zero-width joiner, five QChars in all, so cutting after the first code point would
        // pass here but fail there.
        QCOMPARE(workspaceInitial(u"🚀"_s), u"🚀"_s);
    }

    void deleteDialogTexts() {
        // The argument is the total with the user counted in, and the text names the others: 2
        // gives 1, 12 gives 11.
        QCOMPARE(WorkspaceDeleteRules::audience(2),
                 u"Пространство перестанет быть доступно вам и ещё 1 участнику. Их согласия не "
                 u"спрашивают."_s);
        QVERIFY(WorkspaceDeleteRules::audience(12).contains(u"ещё 11 участникам."_s));
        // 22 members leave 21 others, which takes the singular "участнику"; 112 leave 111, which
        // takes the plural because it ends in 11.
        QVERIFY(WorkspaceDeleteRules::audience(22).contains(u"ещё 21 участнику."_s));
        QVERIFY(WorkspaceDeleteRules::audience(112).contains(u"ещё 111 участникам."_s));
        // With nobody else in the workspace, or with an unknown count, there is no number to name,
        // so each case has its own sentence.
        QCOMPARE(WorkspaceDeleteRules::audience(1),
                 u"Пространство перестанет быть доступно. Кроме вас в нём никого нет."_s);
        QVERIFY(WorkspaceDeleteRules::audience(std::nullopt).contains(u"всем, кто в нём"_s));
        QCOMPARE(WorkspaceDeleteRules::grace(30),
                 u"Чаты, файлы и беседки сохранятся 30 дней — всё это время удаление можно "
                 u"отменить. После — безвозвратно."_s);
        // Case and outer blanks are ignored, but the whole name is required: the beginning "Ромаш"
        // is refused.
        QVERIFY(WorkspaceDeleteRules::confirmed(u"  РОМАШКА "_s, u"Ромашка"_s));
        QVERIFY(WorkspaceDeleteRules::confirmed(u"без названия"_s, u"Без названия"_s));
        QVERIFY(!WorkspaceDeleteRules::confirmed(u"Ромаш"_s, u"Ромашка"_s));
    }

    // One state object goes through three stages in a fixed order: the rows at rest, the rows
    // during a restore, and a switch to another workspace. Each stage starts from what the one
    // before has left.
    void rowsAndActions() {
        WorkspaceSwitcherScreenState state;
        state.setAuth(m_f->repo.get());
        // Without the workspaces scope there is no delete and no restore.
        QVERIFY(!rowOf(state, u"ws-a"_s).value(u"canDelete"_s).toBool());
        QVERIFY(!rowOf(state, u"ws-c"_s).value(u"canRestore"_s).toBool());
        QVERIFY(!state.canCreate());
        state.setWorkspaces(m_scope.get());
        // ws-c is counted as well, although it is being deleted.
        QCOMPARE(state.subtitle(), u"3 пространства"_s);

        const QVariantMap a = rowOf(state, u"ws-a"_s);
        QCOMPARE(a.value(u"title"_s).toString(), u"ромашка"_s);
        QCOMPARE(a.value(u"initial"_s).toString(), u"Р"_s);
        QCOMPARE(a.value(u"line"_s).toString(), u"Владелец"_s);
        QVERIFY(a.value(u"current"_s).toBool());
        QVERIFY(a.value(u"canDelete"_s).toBool());
        const QVariantMap b = rowOf(state, u"ws-b"_s);
        QCOMPARE(b.value(u"line"_s).toString(), u"Участник"_s);
        QVERIFY(b.value(u"canChoose"_s).toBool());
        QVERIFY(!b.value(u"canDelete"_s).toBool()); // no "workspace.delete"
        const QVariantMap c = rowOf(state, u"ws-c"_s);
        QCOMPARE(c.value(u"title"_s).toString(), u"Без названия"_s);
        QCOMPARE(c.value(u"initial"_s).toString(), u"?"_s);
        QCOMPARE(c.value(u"line"_s).toString(), u"Удаляется — осталось 1 день"_s);
        QVERIFY(!c.value(u"canChoose"_s).toBool());
        // ws-c has the "workspace.delete" capability, so this is false only because its deletion
        // is already pending.
        QVERIFY(!c.value(u"canDelete"_s).toBool());
        QVERIFY(c.value(u"canRestore"_s).toBool());
        // The question carries the full count of 12; WorkspaceDeleteRules::audience() takes the
        // user off it.
        QCOMPARE(state.deleteQuestion(u"ws-a"_s).value(u"memberCount"_s).toInt(), 12);

        // While a restore runs: only its row spins, nothing offers delete or
        // restore, other active workspaces can still be chosen.
        m_f->backend->route("POST", u"/v1/workspaces/{id}/restore"_s,
                            test::FakeResponse::json(200, Json::object()).after(300ms));
        // The checks that follow run before the event loop turns again, so restore() must mark the
        // row as busy before it returns. The delay of 300 ms in the fake answer keeps the restore
        // open meanwhile.
        state.restore(u"ws-c"_s);
        QVERIFY(rowOf(state, u"ws-c"_s).value(u"busy"_s).toBool());
        QVERIFY(!rowOf(state, u"ws-a"_s).value(u"busy"_s).toBool());
        QVERIFY(!rowOf(state, u"ws-a"_s).value(u"canDelete"_s).toBool());
        QVERIFY(!rowOf(state, u"ws-c"_s).value(u"canRestore"_s).toBool());
        QVERIFY(rowOf(state, u"ws-b"_s).value(u"canChoose"_s).toBool());
        QVERIFY(state.createEnabled());
        // Lets the restore finish first, so that the switch below begins with no other action
        // running.
        QVERIFY(test::runUntil([&] { return !rowOf(state, u"ws-c"_s).value(u"busy"_s).toBool(); }));

        // A switch: the chosen workspace becomes current and the switcher closes.
        QSignalSpy close(&state, &WorkspaceSwitcherScreenState::closeRequested);
        state.choose(u"ws-b"_s);
        QVERIFY(test::runUntil([&] { return close.count() == 1; }));
        QVERIFY(rowOf(state, u"ws-b"_s).value(u"current"_s).toBool());
        QVERIFY(state.switchingId().isEmpty());
        // The current row and a pending one ignore choosing.
        state.choose(u"ws-b"_s);
        // Read straight after the call: an ignored choice must not even start a switch.
        QVERIFY(state.switchingId().isEmpty());
    }

    void failedDeleteShowsItsErrorOnce() {
        WorkspaceSwitcherScreenState state;
        state.setAuth(m_f->repo.get());
        state.setWorkspaces(m_scope.get());
        // Replaces the normal answer to the delete with a refusal, so the path through the error
        // text is taken for a workspace the user may delete.
        m_f->backend->route("DELETE", u"/v1/workspaces/{id}"_s,
                            test::FakeResponse::error(403, u"forbidden"_s));
        QSignalSpy failures(&state, &WorkspaceSwitcherScreenState::failureShown);
        state.remove(u"ws-a"_s);
        QVERIFY(test::runUntil([&] { return failures.count() == 1; }));
        // The first index picks the signal emission, the second its argument: the text meant for
        // the user.
        QCOMPARE(failures.at(0).at(0).toString(), u"Недостаточно прав"_s);
        // The error is cleared from the controller once it has been announced, so it cannot be
        // reported a second time. The row offers delete again.
        QVERIFY(!state.controller()->error());
        QVERIFY(rowOf(state, u"ws-a"_s).value(u"canDelete"_s).toBool());
    }

    void deleteThenRestoreThroughTheBackend() {
        WorkspaceSwitcherScreenState state;
        state.setAuth(m_f->repo.get());
        state.setWorkspaces(m_scope.get());
        state.remove(u"ws-b"_s); // a member's workspace: refused by the server
        // Waits until the refused request is over, so that its outcome does not mix with the
        // delete of ws-a.
        QVERIFY(test::runUntil([&] { return !state.controller()->busyWorkspaceId(); }));
        state.remove(u"ws-a"_s);
        // The pending row and the idle controller are awaited together, so the label is read only
        // after the whole action has ended.
        QVERIFY(test::runUntil([&] {
            return rowOf(state, u"ws-a"_s).value(u"pending"_s).toBool() &&
                   !state.controller()->busyWorkspaceId();
        }));
        // Rounding down shows here too: with a purge time 30 days after the request, slightly less
        // than 30 days is left when the row is read, which gives 29.
        QCOMPARE(rowOf(state, u"ws-a"_s).value(u"line"_s).toString(),
                 u"Удаляется — осталось 29 дней"_s);
    }
};

// Runs on QCoreApplication, with no display needed, so these tests must not create windows or QML
// items.
QTEST_GUILESS_MAIN(TestWorkspaceSwitcherState)
#include "test_workspace_switcher_state.moc"
