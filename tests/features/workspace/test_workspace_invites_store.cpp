// The invite list store over the workspace interface, a scripted backend on
// loopback and a real cache file.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/cache/cache_fixtures.h"
#include "features/cache/invite_link_cache.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_event.h"
#include "features/realtime/ws_ticket.h"
#include "features/workspace/data/workspace_invites_api.h"
#include "features/workspace/data/workspace_invites_store.h"
#include "support/await_task.h"
#include "support/exchanges_idle.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The smallest usable record plus a state; the other fields are absent and take their defaults.
Json invite(const QString &id, const char *state = "active") {
    return Json{{"id", toStd(id)}, {"state", state}, {"expiresAt", "2030-01-01T00:00:00Z"}};
}

// The frame must be one that tryFrom accepts, since the result is dereferenced unchecked.
SocketEvent socketEvent(Json frame) {
    return *SocketEvent::tryFrom(std::move(frame));
}

} // namespace

// The store runs against the real interface and cache, while realtime events are emitted by hand
// on the connection. The callbacks and default routes read the fields below at call time, so a
// test can end the session or change the served list halfway through.
class TestWorkspaceInvitesStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Counts up so that each test opens its cache in a fresh directory; m_root itself is shared by
    // the whole run.
    int m_dirs = 0;
    std::shared_ptr<CacheDatabase> m_db;
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<WorkspaceInvitesApi> m_api;
    std::unique_ptr<RealtimeConnection> m_realtime;
    std::unique_ptr<WorkspaceInvitesStore> m_store;
    // The store asks for this through a callback, so resetting it mid-test is what ends the
    // session.
    std::optional<QString> m_token;
    // Counts how often the store asks for the session to be checked again.
    int m_revalidations = 0;
    // Served by the default GET route; changes show up at the next request.
    Json m_listed = Json::array();
    int m_created = 0;

    // Lists the ids in order of arrival, including the requests the HTTP stack repeats. A request
    // without an id gives an empty string, so positions still match the requests.
    QStringList commandIds(const QString &path) const {
        QStringList ids;
        for (const auto &request : m_backend->requestsTo("POST", path))
            ids << fromStd(request.json().value("commandId", std::string()));
        return ids;
    }

private Q_SLOTS:
    void init() {
        m_db = test::openCacheIn(m_root.filePath(QString::number(++m_dirs)));
        QVERIFY(m_db);
        // Two accounts in one workspace, matching the cache keys "w1:u1" and "w1:u2" used below.
        test::registerAccountRow(*m_db, u"u1"_s, u"w1"_s);
        test::registerAccountRow(*m_db, u"u2"_s, u"w1"_s);
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"w1"_s); });
        m_api = std::make_unique<WorkspaceInvitesApi>(m_backend->baseUrl(), m_client.get());
        m_realtime = std::make_unique<RealtimeConnection>(
            [] { return u"tok"_s; }, [] {}, [] {}, QUrl(u"ws://127.0.0.1:1/ws"_s),
            std::make_unique<WsTicketApi>(m_backend->baseUrl(), m_client.get()), false);
        // One test object serves all the test functions, so values changed by an earlier test must
        // be put back here.
        m_token = u"tok"_s;
        m_revalidations = 0;
        m_created = 0;
        m_listed = Json::array({invite(u"old"_s)});
        m_store = std::make_unique<WorkspaceInvitesStore>(
            m_api.get(),
            [this]() -> QCoro::Task<void> {
                ++m_revalidations;
                co_return;
            },
            m_realtime.get(), [this] { return m_token; });
        m_backend->route("GET", u"/v1/workspace/invites"_s, [this](const auto &) {
            return test::FakeResponse::json(200, Json{{"invites", m_listed}});
        });
        m_backend->route("POST", u"/v1/workspace/invites"_s, [this](const auto &) {
            // Ids run new1, new2 and so on, and the link ends in the same id, which lets tests
            // match one to the other.
            const QString id = u"new%1"_s.arg(++m_created);
            return test::FakeResponse::json(
                201, Json{{"invite", invite(id)}, {"url", toStd(u"velmorix://invite/"_s + id)}});
        });
        // Echoes the id from the path, so the answer always describes the invite that was asked
        // for.
        m_backend->route("POST", u"/v1/workspace/invites/{id}/revoke"_s, [](const auto &request) {
            return test::FakeResponse::json(
                200, Json{{"invite", invite(request.params.value(u"id"_s), "revoked")}});
        });
    }
    // The store goes first because it was given raw pointers to the interface and the connection;
    // those go before the client they in turn point to.
    void cleanup() {
        m_store.reset();
        m_realtime.reset();
        m_api.reset();
        m_client.reset();
        m_backend.reset();
        m_db.reset();
    }

    void loadsAndKeepsTheListWhenARefreshFails() {
        // Shared ownership keeps the list alive for the lambda: the connection lasts as long as
        // the store, which is beyond the end of this function.
        auto phases = std::make_shared<QList<WorkspaceInvitesPhase>>();
        connect(m_store.get(), &WorkspaceInvitesStore::changed, this,
                [this, phases] { phases->append(m_store->phase()); });
        test::awaitTask(m_store->load());
        QCOMPARE(*phases, (QList{WorkspaceInvitesPhase::loading, WorkspaceInvitesPhase::ready}));
        QCOMPARE(m_store->invites().size(), std::size_t(1));

        // Replaces the default route. With a list already loaded, a failure keeps both the phase
        // and the invites and is reported as an action error with a prefix.
        m_backend->route("GET", u"/v1/workspace/invites"_s,
                         test::FakeResponse::error(500, u"service_unavailable"_s));
        test::awaitTask(m_store->load());
        QCOMPARE(m_store->phase(), WorkspaceInvitesPhase::ready);
        QCOMPARE(m_store->invites().size(), std::size_t(1));
        QCOMPARE(m_store->takeActionError(),
                 std::optional(u"Не удалось обновить список: Сервис временно недоступен"_s));
        // Taking the error also removes it, so it can be shown once.
        QVERIFY(!m_store->takeActionError());

        // A first load that fails shows its message.
        m_store->clear();
        // After clear() there is no list to fall back on, so the same answer now gives the failed
        // phase and lands in loadError() without the prefix.
        test::awaitTask(m_store->load());
        QCOMPARE(m_store->phase(), WorkspaceInvitesPhase::failed);
        QCOMPARE(m_store->loadError(), std::optional(u"Сервис временно недоступен"_s));

        m_backend->route("GET", u"/v1/workspace/invites"_s, test::FakeResponse::empty(401));
        test::awaitTask(m_store->load());
        // The 401 is the only answer so far that asks for a session check; the two 500s did not.
        QCOMPARE(m_revalidations, 1);

        // Without a token, load() must return before it sends anything.
        m_token.reset();
        const auto sent = m_backend->requests().size();
        test::awaitTask(m_store->load());
        QCOMPARE(m_backend->requests().size(), sent);
    }

    void createReusesTheCommandIdOnlyAfterALostConnection() {
        const QString path = u"/v1/workspace/invites"_s;
        // Three create() calls consume these four answers: the first call takes both drops, the
        // second gets the 429 and the third succeeds.
        m_backend->routeSequence(
            "POST", path,
            // The HTTP stack itself resends once after a dropped connection.
            {test::FakeResponse::dropConnection(), test::FakeResponse::dropConnection(),
             test::FakeResponse::error(429, u"invite_rate_limited"_s),
             test::FakeResponse::json(
                 201, Json{{"invite", invite(u"i7"_s)}, {"url", "velmorix://invite/i7"}})});
        // The key is built from the trimmed email, with absent values as empty parts. That is how
        // the next two calls, with different padding and a null or empty label, count as the same
        // request.
        QCOMPARE(WorkspaceInvitesStore::createKey(u"  ann@x.test "_s, std::nullopt, std::nullopt),
                 u"create|ann@x.test|||"_s);
        test::awaitTask(m_store->create(u"  ann@x.test "_s, std::nullopt));
        QCOMPARE(m_store->takeActionError(), std::optional(u"Нет соединения"_s));
        // After a lost connection nobody knows whether the server acted, so the repeat must carry
        // the same command id.
        test::awaitTask(m_store->create(u"ann@x.test"_s, u""_s));
        QCOMPARE(m_store->takeActionError(),
                 std::optional(u"Слишком часто. Повторите через 60 с"_s));
        // The 429 was a definite answer, so the stored id is dropped and this call makes a new
        // one.
        test::awaitTask(m_store->create(u"ann@x.test"_s, std::nullopt));
        const QStringList ids = commandIds(path);
        QCOMPARE(ids.size(), 4);
        // Positions 0 and 1 belong to the first call, 2 to the second and 3 to the third.
        QCOMPARE(ids[0], ids[2]);
        QVERIFY(ids[3] != ids[2]);
        QVERIFY(!m_store->isCreating());
    }

    void createKeepsTheLinkAndRevokeForgetsIt() {
        auto cache = std::make_shared<InviteLinkCache>(m_db, u"w1:u1"_s);
        test::awaitTask(m_store->useCache(cache));
        test::awaitTask(m_store->load());
        test::awaitTask(m_store->create(std::nullopt, u"Команда"_s));
        // A created invite is put in front of the loaded ones without another list request.
        QCOMPARE(m_store->invites().front().id, u"new1"_s);
        QCOMPARE(m_store->invites().size(), std::size_t(2));
        QCOMPARE(m_store->lastCreated()->url, u"velmorix://invite/new1"_s);
        QCOMPARE(m_store->links().at(u"new1"_s), u"velmorix://invite/new1"_s);
        // Read back from the cache itself, to show that the link was stored and not just held in
        // memory.
        QCOMPARE(test::awaitTask(cache->read()).at(u"new1"_s), u"velmorix://invite/new1"_s);

        // A second tap while the first runs sends nothing.
        m_backend->route("POST", u"/v1/workspace/invites/{id}/revoke"_s, [](const auto &) {
            return test::FakeResponse::json(200, Json{{"invite", invite(u"new1"_s, "revoked")}})
                .after(100ms);
        });
        // A copy, because revoking changes the list that front() refers into.
        const WorkspaceInvite target = m_store->invites().front();
        // The task runs up to its first suspension as soon as it is called, so the revoking flag
        // is already set before anything is awaited. The delayed answer keeps it set during the
        // second tap.
        auto first = m_store->revoke(target);
        QVERIFY(m_store->isRevoking(u"new1"_s));
        test::awaitTask(m_store->revoke(target));
        test::awaitTask(std::move(first));
        QCOMPARE(m_backend->requestsTo("POST", u"/v1/workspace/invites/new1/revoke"_s).size(), 1);
        // The invite stays in the list with its new state, while its link must vanish from
        // lastCreated(), from links() and from the cache.
        QCOMPARE(m_store->invites().front().state, WorkspaceInviteState::revoked);
        QVERIFY(!m_store->lastCreated());
        QVERIFY(!m_store->links().contains(u"new1"_s));
        QVERIFY(test::awaitTask(cache->read()).empty());
        QVERIFY(!m_store->isRevoking(u"new1"_s));
    }

    void resendRunsOncePerInviteAndKeepsItsCommandOnlyAfterALostConnection() {
        test::awaitTask(m_store->load());
        const WorkspaceInvite target = m_store->invites().front();
        const QString path = u"/v1/workspace/invites/old/resend"_s;
        // As with creation, the first call uses up both drops. The delay on the last answer leaves
        // time for the second tap.
        m_backend->routeSequence("POST", path,
                                 // The HTTP stack itself resends once after a dropped connection.
                                 {test::FakeResponse::dropConnection(),
                                  test::FakeResponse::dropConnection(),
                                  test::FakeResponse::error(429, u"invite_rate_limited"_s),
                                  test::FakeResponse::json(200, Json::object()).after(100ms)});
        test::awaitTask(m_store->resend(target));
        QCOMPARE(m_store->takeActionError(), std::optional(u"Нет соединения"_s));
        QVERIFY(!m_store->isResending(u"old"_s));
        test::awaitTask(m_store->resend(target));
        QCOMPARE(m_store->takeActionError(),
                 std::optional(u"Слишком часто. Повторите через 60 с"_s));
        // A failed attempt must not mark the invite as resent; only the later success does.
        QVERIFY(!m_store->wasResent(u"old"_s));

        // A second tap while one runs sends nothing.
        auto first = m_store->resend(target);
        QVERIFY(m_store->isResending(u"old"_s));
        test::awaitTask(m_store->resend(target));
        test::awaitTask(std::move(first));
        QVERIFY(m_store->wasResent(u"old"_s));
        QVERIFY(!m_store->isResending(u"old"_s));
        QVERIFY(!m_store->takeActionError());

        const QStringList ids = commandIds(path);
        // Two drops, the 429 and the success make 4; a request from the second tap would make it
        // 5. The id survives the drops but not the 429.
        QCOMPARE(ids.size(), 4);
        QCOMPARE(ids[0], ids[2]);
        QVERIFY(ids[3] != ids[2]);

        // Without a session nothing is sent.
        m_token.reset();
        test::awaitTask(m_store->resend(target));
        QCOMPARE(commandIds(path).size(), 4);
    }

    void anotherAccountsCacheForgetsTheOldLinksFirst() {
        auto mine = std::make_shared<InviteLinkCache>(m_db, u"w1:u1"_s);
        auto theirs = std::make_shared<InviteLinkCache>(m_db, u"w1:u2"_s);
        // Written straight to the other account's cache, so the store can learn of t1 only by
        // switching to it.
        test::awaitTask(theirs->write(u"t1"_s, u"velmorix://invite/t1"_s));
        test::awaitTask(m_store->useCache(mine));
        test::awaitTask(m_store->create(std::nullopt, std::nullopt));
        QCOMPARE(m_store->links().size(), std::size_t(1));

        auto seen = std::make_shared<QList<std::size_t>>();
        connect(m_store.get(), &WorkspaceInvitesStore::changed, this,
                [this, seen] { seen->append(m_store->links().size()); });
        test::awaitTask(m_store->useCache(theirs));
        // The switch announces itself twice: first with 0 links, then with the 1 read from the new
        // cache. A single change would mean that the old account's link was still visible while
        // the new cache was being read.
        QCOMPARE(*seen, (QList<std::size_t>{0, 1}));
        QCOMPARE(m_store->links().begin()->first, u"t1"_s);
        QVERIFY(!m_store->lastCreated());

        // A null cache is a valid argument and leaves no links behind.
        test::awaitTask(m_store->useCache(nullptr));
        QVERIFY(m_store->links().empty());
    }

    void realtimeReloadsOnlyWhenReady() {
        const auto listed = [this] {
            return m_backend->requestsTo("GET", u"/v1/workspace/invites"_s).size();
        };
        // No list has been loaded yet, so the event must be ignored. The count of 1 further down
        // confirms it, once late requests have had time to arrive.
        Q_EMIT m_realtime->eventReceived(socketEvent({{"type", "workspace.invite.updated"}}));
        QCOMPARE(listed(), 0);
        test::awaitTask(m_store->load());
        // Changes the served list so that a reload is visible as a second invite.
        m_listed.push_back(invite(u"i2"_s));
        Q_EMIT m_realtime->eventReceived(
            socketEvent({{"type", "workspace.invite.updated"}, {"version", 2}}));
        Q_EMIT m_realtime->eventReceived(socketEvent({{"type", "chat.invite.updated"}}));
        // Waits until the client has no exchange running; otherwise a reload started by version 2
        // or by the chat event could still be on its way when the count is taken.
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(listed(), 1);
        Q_EMIT m_realtime->eventReceived(
            socketEvent({{"type", "workspace.invite.updated"}, {"version", 1}}));
        // The reload starts inside the signal handler and returns no task to await, so the test
        // polls for its result.
        QVERIFY(test::runUntil([&] { return m_store->invites().size() == 2; }));

        m_store->dispose();
        Q_EMIT m_realtime->eventReceived(socketEvent({{"type", "workspace.invite.updated"}}));
        QVERIFY(test::waitExchangesIdle(*m_client));
        // The explicit load and the version 1 event make 2; after dispose() events no longer cause
        // a request.
        QCOMPARE(listed(), 2);
    }
};

// Defines its own main(), so this test has to be linked as a separate executable from the
// interface test.
QTEST_GUILESS_MAIN(TestWorkspaceInvitesStore)
#include "test_workspace_invites_store.moc"
