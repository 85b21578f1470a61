// The group invitation inbox against scripted answers on loopback.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/chats/data/chat_invite_inbox.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A token the inbox accepts and sends to the server, in contrast to "short" further down, which it
// refuses by itself.
const QString groupLink = QString(43, u'k');

// The answer that ends an invitation: the inbox adopts chat "g1" with the home "ws2", which
// m_adopted records as "g1@ws2".
test::FakeResponse accepted(bool alreadyMember = false) {
    return test::FakeResponse::json(200, Json{{"accepted", true},
                                              {"chatId", "g1"},
                                              {"homeWorkspaceId", "ws2"},
                                              {"alreadyMember", alreadyMember}});
}

// An answer that asks for another step first. "choose_home_workspace" takes the inbox to
// chooseHome, "create_workspace" to createWorkspace.
test::FakeResponse next(const char *step) {
    return test::FakeResponse::json(200, Json{{"accepted", false}, {"next", step}});
}

} // namespace

class TestChatInviteInbox : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ChatInvitesApi> m_api;
    std::unique_ptr<ChatInviteInbox> m_inbox;
    // Read through a callback, so a test signs in or out by changing this field while the same
    // inbox lives on.
    std::optional<QString> m_session;
    QStringList m_adopted;

    // The JSON bodies of the accept requests that reached the backend. It counts requests, not
    // calls to offer(), so an automatic repeat after a dropped connection shows up too.
    QList<Json> sent() const {
        QList<Json> bodies;
        for (const auto &request : m_backend->requestsTo("POST", u"/v1/chat-invites/accept"_s))
            bodies << request.json();
        return bodies;
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_api = std::make_unique<ChatInvitesApi>(m_backend->baseUrl(), m_client.get());
        m_session = u"tok"_s;
        m_adopted.clear();
        // Three workspaces, the last without a name, so there is a real choice of home. Adopting a
        // group only notes it in m_adopted.
        m_inbox = std::make_unique<ChatInviteInbox>(
            m_api.get(),
            [] {
                return std::vector<OwnWorkspace>{
                    {u"ws1"_s, u"Один"_s}, {u"ws2"_s, u"Два"_s}, {u"ws3"_s, QString()}};
            },
            [this](ChatInviteAccepted group) -> QCoro::Task<void> {
                m_adopted << group.chatId + u'@' + group.homeWorkspaceId;
                co_return;
            },
            [this] { return m_session; }, 100ms);
    }
    // The inbox holds a pointer to the API and the API one to the client, so they go in that
    // order.
    void cleanup() {
        m_inbox.reset();
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    // Without a session the link is kept and nothing is sent, although the route would answer.
    // Once the session exists, resume(false) is enough to send it; an invitation waiting for a new
    // workspace needs more, as createWorkspaceContinuesOnlyAfterSteppingAside() shows.
    void signedOutContinuesAfterTheSignIn() {
        m_backend->route("POST", u"/v1/chat-invites/accept"_s, accepted());
        m_session.reset();
        test::awaitTask(m_inbox->offer(groupLink));
        QCOMPARE(m_inbox->phase(), ChatInvitePhase::needsSignIn);
        QVERIFY(sent().isEmpty());
        m_session = u"tok"_s;
        test::awaitTask(m_inbox->resume(false));
        QCOMPARE(m_adopted, QStringList{u"g1@ws2"_s});
        QCOMPARE(m_inbox->phase(), ChatInvitePhase::idle);
        QVERIFY(!m_inbox->isShown());
        QCOMPARE(m_inbox->chatToOpen(), std::optional(u"g1"_s));
    }

    void chooseHomeAmongThreeWorkspaces() {
        m_backend->routeSequence("POST", u"/v1/chat-invites/accept"_s,
                                 {next("choose_home_workspace"), accepted(true)});
        test::awaitTask(m_inbox->offer(groupLink));
        QCOMPARE(m_inbox->phase(), ChatInvitePhase::chooseHome);
        QCOMPARE(m_inbox->workspaces().size(), std::size_t(3));
        QCOMPARE(m_inbox->workspaceList().at(1).toMap().value(u"name"_s), QVariant(u"Два"_s));
        test::awaitTask(m_inbox->chooseHome(u"ws2"_s));
        const auto bodies = sent();
        QCOMPARE(bodies.size(), 2);
        QVERIFY(!bodies[0].contains("homeWorkspaceId"));
        QCOMPARE(bodies[1].value("homeWorkspaceId", ""), "ws2");
        QCOMPARE(bodies[1].value("token", ""), toStd(groupLink));
        // The same token goes out under a new command id, because naming a home makes it a
        // different command. A plain retry keeps its id instead.
        QVERIFY(bodies[0].value("commandId", "") != bodies[1].value("commandId", ""));
        QVERIFY(m_inbox->alreadyMember());
    }

    // Two conditions must meet before the second request: the user has stepped aside, and resume()
    // is called with true. The count stays at 1 for resume(true) without stepping aside and for
    // resume(false) after it, and becomes 2 when both hold.
    void createWorkspaceContinuesOnlyAfterSteppingAside() {
        m_backend->routeSequence("POST", u"/v1/chat-invites/accept"_s,
                                 {next("create_workspace"), accepted()});
        test::awaitTask(m_inbox->offer(groupLink));
        QCOMPARE(m_inbox->phase(), ChatInvitePhase::createWorkspace);
        test::awaitTask(m_inbox->resume(true));
        QCOMPARE(sent().size(), 1);
        m_inbox->standAside();
        test::awaitTask(m_inbox->resume(false));
        QCOMPARE(sent().size(), 1);
        test::awaitTask(m_inbox->resume(true));
        QCOMPARE(sent().size(), 2);
        QCOMPARE(m_inbox->chatToOpen(), std::optional(u"g1"_s));
    }

    // Two calls, offer() and retry(), use up three answers, so a dropped connection is also
    // repeated without the user asking. The first and last requests share one command id, which
    // lets the server recognise the repeat. The final 404 makes the link invalid and the inbox
    // forgets it.
    void retryRepeatsTheCommandAfterALostConnection() {
        m_backend->routeSequence("POST", u"/v1/chat-invites/accept"_s,
                                 {test::FakeResponse::dropConnection(),
                                  test::FakeResponse::dropConnection(),
                                  test::FakeResponse::error(404, u"group_invite_invalid"_s)});
        test::awaitTask(m_inbox->offer(groupLink));
        QCOMPARE(m_inbox->phase(), ChatInvitePhase::failed);
        QCOMPARE(m_inbox->errorText(), u"Нет соединения"_s);
        test::awaitTask(m_inbox->retry());
        const auto bodies = sent();
        QCOMPARE(bodies.size(), 3);
        QCOMPARE(bodies[0].value("commandId", ""), bodies[2].value("commandId", ""));
        QCOMPARE(m_inbox->phase(), ChatInvitePhase::invalid);
        QVERIFY(!m_inbox->hasPendingInvite());
    }

    void theSameLinkTwiceSendsOnce() {
        m_backend->route("POST", u"/v1/chat-invites/accept"_s, accepted().after(100ms));
        // The task runs up to its first suspension at once, so the first request is already
        // waiting out its 100 ms answer when the same link is offered again. The second offer must
        // not add a request.
        auto first = m_inbox->offer(groupLink);
        test::awaitTask(m_inbox->offer(groupLink));
        test::awaitTask(std::move(first));
        QCOMPARE(sent().size(), 1);

        // A broken token is refused without a request.
        test::awaitTask(m_inbox->offer(u"short"_s));
        QCOMPARE(m_inbox->phase(), ChatInvitePhase::invalid);
        QVERIFY(m_inbox->isShown());
        QCOMPARE(sent().size(), 1);
    }

    void theChatToOpenFadesOrIsTaken() {
        m_backend->route("POST", u"/v1/chat-invites/accept"_s, accepted());
        QSignalSpy spy(m_inbox.get(), &ChatInviteInbox::chatToOpenChanged);
        test::awaitTask(m_inbox->offer(groupLink));
        QCOMPARE(m_inbox->chatToOpenText(), u"g1"_s);
        QVERIFY(test::runUntil([&] { return !m_inbox->chatToOpen(); }));
        // One signal for setting the chat and one for clearing it, with nothing in between.
        QCOMPARE(spy.size(), 2);

        test::awaitTask(m_inbox->offer(groupLink));
        // Opening some other chat leaves the pending one in place; only the matching id takes it.
        m_inbox->chatOpened(u"other"_s);
        QVERIFY(m_inbox->chatToOpen());
        m_inbox->chatOpened(u"g1"_s);
        QVERIFY(!m_inbox->chatToOpen());
    }
};

// No window is needed, but the network calls and timers need an event loop, which the core
// application provides.
QTEST_GUILESS_MAIN(TestChatInviteInbox)
#include "test_chat_invite_inbox.moc"
