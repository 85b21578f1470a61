/*
 * Checks what a user can do around a running call: microphone, audio devices and route, screen
 * sharing, actions from the call service, and switching or selecting gazebos. Most tests join
 * through CallFixture, script how the fake room answers a named operation, call the controller and
 * then compare its state with the calls the room recorded. The device filtering tests need no
 * call, as they use static functions of the controller. Slow, failing and hanging scripts stand
 * for a media layer that answers late, badly or not at all.
 */
#include "call_fixture.h"

#include "core/channels/channel_names.h"
#include "features/gazebos/call/platform_gazebo_call_foreground_service.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
// Must differ from gazeboId, or switchTo would take it for the gazebo already joined and do
// nothing.
const QString otherId = u"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e10"_s;

// Carries nothing but its kind, so the controller has to read the new situation, such as whether
// sharing goes on, from the room itself.
GazeboMediaEvent changedEvent() {
    return GazeboMediaEvent{GazeboMediaEventKind::changed, {}, {}, {}, {}};
}

using Devices = std::vector<GazeboAudioDevice>;
} // namespace

// QTest columns store their values through Qt's meta-type system, so both column types are
// declared to it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Devices)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestGazeboCallControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Six changes are asked for in a row: off, on, off, on, off, on. The room sees just the first,
    // which was already running, and the last, which holds the user's final wish.
    void microphoneFollowsTheLatestTap() {
        CallFixture f;
        f.joinAndConnect();
        // The delays keep the first change running while the other five arrive. With instant
        // answers there would be nothing to overtake.
        f.rooms->script(u"setMicrophoneEnabled(true)"_s, FakeRoomScript::after(20ms));
        f.rooms->script(u"setMicrophoneEnabled(false)"_s, FakeRoomScript::after(20ms));
        QList<bool> busy;
        connect(&f.call(), &GazeboCallStatus::changed, this,
                [&] { busy.append(f.call().state().microphoneBusy); });
        // The tasks are kept and awaited only after all six have been started; awaiting each in
        // turn would run them one after another and hide the overtaking.
        std::vector<QCoro::Task<void>> taps;
        for (int i = 0; i < 3; ++i) {
            taps.push_back(f.call().setMicrophoneEnabled(false));
            taps.push_back(f.call().setMicrophoneEnabled(true));
        }
        for (auto &tap : taps)
            awaitTask(std::move(tap));
        QVERIFY(f.call().state().microphoneEnabled);
        QVERIFY(!f.call().state().microphoneBusy);
        // The last change signal must already show the microphone as free, otherwise a listener
        // would go on showing it as busy.
        QVERIFY(busy.last() == false);
        // The first change had begun; the four overtaken ones never reached the room.
        const QStringList calls = f.rooms->last()->calls().filter(u"setMicrophoneEnabled"_s);
        QCOMPARE(calls,
                 (QStringList{u"setMicrophoneEnabled(false)"_s, u"setMicrophoneEnabled(true)"_s}));
        QVERIFY(f.rooms->last()->microphonePublished());
    }

    // If the room does not answer, nobody can tell whether the microphone is on. The controller
    // therefore gives up after its time limit and ends the whole call, with the busy flag cleared.
    void hungMicrophoneEndsTheCall() {
        CallFixture f;
        f.joinAndConnect();
        f.rooms->script(u"setMicrophoneEnabled(true)"_s, FakeRoomScript::hang());
        awaitTask(f.call().setMicrophoneEnabled(true));
        QVERIFY(runUntil([&] { return f.phase() == GazeboCallPhase::idle; }, 2s));
        QCOMPARE(f.call().state().endMessage,
                 u"Не удалось безопасно завершить операцию микрофона"_s);
        QVERIFY(!f.call().state().microphoneBusy);
    }

    // Three causes are reported in three ways: a missing input sets a flag without an error text,
    // an unexpected failure sets the text, and a refused permission sets a flag of its own. None
    // of them ends the call.
    void microphoneFailures() {
        CallFixture f;
        f.joinAndConnect();
        f.rooms->script(u"setMicrophoneEnabled(true)"_s,
                        FakeRoomScript::fail(GazeboMicrophoneUnavailable()));
        awaitTask(f.call().setMicrophoneEnabled(true));
        QVERIFY(f.call().state().microphoneUnavailable);
        QVERIFY(!f.call().state().error);
        // A new script for the same operation takes the place of the earlier one, so the second
        // attempt fails for a different reason.
        f.rooms->script(u"setMicrophoneEnabled(true)"_s,
                        FakeRoomScript::fail(std::runtime_error("driver")));
        awaitTask(f.call().setMicrophoneEnabled(true));
        QCOMPARE(f.call().state().error, u"Не удалось изменить состояние микрофона"_s);
        f.permission = false;
        awaitTask(f.call().setMicrophoneEnabled(true));
        QVERIFY(f.call().state().microphonePermissionDenied);
        QCOMPARE(f.phase(), GazeboCallPhase::connected);
    }

    // The second argument of joinAndConnect asks for the microphone to be on from the start.
    // Permission is asked for once, and a refusal costs the user the microphone but not the call.
    void joinWithTheMicrophoneWishPublishesItAfterConnect() {
        CallFixture f;
        f.joinAndConnect(QString::fromLatin1(gazeboId), true);
        QCOMPARE(f.permissionQuestions, 1);
        QVERIFY(f.call().state().microphoneEnabled);
        CallFixture refused;
        refused.permission = false;
        refused.joinAndConnect(QString::fromLatin1(gazeboId), true);
        QCOMPARE(refused.phase(), GazeboCallPhase::connected);
        QVERIFY(refused.call().state().microphonePermissionDenied);
        QVERIFY(!refused.call().state().microphoneEnabled);
    }

    // There is no room yet when the route is chosen, so the controller has to remember it and hand
    // it to the room created later.
    void routeChosenWhileIdleIsAppliedAfterConnect() {
        CallFixture f;
        awaitTask(f.call().setAudioRoute(GazeboAudioRoute::speaker));
        f.joinAndConnect();
        QCOMPARE(f.rooms->last()->audioRoute(), GazeboAudioRoute::speaker);
        QCOMPARE(f.call().state().audioRoute, GazeboAudioRoute::speaker);
    }

    // The kept column is compared in order, so each row fixes both which devices survive and where
    // they stand.
    void uniqueAudioDevices_data() {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<QStringList>("kept");
        // Labels match despite the different case and the spaces around hw1's label. The real
        // device takes the place of the alias, hence hw1 before mic, although hw1 came last.
        QTest::newRow("default alias gives way in its place")
            << Devices{{u"default"_s, u"Наушники"_s},
                       {u"mic"_s, u"Камера"_s},
                       {u"hw1"_s, u" наушники "_s}}
            << std::optional<QString>() << QStringList{u"hw1"_s, u"mic"_s};
        QTest::newRow("the selected twin stays")
            << Devices{{u"a"_s, u"USB"_s}, {u"b"_s, u"USB"_s}} << std::optional<QString>(u"b"_s)
            << QStringList{u"b"_s};
        QTest::newRow("first twin stays without a selection")
            << Devices{{u"a"_s, u"USB"_s}, {u"b"_s, u"USB"_s}} << std::optional<QString>()
            << QStringList{u"a"_s};
        // Being selected saves a twin among real devices, as in the row with b, but not an alias:
        // here a stays although communications is the selected id.
        QTest::newRow("an alias never replaces a real device")
            << Devices{{u"a"_s, u"USB"_s}, {u"communications"_s, u"USB"_s}}
            << std::optional<QString>(u"communications"_s) << QStringList{u"a"_s};
        // A blank label says nothing about the device, so its id is the key. The first and third
        // entries share the id x and become one, while x2 stays apart although its label reads
        // like that id.
        QTest::newRow("no label: keyed by id, never merged")
            << Devices{{u"x"_s, QString()}, {u"x2"_s, u"x"_s}, {u"x"_s, u" "_s}}
            << std::optional<QString>() << QStringList{u"x"_s, u"x2"_s};
    }

    void uniqueAudioDevices() {
        QFETCH(Devices, devices);
        QFETCH(std::optional<QString>, selected);
        QFETCH(QStringList, kept);
        QStringList ids;
        for (const auto &device : GazeboCallController::uniqueAudioDevices(devices, selected))
            ids << device.deviceId;
        QCOMPARE(ids, kept);
    }

    // Filtering may remove the very device that is selected. These rows check which remaining id
    // is then shown as selected.
    void resolveSelectedAudioDeviceId_data() {
        QTest::addColumn<Devices>("all");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<std::optional<QString>>("resolved");
        const Devices twins{
            {u"default"_s, u"Наушники"_s}, {u"hw1"_s, u"Наушники"_s}, {u"mic"_s, u"Камера"_s}};
        QTest::newRow("kept id") << twins << std::optional<QString>(u"mic"_s)
                                 << std::optional<QString>(u"mic"_s);
        // The alias is gone from the filtered list, but it has the same label as hw1, so hw1 is
        // the answer.
        QTest::newRow("default resolves to the real device")
            << twins << std::optional<QString>(u"default"_s) << std::optional<QString>(u"hw1"_s);
        // With more than one device left, an unknown id gives no answer instead of a guess. With a
        // single device, as in the next row, that device is the answer even without a selection.
        QTest::newRow("unknown with several")
            << twins << std::optional<QString>(u"zz"_s) << std::optional<QString>();
        QTest::newRow("unknown with one")
            << Devices{{u"only"_s, u"Один"_s}} << std::optional<QString>()
            << std::optional<QString>(u"only"_s);
    }

    void resolveSelectedAudioDeviceId() {
        QFETCH(Devices, all);
        QFETCH(std::optional<QString>, selected);
        QFETCH(std::optional<QString>, resolved);
        // The resolver gets both lists: the full one still holds the alias, the filtered one the
        // devices on offer. Both steps must be given the same selection, as it also decides which
        // twin is kept.
        const auto unique = GazeboCallController::uniqueAudioDevices(all, selected);
        QCOMPARE(GazeboCallController::resolveSelectedAudioDeviceId(all, unique, selected),
                 resolved);
    }

    // Puts filtering and resolving together on a live room, then checks a failing output switch
    // and an input switch that brings the microphone back.
    void deviceListsMergeAndSwitches() {
        CallFixture f;
        f.joinAndConnect();
        auto *room = f.rooms->last();
        // Inputs, outputs, selected input and selected output, in that order. The default input
        // merges into hw1. No output is selected, so the only one, out, is taken.
        room->setDevices({{{u"default"_s, u"Гарнитура"_s}, {u"hw1"_s, u"Гарнитура"_s}},
                          {{u"out"_s, u"Динамики"_s}},
                          u"default"_s,
                          std::nullopt});
        const auto lists = awaitTask(f.call().audioDevices());
        QVERIFY(lists);
        QCOMPARE(lists->inputs.size(), std::size_t(1));
        QCOMPARE(lists->selectedInputId, u"hw1"_s);
        QCOMPARE(lists->selectedOutputId, u"out"_s);

        f.rooms->script(u"setAudioOutputDevice"_s,
                        FakeRoomScript::fail(std::runtime_error("gone")));
        // A failed switch is answered with false as well as an error text, and the call goes on.
        QVERIFY(!awaitTask(f.call().setAudioOutputDevice({u"out"_s, u"Динамики"_s})));
        QCOMPARE(f.call().state().error, u"Не удалось переключить устройство вывода"_s);

        // An input switch brings back a microphone that had no input.
        f.rooms->script(u"setMicrophoneEnabled(true)"_s,
                        FakeRoomScript::fail(GazeboMicrophoneUnavailable()));
        awaitTask(f.call().setMicrophoneEnabled(true));
        QVERIFY(f.call().state().microphoneUnavailable);
        // The script for a missing input is still in force and would fail the attempt that follows
        // the switch, so it is replaced first. Success must also clear the error left by the
        // failed output switch.
        f.rooms->script(u"setMicrophoneEnabled(true)"_s, FakeRoomScript::ok());
        QVERIFY(awaitTask(f.call().setAudioInputDevice({u"hw1"_s, u"Гарнитура"_s})));
        QVERIFY(f.call().state().microphoneEnabled);
        QVERIFY(!f.call().state().error);
    }

    // This is the call's first request for devices, so no earlier list could be shown. The time
    // limit turns the hang into an empty result and an error text.
    void hungDeviceListFailsWithoutKnownDevices() {
        CallFixture f;
        f.joinAndConnect();
        f.rooms->script(u"audioDevices"_s, FakeRoomScript::hang());
        QVERIFY(!awaitTask(f.call().audioDevices()));
        QCOMPARE(f.call().state().error, u"Не удалось получить список аудиоустройств"_s);
    }

    // The false passed to callGazebo makes a gazebo without screen sharing, and it reaches the
    // controller inside the ticket. The refusal has to come from the controller: the room must
    // record no call with Screen in its name.
    void screenShareInAGazeboWithoutSharingAnswersFalseWithoutTheRoom() {
        CallFixture f;
        f.tickets.push_back([&f](QString id) -> QCoro::Task<GazeboTicket> {
            co_return GazeboTicket{u"wss://m"_s, u"t"_s, f.clock.now() + 1h, callGazebo(id, false)};
        });
        f.joinAndConnect();
        QVERIFY(!awaitTask(f.call().setScreenShareEnabled(true)));
        QVERIFY(f.rooms->last()->calls().filter(u"Screen"_s).isEmpty());
    }

    // A second request for the same screen, made while the first is running, waits for the same
    // result. Both answer true, yet the room is asked once.
    void secondEnableSharesTheFirstCompletion() {
        CallFixture f;
        f.joinAndConnect();
        f.rooms->script(u"setScreenShareEnabled(true)"_s, FakeRoomScript::after(30ms));
        auto first = f.call().setScreenShareEnabled(true, u"screen:0"_s);
        // Already busy before anything is awaited, because the task runs up to its first wait as
        // soon as it is made.
        QVERIFY(f.call().screenShareBusy());
        auto second = f.call().setScreenShareEnabled(true, u"screen:0"_s);
        QVERIFY(awaitTask(std::move(second)));
        QVERIFY(awaitTask(std::move(first)));
        QCOMPARE(f.rooms->last()->calls().count(u"setScreenShareEnabled(true)"_s), 1);
        QVERIFY(f.call().screenSharing());
        QVERIFY(f.call().screenShare());
        QVERIFY(!f.call().screenShareBusy());
    }

    // The share can end without a request to the controller. When the room then reports that
    // sharing is over, the wish must go off too, or the controller would go on wanting a share
    // that no longer exists.
    void shareEndedOutsideTurnsTheWishOff() {
        CallFixture f;
        f.joinAndConnect();
        QVERIFY(awaitTask(f.call().setScreenShareEnabled(true, u"screen:0"_s)));
        // The room's event is what confirms the share, so it is pushed before the confirmed flag
        // is checked.
        f.rooms->last()->push(changedEvent());
        QVERIFY(f.call().state().screenShareConfirmed);
        f.rooms->last()->setSharing(false);
        f.rooms->last()->push(changedEvent());
        QVERIFY(!f.call().state().screenShareRequested);
        QVERIFY(!f.call().screenShareBusy());
    }

    // The room needs 250 ms, longer than the controller waits, so the user is told that sharing
    // failed. The publication may still succeed afterwards and has to be taken back, or the screen
    // would be shown against what the user was told.
    void publicationAfterTheTimeoutIsStopped() {
        CallFixture f;
        f.joinAndConnect();
        f.rooms->script(u"setScreenShareEnabled(true)"_s, FakeRoomScript::after(250ms));
        QVERIFY(!awaitTask(f.call().setScreenShareEnabled(true, u"screen:0"_s)));
        QCOMPARE(f.call().state().error, u"Не удалось начать демонстрацию экрана"_s);
        // At least two stops are expected, because a stop sent at the time limit can come before
        // the late publication and then has nothing to end.
        QVERIFY(runUntil(
            [&] { return f.rooms->last()->calls().count(u"setScreenShareEnabled(false)"_s) >= 2; },
            1s));
        QVERIFY(!f.rooms->last()->sharing());
        QVERIFY(!f.call().state().screenShareRequested);
    }

    // The user leaves without ending the share first, so the leave has to do it.
    void leaveStopsTheShare() {
        CallFixture f;
        f.joinAndConnect();
        QVERIFY(awaitTask(f.call().setScreenShareEnabled(true, u"screen:0"_s)));
        QPointer<FakeMediaRoom> room = f.rooms->last();
        awaitTask(f.call().leave());
        QVERIFY(!room); // torn down: the stop went first, then the room was released
        QVERIFY(!f.call().screenSharing());
    }

    void callServiceActionsActOnlyForTheCurrentCall() {
        // Declared before the fixture so that it is destroyed after it: the foreground service
        // works with this messenger through a plain pointer.
        ChannelMessenger messenger;
        CallFixture f(CallFixture::shortTimings(),
                      std::make_shared<PlatformGazeboCallForegroundService>(&messenger));
        f.joinAndConnect();
        QVERIFY(f.call().sessionNonce());
        // The foreign nonce used below is 32 characters long as well, so it is turned down for its
        // value and not for its length.
        QCOMPARE(f.call().sessionNonce()->size(), 32);
        // Builds an action as the platform side would send it. The gazebo id and the generation
        // are those of the current call, which leaves the nonce as the one thing that can be
        // wrong. It needs a running call, since the generation is read from it.
        const auto callIn = [&](QString nonce, QString action, QVariant microphone) {
            QVariantMap args{{u"gazeboId"_s, QString::fromLatin1(gazeboId)},
                             {u"sessionNonce"_s, nonce},
                             {u"generation"_s, qint64(*f.call().callGeneration())},
                             {u"actionId"_s, u"a"_s},
                             {u"action"_s, action}};
            // The key is sent only with a microphone action; hangUp passes an invalid QVariant and
            // goes without it.
            if (microphone.isValid())
                args.insert(u"microphoneEnabled"_s, microphone);
            awaitTask(messenger.invokeAppMethod(channels::gazeboCallService(), u"action"_s, args));
        };
        callIn(u"0123456789abcdef0123456789abcdef"_s, u"hangUp"_s, {});
        QCOMPARE(f.phase(), GazeboCallPhase::connected);
        callIn(*f.call().sessionNonce(), u"setMicrophoneEnabled"_s, true);
        QVERIFY(f.call().state().microphoneEnabled);
        // Comes last because it ends the call, and the nonce is read from the running call.
        callIn(*f.call().sessionNonce(), u"hangUp"_s, {});
        QCOMPARE(f.phase(), GazeboCallPhase::idle);
    }

    // Switching to the joined gazebo must not disturb the call: still one room and no leave
    // signal. For another gazebo the old one is left, with a signal for its id, before the new one
    // is joined, and no selection is left over.
    void switchToTheJoinedGazeboDoesNothingAnotherLeavesAndJoins() {
        CallFixture f;
        f.joinAndConnect();
        awaitTask(f.call().switchTo(callGazebo()));
        QCOMPARE(f.rooms->created(), 1);
        QCOMPARE(f.leaveSignals.size(), 0);

        awaitTask(f.call().switchTo(callGazebo(otherId), {GazeboCallParticipant{u"u9"_s}}));
        QCOMPARE(f.phase(), GazeboCallPhase::connected);
        QCOMPARE(f.leaveSignals, QStringList{QString::fromLatin1(gazeboId)});
        QCOMPARE(f.call().joinedGazeboId(), otherId);
        QVERIFY(!f.call().state().selectedGazebo);
    }

    // Selecting shows another gazebo without joining it. The running call ends, and the one
    // participant passed in is what the controller lists, as there is no room to ask.
    void selectWhileInACallLeavesAndShowsTheSelection() {
        CallFixture f;
        f.joinAndConnect();
        awaitTask(f.call().select(callGazebo(otherId), {GazeboCallParticipant{u"u9"_s}}));
        QCOMPARE(f.phase(), GazeboCallPhase::idle);
        QCOMPARE(f.call().state().selectedGazebo->id(), otherId);
        QCOMPARE(f.call().participants().size(), std::size_t(1));
        f.call().clearSelection();
        QVERIFY(!f.call().state().selectedGazebo);
    }

    // After leaveKeepingSelection the gazebo is on view but no longer joined. Losing access then
    // takes it off the view without an end message, since there was no call to end; for a joined
    // gazebo the same order sets one.
    void forcedExitOfTheShownGazeboOnlyClearsTheSelection() {
        CallFixture f;
        f.joinAndConnect();
        awaitTask(f.call().leaveKeepingSelection());
        QCOMPARE(f.call().state().selectedGazebo->id(), QString::fromLatin1(gazeboId));
        awaitTask(f.call().forceLeaveForGazebo(QString::fromLatin1(gazeboId),
                                               GazeboLeaveReason::accessRevoked));
        QVERIFY(!f.call().state().selectedGazebo);
        QVERIFY(!f.call().state().endMessage);
    }
};

// The tasks and time limits tested here need an event loop but no display, so a QCoreApplication
// is enough.
QTEST_GUILESS_MAIN(TestGazeboCallControls)
#include "test_gazebo_call_controls.moc"
