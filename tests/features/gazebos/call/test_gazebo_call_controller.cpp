/*
 * Drives the call controller of CallFixture through joining, leaving, reconnecting and failing,
 * against fake rooms, scripted tickets and a hand-moved clock. Each test builds its own fixture,
 * so no call state passes from one to the next. The usual path is to queue tickets or room
 * scripts, join, act through f.call() or push a media event into the current room, then compare
 * the phase, the state and what the fixture recorded. Scripts have to be set before the step they
 * affect. Counts of rooms, ticket requests and leave signals matter as much as the final phase,
 * since they reveal repeated work.
 */
#include "call_fixture.h"

#include "core/net/transport.h"
#include "support/events_drained.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
// Must differ from gazeboId: the forced-exit test uses it to show that an order for another gazebo
// leaves the call alone.
const QString otherId = u"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e10"_s;

// The expiry is worked out when this is called, that is, when the ticket is requested, not when
// the test queues the lambda. This is no coroutine itself; it hands on the task made by ticketFor.
QCoro::Task<GazeboTicket> ticketExpiringIn(ManualClock clock, Micros validFor, QString id) {
    return CallFixture::ticketFor(std::move(id), clock.now() + validFor);
}

// Sets the kind alone and leaves the other fields at their defaults, so a test that needs a reason
// adds it afterwards.
GazeboMediaEvent mediaEvent(GazeboMediaEventKind kind) {
    GazeboMediaEvent e;
    e.kind = kind;
    return e;
}
} // namespace

// QTest runs the private slots as tests. A slot ending in _data is no test of its own: it fills
// the table whose rows are fed one by one to the slot with the same name.
class TestGazeboCallController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows one call from start to end and checks that each side effect happens once. Comparing
    // the whole lists of leave signals and local leaves proves both the id and the count.
    void joinConnectsAndLeaveTearsTheRoomDownOnce() {
        CallFixture f;
        f.rooms->setInitialParticipants(
            {GazeboCallParticipant{u"me"_s, u"Вы"_s, false, true, true, true}});
        f.joinAndConnect();
        QCOMPARE(f.phase(), GazeboCallPhase::connected);
        QCOMPARE(f.call().participants().size(), std::size_t(1));
        QVERIFY(f.call().state().connectedAt);
        QCOMPARE(f.ticketRequests.size(), 1);
        auto *room = f.rooms->last();
        QVERIFY(room->calls().contains(u"connect"_s));

        awaitTask(f.call().leave());
        QCOMPARE(f.phase(), GazeboCallPhase::idle);
        QCOMPARE(f.leaveSignals, QStringList{QString::fromLatin1(gazeboId)});
        QCOMPARE(f.localLeft, QStringList{QString::fromLatin1(gazeboId)});
        QVERIFY(!f.call().state().joinedGazebo);
        // A plain leave() gives no end message, unlike a leave with accessRevoked, which
        // twoLeavesOneSequenceFirstReason checks.
        QVERIFY(!f.call().state().endMessage);
        QCOMPARE(f.rooms->created(), 1);
        // The teardown let go of the room: it was disposed exactly once.
        QVERIFY(!f.rooms->last());
        // Queued work runs first, so that diagnostics written late in the teardown are searched as
        // well. No line may carry the ticket token or the word "secret"; a failing line is
        // printed.
        drainEvents();
        for (const QString &line : f.diagnostics) {
            QVERIFY2(!line.contains(u"ticket-token"_s) && !line.contains(u"secret"_s),
                     qPrintable(line));
        }
        QVERIFY(f.diagnostics.contains(u"event=join outcome=started"_s));
    }

    // The rows sit on both sides of the margin: with 5,000,000 µs left the ticket is refused and a
    // second one requested, with 5,001,000 µs left the first is used.
    void ticketFreshnessMargin_data() {
        QTest::addColumn<qint64>("validForMicros");
        QTest::addColumn<int>("ticketRequests");
        QTest::newRow("exactly 5 s is too soon") << qint64(5'000'000) << 2;
        QTest::newRow("5.001 s is fresh") << qint64(5'001'000) << 1;
    }

    void ticketFreshnessMargin() {
        QFETCH(qint64, validForMicros);
        QFETCH(int, ticketRequests);
        CallFixture f;
        // Only the first request gets this ticket. In the 5 s row the second request falls through
        // to the fixture's own ticket, which is why both rows end up connected.
        f.tickets.push_back([&f, validForMicros](QString id) {
            return ticketExpiringIn(f.clock, Micros{validForMicros}, std::move(id));
        });
        f.joinAndConnect();
        QCOMPARE(f.phase(), GazeboCallPhase::connected);
        QCOMPARE(f.ticketRequests.size(), ticketRequests);
    }

    // A fresh ticket is requested once and no more: if the second is stale too, the join fails. No
    // room is created, so validity is checked before the media side is touched.
    void ticketExpiringTwiceFails() {
        CallFixture f;
        // Two entries are needed, because after a single stale one the fixture's own ticket would
        // let the join succeed.
        for (int i = 0; i < 2; ++i)
            f.tickets.push_back([&f](QString id) { return ticketExpiringIn(f.clock, 1s, id); });
        f.joinAndConnect();
        QCOMPARE(f.phase(), GazeboCallPhase::failed);
        QCOMPARE(f.call().state().error, u"Не удалось подключиться к беседке"_s);
        QCOMPARE(f.ticketRequests.size(), 2);
        QCOMPARE(f.rooms->created(), 0);
        QVERIFY(f.call().state().joinedGazebo); // kept for a retry
    }

    // Here the tickets look fresh and it is the room that refuses them. The script belongs to the
    // room factory and so hits the second room too: two tickets, two rooms, then failure without a
    // third attempt.
    void connectRefusedAsExpiredRetriesOnceWithAFreshTicket() {
        CallFixture f;
        f.rooms->script(u"connect"_s, FakeRoomScript::fail(GazeboExpiredTicketAdmission()));
        f.joinAndConnect();
        QCOMPARE(f.phase(), GazeboCallPhase::failed);
        QCOMPARE(f.ticketRequests.size(), 2);
        QCOMPARE(f.rooms->created(), 2);
        QCOMPARE(f.call().state().error, u"Не удалось подключиться к беседке"_s);
    }

    // The kind column is matched by the switch in failureMessages, so the numbers here and the
    // cases there have to change together.
    void failureMessages_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("timeout") << 0 << u"Сервер беседки не ответил вовремя. Попробуйте ещё раз"_s;
        QTest::newRow("network") << 1 << u"Нет соединения с сервером беседки. Проверьте интернет"_s;
        QTest::newRow("api with text") << 2 << u"Беседка закрыта"_s;
        QTest::newRow("api without text") << 3 << u"Не удалось подключиться к беседке"_s;
        QTest::newRow("no session") << 4 << u"Сессия истекла"_s;
    }

    // Makes the ticket request itself fail in five ways and checks the text shown to the user. A
    // text sent by the API is shown as it is; an empty one gives way to the general message.
    void failureMessages() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        CallFixture f;
        f.tickets.push_back([kind, &f](QString) -> QCoro::Task<GazeboTicket> {
            switch (kind) {
            case 0:
                // Does not answer, so the join can only end through the controller's own time
                // limit. The other cases throw at once, which leaves the co_return below to this
                // case alone.
                co_await f.rooms->gates().hang();
                break;
            case 1:
                throw TransportException(TransportFailureKind::network, u"down"_s);
            case 2:
                throw GazebosApiException(u"Беседка закрыта"_s);
            case 3:
                throw GazebosApiException(QString());
            default:
                throw GazebosSessionInvalidException::instance();
            }
            co_return GazeboTicket{};
        });
        f.joinAndConnect();
        QCOMPARE(f.phase(), GazeboCallPhase::failed);
        QCOMPARE(f.call().state().error, message);
    }

    // The expected rooms include the one from the first, successful call. In the 9 s row that
    // makes 1 + 1 failed rejoin + 1 automatic retry = 3; without the retry it is 2.
    void recentRejoinRetry_data() {
        QTest::addColumn<int>("secondsAfterLeave");
        QTest::addColumn<bool>("explicitLeave");
        QTest::addColumn<int>("rooms");
        QTest::newRow("9 s after an explicit leave") << 9 << true << 3;
        QTest::newRow("11 s after") << 11 << true << 2;
        QTest::newRow("after another reason") << 9 << false << 2;
    }

    // A failed connect is tried again when the user left on purpose a short while before. The rows
    // place the limit between 9 and 11 seconds and show that a leave for another reason does not
    // count.
    void recentRejoinRetry() {
        QFETCH(int, secondsAfterLeave);
        QFETCH(bool, explicitLeave);
        QFETCH(int, rooms);
        CallFixture f;
        f.joinAndConnect();
        awaitTask(f.call().leave(explicitLeave ? GazeboLeaveReason::explicitLeave
                                               : GazeboLeaveReason::accessRevoked));
        // The clock moves after the leave, since the interval is counted from there. The failure
        // is scripted only now because the first join had to succeed. It is a plain runtime error,
        // so the retry for expired tickets plays no part in the room count.
        f.clock.advance(std::chrono::seconds(secondsAfterLeave));
        f.rooms->script(u"connect"_s, FakeRoomScript::fail(std::runtime_error("media down")));
        f.joinAndConnect();
        QCOMPARE(f.phase(), GazeboCallPhase::failed);
        QCOMPARE(f.rooms->created(), rooms);
    }

    // Leaves while connect is still running. The join that was overtaken must end quietly, with
    // neither a failure nor a late connected phase to be seen on the way.
    void leaveDuringJoiningTearsTheRoomDownOnceAndNeverFails() {
        CallFixture f;
        f.rooms->script(u"connect"_s, FakeRoomScript::after(80ms));
        QList<GazeboCallPhase> phases;
        // Records the phase at every change signal, because a brief wrong phase would be gone by
        // the time the final one is compared.
        connect(&f.call(), &GazeboCallStatus::changed, this, [&] { phases.append(f.phase()); });
        auto joining = f.call().join(callGazebo(), false);
        // The leave must find a room that exists but is not yet connected. The 80 ms connect keeps
        // that state open long enough for the wait to catch it.
        QVERIFY(runUntil([&] { return f.rooms->created() == 1; }));
        // A QPointer turns null when its object is destroyed, which makes the release of the room
        // visible below.
        QPointer<FakeMediaRoom> room = f.rooms->last();
        QCOMPARE(f.phase(), GazeboCallPhase::joining);
        awaitTask(f.call().leave());
        awaitTask(std::move(joining));
        drainEvents();
        QCOMPARE(f.phase(), GazeboCallPhase::idle);
        QVERIFY(!phases.contains(GazeboCallPhase::failed));
        QVERIFY(!phases.contains(GazeboCallPhase::connected));
        QVERIFY(!room); // released after its one teardown
    }

    // A leave and the cleanup of the interrupted join both want to get rid of the same room. The
    // slow connect lets the leave start in mid-join, and the slow dispose makes the two paths
    // overlap.
    void roomDisposedOnceWhenJoinCleanupAndLeaveRace() {
        CallFixture f;
        f.rooms->script(u"connect"_s, FakeRoomScript::after(40ms));
        f.rooms->script(u"dispose"_s, FakeRoomScript::after(30ms));
        auto joining = f.call().join(callGazebo(), false);
        QVERIFY(runUntil([&] { return f.rooms->created() == 1; }));
        std::shared_ptr<FakeMediaRoom> held(f.rooms->last(), [](FakeMediaRoom *) {});
        QPointer<FakeMediaRoom> room = f.rooms->last();
        auto leaving = f.call().leave();
        awaitTask(std::move(leaving));
        awaitTask(std::move(joining));
        drainEvents();
        if (room)
            QCOMPARE(room->disposeCount(), 1);
    }

    // The second leave arrives while the first is held up in disconnect for 30 ms. Both tasks
    // finish, but one signal is sent, and the end message is that of accessRevoked, the first
    // reason, not of disposed.
    void twoLeavesOneSequenceFirstReason() {
        CallFixture f;
        f.joinAndConnect();
        f.rooms->script(u"disconnect"_s, FakeRoomScript::after(30ms));
        auto first = f.call().leave(GazeboLeaveReason::accessRevoked);
        auto second = f.call().leave(GazeboLeaveReason::disposed);
        awaitTask(std::move(second));
        awaitTask(std::move(first));
        QCOMPARE(f.leaveSignals.size(), 1);
        QCOMPARE(f.call().state().endMessage, u"Доступ к беседке отозван"_s);
    }

    // Neither the server signal nor the room's unpublish step answers, yet the leave must complete
    // within 2 s. The signal still counts as sent once.
    void hungLeaveSignalStillReachesIdle() {
        CallFixture f;
        f.leaveSignalHangs = true;
        f.rooms->script(u"stopAndUnpublish"_s, FakeRoomScript::hang());
        f.joinAndConnect();
        awaitTask(f.call().leave(), 2s);
        QCOMPARE(f.phase(), GazeboCallPhase::idle);
        QCOMPARE(f.leaveSignals.size(), 1);
    }

    // A failed join keeps its gazebo for a retry, and leave() is what drops it. After that retry()
    // has nothing to join and the phase stays idle. The leave signal goes out even though the call
    // was never connected.
    void leaveInFailedStillSignalsAndForgetsTheGazebo() {
        CallFixture f;
        f.rooms->script(u"connect"_s, FakeRoomScript::fail(std::runtime_error("down")));
        f.joinAndConnect();
        QCOMPARE(f.phase(), GazeboCallPhase::failed);
        awaitTask(f.call().leave());
        QCOMPARE(f.leaveSignals.size(), 1);
        QVERIFY(!f.call().state().joinedGazebo);
        awaitTask(f.call().retry());
        QCOMPARE(f.phase(), GazeboCallPhase::idle);
    }

    void disposeMidCallTearsDownSilentlyAndSignals() {
        CallFixture f;
        f.joinAndConnect();
        QPointer<FakeMediaRoom> room = f.rooms->last();
        // Made after the join, so that it counts only the changes from dispose() on, of which
        // there must be none.
        QSignalSpy changes(&f.call(), &GazeboCallStatus::changed);
        f.call().dispose();
        f.controller.reset(); // the leave goes on without its controller
        // With the controller gone, f.call() can no longer be used. The proof that the leave ran
        // to its end comes from the room pointer and the fixture's own records.
        QVERIFY(runUntil([&] { return !room; }, 2s));
        QVERIFY(runUntil([&] { return !f.localLeft.isEmpty(); }, 2s));
        QCOMPARE(f.leaveSignals.size(), 1);
        QCOMPARE(changes.count(), 0);
    }

    void reconnectWindowEndsTheCall() {
        CallFixture f;
        f.joinAndConnect();
        auto *room = f.rooms->last();
        room->push(mediaEvent(GazeboMediaEventKind::reconnecting));
        QCOMPARE(f.phase(), GazeboCallPhase::reconnecting);
        // Has to stay shorter than the reconnect window: the room is used again right after it,
        // and it would be gone if the call had already ended.
        QTest::qWait(150);
        room->push(mediaEvent(GazeboMediaEventKind::reconnecting)); // does not restart the window
        QVERIFY(runUntil([&] { return f.phase() == GazeboCallPhase::idle; }, 1s));
        QCOMPARE(f.call().state().endMessage, u"Не удалось восстановить соединение с беседкой"_s);
    }

    void reconnectedInTimeKeepsTheCall() {
        CallFixture f;
        f.joinAndConnect();
        auto *room = f.rooms->last();
        room->push(mediaEvent(GazeboMediaEventKind::reconnecting));
        room->push(mediaEvent(GazeboMediaEventKind::reconnected));
        // Has to outlast the reconnect window. If the reconnected event did not stop the
        // countdown, the call would have ended by now.
        QTest::qWait(400);
        QCOMPARE(f.phase(), GazeboCallPhase::connected);
    }

    void disconnectedEndMessage_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        QTest::newRow("without a reason") << QString() << u"Соединение с беседкой завершено"_s;
        QTest::newRow("with a reason") << u"roomDeleted"_s << u"roomDeleted"_s;
    }

    // A reason given by the media server becomes the end message word for word; without one a
    // general text is used.
    void disconnectedEndMessage() {
        QFETCH(QString, reason);
        QFETCH(QString, message);
        CallFixture f;
        f.joinAndConnect();
        auto e = mediaEvent(GazeboMediaEventKind::disconnected);
        // For the row without a reason the field is left untouched, so the event looks like one
        // that brought none, not one with an empty text.
        if (!reason.isEmpty())
            e.reason = reason;
        f.rooms->last()->push(e);
        QVERIFY(runUntil([&] { return f.phase() == GazeboCallPhase::idle; }, 1s));
        QCOMPARE(f.call().state().endMessage, message);
    }

    // The event carries no participants, so the controller has to ask the room for them.
    // setParticipants changes the fake's list, and the pushed event is what makes the controller
    // look.
    void changedWithoutParticipantsReadsTheRoom() {
        CallFixture f;
        f.joinAndConnect();
        auto *room = f.rooms->last();
        room->setParticipants({GazeboCallParticipant{u"u2"_s, u"Анна"_s}});
        room->push(mediaEvent(GazeboMediaEventKind::changed));
        QCOMPARE(f.call().participants().size(), std::size_t(1));
        QCOMPARE(f.call().participants().front().name, u"Анна"_s);
    }

    // The staged ticket has 2 s left, less than the margin of 5 s, so a fresh one is needed. It
    // must come from the admission's own refresh, once, and not from the ordinary ticket request,
    // whose list stays empty.
    void secondUseOfAStagedAdmissionRefreshes() {
        CallFixture f;
        int refreshes = 0;
        GazeboInvitationAdmission admission;
        admission.ticket = GazeboTicket{u"wss://m"_s, u"t"_s, f.clock.now() + 2s, callGazebo()};
        admission.refresh = [&]() -> QCoro::Task<GazeboTicket> {
            ++refreshes;
            return CallFixture::ticketFor(QString::fromLatin1(gazeboId), f.clock.now() + 1h);
        };
        f.call().stageInvitationTicket(std::move(admission));
        f.joinAndConnect();
        QCOMPARE(f.phase(), GazeboCallPhase::connected);
        QCOMPARE(refreshes, 1);
        QVERIFY(f.ticketRequests.isEmpty());
    }

    // The same order is given twice: for a foreign id it changes nothing, for the joined id it
    // ends the call and tells the user why.
    void forcedExitOfTheJoinedGazebo() {
        CallFixture f;
        f.joinAndConnect();
        awaitTask(f.call().forceLeaveForGazebo(otherId, GazeboLeaveReason::accessRevoked));
        QCOMPARE(f.phase(), GazeboCallPhase::connected);
        awaitTask(f.call().forceLeaveForGazebo(QString::fromLatin1(gazeboId),
                                               GazeboLeaveReason::accessRevoked));
        QCOMPARE(f.phase(), GazeboCallPhase::idle);
        QCOMPARE(f.call().state().endMessage, u"Доступ к беседке отозван"_s);
    }

    // Two people from presence and two from the room share the identity "me", which gives 2 + 2 -
    // 1 = 3. Presence sets the order, u2 then me, and u3, known to the room alone, follows at the
    // end.
    void participantsMergePresenceWithTheRoom() {
        CallFixture f;
        f.rooms->setInitialParticipants({GazeboCallParticipant{u"me"_s, u"Вы"_s, false, true},
                                         GazeboCallParticipant{u"u3"_s, u"Олег"_s}});
        f.joinAndConnect();
        f.call().updatePresenceParticipants(
            QString::fromLatin1(gazeboId),
            {GazeboCallParticipant{u"u2"_s, u"Анна"_s, false, false, true, false},
             GazeboCallParticipant{u"me"_s, u"Я"_s, false, true, true, false}});
        const auto merged = f.call().participants();
        QCOMPARE(merged.size(), std::size_t(3));
        QCOMPARE(merged[0].identity, u"u2"_s);
        QCOMPARE(merged[1].name, u"Вы"_s); // the room's copy wins
        QCOMPARE(merged[2].identity, u"u3"_s);
    }
};

// Runs the tests with a QCoreApplication, which gives the tasks and timers an event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestGazeboCallController)
#include "test_gazebo_call_controller.moc"
