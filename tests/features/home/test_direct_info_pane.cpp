// The direct chat's information pane over a real chat list store and a
// directory whose re-reads the test answers: profile versions, a removed
// account, mute, archive and delete.
#include "features/home/presentation/direct_info_pane_state.h"
#include "open_chat_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// The version is also written into the name, so version 2 reads "Борис v2" and a test can tell
// which copy is on screen. `directChatId` ties the person to the direct chat. The same shape
// serves the list and the by-id route.
Json bobAt(const OpenChatRig &rig, std::int64_t version) {
    return Json{{"id", toStd(rig.bob)},
                {"displayName", toStd(u"Борис v%1"_s.arg(version))},
                {"profileVersion", version},
                {"directChatId", toStd(rig.direct)}};
}

// Adds a single information pane to the shared rig. This destructor runs before the base one, so
// the pane is gone before the store and the directory it points to.
struct DirectInfoRig : OpenChatRig {
    std::unique_ptr<DirectInfoPaneState> pane;

    ~DirectInfoRig() {
        if (pane)
            pane->dispose();
        QTest::qWait(20);
        pane.reset();
    }

    // Hides the base open(), which makes chat panes. Without a `row` the direct chat must already
    // be in the list, because the lookup is dereferenced unchecked; call signIn() first.
    DirectInfoPaneState &open(std::optional<ChatListItem> row = std::nullopt) {
        InfoPaneServices services;
        services.store = client->store.get();
        services.directory = directory.get();
        pane = std::make_unique<DirectInfoPaneState>();
        pane->configure(row ? *row : *client->store->byId(direct), std::move(services));
        pane->start();
        return *pane;
    }
    // Counts reads of Bob's own profile. Loads of the whole directory go to another path and do
    // not add to it.
    int rereads() const {
        return int(server.backend.requestsTo("GET", u"/v1/users/"_s + bob).size());
    }
    // Both flags have to be down. This says nothing about how many reads ran, so the tests check
    // rereads() separately.
    bool settled() {
        return runUntil([&] { return !pane->loading() && !pane->refreshing(); });
    }
};

} // namespace

class TestDirectInfoPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newerVersionReadsOnceSameVersionNever() {
        DirectInfoRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        rig.people = {bobAt(rig, 1)};
        rig.profiles[rig.bob] = bobAt(rig, 1);
        awaitTask(rig.directory->load());
        DirectInfoPaneState &pane = rig.open();
        QVERIFY(rig.settled());
        // Opening costs one read even though the directory already holds version 1.
        QCOMPARE(rig.rereads(), 1);
        QCOMPARE(pane.shownVersion(), 1);

        // The list announces version 2 and the profile route can serve it. The pane compares 2
        // with the 1 it shows and reads once more, which makes two reads in all.
        rig.people = {bobAt(rig, 2)};
        rig.profiles[rig.bob] = bobAt(rig, 2);
        awaitTask(rig.directory->load());
        QVERIFY(runUntil([&] { return pane.shownVersion() == 2; }));
        QCOMPARE(rig.rereads(), 2);
        QCOMPARE(pane.counterpart()->displayName(), std::optional(u"Борис v2"_s));

        awaitTask(rig.directory->load()); // the same version again
        QTest::qWait(50);
        QCOMPARE(rig.rereads(), 2);
    }

    // The server answers an older profile than the directory holds: the
    // directory's copy shows, one more re-read runs, then the pane waits.
    void olderAnswerShowsTheDirectoryCopyAndStops() {
        DirectInfoRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        // The list says 5 and the profile route keeps saying 3. Each read therefore leaves the
        // pane behind the directory, and a pane that simply read until it caught up would never
        // stop.
        rig.people = {bobAt(rig, 5)};
        rig.profiles[rig.bob] = bobAt(rig, 3);
        awaitTask(rig.directory->load());
        DirectInfoPaneState &pane = rig.open();
        QVERIFY(runUntil([&] { return rig.rereads() == 2 && !pane.refreshing(); }));
        // Time for a third read to show itself; the count must stay at two.
        QTest::qWait(100);
        QCOMPARE(rig.rereads(), 2);
        QCOMPARE(pane.contact()->profileVersion(), 5);
        QCOMPARE(pane.error(), std::nullopt);
        awaitTask(rig.directory->load()); // nothing newer
        QTest::qWait(50);
        QCOMPARE(rig.rereads(), 2);
    }

    void removedAccountShowsGoneAndRetryLoadsAgain() {
        DirectInfoRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        // Bob is in the list but has no entry in `profiles`, so the read by id answers 404. That
        // is shown as a contact who is gone and not as an error, hence the empty error below.
        rig.people = {bobAt(rig, 1)};
        awaitTask(rig.directory->load());
        DirectInfoPaneState &pane = rig.open();
        QVERIFY(pane.loading());
        QVERIFY(rig.settled());
        QVERIFY(pane.contactGone());
        QVERIFY(!pane.counterpart());
        QCOMPARE(pane.error(), std::nullopt);

        rig.profiles[rig.bob] = bobAt(rig, 1);
        pane.retry();
        // Checked straight after retry(): the old "gone" state must clear at once, before the new
        // answer arrives.
        QVERIFY(pane.loading());
        QVERIFY(!pane.contactGone());
        QVERIFY(rig.settled());
        QVERIFY(!pane.contactGone());
        QCOMPARE(pane.counterpart()->id(), rig.bob);
    }

    void nobodyFoundSaysSo() {
        DirectInfoRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        // Here the directory itself is empty, so no person matches the chat at all. Unlike the
        // removed account above, this ends in an error text.
        awaitTask(rig.directory->load());
        DirectInfoPaneState &pane = rig.open();
        QVERIFY(rig.settled());
        QCOMPARE(pane.error(), std::optional(DirectInfoPaneState::notFoundText));
    }

    void endedMuteCountsAsUnmuted() {
        DirectInfoRig rig;
        // The fake's own record: muted until a moment long past.
        auto *chat = const_cast<FakeChatsBackend::Chat *>(rig.server.chats.chat(rig.direct));
        // Changed before signIn(), so that the list loads the row with this mute already in it.
        chat->member(rig.ann)->muted = true;
        chat->member(rig.ann)->muteUntil = parseIso8601(u"2020-01-01T00:00:00Z"_s);
        QVERIFY(rig.signIn(u"ann@x"_s));
        // The row still carries the muted flag; it is the pane that compares the end time with now
        // and treats the chat as unmuted.
        QVERIFY(rig.client->store->byId(rig.direct)->muted());
        DirectInfoPaneState &pane = rig.open();
        QVERIFY(!pane.muted());
        pane.toggleMute();
        const QString path = u"/v1/chats/"_s + rig.direct + u"/mute"_s;
        QVERIFY(runUntil([&] {
            for (const RecordedRequest &request : rig.server.backend.requests())
                if (request.path == path)
                    return true;
            return false;
        }));
        // The toggle starts from what the pane shows. Going by the row's flag it would have sent
        // false, and the user's tap would have muted nothing.
        for (const RecordedRequest &request : rig.server.backend.requests())
            if (request.path == path)
                QVERIFY(Json::parse(request.body.toStdString())["muted"] == Json(true));
    }

    void archiveAndDeleteReportWhichItWas_data() {
        QTest::addColumn<bool>("archive");
        QTest::newRow("archive") << true;
        QTest::newRow("delete") << false;
    }
    void archiveAndDeleteReportWhichItWas() {
        QFETCH(bool, archive);
        DirectInfoRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        DirectInfoPaneState &pane = rig.open();
        QSignalSpy hidden(&pane, &DirectInfoPaneState::hidden);
        // Both actions return an optional failure, so nullopt means success. By then the signal
        // must have fired once, with its second argument telling archive from delete.
        const auto failure = awaitTask(archive ? pane.archive() : pane.remove());
        QCOMPARE(failure, std::nullopt);
        QCOMPARE(hidden.size(), 1);
        QCOMPARE(hidden.first().at(0).toString(), rig.direct);
        QCOMPARE(hidden.first().at(1).toBool(), archive);
    }
};

QTEST_GUILESS_MAIN(TestDirectInfoPane)
#include "test_direct_info_pane.moc"
