// The members screen's rules and its list model, headless against scripted
// answers on loopback.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/realtime/realtime_connection.h"
#include "features/workspace/data/workspace_admin_api.h"
#include "features/workspace/presentation/workspace_members_model.h"
#include "features/workspace/presentation/workspace_members_state.h"
#include "support/await_task.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using test::FakeResponse;

namespace {

// Builds the smallest member answer the tests share. The display name is derived, so a1 becomes
// Member a1, the text the confirmation titles expect. There is no email, and presence is online,
// which the subtitle test relies on.
Json memberJson(const std::string &id, int version, const char *status = "active",
                const char *role = "member") {
    return Json{{"id", id},           {"displayName", "Member " + id},
                {"role", role},       {"status", status},
                {"version", version}, {"presence", {{"status", "online"}}}};
}

// Takes role before status, the other way round from memberJson, and swaps them when passing on.
// Both are plain strings, so a mix-up would compile without a word.
WorkspaceMember member(const char *role, const char *status, const char *id = "u1") {
    return WorkspaceMember::fromJson(memberJson(id, 1, status, role));
}

} // namespace

// Two layers are under test: rules that need only a member and a session, and the model and screen
// state that follow a real WorkspaceAdminStore. The store talks HTTP to the fake backend, so those
// tests have to spin the event loop for answers.
class TestWorkspaceMembersState : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<RealtimeConnection> m_realtime;
    std::unique_ptr<WorkspaceAdminApi> m_api;
    std::unique_ptr<WorkspaceAdminStore> m_store;

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        // The socket address is the backend's own with the scheme and path swapped, so nothing
        // here can reach beyond loopback.
        QUrl socketUrl = m_backend->baseUrl();
        socketUrl.setScheme(u"ws"_s);
        socketUrl.setPath(u"/ws"_s);
        m_realtime = std::make_unique<RealtimeConnection>(
            [] { return u"tok"_s; }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(m_backend->baseUrl(), m_client.get()), false);
        m_api = std::make_unique<WorkspaceAdminApi>(m_backend->baseUrl(), m_client.get());
        // The signed-in user is me, an id that no scripted member list contains. The store borrows
        // the API and the realtime connection, so both are built before it, and each command id is
        // a new UUID.
        m_store = std::make_unique<WorkspaceAdminStore>(
            m_api.get(), [] { return u"tok"_s; }, [] { return u"me"_s; },
            []() -> QCoro::Task<void> { co_return; }, [](std::optional<QString>) {},
            m_realtime.get(), [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); },
            30ms);
    }
    // The store goes first because it holds raw pointers to the API and the realtime connection;
    // those in turn use the client, and all of them the backend.
    void cleanup() {
        m_store.reset();
        m_api.reset();
        m_realtime.reset();
        m_client.reset();
        m_backend.reset();
    }

    // One table over role × status × capabilities.
    void actions_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("expected");
        // Despite its name the list leaves out workspace.members.role.promote, so the first row
        // also shows that role.write alone is enough to promote.
        const QStringList all{u"workspace.members.role.write"_s, u"workspace.members.deactivate"_s,
                              u"workspace.members.reactivate"_s};
        QTest::newRow("member, all rights") << u"member"_s << u"active"_s << u"u1"_s << all
                                            << QStringList{u"promote"_s, u"deactivate"_s};
        QTest::newRow("admin, all rights") << u"admin"_s << u"active"_s << u"u1"_s << all
                                           << QStringList{u"demote"_s, u"deactivate"_s};
        // Deactivating an admin takes role.write on top of the deactivate right. The last row
        // shows that for a plain member deactivate alone is enough.
        QTest::newRow("admin without role.write: nothing, not even deactivation")
            << u"admin"_s << u"active"_s << u"u1"_s
            << QStringList{u"workspace.members.deactivate"_s, u"workspace.members.role.promote"_s}
            << QStringList{};
        // The narrower right works one way only: it raises a member, but the next row shows that
        // it does not take an admin's role away.
        QTest::newRow("promote only: members get promote")
            << u"member"_s << u"active"_s << u"u1"_s
            << QStringList{u"workspace.members.role.promote"_s} << QStringList{u"promote"_s};
        QTest::newRow("promote only: admins get nothing")
            << u"admin"_s << u"active"_s << u"u1"_s
            << QStringList{u"workspace.members.role.promote"_s} << QStringList{};
        QTest::newRow("inactive member")
            << u"member"_s << u"inactive"_s << u"u1"_s << all << QStringList{u"reactivate"_s};
        QTest::newRow("inactive without reactivate")
            << u"member"_s << u"inactive"_s << u"u1"_s
            << QStringList{u"workspace.members.role.write"_s} << QStringList{};
        // From here on the rights are complete and the answer is still empty: an owner, one's own
        // row, a guest and an unknown status such as paused offer nothing, so new server values
        // fail closed.
        QTest::newRow("owner") << u"owner"_s << u"active"_s << u"u1"_s << all << QStringList{};
        QTest::newRow("self") << u"member"_s << u"active"_s << u"me"_s << all << QStringList{};
        QTest::newRow("guest") << u"guest"_s << u"active"_s << u"u1"_s << all << QStringList{};
        QTest::newRow("unknown status")
            << u"member"_s << u"paused"_s << u"u1"_s << all << QStringList{};
        QTest::newRow("deactivate only")
            << u"member"_s << u"active"_s << u"u1"_s
            << QStringList{u"workspace.members.deactivate"_s} << QStringList{u"deactivate"_s};
    }
    void actions() {
        QFETCH(QString, role);
        QFETCH(QString, status);
        QFETCH(QString, id);
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, expected);
        SessionContext session;
        session.user.id = u"me"_s;
        // Capabilities are a set in the session, so the order in which a row lists them cannot
        // matter; the order of the expected actions does.
        for (const QString &c : capabilities)
            session.capabilities.insert(c);
        // The pointers come from temporary byte arrays. They live until the end of this full
        // statement, which covers the call; storing them in variables first would leave them
        // dangling.
        const WorkspaceMember m =
            member(role.toUtf8().constData(), status.toUtf8().constData(), id.toUtf8().constData());
        QStringList got;
        for (MemberAction action : WorkspaceMembersScreenState::actionsFor(m, &session, u"me"_s))
            got << toWire(action);
        // Compares order as well as content: the role action comes before deactivate, and the menu
        // follows the same list.
        QCOMPARE(got, expected);
        // With no session there are no rights, so the answer is empty rather than a crash on the
        // null pointer.
        QVERIFY(WorkspaceMembersScreenState::actionsFor(m, nullptr, u"me"_s).empty());
    }

    void subtitles() {
        using P = WorkspaceMembersPhase;
        // The numbers cover the Russian plural forms: 1 takes участник, 22 takes участника, and 12
        // takes участников although it also ends in 2.
        QCOMPARE(membersSubtitle(P::ready, 1, false), u"1 участник"_s);
        // The flag says that more pages wait, so the 50 is a lower bound and the text adds that
        // there are others.
        QCOMPARE(membersSubtitle(P::ready, 50, true), u"50 участников и ещё"_s);
        QCOMPARE(membersSubtitle(P::ready, 22, false), u"22 участника"_s);
        QCOMPARE(membersSubtitle(P::ready, 12, false), u"12 участников"_s);
        // Zero members or a phase other than ready gives no line at all, so no count is shown
        // while the list is still in doubt.
        QCOMPARE(membersSubtitle(P::ready, 0, false), QString());
        QCOMPARE(membersSubtitle(P::loading, 5, false), QString());
    }

    void deactivatedLine() {
        // A fixed clock at UTC+3 keeps the result independent of the machine. 10:00Z on 5 March is
        // 13:00 there, still the same day, hence 05.03.
        const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), QTimeZone(3 * 3600));
        Json json = memberJson("u1", 1, "inactive");
        QCOMPARE(WorkspaceMembersModel::subtitleOf(WorkspaceMember::fromJson(json), now),
                 u"Доступ закрыт"_s);
        json["deactivatedAt"] = "2026-03-05T10:00:00Z";
        QCOMPARE(WorkspaceMembersModel::subtitleOf(WorkspaceMember::fromJson(json), now),
                 u"Доступ закрыт 05.03"_s);
        json = memberJson("u1", 1);
        json["email"] = "m@x.io";
        QCOMPARE(WorkspaceMembersModel::subtitleOf(WorkspaceMember::fromJson(json), now),
                 u"m@x.io"_s);
        QCOMPARE(
            WorkspaceMembersModel::subtitleOf(WorkspaceMember::fromJson(memberJson("u1", 1)), now),
            u"В сети"_s);
    }

    // Pages append rows, a busy flag changes one row, a deactivated member
    // leaves the active list: no resets on the way.
    void modelAnnouncesRows() {
        // Fifty rows, m0 to m49, so the index of a row equals the number in its id; the checks on
        // row 7 below depend on that.
        Json first = Json::array();
        for (int i = 0; i < 50; ++i)
            first.push_back(memberJson("m" + std::to_string(i), 1));
        // The handler captures the page by value because it runs later, from the event loop. A
        // request with a cursor gets the single last member and a null nextCursor, which ends the
        // paging.
        m_backend->route("GET", u"/v1/workspace/members"_s, [first](const auto &request) {
            if (request.query.hasQueryItem(u"cursor"_s))
                return FakeResponse::json(
                    200, Json{{"items", {memberJson("m50", 1)}}, {"nextCursor", nullptr}});
            return FakeResponse::json(200, Json{{"items", first}, {"nextCursor", "c2"}});
        });
        WorkspaceMembersModel model;
        // Watches the model for the whole test and fails it if the announced row changes do not
        // match the actual contents.
        QAbstractItemModelTester tester(&model);
        // Attached before the spies exist, so whatever the model emits while taking its store is
        // not counted against it.
        model.setStore(m_store.get());
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changedRows(&model, &QAbstractItemModel::dataChanged);
        test::awaitTask(m_store->load());
        QCOMPARE(model.rowCount(), 50);
        QCOMPARE(resets.count(), 0);

        WorkspaceMembersScreenState state;
        state.setStore(m_store.get());
        // The first page came with the cursor c2, so the subtitle says there are more and the
        // footer already shows the spinner.
        QCOMPARE(state.subtitle(), u"50 участников и ещё"_s);
        QCOMPARE(state.footer(), u"spinner"_s);
        // Near the end: one page, however often it is asked.
        state.scrolled(900);
        state.scrolled(380);
        state.scrolled(10);
        QVERIFY(test::runUntil([&] { return model.rowCount() == 51; }));
        // Two requests in total, the first load and one for the cursor, although scrolled ran
        // three times. The repeats are dropped while the page is loading, and afterwards no cursor
        // is left.
        QCOMPARE(m_backend->requestsTo("GET", u"/v1/workspace/members"_s).size(), 2);
        QCOMPARE(state.subtitle(), u"51 участник"_s);
        QCOMPARE(resets.count(), 0);

        // Version 2 is newer than the version 1 that the store holds for m7, as a real change on
        // the server would be.
        Json gone = memberJson("m7", 2, "inactive");
        m_backend->route("PUT", u"/v1/workspace/members/{id}/status"_s,
                         FakeResponse::json(200, Json{{"member", gone}}).after(200ms));
        // Cleared just before the command, because loading may have emitted changes too and the
        // next check counts exactly one.
        changedRows.clear();
        state.run(u"deactivate"_s, u"m7"_s);
        // No event loop runs between run and this check, so the flag has to change inside the call
        // itself.
        QCOMPARE(changedRows.count(), 1); // the busy flag of one row
        QCOMPARE(changedRows.at(0).at(0).value<QModelIndex>().row(), 7);
        QVERIFY(model.data(model.index(7), WorkspaceMembersModel::BusyRole).toBool());
        QVERIFY(test::runUntil([&] { return removed.count() == 1; }));
        QCOMPARE(model.rowCount(), 50);
        // Row 7 went out of 51, leaving 50, and m8 moved up into its place.
        QCOMPARE(model.data(model.index(7), WorkspaceMembersModel::UserIdRole).toString(), u"m8"_s);
        QCOMPARE(resets.count(), 0);
        // At least one insertion for each of the two pages; a lower bound, since how a page is
        // split into insertions is not fixed here.
        QVERIFY(inserted.count() >= 2);
    }

    void opensOnActiveMembers() {
        m_backend->route("GET", u"/v1/workspace/members"_s,
                         FakeResponse::json(200, Json{{"items", Json::array()}}));
        // Leaves the store as an earlier visit might, on the inactive filter. Setting the filter
        // starts the load by itself, which is why waiting for ready is enough.
        m_store->setFilter(WorkspaceMemberFilter::inactive);
        QVERIFY(test::runUntil([&] { return m_store->phase() == WorkspaceMembersPhase::ready; }));
        WorkspaceMembersScreenState state;
        state.setStore(m_store.get());
        // Called by hand, since no QML engine is there to do it. The switch to the active filter
        // follows from the event loop, so it is waited for rather than checked at once.
        state.componentComplete();
        QVERIFY(test::runUntil([&] { return m_store->filter() == WorkspaceMemberFilter::active; }));
        QCOMPARE(state.currentTab(), u"active"_s);
        QVERIFY(test::runUntil([&] { return state.body() == u"empty"_s; }));
        QCOMPARE(state.emptyTitle(), u"Здесь пока никого нет"_s);
        // The list is empty under either filter, so only the status in the last request proves
        // that the active members were really asked for.
        QVERIFY(m_backend->requestsTo("GET", u"/v1/workspace/members"_s)
                    .last()
                    .query.queryItemValue(u"status"_s) == u"active"_s);
        // Without a session only two tabs.
        QCOMPARE(state.tabs(), (QStringList{u"active"_s, u"inactive"_s}));
        // Picking a tab that is not offered is ignored: the current one stays active instead of
        // leading to a body that cannot be shown.
        state.setTab(u"invited"_s);
        QCOMPARE(state.currentTab(), u"active"_s);
        state.setTab(u"inactive"_s);
        QVERIFY(test::runUntil([&] {
            return m_store->filter() == WorkspaceMemberFilter::inactive &&
                   state.body() == u"empty"_s;
        }));
        // Each tab has its own empty text, so the title must follow the switch.
        QCOMPARE(state.emptyTitle(), u"Отключённых нет"_s);
    }

    // A tab picked before the screen's first pass after start (which runs
    // from the event loop) stays picked, whatever filter the store kept from
    // an earlier visit: the list and the request follow the shown tab.
    void aTabPickedAtStartStays_data() {
        QTest::addColumn<bool>("keptInactive");
        QTest::newRow("fresh store") << false;
        QTest::newRow("store kept the inactive filter") << true;
    }
    void aTabPickedAtStartStays() {
        QFETCH(bool, keptInactive);
        // Answers by the requested status: gone for inactive, here for anything else. The id in
        // the list then tells which filter was really sent.
        m_backend->route("GET", u"/v1/workspace/members"_s, [](const test::RecordedRequest &r) {
            const bool inactive = r.query.queryItemValue(u"status"_s) == u"inactive"_s;
            return FakeResponse::json(
                200, Json{{"items", Json::array({memberJson(inactive ? "gone" : "here", 1,
                                                            inactive ? "inactive" : "active")})}});
        });
        if (keptInactive) {
            m_store->setFilter(WorkspaceMemberFilter::inactive);
            QVERIFY(
                test::runUntil([&] { return m_store->phase() == WorkspaceMembersPhase::ready; }));
        }
        WorkspaceMembersScreenState state;
        state.setStore(m_store.get());
        state.componentComplete();
        // Runs in the same turn as componentComplete, before any deferred work, which is the
        // moment when a late default could overwrite the choice.
        state.setTab(u"inactive"_s);
        QVERIFY(test::runUntil([&] {
            return m_store->phase() == WorkspaceMembersPhase::ready && state.body() == u"list"_s;
        }));
        // Long enough for a deferred pass to have set anything back.
        QTest::qWait(100);
        QCOMPARE(state.currentTab(), u"inactive"_s);
        QCOMPARE(m_store->filter(), WorkspaceMemberFilter::inactive);
        QCOMPARE(m_store->members().size(), std::size_t(1));
        QCOMPARE(m_store->members().front().user().id(), u"gone"_s);
        // Looks at every request and not just the last: one for active members would mean that the
        // default tab was loaded first and the right list only won afterwards.
        for (const auto &request : m_backend->requestsTo("GET", u"/v1/workspace/members"_s))
            QCOMPARE(request.query.queryItemValue(u"status"_s), u"inactive"_s);
    }

    // A workspace switch clears the store under the open screen: it shows
    // the spinner, not an empty body, and loads the new workspace's members
    // on the tab it shows.
    void aClearedStoreLoadsAgainUnderTheOpenScreen_data() {
        QTest::addColumn<QString>("tab");
        QTest::newRow("active") << u"active"_s;
        QTest::newRow("inactive") << u"inactive"_s;
    }
    void aClearedStoreLoadsAgainUnderTheOpenScreen() {
        QFETCH(QString, tab);
        m_backend->route("GET", u"/v1/workspace/members"_s, [](const test::RecordedRequest &r) {
            const bool inactive = r.query.queryItemValue(u"status"_s) == u"inactive"_s;
            return FakeResponse::json(
                200, Json{{"items", Json::array({memberJson(inactive ? "gone" : "here", 1,
                                                            inactive ? "inactive" : "active")})}});
        });
        WorkspaceMembersScreenState state;
        state.setStore(m_store.get());
        state.componentComplete();
        // Lets the opening load finish first, so the tab switch and the request count below do not
        // mix with it.
        QVERIFY(test::runUntil([&] { return m_store->phase() == WorkspaceMembersPhase::ready; }));
        state.setTab(tab);
        const std::string expected = tab == u"inactive" ? "gone" : "here";
        // Checks the body and the member id together. The id alone could be left from an old list,
        // and the body alone would not show whose list it is.
        const auto listed = [&] {
            return state.body() == u"list"_s && m_store->members().size() == 1 &&
                   m_store->members().front().user().id() == QString::fromStdString(expected);
        };
        QVERIFY(test::runUntil(listed));
        // Taken only after the list has settled, so the difference at the end counts just what the
        // clearing caused.
        const auto before = m_backend->requestsTo("GET", u"/v1/workspace/members"_s).size();

        m_store->clear();
        // Checked with no event loop turn after clear, so the spinner must replace the list
        // immediately and an empty body never shows in between.
        QCOMPARE(state.body(), u"loading"_s);
        QVERIFY(test::runUntil(listed));
        QCOMPARE(state.currentTab(), tab);
        // Exactly one more request: the screen reloads once, and does not first load the active
        // tab when the inactive one is shown.
        QCOMPARE(m_backend->requestsTo("GET", u"/v1/workspace/members"_s).size(), before + 1);
    }

    void confirmations() {
        m_backend->route(
            "GET", u"/v1/workspace/members"_s,
            FakeResponse::json(200, Json{{"items", {memberJson("a1", 1, "active", "admin")}}}));
        // The titles contain the member's display name, which is looked up by id in the store, so
        // the list has to be loaded first.
        test::awaitTask(m_store->load());
        WorkspaceMembersScreenState state;
        state.setStore(m_store.get());
        // No session is set on this state, and the texts come anyway: this call only describes the
        // question, while actionsFor decides what is offered.
        const QVariantMap demote = state.confirmationFor(u"demote"_s, u"a1"_s);
        QCOMPARE(demote.value(u"title"_s).toString(), u"Снять права у Member a1?"_s);
        QCOMPARE(demote.value(u"confirmLabel"_s).toString(), u"Снять права"_s);
        QCOMPARE(state.confirmationFor(u"deactivate"_s, u"a1"_s).value(u"title"_s).toString(),
                 u"Отключить Member a1?"_s);
        // An empty map means that no question is asked. Promoting and reactivating go ahead
        // directly, while taking a role or access away needs a yes.
        QVERIFY(state.confirmationFor(u"promote"_s, u"a1"_s).isEmpty());
        QVERIFY(state.confirmationFor(u"reactivate"_s, u"a1"_s).isEmpty());
    }
};

// No window is needed: the model and state are plain objects, and the core application gives them
// the event loop that network answers arrive on.
QTEST_GUILESS_MAIN(TestWorkspaceMembersState)
#include "test_workspace_members_state.moc"
