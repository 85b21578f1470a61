/*
 * Checks how the member list store reacts to commands, live events, searches and failed loads.
 * Lists and commands go over scripted HTTP routes, while events arrive as frames on a fake socket,
 * and both change the same rows. Versions decide whether an event is applied, and command ids tell
 * a retry from a new attempt. The callbacks given to the store record revalidations and lost
 * access in counters that the tests read. The socket stays closed until a test starts it, and a
 * store that has loaded reloads when the connection becomes ready.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/realtime/realtime_connection.h"
#include "features/workspace/data/workspace_admin_store.h"
#include "support/await_task.h"
#include "support/exchanges_idle.h"
#include "support/fake_realtime_backend.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::FakeResponse;

namespace {

// Presence is fixed to online, even for an inactive member, so a row that reads offline must have
// been changed by the store.
Json memberJson(const char *id, int version, const char *status = "active",
                const char *role = "member") {
    return Json{{"id", id},           {"displayName", std::string("Member ") + id},
                {"role", role},       {"status", status},
                {"version", version}, {"presence", {{"status", "online"}}}};
}

} // namespace

class TestWorkspaceAdminStore : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeRealtimeBackend> m_fake;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<RealtimeConnection> m_realtime;
    std::unique_ptr<WorkspaceAdminApi> m_api;
    std::unique_ptr<WorkspaceAdminStore> m_store;
    int m_revalidations = 0;
    // One entry per report of lost access. An entry may be empty, so the size tells how often and
    // the value tells why.
    QList<std::optional<QString>> m_revoked;
    // Source of the ids cmd-1, cmd-2 and so on. The highest number seen shows how many ids the
    // store has asked for.
    int m_ids = 0;
    // Counts events leaving the connection, including those that the store then ignores.
    int m_events = 0;

    // Gathers the ids of both role and status commands, as these are the PUT requests here.
    // Repeats are kept, so the size is the number of sends.
    QStringList commandIds() const {
        QStringList ids;
        for (const auto &request : m_backend->requests()) {
            if (request.method == "PUT")
                ids << fromStd(request.json()["commandId"].get<std::string>());
        }
        return ids;
    }
    // Sends a frame and waits until the connection has passed it on. The counter is connected
    // after the store is built, so slots the store connected to that signal while being built have
    // run by then. A failed QVERIFY leaves this helper but not the calling test.
    void deliver(const Json &frame) {
        const int before = m_events;
        m_backend->sendJson(frame);
        QVERIFY(test::runUntil([&] { return m_events > before; }));
    }
    // Gives m1 version 7 and m2 version 3, the starting points for the version checks. The route
    // stays in place, so a later reload gets the same two rows.
    void loadTwo(const char *secondStatus = "active") {
        m_backend->route(
            "GET", u"/v1/workspace/members"_s,
            FakeResponse::json(
                200, Json{{"items", {memberJson("m1", 7), memberJson("m2", 3, secondStatus)}},
                          {"nextCursor", nullptr}}));
        test::awaitTask(m_store->load());
        QCOMPARE(m_store->phase(), WorkspaceMembersPhase::ready);
    }
    // Returns a copy, which keeps its old version when the store moves on. An unknown id ends the
    // whole program, so use listed() when the row may be gone.
    WorkspaceMember row(const QString &id) const {
        for (const auto &member : m_store->members()) {
            if (member.id() == id)
                return member;
        }
        qFatal("no row");
    }
    bool listed(const QString &id) const {
        for (const auto &member : m_store->members()) {
            if (member.id() == id)
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_fake = std::make_unique<test::FakeRealtimeBackend>(*m_backend);
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        // The socket shares host and port with the HTTP backend; just the scheme and path differ.
        QUrl socketUrl = m_backend->baseUrl();
        socketUrl.setScheme(u"ws"_s);
        socketUrl.setPath(u"/ws"_s);
        // Built but not started, so tests that do not call start() run without live events.
        m_realtime = std::make_unique<RealtimeConnection>(
            [] { return u"tok"_s; }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(m_backend->baseUrl(), m_client.get()), false);
        m_api = std::make_unique<WorkspaceAdminApi>(m_backend->baseUrl(), m_client.get());
        m_revalidations = 0;
        m_revoked.clear();
        m_ids = 0;
        m_events = 0;
        // The user is "me", an id that none of the scripted lists contains, so events about the
        // own account can be told apart from events about rows.
        m_store = std::make_unique<WorkspaceAdminStore>(
            m_api.get(), [] { return u"tok"_s; }, [] { return u"me"_s; },
            [this]() -> QCoro::Task<void> {
                ++m_revalidations;
                co_return;
            },
            [this](std::optional<QString> reason) { m_revoked << reason; }, m_realtime.get(),
            [this] { return u"cmd-"_s + QString::number(++m_ids); }, 30ms);
        connect(m_realtime.get(), &RealtimeConnection::eventReceived, this, [this] { ++m_events; });
    }
    // The store goes first because it borrows both the API and the connection. The client outlives
    // the connection, whose ticket API holds a pointer to it.
    void cleanup() {
        m_store.reset();
        m_api.reset();
        m_realtime.reset();
        m_fake.reset();
        m_client.reset();
        m_backend.reset();
    }

    void commandIdsAcrossRetries() {
        loadTwo();
        // A copy at version 7, used for the four attempts below, so they differ in nothing but the
        // server's answer.
        const WorkspaceMember m1 = row(u"m1"_s);
        m_backend->route("PUT", u"/v1/workspace/members/{id}/status"_s,
                         FakeResponse::dropConnection());
        test::awaitTask(m_store->changeStatus(m1, WorkspaceMemberStatus::inactive));
        QCOMPARE(m_store->takeActionError(), std::optional(u"Нет соединения"_s));
        // Taking the error clears it, so one failure is not shown twice.
        QVERIFY(!m_store->takeActionError());
        test::awaitTask(m_store->changeStatus(m1, WorkspaceMemberStatus::inactive));
        // (The network layer may resend a dropped PUT by itself.)
        const QStringList sent = commandIds();
        QVERIFY(sent.size() >= 2);
        // Compared as a set because the number of sends may vary. What matters is that both
        // attempts used the same id.
        QCOMPARE(QSet<QString>(sent.begin(), sent.end()), QSet<QString>{u"cmd-1"_s});

        // A refusal with a code: the next attempt gets a new id.
        m_backend->route("PUT", u"/v1/workspace/members/{id}/status"_s,
                         FakeResponse::error(403, u"workspace_action_forbidden"_s));
        test::awaitTask(m_store->changeStatus(m1, WorkspaceMemberStatus::inactive));
        QCOMPARE(m_store->takeActionError(), std::optional(u"У вас нет прав на это действие"_s));
        m_backend->route(
            "PUT", u"/v1/workspace/members/{id}/status"_s,
            FakeResponse::json(200, Json{{"member", memberJson("m1", 8, "inactive")}}));
        test::awaitTask(m_store->changeStatus(m1, WorkspaceMemberStatus::inactive));
        // Four attempts drew two ids: the dropped ones kept cmd-1, and after the coded refusal a
        // new one was needed.
        QCOMPARE(commandIds().last(), u"cmd-2"_s);
        // Compares the exact text, so an added field or a changed key order fails too. The
        // expected version 7 comes from the copy taken at the start.
        QCOMPARE(QString::fromUtf8(m_backend->requests().last().body),
                 uR"({"commandId":"cmd-2","expectedVersion":7,"status":"inactive"})"_s);
        // Deactivated from the active list: the row leaves at once.
        QVERIFY(!listed(u"m1"_s));
        // The busy mark has to go even though the row it belonged to has left the list.
        QVERIFY(!m_store->isBusy(u"m1"_s));
    }

    void oneCommandPerMemberAndConflicts() {
        loadTwo();
        const WorkspaceMember m2 = row(u"m2"_s);
        // The 50 ms delay keeps the first command open while the second is tried. The answer
        // carries the member as the server now has it, at version 5 and already an admin.
        m_backend->route(
            "PUT", u"/v1/workspace/members/{id}/role"_s,
            FakeResponse::json(409,
                               Json{{"error",
                                     {{"code", "membership_version_conflict"},
                                      {"currentMember", memberJson("m2", 5, "active", "admin")}}}})
                .after(50ms));
        // Started without waiting. The busy mark is set before the call returns, which is what
        // stops a double click.
        auto first = m_store->changeRole(m2, WorkspaceRole::admin);
        QVERIFY(m_store->isBusy(u"m2"_s));
        test::awaitTask(m_store->changeRole(m2, WorkspaceRole::admin)); // does nothing
        test::awaitTask(std::move(first));
        QCOMPARE(commandIds().size(), 1);
        // The row jumps from 3 to 5, straight from the conflict answer and without another list
        // request.
        QCOMPARE(row(u"m2"_s).version(), 5);
        QCOMPARE(row(u"m2"_s).role(), WorkspaceRole::admin);
        QCOMPARE(m_store->takeActionError(),
                 std::optional(u"Участник изменился на другом устройстве"_s));

        // A local refusal never reaches the server.
        test::awaitTask(m_store->changeRole(row(u"m2"_s), WorkspaceRole::owner));
        QCOMPARE(m_store->takeActionError(), std::optional(u"Эту роль нельзя назначить"_s));
        QCOMPARE(commandIds().size(), 1);
        // An id that cannot be a path segment fails as the interface's own
        // failure, nothing sent.
        m_backend->route("GET", u"/v1/workspace/members"_s,
                         FakeResponse::json(200, Json{{"items", {memberJson("..", 1)}}}));
        test::awaitTask(m_store->load());
        // In a URL path ".." means one level up, so such an id would address something other than
        // a member.
        test::awaitTask(m_store->changeStatus(row(u".."_s), WorkspaceMemberStatus::inactive));
        QCOMPARE(m_store->takeActionError(), std::optional(u"Не удалось отключить участника"_s));
        QCOMPARE(commandIds().size(), 1);
    }

    void events() {
        // Connected before the first load, because a loaded store reloads when the connection
        // becomes ready and that extra request would disturb the steps below.
        m_realtime->start();
        QVERIFY(test::runUntil([&] { return m_realtime->status() == RealtimeStatus::ready; }));
        loadTwo();
        // Builds a status event. The version is the member's, while the event id serves to drop
        // repeats.
        const auto status = [](const char *id, int version, const char *to, const char *eventId) {
            return Json{{"type", "workspace.member.status_changed"},
                        {"id", eventId},
                        {"data", {{"memberId", id}, {"version", version}, {"status", to}}}};
        };
        // Version 3 equals the row's own, so the event carries nothing new and the row stays.
        deliver(status("m2", 3, "inactive", "e1")); // not newer
        QVERIFY(listed(u"m2"_s));
        deliver(status("m9", 9, "inactive", "e2")); // not listed
        // Version 4 is above 3, so the change applies, and an inactive member no longer fits the
        // active list.
        deliver(status("m2", 4, "inactive", "e3"));
        QVERIFY(!listed(u"m2"_s));

        // With the deactivated filter the row updates in place.
        m_backend->route(
            "GET", u"/v1/workspace/members"_s,
            FakeResponse::json(200, Json{{"items", {memberJson("m3", 2, "inactive")}}}));
        m_store->setFilter(WorkspaceMemberFilter::inactive);
        QVERIFY(test::runUntil([&] { return listed(u"m3"_s); }));
        // The whole query is compared, so an empty search must not add a q parameter.
        QCOMPARE(m_backend->requests().last().query.toString(), u"status=inactive&limit=50"_s);
        Json deactivatedAgain = status("m3", 3, "inactive", "e4");
        // An offset of +03:00 puts 03:04:05 at 00:04:05 UTC, the value expected below.
        deactivatedAgain["data"]["deactivatedAt"] = "2025-01-02T03:04:05+03:00";
        deliver(deactivatedAgain);
        QCOMPARE(row(u"m3"_s).version(), 3);
        QCOMPARE(formatIso8601(*row(u"m3"_s).deactivatedAt()), u"2025-01-02T00:04:05.000Z"_s);
        // The list said online. Deactivation makes the row offline without a separate presence
        // event.
        QCOMPARE(row(u"m3"_s).user().presence(), PresenceStatus::offline);
        // Version 4 is newer than the row's 3, so the version would let it through and the used id
        // e4 is what stops it. Applied, it would have removed m3 from the inactive list.
        deliver(status("m3", 4, "active", "e4")); // a repeated id is dropped
        QVERIFY(listed(u"m3"_s));
        Json v2 = status("m3", 5, "active", "e5");
        // This is the version of the event format, not of the member. The id is new and member
        // version 5 is newer, so the unknown format is the one reason left to ignore it.
        v2["version"] = 2;
        deliver(v2);
        QVERIFY(listed(u"m3"_s));

        // The own role changed: revalidate even when not listed.
        deliver(Json{{"type", "workspace.member.role_changed"},
                     {"data", {{"memberId", "me"}, {"version", 4}, {"role", "admin"}}}});
        // Polled, as the revalidation may start after the event has been counted.
        QTRY_COMPARE(m_revalidations, 1);

        deliver(Json{{"type", "workspace.access_revoked"},
                     {"scope", {{"type", "user"}, {"id", "someone"}}}});
        // The scope names another user, so the event must not end this user's access.
        QVERIFY(m_revoked.isEmpty());
        deliver(Json{{"type", "workspace.access_revoked"},
                     {"scope", {{"type", "user"}, {"id", "me"}}},
                     {"data", {{"reason", "deactivated"}}}});
        QCOMPARE(m_revoked, (QList<std::optional<QString>>{u"deactivated"_s}));
    }

    void searchAndReconnect() {
        loadTwo();
        // A starting count, so the checks below speak of added requests whatever loadTwo() has
        // sent.
        const int lists = int(m_backend->requestsTo("GET", u"/v1/workspace/members"_s).size());
        m_store->search(u"Ан"_s);
        m_store->search(u"  Анна "_s);
        // The same text as the line above once the spaces are trimmed. Three quick calls end in
        // one request with the last text.
        m_store->search(u"Анна"_s);
        QVERIFY(test::runUntil([&] {
            return m_backend->requestsTo("GET", u"/v1/workspace/members"_s).size() == lists + 1;
        }));
        // Lets open exchanges finish before counting again, so that a surplus request would show
        // up.
        QVERIFY(test::waitExchangesIdle(*m_client));
        const auto requests = m_backend->requestsTo("GET", u"/v1/workspace/members"_s);
        QCOMPARE(requests.size(), lists + 1);
        QCOMPARE(requests.last().query.queryItemValue(u"q"_s), u"Анна"_s);

        // A search pending when the tab switches is cancelled.
        m_store->search(u"Борис"_s);
        m_store->setFilter(WorkspaceMemberFilter::inactive);
        // Gives the cancelled search time to appear if it were still pending. The one added
        // request comes from the filter change.
        QTest::qWait(100);
        QCOMPARE(m_backend->requestsTo("GET", u"/v1/workspace/members"_s).size(), lists + 2);

        // Reconnection reloads a store that loaded before.
        m_realtime->start();
        QVERIFY(test::runUntil([&] {
            return m_backend->requestsTo("GET", u"/v1/workspace/members"_s).size() == lists + 3;
        }));
        QTRY_COMPARE(m_store->phase(), WorkspaceMembersPhase::ready);
        // Clearing makes the store forget that it was loaded, so the reconnection below must not
        // fetch a list, and the count stays at lists + 3.
        m_store->clear();
        m_backend->closeSockets(1011);
        // Waits for the drop first. Otherwise the next wait could pass at once on the old ready
        // status.
        QVERIFY(test::runUntil([&] { return m_realtime->status() != RealtimeStatus::ready; }));
        QVERIFY(test::runUntil([&] { return m_realtime->status() == RealtimeStatus::ready; }));
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(m_backend->requestsTo("GET", u"/v1/workspace/members"_s).size(), lists + 3);
    }

    void listFailures() {
        // One entry without the needed fields fails the whole list instead of being skipped.
        m_backend->route(
            "GET", u"/v1/workspace/members"_s,
            FakeResponse::json(200, Json{{"items", {Json{{"id", "x"}, {"version", 0}}}}}));
        test::awaitTask(m_store->load());
        QCOMPARE(m_store->phase(), WorkspaceMembersPhase::failed);
        QCOMPARE(m_store->error(), std::optional(u"Сервер вернул неполный ответ"_s));

        m_backend->route("GET", u"/v1/workspace/members"_s,
                         FakeResponse::error(403, u"workspace_access_revoked"_s));
        test::awaitTask(m_store->load());
        // Lost access goes to the callback rather than to the error text, so the phase does not
        // become failed.
        QCOMPARE(m_revoked.size(), 1);
        QCOMPARE(m_store->phase(), WorkspaceMembersPhase::loading); // waits for the session flow

        m_backend->route("GET", u"/v1/workspace/members"_s, FakeResponse::empty(401));
        test::awaitTask(m_store->load());
        // A 401 asks for a revalidation of the session. The count is 1 because the two earlier
        // failures did not ask for one.
        QTRY_COMPARE(m_revalidations, 1);
    }
};

// The sockets and timers need an event loop but no window, so the application without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestWorkspaceAdminStore)
#include "test_workspace_admin_store.moc"
