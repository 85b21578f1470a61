// What the members and invitations screens offer by the session's
// capabilities.
#include "features/auth/auth_screen_fixture.h"
#include "features/workspace/presentation/workspace_invites_state.h"
#include "features/workspace/presentation/workspace_members_state.h"
#include "support/await_task.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

// Each row pairs the capabilities of one account with what both screens must offer. The test signs
// in through the fixture and hands the same repository to both screen states, so they judge by one
// session.
class TestAdminTabs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void byCapability_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<bool>("mayInvite");
        QTest::addColumn<QString>("invitesBody");
        QTest::addColumn<bool>("canWrite");
        const QStringList two{u"active"_s, u"inactive"_s};
        const QStringList three{u"active"_s, u"inactive"_s, u"invited"_s};
        QTest::newRow("members only")
            << QStringList{u"workspace.members.read"_s} << two << false << u"forbidden"_s << false;
        QTest::newRow("invites read")
            << QStringList{u"workspace.members.read"_s, u"workspace.invites.read"_s} << three
            << false << u"loading"_s << false;
        // The members capability is missing here and the tabs are still complete, so the third tab
        // depends on reading invites alone.
        QTest::newRow("invites read and write")
            << QStringList{u"workspace.invites.read"_s, u"workspace.invites.write"_s} << three
            << true << u"loading"_s << true;
        // canWrite follows the write capability alone, while mayInvite also needs read. The body
        // stays forbidden because there is nothing the user may list.
        QTest::newRow("write without read")
            << QStringList{u"workspace.invites.write"_s} << two << false << u"forbidden"_s << true;
    }
    void byCapability() {
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, tabs);
        QFETCH(bool, mayInvite);
        QFETCH(QString, invitesBody);
        QFETCH(bool, canWrite);
        test::AuthScreenFixture f;
        const QString email = u"admin@example.com"_s;
        f.authBackend->addDemoAccount(email, u"pw-admin-1"_s, u"Админ"_s, u"ws-a"_s);
        // Set before the sign-in, so that the session starts out with these capabilities.
        f.authBackend->account(email).workspaces.first().capabilities = capabilities;
        test::awaitTask(f.repo->signInWithPassword(email, u"pw-admin-1"_s));

        WorkspaceMembersScreenState members;
        members.setAuth(f.repo.get());
        QCOMPARE(members.tabs(), tabs);
        QCOMPARE(members.mayInvite(), mayInvite);
        members.setTab(u"invited"_s);
        // Asking for a tab that is not offered leaves the screen on the active one.
        QCOMPARE(members.currentTab(), tabs.contains(u"invited"_s) ? u"invited"_s : u"active"_s);

        WorkspaceInvitesScreenState invites;
        invites.setAuth(f.repo.get());
        // Nothing is awaited after setAuth(), so a permitted list is still loading at this point.
        QCOMPARE(invites.body(), invitesBody);
        QCOMPARE(invites.canWrite(), canWrite);
    }
};

QTEST_GUILESS_MAIN(TestAdminTabs)
#include "test_admin_tabs.moc"
