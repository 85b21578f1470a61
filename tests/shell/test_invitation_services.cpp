// Invitations in the composition root: the link that started the app and
// links arriving while it runs reach their inboxes, waiting for a sign-in
// continues by itself, and a joined workspace becomes the current one.

#include "app_state_fixture.h"

#include "core/channels/app_link_source.h"
#include "fakes/fake_invites_backend.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/exchanges_idle.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

class TestInvitationServices : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppStateFixture> m_fixture;
    std::unique_ptr<test::FakeInvitesBackend> m_invites;
    std::unique_ptr<AppLinkSource> m_links;

    VelmorixAppState &state() { return *m_fixture->state; }

private Q_SLOTS:
    void init() {
        m_fixture = std::make_unique<test::AppStateFixture>();
        m_fixture->auth.account(test::AppStateFixture::demoEmail).workspaces.first().name =
            u"Демо"_s;
        m_invites =
            std::make_unique<test::FakeInvitesBackend>(m_fixture->backend, m_fixture->auth, nullptr,
                                                       nullptr, nullptr, m_fixture->clock.clock());
        m_links = std::make_unique<AppLinkSource>();
        m_fixture->state.reset();
        VelmorixAppState::Dependencies dependencies = m_fixture->dependencies();
        dependencies.links = m_links.get();
        dependencies.webDomain = u"velmorix.test"_s;
        m_fixture->state = std::make_unique<VelmorixAppState>(std::move(dependencies));
    }
    void cleanup() {
        if (m_fixture->state) {
            m_fixture->state->dispose();
            test::drainEvents();
        }
        m_fixture->state.reset();
        m_links.reset();
        m_invites.reset();
        m_fixture.reset();
    }

    void theStartLinkWaitsForTheSignInThenJoins() {
        const auto invite = m_invites->createWorkspaceInvite(u"ws-demo"_s, u"u1"_s);
        // The host hands it over before the root first reads the source.
        m_links->deliver(QUrl(test::FakeInvitesBackend::linkOf(invite)), true);
        m_fixture->storeSessionOf(test::AppStateFixture::newcomerEmail);
        state().initState();
        InviteInbox *inbox = state().inviteInbox();
        QVERIFY(test::runUntil([&] { return inbox->phase() == InviteInboxPhase::ready; }));
        QCOMPARE(inbox->previewName(), u"Демо"_s);
        QVERIFY(inbox->isShown());

        test::awaitTask(inbox->join());
        QCOMPARE(inbox->phase(), InviteInboxPhase::idle);
        QVERIFY(test::runUntil([&] { return state().workspaceId() == u"ws-demo"_s; }));
    }

    void linksWhileRunningReachTheirInbox() {
        state().initState();
        QVERIFY(test::runUntil([&] { return state().authStatus() != AuthStatus::unknown; }));
        const auto invite = m_invites->createWorkspaceInvite(u"ws-demo"_s, u"u1"_s);
        m_links->deliver(QUrl(u"https://app.velmorix.test/invite#"_s + invite.token), false);
        InviteInbox *inbox = state().inviteInbox();
        QVERIFY(test::runUntil([&] { return inbox->phase() == InviteInboxPhase::needsSignIn; }));
        QCOMPARE(inbox->previewName(), u"Демо"_s);

        // Not ours: nothing happens.
        const auto sent = m_fixture->backend.requests().size();
        m_links->deliver(QUrl(u"https://elsewhere.test/chat-invite#"_s + invite.token), false);
        QVERIFY(test::waitExchangesIdle(*state().http()));
        QCOMPARE(m_fixture->backend.requests().size(), sent);
        QCOMPARE(state().chatInviteInbox()->phase(), ChatInvitePhase::idle);

        // A broken group link is shown as such and never sent.
        m_links->deliver(QUrl(u"velmorix://chat-invite/cut-short"_s), false);
        QVERIFY(test::runUntil(
            [&] { return state().chatInviteInbox()->phase() == ChatInvitePhase::invalid; }));
        QVERIFY(state().chatInviteInbox()->isShown());
        QCOMPARE(m_fixture->backend.requests().size(), sent);
    }

    // Quit with a link's preview still in flight: the event loop has stopped
    // when the root is disposed and destroyed, and no loop runs after (this
    // case stays last). The preview must end during teardown; a request left
    // suspended shows as a leak under the sanitizer.
    void quittingWithAPreviewInFlightEndsIt() {
        m_fixture->backend.route("POST", u"/v1/workspace/invites/preview"_s,
                                 test::FakeResponse::neverAnswer());
        state().initState();
        QVERIFY(test::runUntil([&] { return state().authStatus() != AuthStatus::unknown; }));
        const auto invite = m_invites->createWorkspaceInvite(u"ws-demo"_s, u"u1"_s);
        m_links->deliver(QUrl(test::FakeInvitesBackend::linkOf(invite)), false);
        const QPointer<InviteInbox> inbox = state().inviteInbox();
        const auto previews = [&] {
            qsizetype asked = 0;
            for (const auto &request : m_fixture->backend.requests())
                asked += request.path == u"/v1/workspace/invites/preview" ? 1 : 0;
            return asked;
        };
        QVERIFY(test::runUntil([&] { return previews() == 1; }));
        QCOMPARE(inbox->phase(), InviteInboxPhase::previewing);

        state().dispose();
        m_fixture->state.reset();
        QVERIFY(!inbox);
    }
};

QTEST_MAIN(TestInvitationServices)
#include "test_invitation_services.moc"
