/*
 * Exercises the user directory store, and the list model on top of it, through a rig that joins a
 * fake backend, a realtime connection and the store. People are put on the fake server first, then
 * loaded by page, search or single id, and realtime events are laid over them. Much of it concerns
 * timing: delayed answers let a clear, a newer search or a reconnect overtake a request, and the
 * number of recorded requests shows whether the store asked too often. Each slot builds its own
 * rig, so nothing carries over.
 */
#include "directory_rig.h"
#include "features/users/data/user_directory_model.h"
#include "support/exchanges_idle.h"

#include <QSignalSpy>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::DirectoryRig;
using test::FakeResponse;

namespace {
// A person the store does not hold and one with an unrecognised status both give unknown, so check
// that the person is held where the difference matters.
PresenceStatus statusOf(const UserDirectoryStore &store, const QString &id) {
    const auto person = store.user(id);
    return person ? person->presence() : PresenceStatus::unknown;
}
// Counts first pages, further pages and searches alike, since they share one path; fetches by id
// use another and are not included.
int listRequests(const test::FakeBackend &backend) {
    return int(backend.requestsTo("GET", u"/v1/users"_s).size());
}
} // namespace

class TestUserDirectoryStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each event: "eventId|status|occurredAt seconds|version"; an empty part
    // is absent.
    void presenceOrdering_data() {
        // The store starts with u1 offline, so a row that expects offline means the event was not
        // applied.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("expected");
        QTest::newRow("older ignored")
            << QStringList{u"|online|10|1"_s, u"|away|5|1"_s} << u"online"_s;
        // Both events carry second 10, and the one that arrives later wins. Only a strictly older
        // time is refused.
        QTest::newRow("equal applied")
            << QStringList{u"|online|10|1"_s, u"|away|10|1"_s} << u"away"_s;
        // The second event is newer, 11 against 10, so the time check would let it through; the
        // repeated id alone stops it.
        QTest::newRow("duplicate id dropped")
            << QStringList{u"e1|online|10|1"_s, u"e1|away|11|1"_s} << u"online"_s;
        QTest::newRow("no id never de-duplicated")
            << QStringList{u"|online|10|1"_s, u"|away|11|1"_s} << u"away"_s;
        QTest::newRow("version 2 ignored") << QStringList{u"|online|10|2"_s} << u"offline"_s;
        QTest::newRow("no version applied") << QStringList{u"|online|10|"_s} << u"online"_s;
        // A status the client does not know is applied as unknown; the person does not keep the
        // previous one.
        QTest::newRow("unknown status") << QStringList{u"|dancing|10|1"_s} << u"unknown"_s;
    }
    void presenceOrdering() {
        QFETCH(QStringList, events);
        QFETCH(QString, expected);
        DirectoryRig rig;
        // Gives u0 and u1. Events go to u1 alone, and u0 shows that nobody else is touched.
        rig.addPeople(2);
        rig.connect();
        test::awaitTask(rig.store->load());
        UserDirectoryModel model(rig.store.get());
        QSignalSpy rowChanges(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        for (const QString &event : events) {
            const QStringList parts = event.split(u'|');
            // Seconds are added to a fixed base, so 10 becomes 1,700,000,010,000 ms. Only the
            // distance between two events matters to the ordering.
            const Instant at = fromEpochMillis(1'700'000'000'000 + parts[2].toLongLong() * 1000);
            rig.deliver(DirectoryRig::presence(
                u"u1"_s, parts[1].toUtf8().constData(),
                parts[0].isEmpty() ? std::nullopt : std::optional(parts[0]), formatIso8601(at),
                parts[3].isEmpty() ? Json() : Json(parts[3].toInt())));
        }
        QCOMPARE(toWire(statusOf(*rig.store, u"u1"_s)), expected);
        QCOMPARE(statusOf(*rig.store, u"u0"_s), PresenceStatus::offline);
        // A presence change must not reset the model, as that would make a view rebuild its rows;
        // it is reported as a data change on row 1.
        QCOMPARE(resets.size(), 0);
        for (const auto &change : rowChanges)
            QCOMPARE(change.at(0).toModelIndex().row(), 1);
        QCOMPARE(model.data(model.index(1), UserDirectoryModel::PresenceRole).toString(),
                 QString::number(int(statusOf(*rig.store, u"u1"_s))));
    }

    void pendingPresenceWaitsForAdoption() {
        DirectoryRig rig;
        // Two per page puts u0 and u1 in the list and leaves u2, n0 and n1 to be fetched by id.
        rig.pageSize = 2;
        rig.addPeople(3); // u2 is beyond the first page
        rig.addPeople(2, u"n"_s);
        rig.connect();
        test::awaitTask(rig.store->load());
        QCOMPARE(test::awaitTask(rig.store->resolve(u"u2"_s))->presence(), PresenceStatus::offline);

        // Held only among the resolved people: kept as pending.
        rig.deliver(DirectoryRig::presence(u"u2"_s, "online", u"p1"_s, std::nullopt));
        QCOMPARE(statusOf(*rig.store, u"u2"_s), PresenceStatus::offline);
        // The caller gets the fetched record, still offline, while the copy the store adopts has
        // the pending status laid over it. That is why the next line reads online.
        QCOMPARE(test::awaitTask(rig.store->reread(u"u2"_s))->presence(),
                 PresenceStatus::offline); // the fetched record as the server sent it
        QCOMPARE(statusOf(*rig.store, u"u2"_s), PresenceStatus::online);

        // 501 pending people: the first stored is evicted.
        const int before = rig.events;
        // The bound is inclusive, so the loop sends one person more than the limit: n0 to n500 for
        // a limit of 500. The oldest, n0, has to make room and n1 is kept.
        for (int i = 0; i <= UserDirectoryStore::pendingLimit; ++i) {
            rig.backend.sendJson(DirectoryRig::presence(u"n"_s + QString::number(i), "away",
                                                        std::nullopt, std::nullopt));
        }
        // The frames were sent without waiting for each one, so all 501 have to be seen here
        // before the store is asked.
        QVERIFY(
            test::runUntil([&] { return rig.events > before + UserDirectoryStore::pendingLimit; }));
        (void)test::awaitTask(rig.store->reread(u"n0"_s));
        (void)test::awaitTask(rig.store->reread(u"n1"_s));
        // The server says offline for both. For n0 the event is lost and that answer stands; for
        // n1 the pending away is applied on top.
        QCOMPARE(statusOf(*rig.store, u"n0"_s), PresenceStatus::offline);
        QCOMPARE(statusOf(*rig.store, u"n1"_s), PresenceStatus::away);
    }

    void staleMarksAfterDrop() {
        DirectoryRig rig;
        rig.pageSize = 2;
        rig.addPeople(4);
        rig.connect();
        test::awaitTask(rig.store->load());
        // Loads the second page as well, so that u2 and u3 are held when the socket drops but lie
        // outside the later re-read.
        test::awaitTask(rig.store->loadMore());
        QCOMPARE(rig.store->users().size(), std::size_t(4));
        UserDirectoryModel model(rig.store.get());
        QCOMPARE(model.rowCount(), 4);
        QSignalSpy rowChanges(&model, &QAbstractItemModel::dataChanged);

        // Nothing below connects again: the connection comes back by itself, and the later checks
        // depend on it.
        rig.backend.closeSockets(1011);
        QVERIFY(test::runUntil([&] { return rig.store->presenceStaleFor(u"u3"_s); }));
        for (const char *id : {"u0", "u1", "u2", "u3"})
            QVERIFY(rig.store->presenceStaleFor(QString::fromLatin1(id)));
        QVERIFY(model.data(model.index(0), UserDirectoryModel::PresenceStaleRole).toBool());
        // Marking people stale has to reach the view as data changes too, or the rows would keep
        // showing old presence as current.
        QVERIFY(!rowChanges.isEmpty());

        // Ready again: only the first page is re-read.
        const int requests = listRequests(rig.backend);
        // The mark goes when the re-read page arrives, not when the socket opens, so this also
        // waits for that request to be answered.
        QVERIFY(test::runUntil([&] { return !rig.store->presenceStaleFor(u"u0"_s); }));
        QCOMPARE(listRequests(rig.backend), requests + 1);
        QVERIFY(!rig.store->presenceStaleFor(u"u1"_s));
        QVERIFY(rig.store->presenceStaleFor(u"u2"_s));
        QVERIFY(rig.store->presenceStaleFor(u"u3"_s));
        // An event for a stale person with no change only clears the mark.
        rig.deliver(DirectoryRig::presence(u"u3"_s, "offline", std::nullopt, std::nullopt));
        // The status was offline already. The event still confirms it, which is enough to trust it
        // again.
        QVERIFY(!rig.store->presenceStaleFor(u"u3"_s));
    }

    // The connection becomes ready while the first page is on its way: the
    // page may be older than a change the socket was not yet there to hear,
    // so the first page is read again once it has arrived.
    void readyDuringTheFirstLoadRefreshesAfterIt() {
        DirectoryRig rig;
        rig.addPeople(2);
        // Long enough for the socket to become ready while the first page is still on its way.
        rig.listDelay = std::chrono::milliseconds(800);
        auto loading = rig.store->load();
        QCOMPARE(rig.store->phase(), UserDirectoryPhase::loading);
        // The request must have reached the server before the person changes below; otherwise the
        // page could already contain the change and prove nothing.
        QVERIFY(test::runUntil([&] { return listRequests(rig.backend) == 1; }));
        // Someone comes online after the server answered, before the socket
        // is open: no event reaches this client.
        rig.people[0]["presence"]["status"] = "online";
        rig.connect();
        test::awaitTask(std::move(loading));
        QVERIFY(test::runUntil(
            [&] { return statusOf(*rig.store, u"u0"_s) == PresenceStatus::online; }));
        // One for the load and one for the refresh after it. A third would mean that the refresh
        // set off another.
        QCOMPARE(listRequests(rig.backend), 2);

        // Ready before the load: nothing more than the load itself.
        DirectoryRig other;
        other.addPeople(1);
        // With the connection ready first, a change after the page is heard as an event, so no
        // second read is needed.
        other.connect();
        test::awaitTask(other.store->load());
        QVERIFY(test::waitExchangesIdle(other.client));
        QCOMPARE(listRequests(other.backend), 1);
    }

    void staleSearchAnswersAreDropped() {
        DirectoryRig rig;
        // Gives u0 to u11, so "Person u11" fits one of them while "Person u1" is the start of
        // several names.
        rig.addPeople(12);
        test::awaitTask(rig.store->load());
        const qint64 listing = rig.store->listingGeneration();
        rig.listDelay = std::chrono::milliseconds(150);
        rig.store->setQuery(u"  Person u1 "_s);
        rig.store->setQuery(u"Person u1"_s); // the same text trimmed: no new search
        QVERIFY(rig.store->isSearching());
        // Wait until the first search is really sent. If the text changed earlier, there would be
        // no late answer to drop. The count is 2 because the load was the first request.
        QVERIFY(test::runUntil([&] { return listRequests(rig.backend) == 2; }));
        rig.store->setQuery(u"Person u11"_s);
        QVERIFY(test::runUntil([&] { return !rig.store->isSearching(); }));
        QCOMPARE(listRequests(rig.backend), 3);
        QCOMPARE(rig.store->users().size(), std::size_t(1));
        QCOMPARE(rig.store->users().front().id(), u"u11"_s);
        // The first answer arrives after the second one and is dropped.
        QVERIFY(test::waitExchangesIdle(rig.client));
        QCOMPARE(rig.store->users().size(), std::size_t(1));
        // A changed listing gets a higher generation, so a caller can tell the old list from the
        // new one.
        QVERIFY(rig.store->listingGeneration() > listing);

        // After clear, a running search's answer is dropped too.
        rig.store->setQuery(u"Person"_s);
        QVERIFY(test::runUntil([&] { return listRequests(rig.backend) == 4; }));
        // The search is the fourth request and is still in flight here. Its answer must not fill
        // the list that clear() has just emptied.
        rig.store->clear();
        QVERIFY(test::waitExchangesIdle(rig.client));
        QVERIFY(rig.store->users().empty());
        QVERIFY(!rig.store->isSearching());

        rig.store->setQuery(u""_s);
        QCOMPARE(rig.store->query(), QString());
    }

    void loadFailures() {
        DirectoryRig rig;
        rig.addPeople(3);
        test::awaitTask(rig.store->load());
        // A late failure after clear leaves the newer, empty state alone.
        rig.listOverride = FakeResponse::error(500, u"boom"_s);
        rig.listDelay = std::chrono::milliseconds(100);
        // The 100 ms delay lets clear() run before the failure arrives, so the load ends on a
        // state it no longer belongs to.
        auto late = rig.store->load();
        rig.store->clear();
        test::awaitTask(std::move(late));
        QCOMPARE(rig.store->phase(), UserDirectoryPhase::idle);
        QVERIFY(!rig.store->error());

        rig.listDelay = {};
        // The same 500 without a clear in between does count, and the phase becomes failed.
        test::awaitTask(rig.store->load());
        QCOMPARE(rig.store->phase(), UserDirectoryPhase::failed);
        QCOMPARE(rig.store->error(), std::optional(u"Не удалось загрузить коллег"_s));

        rig.listOverride = FakeResponse::empty(401);
        test::awaitTask(rig.store->load());
        QCOMPARE(rig.store->error(), std::optional(u"Сессия истекла"_s));
        // The count covers the whole slot, so 1 also shows that the two 500 answers asked for no
        // new check of the session.
        QCOMPARE(rig.revalidations, 1);
        QVERIFY(rig.store->users().empty());
    }

    void nextPages() {
        DirectoryRig rig;
        rig.pageSize = 2;
        // Five people at two per page make pages of 2, 2 and 1, so a cursor remains after the
        // second page for the late request below.
        rig.addPeople(5);
        test::awaitTask(rig.store->load());
        UserDirectoryModel model(rig.store.get());
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        rig.listDelay = std::chrono::milliseconds(80);
        auto first = rig.store->loadMore();
        QVERIFY(rig.store->isLoadingMore());
        // The first call is still in flight, so this one finishes without a request. The total
        // stays at 2: the load and one further page.
        test::awaitTask(rig.store->loadMore()); // one at a time
        test::awaitTask(std::move(first));
        QCOMPARE(listRequests(rig.backend), 2);
        QCOMPARE(rig.store->users().size(), std::size_t(4));
        // Both new rows arrive in one insert, so the view is told once and not once per person.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(model.rowCount(), 4);

        // Cleared meanwhile: the late page neither lands nor notifies.
        auto late = rig.store->loadMore();
        rig.store->clear();
        QVERIFY(!rig.store->isLoadingMore());
        // Created after clear(), so the signal of the clear itself is not counted and anything
        // recorded comes from the late page.
        QSignalSpy changed(rig.store.get(), &UserDirectoryStore::changed);
        test::awaitTask(std::move(late));
        QCOMPARE(changed.size(), 0);
        QVERIFY(rig.store->users().empty());
        QCOMPARE(model.rowCount(), 0);

        // Without a cursor or a token nothing is sent.
        rig.listDelay = {};
        // clear() dropped the cursor, so there is no next page to ask for. The load after the
        // token is gone sends nothing either, and the count stays at 3: the load, the second page
        // and the late one.
        test::awaitTask(rig.store->loadMore());
        rig.token.reset();
        test::awaitTask(rig.store->load());
        QCOMPARE(listRequests(rig.backend), 3);
        QCOMPARE(rig.store->phase(), UserDirectoryPhase::idle);
        // isEmpty() is not the same question as users().empty(): in the idle phase it is false
        // although nobody is held.
        QVERIFY(!rig.store->isEmpty());
    }

    void fetchesByIdAreShared() {
        DirectoryRig rig;
        rig.addPeople(2);
        rig.backend.route("GET", u"/v1/users/{id}"_s,
                          FakeResponse::json(200, DirectoryRig::person(u"u9"_s, "online"))
                              .after(std::chrono::milliseconds(50)));
        // The 50 ms delay keeps this fetch open while the reread starts. Both calls wait for the
        // same request, and both get the person.
        auto first = rig.store->resolve(u"u9"_s);
        auto second = rig.store->reread(u"u9"_s);
        QCOMPARE(test::awaitTask(std::move(first))->id(), u"u9"_s);
        QCOMPARE(test::awaitTask(std::move(second))->id(), u"u9"_s);
        QCOMPARE(rig.backend.requestsTo("GET", u"/v1/users/u9"_s).size(), 1);
        // Held now: resolve answers without a request.
        QVERIFY(test::awaitTask(rig.store->resolve(u"u9"_s)));
        QCOMPARE(rig.backend.requestsTo("GET", u"/v1/users/u9"_s).size(), 1);

        rig.backend.route("GET", u"/v1/users/{id}"_s, FakeResponse::error(404, u"nf"_s));
        // A new id is used because u9 is held by now and would be answered without reaching the
        // 404. The caller gets an empty result.
        QVERIFY(!test::awaitTask(rig.store->resolve(u"nobody"_s)));
    }

    void colleagueForDirectChat() {
        DirectoryRig rig;
        // One person per page puts u7 on the third, after u0 and u1, which explains the 3 requests
        // below.
        rig.pageSize = 1;
        rig.addPeople(2);
        Json partner = DirectoryRig::person(u"u7"_s);
        partner["directChatId"] = "dm7";
        rig.people.push_back(partner);
        // A name of blanks gives nothing to search for, so the result is empty and no request is
        // sent.
        QVERIFY(!test::awaitTask(rig.store->findColleagueForDirectChat(u"dm7"_s, u"  "_s)));
        QCOMPARE(listRequests(rig.backend), 0);
        const auto found =
            test::awaitTask(rig.store->findColleagueForDirectChat(u"dm7"_s, u"Person"_s));
        QVERIFY(found);
        QCOMPARE(found->id(), u"u7"_s);
        QCOMPARE(listRequests(rig.backend), 3);
        // The colleague found stays with the store, so this lookup answers directly, with no task
        // to wait for.
        QCOMPARE(rig.store->colleagueForDirectChat(u"dm7"_s)->id(), u"u7"_s);

        // A cursor that repeats ends the search.
        rig.listOverride =
            FakeResponse::json(200, Json{{"items", Json::array()}, {"nextCursor", "same"}});
        QVERIFY(!test::awaitTask(rig.store->findColleagueForDirectChat(u"dm9"_s, u"x"_s)));
    }

    // The search for a colleague by name ends on a cursor it already
    // followed, on a page of nobody new and at its page bound; the fake gives
    // up after 40 pages, so a search without these ends asks that often.
    void misbehavingPagesEndTheColleagueSearch_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("found");
        // Cursors run p1, p2, then p1 again. The third answer names a page already followed, so
        // the search stops after 3 requests.
        QTest::newRow("next cursors alternating") << u"alternate"_s << 3 << false;
        QTest::newRow("a page handing back its own cursor") << u"self"_s << 2 << false;
        QTest::newRow("the same person under new cursors") << u"same"_s << 2 << false;
        QTest::newRow("an empty page with a next cursor") << u"empty"_s << 2 << false;
        // Every page here is sound on its own, so only the bound of 5 pages set below ends the
        // search.
        QTest::newRow("new people for ever") << u"endless"_s << 5 << false;
        QTest::newRow("the colleague on the fourth page") << u"sound"_s << 4 << true;
    }
    void misbehavingPagesEndTheColleagueSearch() {
        QFETCH(QString, server);
        QFETCH(int, requests);
        QFETCH(bool, found);
        DirectoryRig rig;
        // A low page bound and waits of a few milliseconds keep the rows short. The bound must
        // stay above 3, or the colleague on the fourth page would not be reached.
        rig.store->setColleaguePaging(PagingLimits{.maxPages = 5,
                                                   .eagerPages = 2,
                                                   .backoffBase = std::chrono::milliseconds(1),
                                                   .backoffCeiling = std::chrono::milliseconds(4)});
        // Captured by value in the route's handler: the shared pointer lets a const lambda count,
        // and copies of the handler share one count.
        auto asked = std::make_shared<int>(0);
        rig.backend.route("GET", u"/v1/users"_s, [server, asked](const test::RecordedRequest &r) {
            // The page number is read back from the cursor, so the handler keeps no position: no
            // cursor is page 0 and "p3" is page 3.
            const QString at = r.query.queryItemValue(u"cursor"_s);
            const int n = at.isEmpty() ? 0 : at.mid(1).toInt();
            // Page n holds person un, so each page brings somebody new; in the "same" case it is
            // u0 each time.
            Json person = DirectoryRig::person(u"u%1"_s.arg(server == u"same"_s ? 0 : n));
            if (server == u"sound"_s && n == 3)
                person["directChatId"] = "dm9";
            Json items = Json::array({person});
            if (server == u"empty"_s && n > 0)
                items = Json::array();
            Json next = toStd(u"p%1"_s.arg(n + 1));
            if (server == u"alternate"_s && n == 2)
                next = "p1";
            else if (server == u"self"_s && n > 0)
                next = toStd(at);
            if (++*asked >= 40)
                next = nullptr;
            return FakeResponse::json(200, Json{{"items", items}, {"nextCursor", next}});
        });
        const auto colleague =
            test::awaitTask(rig.store->findColleagueForDirectChat(u"dm9"_s, u"Person"_s));
        QCOMPARE(colleague.has_value(), found);
        QCOMPARE(listRequests(rig.backend), requests);
    }

    void profileEvents() {
        DirectoryRig rig;
        rig.addPeople(1);
        rig.connect();
        test::awaitTask(rig.store->load());
        QSignalSpy changed(rig.store.get(), &UserDirectoryStore::changed);
        const auto profile = [](int version, const char *name) {
            return Json{{"type", "workspace.user.profile_changed"},
                        {"data", {{"userId", "u0"}, {"version", version}, {"displayName", name}}}};
        };
        rig.deliver(profile(1, "Анна"));
        QCOMPARE(rig.store->user(u"u0"_s)->displayName(), std::optional(u"Анна"_s));
        // The same version with another name must be ignored. The name stays as it was and no
        // second change signal goes out, so a repeated event does not redraw the list.
        rig.deliver(profile(1, "Старое"));
        QCOMPARE(rig.store->user(u"u0"_s)->displayName(), std::optional(u"Анна"_s));
        QCOMPARE(changed.size(), 1);
        // The event did not mention a picture, and none may appear because of it.
        QVERIFY(!rig.store->user(u"u0"_s)->avatarUrl());
    }
};

// The list model needs no window, so a core application is enough for this test.
QTEST_GUILESS_MAIN(TestUserDirectoryStore)
#include "test_user_directory_store.moc"
