// The invite sheet's candidates and its page filling over a directory served
// page by page.
#include "../../users/directory_rig.h"
#include "features/gazebos/presentation/gazebo_invite_sheet_state.h"
#include "support/exchanges_idle.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// Builds one directory entry in the shape the fake backend serves, with the status nested under
// presence.
Json named(const QString &id, const char *name, const char *status) {
    return Json{{"id", toStd(id)}, {"displayName", name}, {"presence", {{"status", status}}}};
}

// Keeps the order of the candidates, so comparing its result with a list checks sorting as well as
// membership.
QStringList idsOf(const QVariantList &candidates) {
    QStringList out;
    for (const QVariant &c : candidates)
        out << c.toMap().value(u"id"_s).toString();
    return out;
}

// Counts from the creation of the backend, so the totals expected below include the request made
// by the store's own load().
int listRequests(const FakeBackend &backend) {
    return int(backend.requestsTo("GET", u"/v1/users"_s).size());
}

} // namespace

// Drives the sheet's state object directly, without QML: a test loads a store from its own rig,
// hands it to the sheet, reports scroll positions, and then compares candidates and request
// counts.
class TestGazeboInviteSheetState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void orderAndExclusion() {
        DirectoryRig rig;
        // Listed out of order on purpose. Busy, away and online rank alike as connected, so u2,
        // u4, u3 come first, then the offline u5 and u1. The lower-case "борис" shows that case is
        // ignored: by raw code points "Глеб" would precede it.
        rig.people = {named(u"u5"_s, "борис", "offline"), named(u"u4"_s, "Анна", "away"),
                      named(u"u3"_s, "Вера", "online"),   named(u"u2"_s, "Анна", "busy"),
                      named(u"u1"_s, "Глеб", "offline"),  named(u"me"_s, "Я", "online")};
        awaitTask(rig.store->load());
        GazeboInviteSheetState sheet;
        sheet.setExcludedIds({u"me"_s});
        sheet.setDirectory(rig.store.get());
        // Connected first, each group by lower-case name, equal names by id.
        QCOMPARE(idsOf(sheet.candidates()),
                 (QStringList{u"u2"_s, u"u4"_s, u"u3"_s, u"u5"_s, u"u1"_s}));
        QCOMPARE(sheet.emptyText(), u"Некого пригласить"_s);
        const QVariantMap first = sheet.candidates().front().toMap();
        QCOMPARE(first.value(u"title"_s).toString(), u"Анна"_s);
        QVERIFY(!first.value(u"subtitle"_s).toString().isEmpty());

        // Search results keep the exclusion.
        sheet.setQuery(u"Я"_s);
        // Both conditions are needed, as isSearching() is also false before a search has begun.
        QVERIFY(runUntil([&] { return !rig.store->isSearching() && rig.store->isSearchActive(); }));
        QVERIFY(idsOf(sheet.candidates()).isEmpty());
    }

    void fillsWhileShortAndStopsAtARepeatedCursor() {
        DirectoryRig rig;
        rig.pageSize = 2;
        rig.addPeople(7);
        awaitTask(rig.store->load());
        GazeboInviteSheetState sheet;
        sheet.setDirectory(rig.store.get());
        // Not laid out: it loads until the directory ends.
        sheet.scrolled(-1);
        QVERIFY(runUntil([&] { return !rig.store->hasMore() && !sheet.filling(); }));
        QCOMPARE(sheet.candidates().size(), 7);
        // Seven people in pages of two take 2 + 2 + 2 + 1, so four requests: one from load() and
        // three from the sheet.
        QCOMPARE(listRequests(rig.backend), 4);

        // A directory that repeats a cursor makes the sheet stall, not loop.
        DirectoryRig stuck;
        stuck.people = {named(u"a"_s, "A", "online")};
        // The override gives the same page and the same cursor "x" to each request, so the sheet's
        // first request already brings back the cursor it was sent with.
        stuck.listOverride = FakeResponse::json(
            200, Json{{"items", Json::array({named(u"a"_s, "A", "online")})}, {"nextCursor", "x"}});
        awaitTask(stuck.store->load());
        GazeboInviteSheetState looping;
        looping.setDirectory(stuck.store.get());
        looping.scrolled(-1);
        QVERIFY(runUntil([&] { return looping.stalled(); }));
        // Waiting for the exchanges to end lets a wrongly sent third request show up in the count.
        QVERIFY(waitExchangesIdle(stuck.client));
        QCOMPARE(listRequests(stuck.backend), 2);
        QCOMPARE(looping.emptyText(), u"Некого пригласить"_s);
    }

    void scrollingNearTheEndLoadsOnce() {
        DirectoryRig rig;
        rig.pageSize = 3;
        rig.addPeople(9);
        // The delay keeps the second page in flight long enough for another scroll report to
        // arrive and for isLoadingMore() to be seen as true.
        rig.listDelay = 150ms;
        awaitTask(rig.store->load());
        GazeboInviteSheetState sheet;
        sheet.setDirectory(rig.store.get());
        sheet.scrolled(500); // far from the end
        QVERIFY(waitExchangesIdle(rig.client));
        QCOMPARE(listRequests(rig.backend), 1);
        // A distance of 500 asked for nothing and 150 does, so the loading threshold lies between
        // them. The report of 100 falls within it too, but must not add a request.
        sheet.scrolled(150);
        sheet.scrolled(100); // while the page loads
        QVERIFY(runUntil([&] { return listRequests(rig.backend) == 2; }));
        QVERIFY(rig.store->isLoadingMore());
        QCOMPARE(listRequests(rig.backend), 2);
    }

    void aPageErrorStopsUntilRetried() {
        DirectoryRig rig;
        rig.pageSize = 2;
        rig.addPeople(5);
        awaitTask(rig.store->load());
        // Set after load(), so the first page succeeds and only the sheet's own request for the
        // next one fails.
        rig.listOverride = FakeResponse::error(503, u"busy"_s, u"Занято"_s);
        GazeboInviteSheetState sheet;
        sheet.setDirectory(rig.store.get());
        sheet.scrolled(-1);
        QVERIFY(runUntil([&] { return sheet.pageError() && !sheet.filling(); }));
        QVERIFY(waitExchangesIdle(rig.client));
        QCOMPARE(listRequests(rig.backend), 2);
        QVERIFY(sheet.retryEnabled());
        // While the page error stands, another scroll report must not send a request; the count
        // stays at 2.
        sheet.scrolled(-1);
        QVERIFY(waitExchangesIdle(rig.client));
        QCOMPARE(listRequests(rig.backend), 2);

        // The override must go before retry(), or the repeated request would get the same 503.
        rig.listOverride.reset();
        sheet.retry();
        QVERIFY(runUntil([&] { return !sheet.pageError() && !sheet.filling(); }));
        // Asks only for the retried request itself. Loading all five people would take two more
        // pages, making four requests with the failed one.
        QVERIFY(listRequests(rig.backend) >= 3);
    }
};

QTEST_MAIN(TestGazeboInviteSheetState)
#include "test_gazebo_invite_sheet_state.moc"
