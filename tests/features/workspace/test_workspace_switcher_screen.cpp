/*
 * Runs the workspace switcher in a QML scene and works it with clicks and typed keys, while fake
 * backends answer its requests. init() signs in an account with three workspaces: ws-a can be
 * deleted, ws-b is only a membership, and ws-c is already on its way out. A test hands the
 * repository and the scope to the scene as properties, acts on items found by name, then checks
 * what is shown and which requests reached the backend. Results arrive through the event loop, so
 * the tests poll or wait for the scene to settle before they look.
 */
#include "fakes/fake_workspaces_backend.h"
#include "features/auth/auth_screen_fixture.h"
#include "features/workspace/data/workspaces_api.h"
#include "features/workspace/data/workspaces_scope.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "support/exchanges_idle.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

// Counts backRequested in a plain property, so that C++ can tell from backs == 1 that the screen
// asked to close, exactly once.
const QByteArray switcherQml = R"(
import QtQuick
import Velmorix.Workspace
WorkspaceSwitcherScreen {
    property int backs: 0
    onBackRequested: backs++
}
)";
// The switcher with a RootPagesLayer above it, for the test whose create page opens outside the
// switcher itself. The aliases pass auth and workspaces through, so a test sets them on the root
// just as it does with the bare screen.
const QByteArray switcherWithPagesQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Workspace
Item {
    property alias auth: switcher.auth
    property alias workspaces: switcher.workspaces
    property int backs: 0
    WorkspaceSwitcherScreen {
        id: switcher
        anchors.fill: parent
        onBackRequested: parent.backs++
    }
    RootPagesLayer { anchors.fill: parent; z: 5 }
}
)";

} // namespace

class TestWorkspaceSwitcherScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::AuthScreenFixture> m_f;
    // Built on the two backends inside m_f, so it has to go before m_f does.
    std::unique_ptr<test::FakeWorkspacesBackend> m_workspacesBackend;
    std::unique_ptr<WorkspacesApi> m_api;
    // Is given a raw pointer to m_api and callbacks that use the repository in m_f, so it must be
    // the first of these to be destroyed.
    std::unique_ptr<WorkspacesScope> m_scope;
    const QString m_email = u"owner@example.com"_s;

private Q_SLOTS:
    // The account and its workspaces are filled in before the sign-in at the end, so the session
    // can learn of the three of them from the start.
    void init() {
        setUpScreen();
        m_f = std::make_unique<test::AuthScreenFixture>();
        m_workspacesBackend =
            std::make_unique<test::FakeWorkspacesBackend>(*m_f->backend, *m_f->authBackend);
        m_f->authBackend->addDemoAccount(m_email, u"pw-owner-1"_s, u"Олег"_s, u"ws-a"_s);
        // A reference into the fake account: the edits below change what the backend holds, not a
        // copy.
        auto &workspaces = m_f->authBackend->account(m_email).workspaces;
        workspaces.first().name = u"Ромашка"_s;
        workspaces.first().capabilities << u"workspace.delete"_s;
        // Counts the owner too, so the delete dialog is expected to speak of 12 - 1 = 11 others.
        workspaces.first().memberCount = 12;
        test::FakeAuthBackend::Workspace member{
            u"ws-b"_s, u"Лютик и партнёры"_s, u"member"_s, {}, false};
        test::FakeAuthBackend::Workspace going{u"ws-c"_s, u"Старый офис"_s, u"owner"_s, {}, true};
        // The label rounds down to whole days. The extra hour keeps it at 5 while the test runs;
        // with exactly 5 days, a moment later less than that would be left and the label would say
        // 4.
        going.purgeAt = systemNow() + std::chrono::days(5) + 1h;
        workspaces << member << going;
        m_api = std::make_unique<WorkspacesApi>(m_f->backend->baseUrl(), m_f->client.get());
        AuthRepository *repo = m_f->repo.get();
        // The token is looked up in the repository when the scope asks for it, so it follows the
        // current session, and it is nullopt when nobody is signed in.
        m_scope = std::make_unique<WorkspacesScope>(
            m_api.get(),
            [repo]() -> std::optional<QString> {
                return repo->session() ? std::optional(repo->session()->token()) : std::nullopt;
            },
            [repo] { return repo->revalidate(); });
        test::awaitTask(m_f->repo->signInWithPassword(m_email, u"pw-owner-1"_s));
    }
    // The order matters: the QML engine goes first, then the scope before the API it points to,
    // and the fixture with the repository and backends only after their users.
    void cleanup() {
        m_engine.reset();
        m_scope.reset();
        m_api.reset();
        m_workspacesBackend.reset();
        m_f.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // init() and cleanup() run around each row, so the delete made in the dark run is undone for
    // the light one.
    void switcherAndDeleteDialog_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void switcherAndDeleteDialog() {
        QFETCH(bool, dark);
        usePalette(dark);
        test::QmlScene scene(*m_engine, switcherQml, {520, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        scene.root()->setProperty("workspaces", QVariant::fromValue(m_scope.get()));
        // The rows depend on the two properties just set, so the first lookup is retried instead
        // of being done once.
        QTRY_VERIFY(find(scene, u"workspace-choice-ws-a"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        QVERIFY(find(scene, u"workspace-choice-active"_s));
        QVERIFY(find(scene, u"workspace-delete-ws-a"_s));
        // ws-b was set up with no capabilities, so its row must not offer delete; ws-c is being
        // deleted and offers restore instead.
        QVERIFY(!find(scene, u"workspace-delete-ws-b"_s));
        QVERIFY(find(scene, u"workspace-restore-ws-c"_s));
        QCOMPARE(find(scene, u"workspace-going-label"_s)->property("text").toString(),
                 u"Удаляется — осталось 5 дней"_s);
        test::saveScreenshot(*scene.window(), u"workspace_switcher"_s + suffix(dark));

        click(scene, u"workspace-delete-ws-a"_s);
        QQuickItem *field = nullptr;
        // The lambda also stores the item it finds, so field is not null once this check has
        // passed.
        QVERIFY(test::runUntil([&] { return (field = find(scene, u"workspace-delete-name"_s)); }));
        QVERIFY(test::waitSettled(*scene.window()));
        QVERIFY(find(scene, u"workspace-delete-audience"_s)
                    ->property("text")
                    .toString()
                    .contains(u"ещё 11 участникам"_s));
        QQuickItem *submit = find(scene, u"workspace-delete-submit"_s);
        // The button has no press handler until the typed name matches; the test reads this as
        // "not ready yet".
        QVERIFY(!submit->property("hasOnPressed").toBool());
        test::saveScreenshot(*scene.window(), u"workspace_delete_dialog"_s + suffix(dark));

        // Enter before the name matches keeps the dialog open.
        field->forceActiveFocus();
        test::typeText(scene.window(), u"Рома"_s);
        QTest::keyClick(scene.window(), Qt::Key_Return);
        // Lets a request wrongly sent by Enter finish first; otherwise the dialog could still be
        // open merely because the answer had not come yet.
        QVERIFY(test::waitExchangesIdle(*m_f->client));
        QVERIFY(test::waitSettled(*scene.window()));
        QVERIFY(find(scene, u"workspace-delete-name"_s));
        // Case and blanks do not matter.
        test::typeText(scene.window(), u"ШКА  "_s);
        // The field now holds "РомаШКА  ", which counts as "Ромашка".
        QVERIFY(submit->property("hasOnPressed").toBool());
        test::saveScreenshot(*scene.window(), u"workspace_delete_dialog_ready"_s + suffix(dark));
        QTest::keyClick(scene.window(), Qt::Key_Return);
        // The three conditions must hold together: the dialog is gone, ws-a now offers restore,
        // and the backend saw one DELETE in total. That count also proves that the early Enter
        // sent nothing.
        QVERIFY(test::runUntil([&] {
            return !find(scene, u"workspace-delete-name"_s) &&
                   m_f->backend->requestsTo("DELETE", u"/v1/workspaces/ws-a"_s).size() == 1 &&
                   find(scene, u"workspace-restore-ws-a"_s);
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_switcher_after_delete"_s + suffix(dark));
    }

    // Creating from the switcher: the page opens over it, the new workspace
    // becomes current, and both close.
    void createFromTheSwitcher() {
        usePalette(false);
        // Needs the scene with the pages layer, since the create page is shown there.
        test::QmlScene scene(*m_engine, switcherWithPagesQml, {520, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        scene.root()->setProperty("workspaces", QVariant::fromValue(m_scope.get()));
        QVERIFY(test::waitSettled(*scene.window()));
        click(scene, u"workspace-create-entry"_s);
        QQuickItem *name = nullptr;
        QVERIFY(test::runUntil([&] { return (name = find(scene, u"onboarding-name"_s)); }));
        QVERIFY(test::waitSettled(*scene.window()));
        name->forceActiveFocus();
        test::typeText(scene.window(), u"Новая студия"_s);
        test::saveScreenshot(*scene.window(), u"workspace_switcher_create_light"_s);
        click(scene, u"onboarding-create"_s);
        // Closing the switcher and removing the page are awaited one after the other; the
        // repository state is read only when both are done.
        QVERIFY(test::runUntil([&] { return scene.root()->property("backs").toInt() == 1; }));
        QVERIFY(test::runUntil([&] { return !find(scene, u"onboarding-name"_s); }));
        // get_if gives null unless the state is Authenticated, and the context may be absent too,
        // so both are checked before the name is read.
        const auto *signedIn = std::get_if<Authenticated>(&m_f->repo->state());
        QVERIFY(signedIn && signedIn->context);
        QCOMPARE(signedIn->context->workspace.name.value_or(QString()), u"Новая студия"_s);
    }

    void cancelSendsNothing() {
        usePalette(true);
        test::QmlScene scene(*m_engine, switcherQml, {520, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        scene.root()->setProperty("workspaces", QVariant::fromValue(m_scope.get()));
        QVERIFY(test::waitSettled(*scene.window()));
        click(scene, u"workspace-delete-ws-a"_s);
        QVERIFY(test::runUntil([&] { return find(scene, u"workspace-delete-cancel"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        click(scene, u"workspace-delete-cancel"_s);
        QVERIFY(test::runUntil([&] { return !find(scene, u"workspace-delete-name"_s); }));
        // An empty request list proves something only after the traffic has died down; a DELETE
        // still under way would be missed.
        QVERIFY(test::waitExchangesIdle(*m_f->client));
        QVERIFY(m_f->backend->requestsTo("DELETE", u"/v1/workspaces/ws-a"_s).isEmpty());

        // Choosing another workspace switches and closes the screen.
        click(scene, u"workspace-choice-ws-b"_s);
        QVERIFY(test::runUntil([&] { return scene.root()->property("backs").toInt() == 1; }));
    }
};

QTEST_MAIN(TestWorkspaceSwitcherScreen)
#include "test_workspace_switcher_screen.moc"
