// The member and bot endpoints of the people backend, driven through the
// app's own interfaces.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_socket_hub.h"
#include "features/bots/data/bots_api.h"
#include "features/workspace/data/workspace_admin_api.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

// Runs member and bot commands through the app's interfaces, with the accounts fake as shared
// state: a deactivation sent through the API can be checked as a lost session there.
class TestMembersBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeAuthBackend> m_auth;
    std::unique_ptr<test::FakeSocketHub> m_hub;
    std::unique_ptr<test::FakePeopleBackend> m_people;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<WorkspaceAdminApi> m_api;
    // Sessions say who is calling and the ids below say who is acted upon, so a command often
    // needs one of each.
    QString m_owner;
    QString m_member;
    QString m_ownerId;
    QString m_memberId;

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_auth = std::make_unique<test::FakeAuthBackend>(*m_backend);
        m_hub = std::make_unique<test::FakeSocketHub>(*m_backend, *m_auth);
        // Takes the accounts and the socket hub by reference and pointer, so both are built
        // earlier and destroyed later.
        m_people = std::make_unique<test::FakePeopleBackend>(*m_backend, *m_auth, m_hub.get());
        m_ownerId = m_auth->addDemoAccount(u"owner@x.test"_s, u"pw"_s, u"Оля"_s, u"ws1"_s);
        m_memberId = m_auth->addDemoAccount(u"member@x.test"_s, u"pw"_s, u"Миша"_s, u"ws1"_s);
        // Lowered after creation. The owner keeps the role a demo account starts with, which is
        // enough to manage members.
        m_auth->account(u"member@x.test"_s).workspaces.first().role = u"member"_s;
        m_owner = m_auth->issueSession(u"owner@x.test"_s);
        m_member = m_auth->issueSession(u"member@x.test"_s);
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); });
        m_api = std::make_unique<WorkspaceAdminApi>(m_backend->baseUrl(), m_client.get());
    }
    // The API and client go first, then the fakes in reverse order of creation, with the shared
    // backend last.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_people.reset();
        m_hub.reset();
        m_auth.reset();
        m_backend.reset();
    }

    void memberCommands() {
        auto page = test::awaitTask(m_api->list(WorkspaceMemberFilter::active, QString(), m_owner));
        QCOMPARE(page.items.size(), std::size_t(2));
        // Picks the row by id, so the test does not depend on the order of the list.
        const WorkspaceMember misha =
            page.items.at(0).id() == m_memberId ? page.items.at(0) : page.items.at(1);
        // Commands name the version they expect. Starting from 1, one successful change gives 2,
        // and the numbers below follow from that.
        QCOMPARE(misha.version(), 1);

        // A member may not manage; the owner may not change themselves.
        auto refused = test::awaitFailure<WorkspaceAdminException>(
            m_api->setRole(m_ownerId, WorkspaceRole::admin, 1, u"c0"_s, m_member));
        // The version sent was the current one, so the refusal is about the caller's rights and
        // not about a conflict.
        QCOMPARE(refused.code(), std::optional(u"workspace_action_forbidden"_s));

        const WorkspaceMember admin =
            test::awaitTask(m_api->setRole(m_memberId, WorkspaceRole::admin, 1, u"c1"_s, m_owner));
        QCOMPARE(admin.role(), WorkspaceRole::admin);
        QCOMPARE(admin.version(), 2);
        // The same command again is answered the same.
        QCOMPARE(
            test::awaitTask(m_api->setRole(m_memberId, WorkspaceRole::admin, 1, u"c1"_s, m_owner))
                .version(),
            2);
        // A new id with the old version 1 is a conflict, although c1 with the same version was
        // accepted as a repeat just above. The repeated id is therefore recognised before the
        // version is compared.
        const auto conflict = test::awaitFailure<WorkspaceMemberConflictException>(
            m_api->setStatus(m_memberId, WorkspaceMemberStatus::inactive, 1, u"c2"_s, m_owner));
        // The conflict brings the current member along, so a caller can go on from version 2
        // without loading the list again.
        QCOMPARE(conflict.currentMember()->version(), 2);
        const WorkspaceMember off = test::awaitTask(
            m_api->setStatus(m_memberId, WorkspaceMemberStatus::inactive, 2, u"c3"_s, m_owner));
        QCOMPARE(off.status(), WorkspaceMemberStatus::inactive);
        QVERIFY(off.deactivatedAt());
        page = test::awaitTask(m_api->list(WorkspaceMemberFilter::inactive, QString(), m_owner));
        QCOMPARE(page.items.size(), std::size_t(1));
        // The deactivated member is signed out everywhere.
        QVERIFY(!m_auth->isLive(m_member));
        // The owner's session survives, so the sign-out reaches the deactivated person alone.
        QVERIFY(m_auth->isLive(m_owner));
        // Signed in again, the workspace stays closed to them.
        const QString again = m_auth->issueSession(u"member@x.test"_s);
        (void)test::awaitFailure<WorkspaceAccessRevokedException>(
            m_api->list(WorkspaceMemberFilter::active, QString(), again));
    }

    // Follows one bot from creation through rotation to revocation, then checks what is left
    // behind.
    void bots() {
        BotsApi bots(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); },
            [this] { return std::optional(m_owner); }, {});
        const CreatedBot created = test::awaitTask(bots.create(u"c1"_s, u"Deploy"_s, m_owner));
        QVERIFY(created.token.startsWith(u"vbt_"_s));
        const QString rotated = test::awaitTask(bots.rotate(created.bot.id, u"c2"_s, m_owner));
        // Rotation hands out a new credential for the same bot id.
        QVERIFY(rotated != created.token);
        test::awaitTask(bots.revoke(created.bot.id, u"c3"_s, m_owner));
        const auto listed = test::awaitTask(bots.list(m_owner));
        QCOMPARE(listed.size(), std::size_t(1));
        // A revoked bot stays in the list, marked by its revocation time, so the size above is
        // still 1.
        QVERIFY(listed.front().revokedAt);
        // Neither the snapshot nor anything else keeps a credential.
        const QByteArray state = dumpJson(m_people->snapshot());
        // Searches the whole dumped text rather than known fields, so a token kept under an
        // unexpected key would be found too.
        QVERIFY(!state.contains(created.token.toUtf8()));
        QVERIFY(!state.contains(rotated.toUtf8()));

        // The callback given to BotsApi still offers the owner's session. The refusal shows that
        // the session passed with the call is the one that counts.
        const auto refused = test::awaitFailure<BotsApiException>(bots.list(m_member));
        QCOMPARE(refused.message(),
                 u"Управлять ботами могут только владелец или администратор воркспейса"_s);
    }
};

QTEST_GUILESS_MAIN(TestMembersBackend)
#include "test_members_backend.moc"
