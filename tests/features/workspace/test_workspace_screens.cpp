/*
 * Loads the onboarding and creation screens in a real QML scene and operates them with simulated
 * mouse and keyboard input against a fake backend. Each test prepares the account, signs in, picks
 * a palette, loads the scene and only then hands the repository or scope to the root item as
 * properties. Results are read back from item properties, the session state and saved screenshots.
 * The scene points into the fixture objects, so it must be gone before cleanup() releases them.
 */
#include "features/auth/auth_screen_fixture.h"
#include "features/workspace/data/workspaces_api.h"
#include "features/workspace/data/workspaces_scope.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

using test::typeText;

namespace {

// The wrapper counts the signal in a property, which C++ can read without connecting to a signal
// declared in QML.
const QByteArray onboardingQml = R"(
import QtQuick
import Velmorix.Workspace
WorkspaceOnboarding {
    property int createRequests: 0
    onCreateRequested: createRequests++
}
)";
const QByteArray creationQml = R"(
import QtQuick
import Velmorix.Workspace
WorkspaceCreationScreen {}
)";

} // namespace

class TestWorkspaceScreens : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::AuthScreenFixture> m_f;
    std::unique_ptr<WorkspacesApi> m_api;
    std::unique_ptr<WorkspacesScope> m_scope;
    const QString m_email = u"solo@example.com"_s;

    // Clicks the centre of a named item in scene coordinates: an unscaled 100 by 40 item at (20,
    // 30) is clicked at (70, 50). A failed check marks the test as failed but returns only from
    // this helper, so the caller runs on.
    void click(test::QmlScene &scene, const QString &name) {
        QQuickItem *item = findAnywhere(scene, name);
        QVERIFY2(item && item->isVisible(), qPrintable(name));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
    }
    // Through the visual tree: repeated cards and pop-ups (in the window's
    // overlay) have no QObject parent below the root.
    static QQuickItem *findItem(QQuickItem *item, const QString &name) {
        // Depth first, the item before its children, so with duplicate names the first match in
        // tree order wins.
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = findItem(child, name))
                return found;
        return nullptr;
    }
    QQuickItem *findAnywhere(test::QmlScene &scene, const QString &name) {
        return findItem(scene.window()->contentItem(), name);
    }

private Q_SLOTS:
    // Unlike the fixture's other setup steps, signing in is left to the tests, because
    // onboarding() may still change the account's workspaces beforehand.
    void init() {
        setUpScreen();
        m_f = std::make_unique<test::AuthScreenFixture>();
        m_f->authBackend->addDemoAccount(m_email, u"solo-password"_s, u"Соло"_s, u"ws-old"_s);
        auto &account = m_f->authBackend->account(m_email);
        account.workspaces.first().pendingDeletion = true;
        account.workspaces.first().name = u"Ромашка"_s;
        m_api = std::make_unique<WorkspacesApi>(m_f->backend->baseUrl(), m_f->client.get());
        AuthRepository *repo = m_f->repo.get();
        m_scope = std::make_unique<WorkspacesScope>(
            m_api.get(),
            [repo]() -> std::optional<QString> {
                // Asked at call time, so the scope follows sign-in and sign-out although it is
                // built before either.
                return repo->session() ? std::optional(repo->session()->token()) : std::nullopt;
            },
            [repo] { return repo->revalidate(); });
    }
    void cleanup() {
        // The engine goes first because its QML objects may still refer to the scope and
        // repository. The scope then goes before the API it points to, and the API before the
        // fixture that owns its client.
        m_engine.reset();
        m_scope.reset();
        m_api.reset();
        m_f.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void onboarding_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("pending");
        QTest::newRow("dark, pending deletion") << true << true;
        QTest::newRow("light, pending deletion") << false << true;
        QTest::newRow("dark, nothing to restore") << true << false;
    }
    void onboarding() {
        QFETCH(bool, dark);
        QFETCH(bool, pending);
        // Must happen before signing in, so that the session never learns of the pending
        // workspace. Either way the account has no active workspace, which is what brings up this
        // screen.
        if (!pending)
            m_f->authBackend->account(m_email).workspaces.clear();
        test::awaitTask(m_f->repo->signInWithPassword(m_email, u"solo-password"_s));
        usePalette(dark);
        test::QmlScene scene(*m_engine, onboardingQml, {480, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // The typed pointers are wrapped in a QVariant so that they can be assigned to QML
        // properties by name.
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        scene.root()->setProperty("workspaces", QVariant::fromValue(m_scope.get()));
        // The properties arrive after loading, so the title is polled for instead of being
        // expected at once.
        QTRY_VERIFY(scene.find(u"onboarding-title"_s));
        QVERIFY(test::waitSettled(*scene.window()));

        QCOMPARE(scene.find(u"onboarding-title"_s)->property("text").toString(),
                 u"Нет рабочего пространства"_s);
        QCOMPARE(scene.find(u"onboarding-hint"_s)->property("text").toString(),
                 pending ? u"Удалённое пространство ещё можно вернуть"_s
                         : u"Попросите администратора прислать приглашение"_s);
        // The card's name ends in the workspace id, and the card must be absent, not merely
        // hidden, when nothing can be restored.
        QCOMPARE(findAnywhere(scene, u"onboarding-restore-ws-old"_s) != nullptr, pending);
        test::saveScreenshot(*scene.window(),
                             (pending ? u"onboarding_pending"_s : u"onboarding_empty"_s) +
                                 suffix(dark));

        // The screen only emits a request here and does not navigate, so the same scene serves the
        // steps below.
        click(scene, u"onboarding-create-workspace"_s);
        QCOMPARE(scene.root()->property("createRequests").toInt(), 1);

        if (pending) {
            // A refused restore: one failure toast, the card stays.
            m_f->backend->route("POST", u"/v1/workspaces/{id}/restore"_s,
                                test::FakeResponse::error(500, u"boom"_s).after(100ms));
            click(scene, u"onboarding-restore-button-ws-old"_s);
            QVERIFY(test::waitSettled(*scene.window()));
            test::saveScreenshot(*scene.window(), u"onboarding_restoring"_s + suffix(dark));
            // The state object lives inside the QML root, so it is reached through a property and
            // read by name.
            QObject *route = scene.root()->property("routeState").value<QObject *>();
            QVERIFY(test::runUntil(
                [&] { return route->property("restoringId").toString().isEmpty(); }));
        }

        // The account menu's only entry signs out at once.
        click(scene, u"onboarding-account-menu"_s);
        QQuickItem *signOut = nullptr;
        // The menu opens asynchronously, so the entry is looked up again on each pass until it
        // exists and is visible.
        QVERIFY(test::runUntil([&] {
            signOut = findAnywhere(scene, u"onboarding-sign-out"_s);
            return signOut && signOut->isVisible();
        }));
        // The position is taken only after the menu has stopped moving; otherwise the click could
        // miss the entry.
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"onboarding_menu"_s + suffix(dark));
        const QPointF centre =
            signOut->mapToScene(QPointF(signOut->width() / 2, signOut->height() / 2));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
        QVERIFY(test::runUntil([&] { return m_f->stateName() == u"Unauthenticated"_s; }));
    }

    void creation_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void creation() {
        QFETCH(bool, dark);
        test::awaitTask(m_f->repo->signInWithPassword(m_email, u"solo-password"_s));
        usePalette(dark);
        test::QmlScene scene(*m_engine, creationQml, {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("workspaces", QVariant::fromValue(m_scope.get()));
        QQuickItem *create = scene.find(u"onboarding-create"_s);
        QVERIFY(create);
        // With an empty name the button has no press handler at all, which is how it shows as
        // disabled.
        QVERIFY(!create->property("hasOnPressed").toBool());

        // The field takes no more than 120 characters.
        QQuickItem *field = scene.find(u"onboarding-name"_s);
        field->forceActiveFocus();
        // Of the 125 typed characters the last five are dropped.
        typeText(scene.window(), QString(125, u'x'));
        QCOMPARE(field->property("text").toString().size(), 120);
        // The field is full at this point and would refuse further typing, so it is emptied first.
        field->setProperty("text", QString());
        typeText(scene.window(), u"Ромашка"_s);
        QVERIFY(create->property("hasOnPressed").toBool());

        m_f->backend->route("POST", u"/v1/workspaces"_s,
                            test::FakeResponse::error(400, u"invalid_name"_s));
        click(scene, u"onboarding-create"_s);
        // Fetched now and used again at the end to see when the second attempt has finished.
        QObject *form = scene.root()->property("formState").value<QObject *>();
        // The error item exists beforehand, so visibility is the sign that the refusal has
        // arrived.
        QVERIFY(test::runUntil([&] { return scene.find(u"onboarding-error"_s)->isVisible(); }));
        QCOMPARE(scene.find(u"onboarding-error"_s)->property("text").toString(),
                 u"Проверьте название."_s);
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_creation_error"_s + suffix(dark));

        // Takes over from the refusing route. The workspace is added before the answer, so the
        // session check that follows can find it.
        m_f->backend->route("POST", u"/v1/workspaces"_s, [this](const test::RecordedRequest &) {
            m_f->authBackend->account(m_email).workspaces.append({u"ws-new"_s, u"Ромашка"_s});
            return test::FakeResponse::json(201, {{"workspace", {{"id", "ws-new"}}}});
        });
        // Clicking the button may have moved the focus, and Return has to reach the field. The
        // refused attempt left the name in place, so nothing is retyped.
        field->forceActiveFocus();
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QVERIFY(test::runUntil([&] { return m_f->stateName() == u"Authenticated"_s; }));
        // The session can change before the form has finished, so both are awaited before the
        // scene is destroyed.
        QVERIFY(test::runUntil([&] { return !form->property("busy").toBool(); }));
    }
};

// These tests open windows and send input events, so they need a GUI application, not just an
// event loop.
QTEST_MAIN(TestWorkspaceScreens)
#include "test_workspace_screens.moc"
