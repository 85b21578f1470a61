/*
 * Runs GazeboStore against an in-process world with a fake backend, an event hub and demo
 * accounts, and checks what each account's store ends up showing. Every slot starts from a fresh
 * world with two accounts and one room, and most slots call goLive() before they provoke anything.
 * Work finishes asynchronously, so awaitTask() waits for a single task and runUntil() for a
 * condition. The recovery tests share a pattern: script the next sync or presence answer, call
 * sessionRenewed(), then check the recovery state, the log lines and the recorded retry delays.
 * Retries run when the test calls fireRetry().
 */
#include "features/cache/cache_database.h"
#include "features/gazebos/data/gazebo_cache.h"
#include "gazebo_store_fixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestGazeboStore : public QObject {
    Q_OBJECT
    std::unique_ptr<GazeboWorld> m_world;

    // Clients work against the shared world, so slots keep them as locals, which are gone before
    // cleanup() resets it.
    std::unique_ptr<GazeboClient> client(const QString &email) {
        return std::make_unique<GazeboClient>(*m_world, email);
    }

private Q_SLOTS:
    // QtTest calls this before each test function and each data row, so rooms, accounts and
    // scripted answers don't carry over. The room's position of 1 leaves space for a room at 0 to
    // sort before it.
    void init() {
        m_world = std::make_unique<GazeboWorld>();
        m_world->auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна"_s);
        m_world->auth.addDemoAccount(u"boris@example.org"_s, u"pw"_s, u"Борис"_s);
        m_world->gazebos.addGazebo(u"ws-demo"_s, u"Холл"_s, 1);
    }
    void cleanup() { m_world.reset(); }

    void twoAccountsSeeRoomsAndPresenceLive() {
        auto anna = client(u"anna@example.org"_s);
        auto boris = client(u"boris@example.org"_s);
        // Both accounts go live before the room is created, so Boris has to learn of it while
        // already connected.
        QVERIFY(anna->goLive());
        QVERIFY(boris->goLive());
        QCOMPARE(boris->titles(), QStringList{u"Холл"_s});

        const auto result = awaitTask(
            anna->store->create(Json{{"title", "Кухня"}, {"position", 0}, {"commandId", "k1"}}));
        // Commands return an optional error text, so an empty result means success.
        QVERIFY(!result);
        // Position 0 puts the new room before the one at 1. Anna's own list is right as soon as
        // the command returns; Boris's needs a wait for the change to reach him.
        QCOMPARE(anna->titles(), (QStringList{u"Кухня"_s, u"Холл"_s}));
        QVERIFY(runUntil([&] { return boris->titles().size() == 2; }));
        QCOMPARE(boris->store->recoveryState(), GazeboRecoveryState::live);

        const QString kitchen = boris->store->gazebos().front().id();
        (void)awaitTask(anna->api->ticket(kitchen, anna->token));
        // Taking a ticket is what makes Anna count as present. Boris sees her without asking for
        // anything himself.
        QVERIFY(runUntil([&] { return boris->store->activityFor(kitchen).size() == 1; }));
        QCOMPARE(boris->store->activityFor(kitchen).front().userId, anna->userId);

        // The same command id with another body is a conflict.
        QCOMPARE(
            awaitTask(anna->store->create(Json{{"title", "Другое"}, {"commandId", "k1"}})),
            std::optional<QString>(
                u"Команда уже использована с другими данными. Измените данные и повторите."_s));

        // Deleting a room takes it from the other account with a forced exit.
        QVERIFY(!awaitTask(anna->store->deleteGazebo(kitchen, u"k2"_s)));
        // Waits for both effects, since the shorter list and the forced exit needn't show at the
        // same moment.
        QVERIFY(runUntil([&] { return boris->titles().size() == 1 && !boris->exits.empty(); }));
        QCOMPARE(boris->exits.front().gazeboId, kitchen);
        QVERIFY(boris->store->activityFor(kitchen).empty());
    }

    void invitationsTicketsAndCapacity() {
        m_world->auth.addDemoAccount(u"vera@example.org"_s, u"pw"_s, u"Вера"_s);
        auto anna = client(u"anna@example.org"_s);
        auto boris = client(u"boris@example.org"_s);
        auto vera = client(u"vera@example.org"_s);
        // These clients never go live, so the room id comes from the API and not from a store.
        const QString hall = awaitTask(anna->api->list(anna->token)).front().id();

        awaitTask(anna->api->createInvitation(u"i1"_s, hall, boris->userId, anna->token));
        const auto answers = m_world->gazebos.snapshot()["invitations"];
        QCOMPARE(answers.size(), std::size_t(1));
        // The id is taken from the server's own state instead of assuming that it equals the "i1"
        // passed above.
        const QString invitationId = QString::fromStdString(answers[0]["id"].get<std::string>());
        const GazeboTicket ticket =
            awaitTask(boris->api->invitationTicket(u"t1"_s, invitationId, boris->token));
        QCOMPARE(ticket.gazebo.id(), hall);
        // The printable form must leave the token out, so that logging a ticket doesn't reveal it.
        QVERIFY(!ticket.toString().contains(ticket.token));
        // The token is the media server's: HS256, the user, the room.
        const QStringList parts = ticket.token.split(u'.');
        // A signed JWT is header, payload and signature joined by dots. The claims are the middle
        // part, in the URL variant of Base64.
        QCOMPARE(parts.size(), 3);
        const Json claims =
            parseJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding));
        QVERIFY(claims["sub"] == Json(toStd(boris->userId)));
        QVERIFY(claims["video"]["room"] == Json(toStd(hall)));
        // Both claims are in seconds, so the token is valid for ten minutes.
        QVERIFY(claims["exp"].get<std::int64_t>() - claims["nbf"].get<std::int64_t>() == 600);

        // Anna sent this invitation and Boris has already taken a ticket with it; her own attempt
        // is turned down as inactive.
        const auto notForAnna = awaitFailure<GazebosApiException>(
            anna->api->invitationTicket(u"t2"_s, invitationId, anna->token));
        QCOMPARE(notForAnna.code(), std::optional<QString>(u"gazebo_invitation_inactive"_s));

        // A room of two is full with Anna and Boris inside.
        QVERIFY(!awaitTask(
            anna->store->update(hall, Json{{"maxParticipants", 2}, {"commandId", "u1"}})));
        (void)awaitTask(anna->api->ticket(hall, anna->token));
        // Boris came in through the invitation and Anna through a plain ticket. Both count towards
        // the limit of two, so Vera would be the third.
        const auto full = awaitFailure<GazebosApiException>(vera->api->ticket(hall, vera->token));
        QCOMPARE(full.code(), std::optional<QString>(u"gazebo_capacity_reached"_s));
        // The refused request must not have added Vera to the room.
        QCOMPARE(m_world->gazebos.participants(hall).size(), 2);
        // Leaving frees the place at once: two minus Boris plus Vera is two again.
        awaitTask(boris->api->leave(hall, boris->token));
        (void)awaitTask(vera->api->ticket(hall, vera->token));
        QCOMPARE(m_world->gazebos.participants(hall).size(), 2);
    }

    // Covers an event that overtakes the presence snapshot: it has to be held back until the
    // snapshot is in, then applied on top of it.
    void presenceEventsWaitForTheSnapshot() {
        auto anna = client(u"anna@example.org"_s);
        auto boris = client(u"boris@example.org"_s);
        QVERIFY(boris->goLive());
        const QString hall = boris->store->gazebos().front().id();
        // The snapshot was taken before Anna came in and arrives after her event.
        m_world->backend.route("GET", u"/v1/gazebos/presence"_s,
                               FakeResponse::json(200, Json{{"revision", 0},
                                                            {"capturedAt", "2025-01-01T00:00:00Z"},
                                                            {"gazebos", Json::object()}})
                                   .after(300ms));
        // Starts a new recovery, which is what fetches the delayed snapshot. The route has to be
        // replaced before this call.
        boris->store->sessionRenewed();
        // Anna may enter only once the recovery is running; earlier, her event would simply be
        // applied live.
        QVERIFY(runUntil(
            [&] { return boris->store->recoveryState() == GazeboRecoveryState::syncing; }));
        (void)awaitTask(anna->api->ticket(hall, anna->token));
        QVERIFY(boris->eventsDelivered(m_world->hub));
        // The event has been delivered but the snapshot hasn't arrived, so nothing may show yet.
        QVERIFY(boris->store->activityFor(hall).empty());
        QVERIFY(
            runUntil([&] { return boris->store->recoveryState() == GazeboRecoveryState::live; }));
        // The snapshot lists nobody. One entry therefore means the held event was applied after
        // it; if the snapshot had the last word, the room would be empty.
        QCOMPARE(boris->store->activityFor(hall).size(), std::size_t(1));
        QCOMPARE(boris->store->activityFor(hall).front().displayName,
                 std::optional<QString>(u"Анна"_s));
    }

    void recordingStateAndReads() {
        // The final true makes this a recorded room: a session starts when somebody enters and
        // ends when the last one leaves.
        const QString recorded = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Запись"_s, 2, true);
        auto anna = client(u"anna@example.org"_s);
        auto boris = client(u"boris@example.org"_s);
        QVERIFY(anna->goLive());
        // Looks the room up anew on each call, because the list changes as updates come in. A room
        // that isn't found gives a default Gazebo.
        const auto held = [&] {
            for (const Gazebo &g : anna->store->gazebos())
                if (g.id() == recorded)
                    return g;
            return Gazebo();
        };
        (void)awaitTask(boris->api->ticket(recorded, boris->token));
        // Boris's ticket starts the session, and Anna's store learns of it without a request from
        // the test.
        QVERIFY(runUntil([&] { return held().activeRecordingSession().has_value(); }));
        // The revision is decimal text and goes up with each change of state: "1" at the start,
        // "2" once Boris has left.
        QCOMPARE(held().recordingStateRevision(), u"1"_s);
        const auto page = awaitTask(anna->store->recordingSessions(recorded, std::nullopt));
        QCOMPARE(page.sessions.size(), std::size_t(1));
        // The server and the store's page must name the same session.
        QCOMPARE(awaitTask(anna->api->activeRecording(recorded, anna->token)).sessionId,
                 std::optional<QString>(page.sessions.front().id));
        const QString session = page.sessions.front().id;
        // While the session is still running the experience reads as pending and the summary is
        // empty without an error, but asking for the replay address fails.
        QCOMPARE(awaitTask(anna->store->recordingExperience(recorded, session)).status,
                 RecordingTranscriptStatus::pending);
        QVERIFY(!awaitTask(anna->store->recordingSummary(recorded, session)));
        QCOMPARE(
            awaitFailure<GazebosApiException>(anna->store->recordingReplayUrl(recorded, session))
                .code(),
            std::optional<QString>(u"recording_not_found"_s));

        awaitTask(boris->api->leave(recorded, boris->token));
        QVERIFY(runUntil([&] { return !held().activeRecordingSession(); }));
        QCOMPARE(held().recordingStateRevision(), u"2"_s);
        // A summary read that ends after a clear fails as if signed out.
        auto pending = anna->store->recordingSummary(recorded, session);
        // The order is the point here: the read has been started, clear() runs, and only then is
        // the result awaited. Data from before the clear must not reach the caller.
        anna->store->clear();
        QCOMPARE(awaitFailure<GazebosSessionInvalidException>(std::move(pending)).message(),
                 u"Сессия истекла"_s);
    }

    void gapIsRepairedAndDuplicatesDrop() {
        auto boris = client(u"boris@example.org"_s);
        QVERIFY(boris->goLive());
        // Held events keep Boris unaware of the three rooms until releaseHeld(), so that the gap
        // appears while he is live.
        m_world->gazebos.holdLiveEvents(boris->userId, true);
        for (const QString &title : {u"A"_s, u"B"_s, u"C"_s})
            m_world->gazebos.addGazebo(u"ws-demo"_s, title, 2);
        m_world->gazebos.releaseHeld(boris->userId, true, true);
        // The first room plus A, B and C. An event applied twice would show up as an extra title
        // or in the order checked at the end.
        QVERIFY(runUntil([&] { return boris->titles().size() == 4; }));
        QVERIFY(
            runUntil([&] { return boris->store->recoveryState() == GazeboRecoveryState::live; }));
        // Lets requests and events settle before the lines are counted; otherwise a second
        // recovery could be logged after the check.
        QVERIFY(boris->exchangesIdle());
        QVERIFY(boris->eventsDelivered(m_world->hub));
        // However many events come after the gap, it is reported once and asks for one recovery.
        QCOMPARE(boris->linesWith(u"[gazebos] Gazebo event gap; recovering"_s), 1);
        QCOMPARE(boris->linesWith(u"Gazebo recovery requested: event gap"_s), 1);
        // A, B and C share position 2 and stay in the order they were added, after the room at 1.
        QCOMPARE(boris->titles(), (QStringList{u"Холл"_s, u"A"_s, u"B"_s, u"C"_s}));
    }

    void overflowResetsAndReloads() {
        auto boris = client(u"boris@example.org"_s);
        QVERIFY(boris->goLive());
        // The next catch-up waits for its page while 257 events arrive.
        m_world->gazebos.answerNextSyncWith(
            {FakeResponse::error(503, u"gazebos_unavailable"_s).after(400ms)});
        // The late 503 was queued first, so this recovery hangs on it for 400 ms and the store has
        // to buffer whatever arrives meanwhile.
        boris->store->sessionRenewed();
        QVERIFY(runUntil(
            [&] { return boris->store->recoveryState() == GazeboRecoveryState::syncing; }));
        for (int i = 0; i < 257; ++i)
            m_world->gazebos.addGazebo(u"ws-demo"_s, u"R%1"_s.arg(i), 3);
        // 257 events are more than the buffer takes. The overflow is logged once, and the rooms
        // then have to come from a reload instead of from the buffer.
        QVERIFY(runUntil([&] {
            return boris->linesWith(u"event=buffer_overflow outcome=reset_required"_s) == 1;
        }));
        QVERIFY(runUntil(
            [&] { return boris->store->recoveryState() == GazeboRecoveryState::waitingToRetry; }));
        boris->fireRetry();
        // 257 new rooms plus the first one make 258, so nothing was lost with the buffer.
        QVERIFY(runUntil([&] { return boris->titles().size() == 258; }));
        QVERIFY(
            runUntil([&] { return boris->store->recoveryState() == GazeboRecoveryState::live; }));
    }

    void invalidCursorThreeTimesFails() {
        auto boris = client(u"boris@example.org"_s);
        QVERIFY(boris->goLive());
        const auto invalid = FakeResponse::error(400, u"invalid_cursor"_s, u"Курсор"_s);
        // One queued answer is used up per sync request, so the cursor is refused three times in a
        // row.
        m_world->gazebos.answerNextSyncWith({invalid, invalid, invalid});
        boris->store->sessionRenewed();
        QVERIFY(runUntil([&] {
            return boris->linesWith(u"event=recovery outcome=failed operation=invalid cursor "
                                    "reset failure=unexpected type=GazebosApiException "
                                    "code=invalid_cursor"_s) == 1;
        }));
        // The text that came with the server's error is what the store shows.
        QCOMPARE(boris->store->error(), std::optional<QString>(u"Курсор"_s));
        QCOMPARE(boris->store->recoveryState(), GazeboRecoveryState::waitingToRetry);
        // Three refusals leave a single delay: the earlier ones are dealt with inside the same
        // recovery, and only the last one falls back on the retry timer.
        QCOMPARE(boris->retryDelays, std::vector<std::chrono::milliseconds>{500ms});
        boris->fireRetry();
        QVERIFY(
            runUntil([&] { return boris->store->recoveryState() == GazeboRecoveryState::live; }));
        // A recovery that succeeds also clears the error shown before.
        QVERIFY(!boris->store->error());
    }

    // A sync feed that keeps saying there is more, at the cursor it was
    // asked at or with empty pages, fails the recovery after its first page
    // instead of being asked again at once; the failure shows and the
    // recovery waits for its retry.
    void aSyncFeedThatNeverEndsFailsTheRecovery_data() {
        QTest::addColumn<bool>("sameCursor");
        QTest::newRow("the cursor it was asked at") << true;
        QTest::newRow("empty pages under new cursors") << false;
    }
    void aSyncFeedThatNeverEndsFailsTheRecovery() {
        QFETCH(bool, sameCursor);
        auto boris = client(u"boris@example.org"_s);
        QVERIFY(boris->goLive());
        // The backend keeps the handler beyond this slot's locals, so the counter is shared and
        // captured by value.
        auto pages = std::make_shared<int>(0);
        m_world->backend.route(
            "GET", u"/v1/gazebos/sync"_s, [sameCursor, pages](const RecordedRequest &request) {
                const QString at = request.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
                // The part before the slash stays fixed and the counter goes after it. Asked at
                // "xx12", the handler answers "xx12/1", then "xx12/2" on a further request. The
                // sequence skips the first two characters, giving 12, so it never moves on.
                const QString base = at.section(u'/', 0, 0);
                const QString next = sameCursor ? at : base + u"/"_s + QString::number(++*pages);
                return FakeResponse::json(200, Json{{"schemaVersion", 1},
                                                    {"retentionWindowSeconds", 604800},
                                                    {"resetRequired", false},
                                                    {"events", Json::array()},
                                                    {"hasMore", true},
                                                    {"nextCursor", toStd(next)},
                                                    {"sequence", base.mid(2).toLongLong()}});
            });
        const auto syncs = [&] {
            return int(m_world->backend.requestsTo("GET", u"/v1/gazebos/sync"_s).size());
        };
        // Going live may already have made sync requests, so only the difference counts.
        const int before = syncs();
        boris->store->sessionRenewed();
        QVERIFY(runUntil(
            [&] { return boris->store->recoveryState() == GazeboRecoveryState::waitingToRetry; }));
        // The page says there is more, yet exactly one request was made. Without such a stop the
        // store would ask again endlessly.
        QCOMPARE(syncs() - before, 1);
        QCOMPARE(boris->store->error(),
                 std::optional<QString>(u"Не удалось восстановить список звонков"_s));
        // The failure isn't final: a retry is waiting, though this test never fires it.
        QVERIFY(boris->pendingRetry);
    }

    void retriesAreCappedThenDegraded() {
        auto boris = client(u"boris@example.org"_s);
        QVERIFY(boris->goLive());
        // Six failures cover the first attempt and five retries.
        m_world->gazebos.answerNextSyncWith(
            std::vector<FakeResponse>(6, FakeResponse::error(500, u"boom"_s)));
        boris->store->sessionRenewed();
        for (int i = 0; i < 5; ++i) {
            // Each retry is scheduled only after the previous attempt has failed, so firing has to
            // wait until one is there.
            QVERIFY(runUntil([&] { return boris->pendingRetry != nullptr; }));
            boris->fireRetry();
        }
        QVERIFY(runUntil(
            [&] { return boris->linesWith(u"operation=sync failure=unexpected"_s) == 6; }));
        // The delay doubles from 500 ms to 8000 ms. After the sixth failure no further delay is
        // recorded; the store becomes degraded and has no retry pending.
        QCOMPARE(boris->retryDelays,
                 (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 8000ms}));
        QCOMPARE(boris->store->recoveryState(), GazeboRecoveryState::degraded);
        QVERIFY(!boris->pendingRetry);
        // The server's code "boom" isn't copied into the log; it appears as "other".
        QCOMPARE(boris->linesWith(u"code=other"_s), 6);
    }

    void requestsDuringCatchUpWakeOnce() {
        auto boris = client(u"boris@example.org"_s);
        QVERIFY(boris->goLive());
        // The delay of 200 ms keeps the first recovery busy while the two further requests come
        // in.
        m_world->backend.route("GET", u"/v1/gazebos/presence"_s,
                               FakeResponse::json(200, Json{{"revision", 0},
                                                            {"capturedAt", "2025-01-01T00:00:00Z"},
                                                            {"gazebos", Json::object()}})
                                   .after(200ms));
        boris->store->sessionRenewed();
        boris->store->sessionRenewed();
        boris->store->handleLifecycle(AppLifecycleState::resumed);
        // Three requests make two recoveries: the first runs, and the other two are merged into
        // one wakeup that follows it.
        QVERIFY(runUntil([&] {
            return boris->linesWith(u"Gazebo recovery requested: pending wakeup"_s) == 1 &&
                   boris->store->recoveryState() == GazeboRecoveryState::live;
        }));
        // Once everything is quiet the lines are counted again, which would reveal a second wakeup
        // that came late.
        QVERIFY(boris->exchangesIdle());
        QVERIFY(boris->eventsDelivered(m_world->hub));
        QCOMPARE(boris->linesWith(u"Gazebo recovery requested: pending wakeup"_s), 1);
        QCOMPARE(boris->linesWith(u"Gazebo recovery requested: session renewed"_s), 1);
    }

    // Rooms may be shown only if the page that brought them was also written to the cache. A
    // sealed database makes the write fail on purpose.
    void failedPageWriteIsRolledBack() {
        QTemporaryDir dir;
        auto db = awaitTask(CacheDatabase::open(locatorIn([&] { return dir.path(); })));
        auto boris = client(u"boris@example.org"_s);
        awaitTask(db->registerAccount(boris->userId, boris->workspaceId));
        const QString key = *CacheDatabase::accountKey(boris->userId, boris->workspaceId);
        // The cache is attached before going live, so the first load is already written to it.
        boris->store->useCache(std::make_shared<GazeboCache>(db, key));
        QVERIFY(boris->goLive());
        const auto cached = awaitTask(GazeboCache(db, key).read());
        QVERIFY(cached && cached->gazebos.size() == 1 && cached->cursor);

        // With live events held, the new room can reach Boris only through the sync page whose
        // write will fail.
        m_world->gazebos.holdLiveEvents(boris->userId, true);
        m_world->gazebos.addGazebo(u"ws-demo"_s, u"Новая"_s, 5);
        db->seal();
        boris->store->sessionRenewed();
        QVERIFY(runUntil([&] {
            return boris->linesWith(u"event=cache_write outcome=failed "
                                    "type=CacheSealedException"_s) == 1;
        }));
        QVERIFY(runUntil(
            [&] { return boris->store->recoveryState() == GazeboRecoveryState::waitingToRetry; }));
        // The page held the new room, but the failed write keeps it out of the list. Memory and
        // cache so stay at the same state, and the retry can fetch the page again.
        QCOMPARE(boris->titles(), QStringList{u"Холл"_s});
        QCOMPARE(boris->store->error(), std::optional<QString>(u"Не удалось выполнить запрос"_s));

        // Writes must work again before the retry fires, or it would fail in the same way.
        db->unseal();
        boris->fireRetry();
        QVERIFY(runUntil([&] { return boris->titles().size() == 2; }));
        const auto stored = awaitTask(GazeboCache(db, key).read());
        QCOMPARE(stored->gazebos.size(), std::size_t(2));

        // A new store of the same account shows the rooms at once from the cache.
        boris.reset();
        auto again = client(u"boris@example.org"_s);
        again->store->useCache(std::make_shared<GazeboCache>(db, key));
        // Only hydrate() is called and not goLive(), so the two rooms come from the cache.
        awaitTask(again->store->hydrate());
        QVERIFY(again->store->hasLoaded());
        QCOMPARE(again->titles().size(), 2);
    }

    void noSessionCommandsAndReads() {
        auto boris = client(u"boris@example.org"_s);
        boris->token.clear();
        // Replaces the client's store with one whose callbacks supply no session. It still uses
        // the client's own api and realtime objects, which have to outlive it.
        boris->store = std::make_unique<GazeboStore>(
            boris->api.get(), boris->realtime.get(), [] { return std::nullopt; }, [] {},
            [] { return std::nullopt; }, [] { return std::nullopt; });
        // Loading without a session ends normally and must not leave the loading flag set.
        awaitTask(boris->store->load());
        QVERIFY(!boris->store->loading());
        // The same condition is reported in two ways: commands return the text, while reads throw
        // GazebosSessionInvalidException.
        QCOMPARE(awaitTask(boris->store->create(Json{{"title", "x"}})),
                 std::optional<QString>(u"Сессия истекла"_s));
        const auto e = awaitFailure<GazebosSessionInvalidException>(
            boris->store->recordingSessions(u"g"_s, std::nullopt));
        QCOMPARE(e.code(), std::optional<QString>(u"invalid_session"_s));
    }
};

QTEST_GUILESS_MAIN(TestGazeboStore)
#include "test_gazebo_store.moc"
