// The states behind the call's dialogs and cards: the audio devices dialog,
// the source picker, the stage's full presentation and the mini call card.
#include "../call/call_fixture.h"
#include "core/channels/channel_names.h"
#include "desktop_audio_devices_dialog_state.h"
#include "gazebo_mini_call_overlay_state.h"
#include "gazebo_screen_share_picker_state.h"
#include "screen_share_stage_state.h"
#include "support/events_drained.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Devices the test lists; the test sound plays, fails or never ends.
class FakeAudioBackend final : public AudioDeviceBackend {
public:
    MediaDeviceList devices;
    // plays returns at once, fails throws, and hangs stays suspended until the gates are released.
    enum class Test { plays, fails, hangs } test = Test::plays;
    // Filled before the outcome is decided, so failed and hanging attempts are recorded too.
    QStringList played;
    FakeRoomGates gates;

    QCoro::Task<MediaDeviceList> enumerate() override { co_return devices; }
    std::optional<QString> selectedInputId() const override { return u"mic-1"_s; }
    // No output is chosen in advance, so the dialog has to find the one to test by itself.
    std::optional<QString> selectedOutputId() const override { return std::nullopt; }
    QCoro::Task<MicrophonePermissionStatus> requestMicrophonePermission() override {
        co_return MicrophonePermissionStatus::granted;
    }
    QCoro::Task<void> openMicrophoneSettings() override { co_return; }
    QCoro::Task<void> playTest(QString deviceId, double) override {
        played.append(deviceId);
        if (test == Test::fails)
            throw std::runtime_error("no sink");
        // Suspends until releaseAll(). The backend never ends the wait by itself, so ending the
        // test sound is up to the dialog's limit.
        if (test == Test::hangs)
            co_await gates.hang();
    }
};

// Member order carries the lifetimes: the manager points to the backend, the call to the manager,
// and the dialog to the call's controller. Destruction runs the other way, so the dialog goes
// first and the backend last.
struct DevicesRig {
    FakeAudioBackend backend;
    AudioDeviceManager manager{&backend, 200ms};
    CallFixture call{CallFixture::shortTimings(), nullptr, &manager};
    DesktopAudioDevicesDialogState dialog;

    DevicesRig() {
        // Two inputs allow a switch from one to the other, while a single output lets a test tell
        // which device the sound must go to.
        backend.devices = {{u"mic-1"_s, u"Встроенный"_s, u"audioinput"_s, u"g1"_s},
                           {u"mic-2"_s, u"USB"_s, u"audioinput"_s, u"g2"_s},
                           {u"out-1"_s, u"Динамики"_s, u"audiooutput"_s, u"g3"_s}};
        call.joinAndConnect(QString::fromLatin1(gazeboId), true);
        dialog.setController(call.controller.get());
        // Short enough for a hanging test sound to end quickly in
        // theOnlyOutputIsTestedAndASilentTestTimesOut().
        dialog.setTestLimit(150ms);
        dialog.start();
        // The device list arrives asynchronously, so the tests may start reading only when the
        // body shows lists and the inputs are filled.
        runUntil([&] { return dialog.body() == u"lists"_s && !dialog.devices().inputs.empty(); });
    }
    // A destructor body runs before the members are destroyed, so a playTest() still suspended can
    // finish while the backend, manager and dialog exist.
    ~DevicesRig() { backend.gates.releaseAll(); }
};

// The default thumbnail "a" gives the picker tests a known starting value, so that a replaced
// picture can be told from an untouched one.
DesktopCaptureSource source(QString id, DesktopCaptureKind kind, QByteArray thumbnail = "a") {
    return {std::move(id), u"Источник"_s, std::move(thumbnail), kind};
}

// Sources per kind; a load may be held back until the test lets it go.
class FakeCapturer final : public DesktopCapturer {
public:
    bool hold = false;
    bool fail = false;
    // Counts on entry, so loads that are held or fail are included.
    int loads = 0;
    FakeRoomGates gates;
    QCoro::Task<std::vector<DesktopCaptureSource>> sources(DesktopCaptureKind kind,
                                                           QSize) override {
        ++loads;
        // Read when the load starts. Clearing hold later affects new loads but does not free one
        // that already waits; that takes gates.releaseAll().
        if (hold)
            co_await gates.hang();
        // Read after the wait, so a held load follows the value set at the moment of its release.
        if (fail)
            throw std::runtime_error("capturer");
        if (kind == DesktopCaptureKind::screen)
            co_return std::vector{source(u"screen:a"_s, kind), source(u"screen:b"_s, kind)};
        co_return std::vector{source(u"window:1"_s, kind)};
    }
    void setWatching(bool) override {}
};

} // namespace

// Drives four dialog and card states without any QML, on top of a call in a fake media room. Slow,
// failing and hanging answers are scripted in the fakes, which makes the steps between start and
// result visible. Where something must happen, the tests wait with runUntil(); where nothing may
// happen, they count calls or drain the event queue and compare.
class TestGazeboCallDialogsState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deviceSwitchesOneAtATimeAndNotToTheCurrentOne() {
        DevicesRig rig;
        QCOMPARE(rig.dialog.selectedInputId(), u"mic-1"_s);
        // The delay keeps the switch unfinished long enough to observe the pending state and to
        // try a second choice meanwhile.
        rig.call.rooms->script(u"setAudioInputDevice"_s, FakeRoomScript::after(60ms));
        rig.dialog.select(u"mic-1"_s, true); // the one in use
        QCOMPARE(rig.dialog.pendingSelection(), QString());
        rig.dialog.select(u"mic-2"_s, true);
        // The pending value names the direction as well as the device: "in:" followed by the id.
        QCOMPARE(rig.dialog.pendingSelection(), u"in:mic-2"_s);
        QVERIFY(!rig.dialog.sectionsEnabled());
        rig.dialog.select(u"mic-1"_s, true); // ignored while pending
        QVERIFY(runUntil([&] { return rig.dialog.pendingSelection().isEmpty(); }));
        QCOMPARE(rig.dialog.selectedInputId(), u"mic-2"_s);
        // Three selections, one call to the room: neither the device in use nor the choice made
        // during the switch got through.
        QCOMPARE(rig.call.rooms->last()->calls().count(u"setAudioInputDevice"_s), 1);

        // Replaces the delayed success, so that the next switch is turned down by the room.
        rig.call.rooms->script(u"setAudioInputDevice"_s,
                               FakeRoomScript::fail(std::runtime_error("gone")));
        rig.dialog.select(u"mic-1"_s, true);
        QVERIFY(runUntil([&] { return !rig.dialog.error().isEmpty(); }));
        QCOMPARE(rig.dialog.error(), u"Не удалось переключить микрофон"_s);
        // A failed switch leaves the earlier device selected, which is mic-2 from the successful
        // switch above.
        QCOMPARE(rig.dialog.selectedInputId(), u"mic-2"_s);
    }

    void theOnlyOutputIsTestedAndASilentTestTimesOut() {
        DevicesRig rig;
        QCOMPARE(rig.dialog.outputs().size(), 1);
        QVERIFY(rig.dialog.testEnabled());
        // Awaited to its end, unlike testOutput() below, which starts a test and returns so that
        // the running state can be seen.
        awaitTask(rig.dialog.runTest());
        QCOMPARE(rig.backend.played, QStringList{u"out-1"_s});
        QVERIFY(rig.dialog.error().isEmpty());

        rig.backend.test = FakeAudioBackend::Test::hangs;
        rig.dialog.testOutput();
        QVERIFY(rig.dialog.testing());
        QVERIFY(!rig.dialog.testEnabled());
        // The fake never finishes by itself here, so what ends the test is the 150 ms limit set by
        // the rig. The user gets a playback error, and the button becomes usable again.
        QVERIFY(runUntil([&] { return !rig.dialog.testing(); }));
        QCOMPARE(rig.dialog.error(), u"Не удалось воспроизвести тестовый звук"_s);
        QVERIFY(rig.dialog.testEnabled());
    }

    void levelMeterAndTheConnectedGate() {
        DevicesRig rig;
        auto *room = rig.call.rooms->last();
        // The meter shows the engine's level times five, so 0.1 reads as 0.5.
        room->push({GazeboMediaEventKind::audioLevel, 0.1, {}, {}, {}});
        QCOMPARE(rig.dialog.level(), 0.5);
        QVERIFY(!rig.dialog.levelDanger());
        room->push({GazeboMediaEventKind::audioLevel, 0.164, {}, {}, {}});
        QVERIFY(rig.dialog.levelDanger());
        // The last level pushed was 0.164 and no new one follows, so the drop to zero comes from
        // switching the microphone off.
        awaitTask(rig.call.call().setMicrophoneEnabled(false));
        QCOMPARE(rig.dialog.level(), 0.0); // off: the meter rests

        // Changing devices and testing need a connected call. While it reconnects the controls are
        // disabled, yet both inputs remain listed.
        room->push({GazeboMediaEventKind::reconnecting, {}, {}, {}, {}});
        QVERIFY(!rig.dialog.sectionsEnabled());
        QVERIFY(!rig.dialog.testEnabled());
        QCOMPARE(rig.dialog.inputs().size(), 2); // the lists stay
    }

    void pickerKindChangeClearsTheChoiceAndThumbnailsKeepIt() {
        FakeCapturer capturer;
        GazeboScreenSharePickerState picker;
        picker.setCapturer(&capturer);
        picker.start();
        QVERIFY(runUntil([&] { return !picker.loading(); }));
        QCOMPARE(picker.countText(), u"2 экранов"_s);
        picker.select(u"screen:b"_s);
        QCOMPARE(picker.selectedId(), u"screen:b"_s);

        // Qt signals are public member functions, so the test can announce a new picture in the
        // capturer's place.
        Q_EMIT capturer.thumbnailChanged(source(u"screen:b"_s, DesktopCaptureKind::screen, "new"));
        QCOMPARE(picker.selectedId(), u"screen:b"_s);
        // The chosen source and its entry in the list must both show the new picture, so the two
        // are checked separately.
        QCOMPARE(picker.selected()->thumbnail, QByteArray("new"));
        QCOMPARE(picker.sources()[1].thumbnail, QByteArray("new"));
        // Another kind or an unknown id changes nothing.
        Q_EMIT capturer.thumbnailChanged(source(u"window:1"_s, DesktopCaptureKind::window, "x"));
        Q_EMIT capturer.thumbnailChanged(source(u"screen:z"_s, DesktopCaptureKind::screen, "x"));
        QCOMPARE(int(picker.sources().size()), 2);
        QCOMPARE(picker.sources()[0].thumbnail, QByteArray("a"));

        // Index 1 stands for windows. The choice is cleared at once, before the new list arrives,
        // because screen:b cannot be among the windows.
        picker.changeKind(1);
        QVERIFY(picker.selectedId().isEmpty());
        QVERIFY(runUntil([&] { return !picker.loading(); }));
        QCOMPARE(picker.countText(), u"1 окон"_s);
        picker.changeKind(1); // the same kind does not load again
        // One load came from start() and one from the first change of kind.
        QCOMPARE(capturer.loads, 2);
    }

    void pickerFailuresRetryAndLateLoadsAreDropped() {
        FakeCapturer capturer;
        {
            // The inner scope destroys the picker before the held loads are released, while the
            // capturer outlives both.
            GazeboScreenSharePickerState picker;
            picker.setCapturer(&capturer);
            picker.setLoadLimit(80ms);
            capturer.hold = true;
            // This load waits at the gate until the very end of the test. The picker gives up on
            // it after 80 ms and reports a failure.
            picker.start();
            QVERIFY(runUntil([&] { return !picker.loading(); }));
            QVERIFY(picker.failed()); // timed out
            capturer.hold = false;
            capturer.fail = true;
            // A retry starts a fresh load, which throws this time. It is not held, since hold was
            // cleared before it began.
            picker.retry();
            QVERIFY(runUntil([&] { return !picker.loading(); }));
            QVERIFY(picker.failed());
            capturer.fail = false;
            picker.retry();
            QVERIFY(runUntil([&] { return !picker.loading() && !picker.failed(); }));
            QCOMPARE(int(picker.sources().size()), 2);

            // Closed while a load runs: the late answer finds nothing to change.
            capturer.hold = true;
            picker.changeKind(1);
            picker.dispose();
        }
        // Frees two loads: the one that timed out and the one running when the picker closed. Both
        // now finish with results nobody waits for, and draining the events gives their
        // continuations a chance to run.
        capturer.gates.releaseAll();
        drainEvents();
    }

    void stageRestoresOnlyTheModeItChanged() {
        CallFixture call;
        call.joinAndConnect();
        auto *room = dynamic_cast<FakeCapableMediaRoom *>(call.rooms->last());
        room->setRemoteShare(u"Вера"_s);
        // Setting the share changes the fake room alone; the event is what makes the controller
        // look at it again.
        room->push({GazeboMediaEventKind::changed, {}, {}, {}, {}});

        ChannelMessenger messenger;
        bool fullScreen = false;
        QVariantList requests;
        messenger.setHandler(channels::window(), [&](const MethodCall &c, MethodReply reply) {
            requests.append(c.arguments);
            const bool was = fullScreen;
            fullScreen = c.arguments.toBool();
            // Answers with the mode the window had before the request. The stage needs this to
            // know whether full screen was its own doing and has to be undone.
            reply.success(was);
        });
        ScreenShareStageState stage;
        stage.setController(call.controller.get());
        stage.setMessenger(&messenger);
        // The test owns the pages and never removes one, so the size counts the pages opened so
        // far and stage.route() stays valid after closing.
        std::vector<std::unique_ptr<RootPageRoute>> pages;
        stage.setPagePusher([&](QObject *, QVariantMap properties, std::function<void()> closed) {
            pages.push_back(std::make_unique<RootPageRoute>(QUrl(), properties, RootPageOptions{}));
            // Passes the page's closing back to the stage, which restores the window mode on that
            // signal.
            QObject::connect(pages.back().get(), &RootPageRoute::closed, [closed] { closed(); });
            return pages.back().get();
        });

        // Normal window: entered, then restored when the page closes.
        stage.showFullscreen(true);
        QVERIFY(runUntil([&] { return stage.presenting(); }));
        QCOMPARE(requests, QVariantList{true});
        stage.showFullscreen(false); // a second press does nothing
        QCOMPARE(int(pages.size()), 1);
        stage.route()->close();
        QVERIFY(runUntil([&] { return requests.size() == 2; }));
        QCOMPARE(requests.last(), QVariant(false));
        QVERIFY(!stage.presenting());

        // Already full screen: left as it is.
        fullScreen = true;
        requests.clear();
        stage.showFullscreen(true);
        QVERIFY(runUntil([&] { return stage.presenting(); }));
        stage.route()->close();
        // Nothing should follow here, so there is no condition to wait for. Draining the queue
        // gives an unwanted second request time to show up.
        drainEvents();
        QCOMPARE(requests, QVariantList{true});

        // The share ends while presenting: the page goes, the mode comes back.
        fullScreen = false;
        requests.clear();
        stage.showFullscreen(true);
        QVERIFY(runUntil([&] { return stage.presenting(); }));
        // The share is removed before the event, since the controller reads the room when the
        // event arrives.
        room->setRemoteShare(std::nullopt);
        room->push({GazeboMediaEventKind::changed, {}, {}, {}, {}});
        QVERIFY(runUntil([&] { return requests.size() == 2; }));
        QVERIFY(!fullScreen);
        QVERIFY(!stage.presenting());
    }

    void stageStaysInlineWhenTheWindowRefuses() {
        CallFixture call;
        call.joinAndConnect();
        // With no handler set, the request to change the window mode gets no useful answer.
        ChannelMessenger messenger; // nobody answers the window channel
        ScreenShareStageState stage;
        stage.setController(call.controller.get());
        stage.setMessenger(&messenger);
        int pushed = 0;
        stage.setPagePusher([&](QObject *, QVariantMap, std::function<void()>) {
            ++pushed;
            return static_cast<RootPageRoute *>(nullptr);
        });
        awaitTask(stage.present(true));
        QVERIFY(!stage.presenting());
        // The page is pushed after the window has agreed, so a refusal leaves nothing to close or
        // restore.
        QCOMPARE(pushed, 0);
    }

    void miniCardFollowsTheCall() {
        CallFixture call;
        GazeboMiniCallOverlayState card;
        card.setCall(call.controller.get());
        card.setOverlayWidth(640);
        card.setOverlayHeight(400);
        QVERIFY(!card.shown());
        // Holds the connection back for 50 ms so that the joining phase can be observed.
        call.rooms->script(u"connect"_s, FakeRoomScript::after(50ms));
        fireAndForget(call.call().join(callGazebo(), false), u"join"_s);
        QVERIFY(runUntil([&] { return call.phase() == GazeboCallPhase::joining; }));
        QVERIFY(card.shown());
        QCOMPARE(card.status(), u"Подключение…"_s);
        QVERIFY(!card.ticking());
        QVERIFY(!card.microphoneEnabled());
        QVERIFY(runUntil([&] { return call.phase() == GazeboCallPhase::connected; }));
        QVERIFY(card.ticking());
        // The last digit is left open, because a second may pass between connecting and this
        // check.
        QVERIFY(card.status().startsWith(u"В звонке · 00:0"_s));
        // 3720 seconds are one hour and two minutes, which also makes the hours appear in the
        // text.
        call.clock.advance(3720s);
        QVERIFY(card.status().endsWith(u"01:02:00"_s));

        // Dragged and released exactly at the middle: it goes left.
        QCOMPARE(card.cardX(), 640 - 280 - 12.0);
        card.dragStarted();
        // The card's left edge may lie between 12 and 640 - 280 - 12 = 348, so the middle is 180.
        // The drag below moves it by 180 - 348 = -168.
        const double middle = 12 + (640 - 280 - 12 - 12) / 2.0;
        card.dragBy(middle - card.cardX(), 100);
        QVERIFY(card.dragging());
        card.dragFinished();
        QCOMPARE(card.cardX(), 12.0);
        // The card started at the top margin of 12 and was dragged down by 100. Release moves it
        // sideways to an edge but keeps its height.
        QCOMPARE(card.cardY(), 112.0);
        // A smaller window keeps the card inside.
        card.setOverlayHeight(150);
        // The lowest place is now 66, less than the 112 where the card was left, so it moves up
        // without another drag.
        QCOMPARE(card.cardY(), 150 - 72 - 12.0);

        awaitTask(call.call().leave());
        QVERIFY(!card.shown());
        QVERIFY(!card.ticking());
    }
};

QTEST_MAIN(TestGazeboCallDialogsState)
#include "test_gazebo_call_dialogs_state.moc"
