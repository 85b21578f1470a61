// The invites backend, driven through the app's own invite interfaces.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_invites_backend.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/group_invites_api.h"
#include "features/workspace/data/invite_links.h"
#include "features/workspace/data/workspace_invites_api.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Runs the app's invite interfaces against fakes that share one backend and one set of accounts.
// What one call changes, such as a membership or a use count, is seen by the next call and can
// also be read straight from the fakes.
class TestInvitesBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeAuthBackend> m_auth;
    std::unique_ptr<test::FakeChatsBackend> m_chats;
    std::unique_ptr<test::FakeInvitesBackend> m_invites;
    // The client's callback reads this on demand, so it stands for the workspace that is currently
    // open.
    QString m_workspace = u"ws1"_s;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<WorkspaceInvitesApi> m_api;
    std::unique_ptr<ChatInvitesApi> m_chatInvites;
    // These three hold session tokens, not user ids. The API takes the caller's session with a
    // command, which lets one client act for different people.
    QString m_owner;
    QString m_member;
    QString m_newcomer;
    // Recipients in sending order. Sending to the same address twice adds two entries, which is
    // how a resend is counted.
    QStringList m_mailed;

    // Reads the token with the app's own link parser, so a created link must also be one the app
    // can open. The empty domain leaves out web links, and an unusable link gives an empty string.
    QString tokenOf(const QString &url) const {
        const auto link = InviteLinks::linkFrom(QUrl(url), QString());
        return link && link->isWellFormed() ? link->token : QString();
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_auth = std::make_unique<test::FakeAuthBackend>(*m_backend);
        m_chats = std::make_unique<test::FakeChatsBackend>(*m_backend, *m_auth);
        // Gets the chats fake because accepting a group link has to add the person to a group kept
        // there.
        m_invites = std::make_unique<test::FakeInvitesBackend>(*m_backend, *m_auth, nullptr,
                                                               nullptr, m_chats.get());
        m_mailed.clear();
        m_invites->onMail = [this](const QString &email, const QString &) { m_mailed << email; };
        m_auth->addDemoAccount(u"owner@x.test"_s, u"pw"_s, u"Оля"_s, u"ws1"_s);
        // This is the name that the preview of a ws1 link is expected to show.
        m_auth->account(u"owner@x.test"_s).workspaces.first().name = u"Демо"_s;
        m_auth->addDemoAccount(u"member@x.test"_s, u"pw"_s, u"Миша"_s, u"ws1"_s);
        m_auth->account(u"member@x.test"_s).workspaces.first().role = u"member"_s;
        m_auth->addDemoAccount(u"new@x.test"_s, u"pw"_s, u"Нина"_s, u"ws9"_s);
        // A demo account is created inside a workspace. Clearing the list makes a newcomer who
        // belongs to none, where the accept tests begin.
        m_auth->account(u"new@x.test"_s).workspaces.clear();
        m_owner = m_auth->issueSession(u"owner@x.test"_s);
        m_member = m_auth->issueSession(u"member@x.test"_s);
        m_newcomer = m_auth->issueSession(u"new@x.test"_s);
        m_workspace = u"ws1"_s;
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [this] { return std::optional<QString>(m_workspace); });
        m_api = std::make_unique<WorkspaceInvitesApi>(m_backend->baseUrl(), m_client.get());
        m_chatInvites = std::make_unique<ChatInvitesApi>(m_backend->baseUrl(), m_client.get());
    }
    void cleanup() {
        // Taken down in reverse order of creation, since the APIs borrow the client and the fakes
        // refer to the backend and the accounts.
        m_chatInvites.reset();
        m_api.reset();
        m_client.reset();
        m_invites.reset();
        m_chats.reset();
        m_auth.reset();
        m_backend.reset();
    }

    void workspaceLinks() {
        const CreatedInvite created =
            test::awaitTask(m_api->create(u"c1"_s, u"ann@x.test"_s, {}, u"Маркетинг"_s, m_owner));
        // Creating a link with an address sends one e-mail at once.
        QCOMPARE(m_mailed, QStringList{u"ann@x.test"_s});
        const QString token = tokenOf(created.url);
        QCOMPARE(token.size(), 43);
        // The same command is answered the same; another body under it is a conflict.
        QCOMPARE(
            test::awaitTask(m_api->create(u"c1"_s, u"ann@x.test"_s, {}, u"Маркетинг"_s, m_owner))
                .url,
            created.url);
        // Reuses c1 without the address and label, so the repeat no longer matches what c1 first
        // asked for.
        QCOMPARE(test::awaitFailure<WorkspaceInvitesException>(
                     m_api->create(u"c1"_s, std::nullopt, {}, std::nullopt, m_owner))
                     .message(),
                 u"Повторите попытку"_s);
        // The member belongs to ws1 too, so the refusal comes from the role and not from a missing
        // membership.
        QCOMPARE(test::awaitFailure<WorkspaceInvitesException>(m_api->list(m_member)).message(),
                 u"У вас нет прав на приглашения"_s);

        test::awaitTask(m_api->resend(u"r1"_s, created.invite.id, m_owner));
        QCOMPARE(m_mailed.size(), 2);
        // Takes no session: someone who is not signed in can still see the workspace name.
        QCOMPARE(test::awaitTask(m_api->preview(token)).name, u"Демо"_s);
        const InviteAcceptance joined = test::awaitTask(m_api->accept(u"a1"_s, m_newcomer, token));
        QCOMPARE(joined.workspaceId, u"ws1"_s);
        QVERIFY(!joined.alreadyMember);
        // The account started with no workspace, so the single entry is the one just joined.
        QCOMPARE(m_auth->account(u"new@x.test"_s).workspaces.size(), 1);
        // A new command id makes this a second acceptance rather than a repeat. It succeeds as
        // alreadyMember and does not raise usedCount, which is still 1 below.
        QVERIFY(test::awaitTask(m_api->accept(u"a2"_s, m_newcomer, token)).alreadyMember);
        const auto listed = test::awaitTask(m_api->list(m_owner));
        QCOMPARE(listed.size(), std::size_t(1));
        QCOMPARE(listed.front().usedCount, 1);
        // Once used, the e-mail is not sent again.
        test::awaitFailure<WorkspaceInvitesException>(
            m_api->resend(u"r2"_s, created.invite.id, m_owner));
        const WorkspaceInvite revoked =
            test::awaitTask(m_api->revoke(u"v1"_s, created.invite.id, m_owner));
        QCOMPARE(revoked.state, WorkspaceInviteState::revoked);
        test::awaitFailure<InviteInvalidException>(m_api->preview(token));
        // Even someone already in the workspace gets the invalid answer, so revocation is checked
        // before membership.
        test::awaitFailure<InviteInvalidException>(m_api->accept(u"a3"_s, m_member, token));
    }

    void usedUpAndExpiredLinks() {
        // The last argument allows one use. After the newcomer's acceptance the preview already
        // fails, not just the next accept.
        const auto once = m_invites->createWorkspaceInvite(u"ws1"_s, u"u1"_s, 1);
        test::awaitTask(m_api->accept(u"a1"_s, m_newcomer, once.token));
        test::awaitFailure<InviteInvalidException>(m_api->preview(once.token));
        auto expired = m_invites->createWorkspaceInvite(u"ws1"_s, u"u1"_s);
        // Moves the expiry one second into the past inside the fake, so the test need not wait for
        // it.
        m_invites->invite(expired.id)->expiresAt = systemNow() - 1s;
        test::awaitFailure<InviteInvalidException>(m_api->preview(expired.token));
    }

    void groupLinks() {
        // The chats fake names people by user id, while the API calls below take a session.
        const QString ownerId = m_auth->account(u"owner@x.test"_s).userId;
        const QString group = m_chats->createGroup(u"ws1"_s, ownerId, u"Гости"_s, {});
        ChatsApi chats(m_backend->baseUrl(), m_client.get());
        auto api = chats.invitesOf(group);
        const CreatedInvite created =
            test::awaitTask(api->create(u"g1"_s, std::nullopt, 604800s, u"Гость"_s, m_owner));
        QVERIFY(created.url.startsWith(u"velmorix://chat-invite/"_s));
        // The requested lifetime of 604800 seconds is 7 × 86400, or seven days, counted from the
        // creation time.
        QCOMPARE(created.invite.expiresAt - created.invite.createdAt, Micros(604800s));
        QCOMPARE(test::awaitTask(api->list(m_owner)).size(), std::size_t(1));
        const QString token = tokenOf(created.url);

        // Without a workspace, then with two and no home, then accepted.
        QVERIFY(std::holds_alternative<ChatInviteCreateWorkspace>(
            test::awaitTask(m_chatInvites->accept(u"x1"_s, std::nullopt, m_newcomer, token))));
        // A reference into the fake's own account, so the workspaces appended below are seen by
        // the next accept.
        auto &newcomer = m_auth->account(u"new@x.test"_s);
        newcomer.workspaces.append({u"ws7"_s, u"Своё"_s});
        newcomer.workspaces.append({u"ws8"_s, u"Ещё"_s});
        QVERIFY(std::holds_alternative<ChatInviteChooseHome>(
            test::awaitTask(m_chatInvites->accept(u"x2"_s, std::nullopt, m_newcomer, token))));
        // The group lives in ws1, but the newcomer's own workspaces are ws7 and ws8, so ws1 cannot
        // serve as home.
        QCOMPARE(test::awaitFailure<WorkspaceInvitesException>(
                     m_chatInvites->accept(u"x3"_s, u"ws1"_s, m_newcomer, token))
                     .code(),
                 std::optional(u"home_workspace_not_found"_s));
        // Kept in a variable because the reference taken from it below points inside. std::get
        // throws if the outcome is another alternative, which fails the test.
        const auto outcome =
            test::awaitTask(m_chatInvites->accept(u"x4"_s, u"ws8"_s, m_newcomer, token));
        const auto &accepted = std::get<ChatInviteAccepted>(outcome);
        QCOMPARE(accepted.chatId, group);
        QCOMPARE(accepted.homeWorkspaceId, u"ws8"_s);
        // Checks the group itself, so the acceptance must have added the member and not just
        // answered well.
        QVERIFY(m_chats->chat(group)->member(newcomer.userId));

        test::awaitTask(api->revoke(u"g2"_s, created.invite.id, m_owner));
        // The home is valid and the person is already in the group, which leaves the revoked link
        // as the reason for the failure.
        test::awaitFailure<InviteInvalidException>(
            m_chatInvites->accept(u"x5"_s, u"ws8"_s, m_newcomer, token));
    }
};

QTEST_GUILESS_MAIN(TestInvitesBackend)
#include "test_invites_backend.moc"
