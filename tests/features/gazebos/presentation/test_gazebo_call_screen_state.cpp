// The call screen's state over the real call controller and a scripted room:
// the phase table, the self-close, the notices and the screen-share flow.
#include "../call/call_fixture.h"
#include "gazebo_call_screen_state.h"
#include "support/events_drained.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A platform whose screen capture needs a permission the test answers.
class FakeScreenShareBackend final : public ScreenShareBackend {
public:
    // Both permission queries answer from this flag. It starts false, so a request is refused
    // until a test flips it, which plays the user granting access in the system settings.
    bool granted = false;
    int requests = 0;
    // Counts how often the flow reached the settings step. A test waits for it to become 1 instead
    // of guessing when the coroutine got there.
    int settingsOpened = 0;
    // Both capabilities are on unless a test clears them. It has to do so before the manager takes
    // the backend over.
    ScreenShareCapabilities platform{true, true};
    ScreenShareCapabilities capabilities() const override { return platform; }
    // Finishes without suspending, so the permission step adds no delay of its own and reads the
    // flag at the moment it is asked.
    QCoro::Task<ScreenSharePermissionStatus> permissionStatus() override { co_return status(); }
    QCoro::Task<ScreenSharePermissionStatus> requestPermission() override {
        ++requests;
        co_return status();
    }
    QCoro::Task<void> openPermissionSettings() override {
        ++settingsOpened;
        co_return;
    }
    QCoro::Task<void> relaunch() override { co_return; }

private:
    // Two outcomes are enough for these tests: whatever is not granted counts as denied.
    ScreenSharePermissionStatus status() const {
        return granted ? ScreenSharePermissionStatus::granted : ScreenSharePermissionStatus::denied;
    }
};

// Member order matters. The spy needs a finished state to attach to, and destruction runs
// backwards: the spy goes first, then the state, and last the fixture that owns the controller the
// state was given.
struct ScreenRig {
    CallFixture call;
    GazeboCallScreenState state;
    // Attached before the constructor body runs, so a close request sent while the controller is
    // being set would be counted too.
    QSignalSpy closes{&state, &GazeboCallScreenState::closeRequested};

    // The form is chosen before the controller arrives, so the state never meets a controller
    // while still in the wrong form.
    explicit ScreenRig(bool embedded = false) {
        state.setEmbedded(embedded);
        state.setController(call.controller.get());
    }
    // Asked anew each time instead of being stored, so after a second join it follows whatever
    // room is the last one then. The cast gives null for another kind of room, and the tests count
    // on the capable fake.
    FakeCapableMediaRoom *room() {
        return dynamic_cast<FakeCapableMediaRoom *>(call.rooms->last());
    }
    // Lets what the last step queued run.
    void settle() { drainEvents(); }
};

} // namespace

// Qt Test runs each private slot as a test and pairs it with a slot of the same name ending in
// _data. Every test builds its own rig, so no call, room or selection carries over from one to the
// next.
class TestGazeboCallScreenState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Six phases in two forms give twelve rows. Expected values are the same in both forms: being
    // embedded must change nothing that is read here.
    void phaseTable_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("actionEnabled");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("audio");
        // The prefix keeps row names apart, as in "page idle" and "embedded idle", so a failure
        // tells which form broke.
        for (const bool embedded : {false, true}) {
            const char *form = embedded ? "embedded " : "page ";
            // Idle accepts a microphone choice although there is no audio to control yet: the
            // choice is a wish for the next join. Idle and connected are the two phases where the
            // microphone can be set.
            QTest::newRow(QByteArray(form).append("idle").constData())
                << u"idle"_s << embedded << QString() << u"join"_s << true << true << false;
            QTest::newRow(QByteArray(form).append("joining").constData())
                << u"joining"_s << embedded << QString() << u"hangup"_s << true << false << false;
            QTest::newRow(QByteArray(form).append("connected").constData())
                << u"connected"_s << embedded << QString() << u"hangup"_s << true << true << true;
            QTest::newRow(QByteArray(form).append("reconnecting").constData())
                << u"reconnecting"_s << embedded << u"Восстанавливаем соединение…"_s << u"hangup"_s
                << true << false << false;
            // The single phase with the action disabled. The button keeps its hang-up look but
            // cannot be pressed while the leave is still running.
            QTest::newRow(QByteArray(form).append("leaving").constData())
                << u"leaving"_s << embedded << QString() << u"hangup"_s << false << false << false;
            // A failed call offers join again, so the user can retry from the same button.
            QTest::newRow(QByteArray(form).append("failed").constData())
                << u"failed"_s << embedded << u"Не удалось выполнить действие звонка"_s << u"join"_s
                << true << false << false;
        }
    }
    // Brings the real controller into the phase by scripting the room, then compares the getters
    // of the state with the row. The phase is never set directly, so a row also proves that it can
    // be reached.
    void phaseTable() {
        QFETCH(QString, phase);
        QFETCH(bool, embedded);
        QFETCH(QString, status);
        QFETCH(QString, mode);
        QFETCH(bool, actionEnabled);
        QFETCH(bool, microphone);
        QFETCH(bool, audio);
        ScreenRig rig(embedded);
        const Gazebo gazebo = callGazebo();
        if (phase == u"idle"_s) {
            awaitTask(rig.call.call().select(gazebo, {}));
        } else if (phase == u"joining"_s) {
            // A connect that never returns holds the call in joining. The join therefore cannot be
            // awaited: it is started and left running, and the test waits for the phase instead.
            rig.call.rooms->script(u"connect"_s, FakeRoomScript::hang());
            fireAndForget(rig.call.call().join(gazebo, false), u"join"_s);
            QVERIFY(runUntil([&] { return rig.call.phase() == GazeboCallPhase::joining; }));
        } else if (phase == u"failed"_s) {
            // This join can be awaited, because the connect fails instead of hanging and the task
            // comes to an end.
            rig.call.rooms->script(u"connect"_s, FakeRoomScript::fail(std::runtime_error("no")));
            awaitTask(rig.call.call().join(gazebo, false));
        } else {
            // Connected, reconnecting and leaving all start from a connected call. Connected needs
            // nothing further, the other two take one more step.
            rig.call.joinAndConnect();
            if (phase == u"reconnecting"_s)
                rig.room()->push({GazeboMediaEventKind::reconnecting, {}, {}, {}, {}});
            if (phase == u"leaving"_s) {
                // Holds the leave halfway. No wait follows, so leaving has to show as soon as
                // fireAndForget returns.
                rig.call.leaveSignalHangs = true;
                fireAndForget(rig.call.call().leave(), u"leave"_s);
            }
        }
        QCOMPARE(rig.state.phaseName(), phase);
        QCOMPARE(rig.state.status(), status);
        // Visibility follows the text: the reconnecting and failed rows have a status and show it,
        // the other four have none.
        QCOMPARE(rig.state.statusVisible(), !status.isEmpty());
        // The failed phase says it twice: status and error line.
        QCOMPARE(rig.state.errorLineVisible(), phase == u"failed"_s);
        QCOMPARE(rig.state.callActionMode(), mode);
        QCOMPARE(rig.state.callActionEnabled(), actionEnabled);
        QCOMPARE(rig.state.canSetMicrophonePreference(), microphone);
        QCOMPARE(rig.state.canControlAudio(), audio);
        // Invitations have no column of their own because they follow the audio column: possible
        // while connected, in no other phase.
        QCOMPARE(rig.state.inviteEnabled(), audio);
        QCOMPARE(rig.state.title(), gazebo.title());
        // Lets a connect that still hangs go on before the rig is destroyed around it.
        rig.call.rooms->gates().releaseAll();
    }

    // Hanging up clears the selection on a page and keeps it in the embedded pane. The page asks
    // to be closed once what it showed is gone.
    void hangUpLeavesAndThePageClosesOnceTheEmbeddedPaneStays() {
        for (const bool embedded : {false, true}) {
            ScreenRig rig(embedded);
            rig.call.joinAndConnect();
            rig.state.callAction();
            QVERIFY(runUntil([&] { return rig.call.phase() == GazeboCallPhase::idle; }));
            // The close request may still be queued when the phase turns idle. Without draining, a
            // count of zero could mean "not yet" instead of "never".
            rig.settle();
            // Embedded keeps the gazebo shown with the join button again.
            QCOMPARE(bool(rig.call.call().state().selectedGazebo), embedded);
            QCOMPARE(rig.state.callActionMode(), u"join"_s);
            QCOMPARE(rig.closes.count(), embedded ? 0 : 1);
            // Something new shown and cleared again never closes a second time.
            awaitTask(rig.call.call().select(callGazebo(), {}));
            // On the page this is a second change from shown to empty. The count has to stay at 1,
            // so the request is made once in the life of the state, not once for each emptied
            // selection.
            rig.call.call().clearSelection();
            rig.settle();
            QCOMPARE(rig.closes.count(), embedded ? 0 : 1);
        }
    }

    void pageOpenedWithNothingNeverClosesBeforeSomethingShows() {
        ScreenRig rig;
        QVERIFY(rig.state.empty());
        // Clearing what is already empty is no reason to close: a page opened before its gazebo is
        // selected would otherwise vanish at once.
        rig.call.call().clearSelection();
        rig.settle();
        QCOMPARE(rig.closes.count(), 0);
        awaitTask(rig.call.call().select(callGazebo(), {}));
        QVERIFY(!rig.state.empty());
        rig.state.close();
        // Closing while idle drops the selection.
        QVERIFY(!rig.call.call().state().selectedGazebo);
        // At least one, not exactly one: the test leaves open whether the direct close and the
        // emptied selection each send a request.
        QVERIFY(rig.closes.count() >= 1);
    }

    void microphoneShowsTheWishWhileIdleOrBusyElseTheAppliedState() {
        ScreenRig rig;
        awaitTask(rig.call.call().select(callGazebo(), {}));
        QVERIFY(rig.state.displayedMicrophoneEnabled()); // the wish starts on
        rig.state.toggleMicrophone();
        // The toggle starts a task and returns, so its result is waited for, not read straight
        // away.
        QVERIFY(runUntil([&] { return !rig.state.displayedMicrophoneEnabled(); }));
        QVERIFY(!rig.call.call().state().microphonePreferenceEnabled);

        // Wish and applied state are both off after this join. That gives the next toggle a point
        // from which the two can differ.
        rig.call.joinAndConnect(QString::fromLatin1(gazeboId), false);
        QVERIFY(!rig.state.displayedMicrophoneEnabled());
        // The 80 ms keep the change running long enough for the test to see it busy. An instant
        // answer could be over before the first look.
        rig.call.rooms->script(u"setMicrophoneEnabled(true)"_s, FakeRoomScript::after(80ms));
        rig.state.toggleMicrophone();
        QVERIFY(runUntil([&] { return rig.state.microphoneBusy(); }));
        // While the change runs the wish shows, the applied state is still off.
        QVERIFY(rig.state.displayedMicrophoneEnabled());
        QVERIFY(!rig.call.call().state().microphoneEnabled);
        QVERIFY(runUntil([&] { return !rig.state.microphoneBusy(); }));
        QVERIFY(rig.state.displayedMicrophoneEnabled());
    }

    void screenShareButtonAbsentOrDisabled() {
        ScreenRig rig;
        // The false makes a gazebo whose button is absent. The default one selected next shows the
        // button, but pressing it outside a call starts nothing.
        awaitTask(rig.call.call().select(callGazebo(QString::fromLatin1(gazeboId), false), {}));
        QVERIFY(!rig.state.screenShareShown());
        awaitTask(rig.call.call().select(callGazebo(), {}));
        QVERIFY(rig.state.screenShareShown());
        QVERIFY(!rig.state.canControlAudio());
        rig.state.screenShareAction(); // outside connected: nothing starts
        QVERIFY(!rig.state.flowBusy());
        QCOMPARE(rig.state.screenShareTooltip(), u"Демонстрация экрана"_s);
    }

    // Walks one call through the notices in turn: stored error, refused permission, no device, and
    // last an error that has nothing to do with the microphone.
    void microphoneNoticesByPrecedence() {
        ScreenRig rig;
        rig.call.joinAndConnect();
        // Scripts are keyed by the call with its argument, so this failure hits switching on and
        // leaves switching off alone.
        rig.call.rooms->script(u"setMicrophoneEnabled(true)"_s,
                               FakeRoomScript::fail(std::runtime_error("device busy")));
        awaitTask(rig.call.call().setMicrophoneEnabled(true));
        QCOMPARE(rig.state.microphoneNotice(), u"error"_s);
        QCOMPARE(rig.state.microphoneNoticeText(), u"Не удалось включить микрофон"_s);
        // The microphone notice already tells of this error, so the generic line stays away and
        // the user does not read it twice.
        QVERIFY(!rig.state.errorLineVisible());
        QVERIFY(rig.state.hasMicrophoneWarning());

        // A refused permission wins over the stored microphone error.
        rig.call.permission = false;
        awaitTask(rig.call.call().setMicrophoneEnabled(true));
        QCOMPARE(rig.state.microphoneNotice(), u"permission"_s);
        QCOMPARE(
            rig.state.microphoneNoticeText(),
            u"Разрешите доступ к микрофону в настройках системы, затем нажмите «Повторить»."_s);

        rig.call.permission = true;
        // The type of the exception picks the notice: this one gives "unavailable" where the plain
        // runtime error above gave "error". Permission is restored first, as a refusal would
        // outrank both.
        rig.call.rooms->script(u"setMicrophoneEnabled(true)"_s,
                               FakeRoomScript::fail(GazeboMicrophoneUnavailable()));
        awaitTask(rig.call.call().setMicrophoneEnabled(true));
        QCOMPARE(rig.state.microphoneNotice(), u"unavailable"_s);

        // An error that does not mention the microphone shows the generic line.
        rig.call.rooms->script(u"setMicrophoneEnabled(true)"_s, FakeRoomScript::ok());
        // Switching on succeeds first, so that no old microphone error is left that could fill the
        // notice checked at the end.
        awaitTask(rig.call.call().setMicrophoneEnabled(true));
        rig.call.rooms->script(u"setScreenShareEnabled(true)"_s,
                               FakeRoomScript::fail(std::runtime_error("no")));
        QVERIFY(!awaitTask(rig.call.call().setScreenShareEnabled(true, u"screen:0"_s)));
        QCOMPARE(rig.state.microphoneNotice(), QString());
        QVERIFY(rig.state.errorLineVisible());
    }

    // The notice has two sources, the blocked flag and the stored error of the last attempt, and
    // shows while either is there.
    void enableSoundSucceedsOrKeepsItsErrorUntilALaterSuccess() {
        ScreenRig rig;
        rig.call.joinAndConnect();
        QSignalSpy toasts(&rig.state, &GazeboCallScreenState::toastRequested);
        // The flag is what the room holds, the event is what tells the controller to take notice.
        // The test always changes them as a pair.
        rig.room()->setCanPlaybackAudio(false);
        rig.room()->push({GazeboMediaEventKind::audioPlaybackChanged, {}, {}, {}, false});
        QVERIFY(rig.state.audioNoticeVisible());
        QCOMPARE(rig.state.audioNoticeText(),
                 u"Браузер подключил вас, но заблокировал воспроизведение звука."_s);

        rig.call.rooms->script(u"startAudioPlayback"_s,
                               FakeRoomScript::fail(std::runtime_error("blocked")));
        rig.state.enableAudioPlayback();
        QVERIFY(runUntil([&] {
            return rig.state.audioNoticeText() ==
                   u"Не удалось включить звук. Попробуйте ещё раз."_s;
        }));
        // The platform unblocks on its own: the stored error keeps the notice.
        rig.room()->setCanPlaybackAudio(true);
        rig.room()->push({GazeboMediaEventKind::audioPlaybackChanged, {}, {}, {}, true});
        QVERIFY(!rig.call.call().state().audioPlaybackBlocked);
        QVERIFY(rig.state.audioNoticeVisible());
        // Neither the failed attempt nor the platform unblocking by itself is announced. The toast
        // is kept for a press that worked.
        QCOMPARE(toasts.count(), 0);

        rig.call.rooms->script(u"startAudioPlayback"_s, FakeRoomScript::ok());
        rig.room()->setCanPlaybackAudio(false);
        rig.room()->push({GazeboMediaEventKind::audioPlaybackChanged, {}, {}, {}, false});
        rig.state.enableAudioPlayback();
        QVERIFY(runUntil([&] { return !rig.state.audioNoticeVisible(); }));
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), u"Звук включён"_s);
        QCOMPARE(toasts.at(0).at(1).toInt(), int(AppToastTone::Success));
    }

    void refusedPermissionAsksOnceThenSettingsAndResumeOpenThePicker() {
        ScreenRig rig;
        auto backend = std::make_unique<FakeScreenShareBackend>();
        // The manager takes ownership of the backend, so a plain pointer is kept to steer it. It
        // stays valid for as long as the manager lives.
        FakeScreenShareBackend *platform = backend.get();
        ScreenShareManager manager(std::move(backend));
        rig.state.setScreenShareManager(&manager);
        rig.call.joinAndConnect();
        QSignalSpy dialogs(&rig.state, &GazeboCallScreenState::permissionDialogRequested);
        QSignalSpy pickers(&rig.state, &GazeboCallScreenState::pickerRequested);

        rig.state.screenShareAction();
        QVERIFY(runUntil([&] { return dialogs.count() == 1; }));
        QVERIFY(rig.state.screenCaptureWarning());
        QCOMPARE(rig.state.screenShareTooltip(), u"Отменить демонстрацию"_s);
        // The signal carries the number of its flow and the answer hands it back, which ties an
        // answer to one flow. The second round below reads its own number from the second
        // emission.
        const int flow = dialogs.at(0).at(0).toInt();
        rig.state.answerPermissionDialog(flow, u"settings"_s);
        QVERIFY(runUntil([&] { return platform->settingsOpened == 1; }));
        // Waiting for the settings is a state apart from the running flow: the flow ends once the
        // settings are open, and the wait ends when the application becomes active again.
        QVERIFY(rig.state.waitingForSettings());
        QVERIFY(runUntil([&] { return !rig.state.flowBusy(); }));

        // Back without granting: the mark stays, nothing opens.
        rig.state.applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(runUntil([&] { return !rig.state.waitingForSettings(); }));
        rig.settle();
        QCOMPARE(pickers.count(), 0);
        QVERIFY(rig.state.screenCaptureWarning());
        QCOMPARE(dialogs.count(), 1);

        // Again, and this time the user grants in the settings.
        rig.state.screenShareAction();
        QVERIFY(runUntil([&] { return dialogs.count() == 2; }));
        rig.state.answerPermissionDialog(dialogs.at(1).at(0).toInt(), u"settings"_s);
        QVERIFY(runUntil([&] { return rig.state.waitingForSettings(); }));
        // Flipped once the flow is already waiting, so the denial before it was real. Coming back
        // then finds the permission granted and opens the picker with no further press or dialog.
        platform->granted = true;
        rig.state.applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(runUntil([&] { return pickers.count() == 1; }));
        QVERIFY(!rig.state.screenCaptureWarning());
        rig.state.answerPicker(pickers.at(0).at(0).toInt(), u"screen:0,0,640,480"_s);
        QVERIFY(runUntil([&] { return rig.call.call().screenSharing(); }));
        QCOMPARE(rig.state.screenShareTooltip(), u"Остановить демонстрацию"_s);
        QVERIFY(rig.room()->calls().contains(u"setScreenShareEnabled(true)"_s));
    }

    void whereTheDesktopChoosesAClosedChooserIsQuiet() {
        ScreenRig rig;
        auto backend = std::make_unique<FakeScreenShareBackend>();
        // The permission stays refused in this test, and the share still starts in the second
        // round: with both capabilities off that refusal does not stand in the way.
        backend->platform = {false, false};
        ScreenShareManager manager(std::move(backend));
        rig.state.setScreenShareManager(&manager);
        rig.call.joinAndConnect();
        QSignalSpy pickers(&rig.state, &GazeboCallScreenState::pickerRequested);

        rig.room()->setAdmission(false);
        rig.state.screenShareAction();
        // Waits for the flow and for the controller. The checks that something did not happen mean
        // little while either could still do it.
        QVERIFY(
            runUntil([&] { return !rig.state.flowBusy() && !rig.call.call().screenShareBusy(); }));
        // Admission comes before sharing: the room was asked, said no, and was never told to
        // start.
        QVERIFY(rig.room()->calls().contains(u"requestScreenShareAdmission"_s));
        QVERIFY(!rig.room()->calls().contains(u"setScreenShareEnabled(true)"_s));
        QVERIFY(!rig.call.call().state().error);
        QVERIFY(!rig.state.errorLineVisible());
        QCOMPARE(rig.state.screenShareTooltip(), u"Демонстрация экрана"_s);

        rig.room()->setAdmission(true);
        rig.state.screenShareAction();
        QVERIFY(runUntil([&] { return rig.call.call().screenSharing(); }));
        QCOMPARE(pickers.count(), 0);
    }

    void leavingWhilePickingDropsTheAnswer() {
        ScreenRig rig;
        rig.call.joinAndConnect();
        QSignalSpy pickers(&rig.state, &GazeboCallScreenState::pickerRequested);
        rig.state.screenShareAction();
        QVERIFY(runUntil([&] { return pickers.count() == 1; }));
        QVERIFY(rig.state.flowBusy());
        // The gazebo stays selected, so the flow cannot rely on an empty selection to notice that
        // its call is over.
        awaitTask(rig.call.call().leaveKeepingSelection());
        // The changed selection generation ends the flow at once.
        QVERIFY(!rig.state.flowBusy());
        QCOMPARE(rig.state.screenShareTooltip(), u"Демонстрация экрана"_s);
        // The late answer meets a connected call again, where a share could start. Without this
        // join it might be dropped merely because there was no call.
        rig.call.joinAndConnect();
        const int before = rig.room()->calls().count(u"setScreenShareEnabled(true)"_s);
        rig.state.answerPicker(pickers.at(0).at(0).toInt(), u"screen:0,0,640,480"_s);
        rig.settle();
        QCOMPARE(rig.room()->calls().count(u"setScreenShareEnabled(true)"_s), before);
        QVERIFY(!rig.call.call().screenSharing());
    }

    void pressingWhileBusyCancelsAndStops() {
        ScreenRig rig;
        rig.call.joinAndConnect();
        QSignalSpy pickers(&rig.state, &GazeboCallScreenState::pickerRequested);
        rig.state.screenShareAction();
        QVERIFY(runUntil([&] { return pickers.count() == 1; }));
        QCOMPARE(rig.state.screenShareTooltip(), u"Отменить демонстрацию"_s);
        rig.state.screenShareAction();
        QVERIFY(!rig.state.flowBusy());
        // The answer bears the number of the cancelled flow, so it must start nothing although the
        // call is still connected.
        rig.state.answerPicker(pickers.at(0).at(0).toInt(), u"screen:0,0,640,480"_s);
        rig.settle();
        QVERIFY(!rig.room()->calls().contains(u"setScreenShareEnabled(true)"_s));

        // Sharing, the same button stops the share.
        QVERIFY(awaitTask(rig.call.call().setScreenShareEnabled(true, u"screen:0"_s)));
        // The share was started on the controller, past the button, so the press has to go by what
        // is being shared and not by a flow of its own.
        rig.state.screenShareAction();
        QVERIFY(runUntil([&] { return !rig.call.call().screenSharing(); }));
        QVERIFY(rig.room()->calls().contains(u"setScreenShareEnabled(false)"_s));
    }

    void ownSharePublishedMakesThePickerStepANoOp() {
        ScreenRig rig;
        rig.call.joinAndConnect();
        QVERIFY(awaitTask(rig.call.call().setScreenShareEnabled(true, u"screen:0"_s)));
        QSignalSpy pickers(&rig.state, &GazeboCallScreenState::pickerRequested);
        // Reached directly (as after the settings), the step sees the share.
        awaitTask(rig.state.chooseScreenShareSource());
        QCOMPARE(pickers.count(), 0);
        QVERIFY(!rig.state.flowBusy());
    }

    void remoteShareSwitchesToTheStageWithItsLabel() {
        ScreenRig rig;
        rig.call.joinAndConnect();
        QVERIFY(!rig.state.sharing());
        rig.room()->setRemoteShare(u"Вера"_s);
        rig.room()->push({GazeboMediaEventKind::changed, {}, {}, {}, {}});
        QVERIFY(rig.state.sharing());
        QCOMPARE(rig.state.shareLabel(), u"Вера демонстрирует экран"_s);
        // The remote share is still up, so this also settles the order: one's own share names the
        // stage when both are there.
        QVERIFY(awaitTask(rig.call.call().setScreenShareEnabled(true, u"screen:0"_s)));
        QCOMPARE(rig.state.shareLabel(), u"Вы демонстрируете экран"_s);
    }
};

// The test class is declared in this source file, so its generated meta-object code has to be
// included after it.
QTEST_MAIN(TestGazeboCallScreenState)
#include "test_gazebo_call_screen_state.moc"
