// The workspace invitation inbox against scripted answers on loopback.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/workspace/data/invite_inbox.h"
#include "support/await_task.h"

#include <QTest>

#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Repeats one character 43 times, the length the inbox accepts, so the first character alone can
// tell the preview stubs which offer they are answering.
QString token(char fill) {
    return QString(43, QChar::fromLatin1(fill));
}

} // namespace

// Drives the inbox through offer, resume, join and dismiss against a fresh backend per test. The
// inbox reaches the outside through two callbacks bound to fixture fields, so a test signs in by
// setting m_session and reads the joined workspaces from m_adopted.
class TestInviteInbox : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    // Lent to m_api as a raw pointer, just as m_api is lent to m_inbox, so both must outlive their
    // borrowers.
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<WorkspaceInvitesApi> m_api;
    std::unique_ptr<InviteInbox> m_inbox;
    // Empty means signed out. The inbox's callback reads it when called, so assigning it in the
    // middle of a test signs the user in.
    std::optional<QString> m_session;
    QStringList m_adopted;
    bool m_adoptFails = false;

    // Collects the command ids of the recorded accept requests. A request without one adds an
    // empty string, so the list size still equals the number of requests sent.
    QStringList sentCommandIds() const {
        QStringList ids;
        for (const auto &request : m_backend->requestsTo("POST", u"/v1/workspace/invites/accept"_s))
            ids << fromStd(request.json().value("commandId", std::string()));
        return ids;
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_api = std::make_unique<WorkspaceInvitesApi>(m_backend->baseUrl(), m_client.get());
        m_session.reset();
        m_adopted.clear();
        m_adoptFails = false;
        // Both callbacks capture the fixture, which lets later changes to m_session and
        // m_adoptFails take effect without building a new inbox.
        m_inbox = std::make_unique<InviteInbox>(
            m_api.get(),
            [this](QString workspaceId) -> QCoro::Task<void> {
                // Recorded before the possible throw, so a failing move still leaves proof that it
                // was attempted.
                m_adopted << workspaceId;
                if (m_adoptFails)
                    throw std::runtime_error("workspace gone");
                co_return;
            },
            [this] { return m_session; });
        // The workspace name depends on the token's first character: token('b') previews as
        // "Второе", other tokens as "Демо".
        m_backend->route("POST", u"/v1/workspace/invites/preview"_s, [](const auto &request) {
            const QString name =
                request.json().value("token", "").front() == 'b' ? u"Второе"_s : u"Демо"_s;
            return test::FakeResponse::json(200, Json{{"workspace", {{"name", toStd(name)}}}});
        });
        m_backend->route("POST", u"/v1/workspace/invites/accept"_s,
                         test::FakeResponse::json(200, Json{{"workspaceId", "ws2"}}));
    }
    // Borrowers go before what they point to: the inbox uses the API, the API uses the client, and
    // the client talks to the backend.
    void cleanup() {
        m_inbox.reset();
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    void signedOutWaitsForTheSignIn() {
        // With m_session empty the preview is still fetched, so the name is known, but the inbox
        // stops at needsSignIn instead of ready.
        test::awaitTask(m_inbox->offer(token('a')));
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::needsSignIn);
        QCOMPARE(m_inbox->previewName(), u"Демо"_s);
        QVERIFY(!m_backend->requests().last().header("authorization"));
        // Standing aside hides the sheet and keeps the invitation. That is why resume() and join()
        // below work without a second offer.
        m_inbox->standAside();
        QVERIFY(!m_inbox->isShown());

        m_session = u"tok"_s;
        test::awaitTask(m_inbox->resume());
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::ready);
        QVERIFY(m_inbox->isShown());
        test::awaitTask(m_inbox->join());
        QCOMPARE(m_adopted, QStringList{u"ws2"_s});
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::idle);
        QVERIFY(!m_inbox->hasPendingInvite());
        // The last request is the accept, and it carries the token given before the sign-in.
        QCOMPARE(m_backend->requests().last().json().value("token", ""), toStd(token('a')));
    }

    void aSecondOfferMakesTheFirstAnswerHarmless() {
        // Holds back the answer for 'a' by 200 ms while 'b' is answered at once, so the older
        // answer arrives last.
        m_backend->route("POST", u"/v1/workspace/invites/preview"_s, [](const auto &request) {
            const bool first = request.json().value("token", "").front() == 'a';
            return test::FakeResponse::json(
                       200, Json{{"workspace", {{"name", first ? "Первое" : "Второе"}}}})
                .after(first ? 200ms : 0ms);
        });
        m_session = u"tok"_s;
        // Not awaited on purpose: a QCoro task runs until it first suspends, so this offer is
        // already under way when the second one starts.
        auto first = m_inbox->offer(token('a'));
        test::awaitTask(m_inbox->offer(token('b')));
        QCOMPARE(m_inbox->previewName(), u"Второе"_s);
        // Waits out the late answer before checking again. Without this the test could end before
        // the stale name had a chance to overwrite the new one.
        test::awaitTask(std::move(first));
        QCOMPARE(m_inbox->previewName(), u"Второе"_s);
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::ready);
    }

    void aJoinAfterALostConnectionRepeatsTheCommand() {
        m_session = u"tok"_s;
        // Three joins use up four answers: the first join spends both dropped connections, the
        // second gets the 409 and the third the 200.
        m_backend->routeSequence("POST", u"/v1/workspace/invites/accept"_s,
                                 {test::FakeResponse::dropConnection(),
                                  test::FakeResponse::dropConnection(),
                                  test::FakeResponse::error(409, u"invite_command_conflict"_s),
                                  test::FakeResponse::json(200, Json{{"workspaceId", "ws2"}})});
        test::awaitTask(m_inbox->offer(token('a')));
        test::awaitTask(m_inbox->join());
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::failed);
        QCOMPARE(m_inbox->errorText(), u"Нет соединения"_s);
        test::awaitTask(m_inbox->join());
        QCOMPARE(m_inbox->errorText(), u"Повторите попытку"_s);
        test::awaitTask(m_inbox->join());
        const QStringList ids = sentCommandIds();
        QCOMPARE(ids.size(), 4);
        // A lost connection leaves open whether the command was carried out, so the next join
        // repeats its id. The 409 settles that id, and the join after it needs a fresh one.
        QCOMPARE(ids[0], ids[2]);
        QVERIFY(ids[3] != ids[2]);
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::idle);
    }

    void invalidAndDisabledLinks() {
        m_session = u"tok"_s;
        m_backend->routeSequence("POST", u"/v1/workspace/invites/accept"_s,
                                 {test::FakeResponse::error(403, u"invite_membership_disabled"_s),
                                  test::FakeResponse::error(404, u"invite_not_found"_s)});
        test::awaitTask(m_inbox->offer(token('a')));
        test::awaitTask(m_inbox->join());
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::failed);
        QCOMPARE(m_inbox->errorText(), u"Доступ к этому пространству закрыт"_s);
        // The 403 left the invitation pending, so this join sends again and takes the 404, which
        // makes the inbox drop the invitation.
        test::awaitTask(m_inbox->join());
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::invalid);
        QVERIFY(!m_inbox->hasPendingInvite());

        // A broken token never leaves the app.
        const auto sent = m_backend->requests().size();
        test::awaitTask(m_inbox->offer(token('a').left(42)));
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::invalid);
        QVERIFY(m_inbox->isShown());
        // Joining from the invalid phase sends nothing either, so the request count still equals
        // the one taken before the short token was offered.
        test::awaitTask(m_inbox->join());
        QCOMPARE(m_backend->requests().size(), sent);
        m_inbox->dismiss();
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::idle);
        QVERIFY(!m_inbox->isShown());
    }

    void aFailedMoveStillClosesTheSheet() {
        m_session = u"tok"_s;
        // The accept succeeds and the adopt callback then throws. The inbox absorbs the exception
        // and ends idle, because the server has already taken the user in.
        m_adoptFails = true;
        test::awaitTask(m_inbox->offer(token('a')));
        test::awaitTask(m_inbox->join());
        QCOMPARE(m_adopted, QStringList{u"ws2"_s});
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::idle);
    }
};

QTEST_GUILESS_MAIN(TestInviteInbox)
#include "test_invite_inbox.moc"
