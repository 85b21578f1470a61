/*
 * Checks which path an AppRouter shows for a given sign-in status and requested path, and how its
 * stack, route name and change signal follow. The router is built over a callback that returns the
 * status, so a test changes a local variable and calls refresh() to make the router look again.
 * Requested paths go in through go() or push(), and the results are compared at once, without an
 * event loop.
 */
#include "routing/app_router.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;

// Lets the enum travel inside a QVariant, as the cells of a data table do. The macro belongs at
// global scope, hence the qualified name.
Q_DECLARE_METATYPE(velmorix::AuthStatus)

class TestAppRouter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void redirectsEveryNavigation_data() {
        QTest::addColumn<AuthStatus>("status");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        const auto unknown = AuthStatus::unknown;
        const auto none = AuthStatus::unauthenticated;
        const auto missing = AuthStatus::workspaceMissing;
        const auto in = AuthStatus::authenticated;
        QTest::newRow("unknown, home") << unknown << "/home"
                                       << "/starting";
        QTest::newRow("unknown, starting") << unknown << "/starting"
                                           << "/starting";
        QTest::newRow("signed in, create") << in << "/workspace/create"
                                           << "/home";
        QTest::newRow("signed in, login") << in << "/"
                                          << "/home";
        QTest::newRow("signed in, starting") << in << "/starting"
                                             << "/home";
        QTest::newRow("signed in, unknown path") << in << "/nowhere"
                                                 << "/home";
        // Without a workspace the creation path is a place to stay, whereas a signed-in person
        // asking for the same path lands on /home.
        QTest::newRow("missing, create stays") << missing << "/workspace/create"
                                               << "/workspace/create";
        QTest::newRow("missing, home") << missing << "/home"
                                       << "/workspace";
        QTest::newRow("missing, unknown workspace path") << missing << "/workspace/x"
                                                         << "/workspace";
        // The path begins with /workspace but no slash follows, so a bare prefix test would take
        // it for an onboarding path.
        QTest::newRow("missing, lookalike") << missing << "/workspaces"
                                            << "/workspace";
        QTest::newRow("signed out, home") << none << "/home"
                                          << "/";
        QTest::newRow("signed out, unknown") << none << "/nowhere"
                                             << "/";
    }
    void redirectsEveryNavigation() {
        QFETCH(AuthStatus, status);
        QFETCH(QString, target);
        QFETCH(QString, shown);
        AppRouter router([status] { return status; });
        router.go(target);
        QCOMPARE(router.location(), shown);
    }

    void followsTheStateWithoutScreensNavigating() {
        AuthStatus status = AuthStatus::unknown;
        // The capture is by reference: later assignments to the local reach the router at its next
        // refresh().
        AppRouter router([&] { return status; });
        QCOMPARE(router.location(), QStringLiteral("/starting"));
        QCOMPARE(router.routeName(), QStringLiteral("startup"));

        status = AuthStatus::authenticated;
        router.refresh();
        QCOMPARE(router.location(), QStringLiteral("/home"));

        // Made after the first two moves, so it counts the sign-out alone.
        QSignalSpy changed(&router, &AppRouter::locationChanged);
        status = AuthStatus::unauthenticated;
        router.refresh();
        QCOMPARE(router.location(), QStringLiteral("/"));
        QCOMPARE(router.routeName(), QStringLiteral("login"));
        QCOMPARE(changed.size(), 1);
        // A refresh that ends on the path already shown emits nothing, so the count stays at 1.
        router.refresh();
        QCOMPARE(changed.size(), 1);
    }

    void creationSitsOnOnboardingAndLeavesWithAWorkspace() {
        AuthStatus status = AuthStatus::workspaceMissing;
        AppRouter router([&] { return status; });
        QCOMPARE(router.location(), QStringLiteral("/workspace"));
        router.push(QStringLiteral("/workspace/create"));
        QCOMPARE(router.stack(),
                 (QStringList{QStringLiteral("/workspace"), QStringLiteral("/workspace/create")}));
        QCOMPARE(router.routeName(), QStringLiteral("workspace-create"));
        router.pop();
        QCOMPARE(router.location(), QStringLiteral("/workspace"));

        // Going straight to the creation path builds the same two entries as pushing it, so there
        // is still a screen to pop back to.
        router.go(QStringLiteral("/workspace/create"));
        QCOMPARE(router.stack().size(), 2);
        status = AuthStatus::authenticated;
        router.refresh();
        // The whole stack is replaced, not just its top: no onboarding screen is left under /home.
        QCOMPARE(router.stack(), QStringList{QStringLiteral("/home")});
    }

    void homeOfEachState() {
        QCOMPARE(AppRouter::homeOf(AuthStatus::unknown), QStringLiteral("/starting"));
        QCOMPARE(AppRouter::homeOf(AuthStatus::unauthenticated), QStringLiteral("/"));
        QCOMPARE(AppRouter::homeOf(AuthStatus::workspaceMissing), QStringLiteral("/workspace"));
        QCOMPARE(AppRouter::homeOf(AuthStatus::authenticated), QStringLiteral("/home"));
    }
};

QTEST_GUILESS_MAIN(TestAppRouter)
#include "test_app_router.moc"
