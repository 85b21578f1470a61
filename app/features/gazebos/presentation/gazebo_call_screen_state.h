/*
 * Gives QML one object to bind a call screen to. Almost everything it reads is computed on demand,
 * and changed() tells it to read again. QML sets the controller, the share manager and the
 * messenger, calls start() after the first frame and dispose() at the end. Presses start
 * asynchronous work that comes back as changed(), a toast or a question signal. A question carries
 * a flow number, which QML has to return with the answer so that it can be matched to the flow
 * that asked.
 */
#pragma once

#include "core/channels/method_channel.h"
#include "core/screen_share/screen_share_manager.h"
#include "core/ui/store_binding.h"
#include "core/ui/toast_messenger.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/call/gazebo_system_pip_controller.h"
#include "features/gazebos/invitations/gazebo_invitation_controller.h"
#include "gazebo_call_participant_model.h"
#include "gazebo_screen_share_flow.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <memory>
#include <optional>

// Names the headers for moc's generated code, which needs the complete types behind the pointer
// properties.
Q_MOC_INCLUDE("features/gazebos/call/gazebo_call_controller.h")
Q_MOC_INCLUDE("core/screen_share/screen_share_manager.h")
Q_MOC_INCLUDE("core/channels/method_channel.h")

namespace velmorix {

// The state of one call screen, full-page or embedded: what it shows of the
// call controller, its handlers, the self-close, the picture-in-picture
// sync, the screen-share start flow (GazeboScreenShareFlow) and the audio
// notices. Dialogs are the
// QML's: the state asks by a signal and waits for the matching answer.
class GazeboCallScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboCallController *controller READ controller WRITE setController NOTIFY
                   controllerChanged)
    Q_PROPERTY(velmorix::ScreenShareManager *screenShareManager READ screenShareManager WRITE
                   setScreenShareManager NOTIFY controllerChanged)
    Q_PROPERTY(velmorix::ChannelMessenger *messenger READ messenger WRITE setMessenger NOTIFY
                   controllerChanged)
    Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY changed)
    Q_PROPERTY(velmorix::GazeboCallParticipantModel *participants READ participants CONSTANT)

    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool systemSurface READ systemSurface NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString shownGazeboId READ shownGazeboId NOTIFY changed)
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool statusVisible READ statusVisible NOTIFY changed)
    Q_PROPERTY(bool errorLineVisible READ errorLineVisible NOTIFY changed)
    Q_PROPERTY(QString errorLine READ errorLine CONSTANT)
    // "", "permission", "unavailable" or "error".
    Q_PROPERTY(QString microphoneNotice READ microphoneNotice NOTIFY changed)
    Q_PROPERTY(QString microphoneNoticeText READ microphoneNoticeText NOTIFY changed)
    Q_PROPERTY(bool microphoneRetryEnabled READ microphoneRetryEnabled NOTIFY changed)
    Q_PROPERTY(bool audioNoticeVisible READ audioNoticeVisible NOTIFY changed)
    Q_PROPERTY(QString audioNoticeText READ audioNoticeText NOTIFY changed)
    Q_PROPERTY(bool displayedMicrophoneEnabled READ displayedMicrophoneEnabled NOTIFY changed)
    Q_PROPERTY(bool microphoneBusy READ microphoneBusy NOTIFY changed)
    Q_PROPERTY(bool canSetMicrophonePreference READ canSetMicrophonePreference NOTIFY changed)
    Q_PROPERTY(bool canControlAudio READ canControlAudio NOTIFY changed)
    Q_PROPERTY(bool hasMicrophoneWarning READ hasMicrophoneWarning NOTIFY changed)
    Q_PROPERTY(bool supportsDesktopDevices READ supportsDesktopDevices CONSTANT)
    Q_PROPERTY(bool supportsSpeakerphone READ supportsSpeakerphone CONSTANT)
    Q_PROPERTY(bool screenShareShown READ screenShareShown NOTIFY changed)
    Q_PROPERTY(bool ownScreenShare READ ownScreenShare NOTIFY changed)
    Q_PROPERTY(QString screenShareTooltip READ screenShareTooltip NOTIFY changed)
    Q_PROPERTY(bool screenCaptureWarning READ screenCaptureWarning NOTIFY changed)
    // "join" or "hangup".
    Q_PROPERTY(QString callActionMode READ callActionMode NOTIFY changed)
    Q_PROPERTY(bool callActionEnabled READ callActionEnabled NOTIFY changed)
    Q_PROPERTY(bool inviteEnabled READ inviteEnabled NOTIFY changed)
    // Somebody shares a screen: the stage replaces the grid.
    Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
    Q_PROPERTY(QString shareLabel READ shareLabel NOTIFY changed)
public:
    explicit GazeboCallScreenState(QObject *parent = nullptr);
    ~GazeboCallScreenState() override;

    [[nodiscard]] GazeboCallController *controller() const { return m_controller; }
    // Also refills the participants and rebuilds. Null is allowed and shows the empty, idle
    // screen.
    void setController(GazeboCallController *controller);
    [[nodiscard]] ScreenShareManager *screenShareManager() const { return m_screenShare; }
    void setScreenShareManager(ScreenShareManager *manager);
    [[nodiscard]] ChannelMessenger *messenger() const { return m_messenger; }
    // Has to be set before start(), which creates the picture-in-picture controller from it; a
    // messenger set later isn't picked up by an existing one.
    void setMessenger(ChannelMessenger *messenger);
    [[nodiscard]] bool embedded() const { return m_embedded; }
    // Decides more than looks: an embedded screen doesn't close itself when idle, and hanging up
    // there keeps the selection.
    void setEmbedded(bool embedded);
    // The model is a member, so its address stays the same for the object's whole life and the
    // property can be CONSTANT. Its contents still change with the call.
    [[nodiscard]] GazeboCallParticipantModel *participants() { return &m_participants; }

    // No controller, or an idle call with no gazebo to show.
    [[nodiscard]] bool empty() const;
    [[nodiscard]] bool systemSurface() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString shownGazeboId() const;
    [[nodiscard]] QString phaseName() const;
    [[nodiscard]] QString status() const;
    [[nodiscard]] bool statusVisible() const;
    [[nodiscard]] bool errorLineVisible() const;
    // The text doesn't depend on the call, which is why the property is CONSTANT;
    // errorLineVisible() decides whether it appears.
    [[nodiscard]] QString errorLine() const;
    [[nodiscard]] QString microphoneNotice() const;
    [[nodiscard]] QString microphoneNoticeText() const;
    [[nodiscard]] bool microphoneRetryEnabled() const;
    [[nodiscard]] bool audioNoticeVisible() const;
    // Gives the blocked message even when there is nothing to report, so read it together with
    // audioNoticeVisible().
    [[nodiscard]] QString audioNoticeText() const;
    // May differ from the real microphone state while idle or during a change, when it shows the
    // user's preference.
    [[nodiscard]] bool displayedMicrophoneEnabled() const;
    [[nodiscard]] bool microphoneBusy() const;
    [[nodiscard]] bool canSetMicrophonePreference() const;
    [[nodiscard]] bool canControlAudio() const;
    [[nodiscard]] bool hasMicrophoneWarning() const;
    // Fixed answers, so the properties can be CONSTANT and QML reads them once.
    [[nodiscard]] bool supportsDesktopDevices() const { return true; }
    [[nodiscard]] bool supportsSpeakerphone() const { return false; }
    [[nodiscard]] bool screenShareShown() const;
    [[nodiscard]] bool ownScreenShare() const;
    [[nodiscard]] QString screenShareTooltip() const;
    // The flow is created in the constructor, so the getters that use it need no null check.
    [[nodiscard]] bool screenCaptureWarning() const { return m_shareFlow->captureWarning(); }
    [[nodiscard]] QString callActionMode() const;
    [[nodiscard]] bool callActionEnabled() const;
    [[nodiscard]] bool inviteEnabled() const;
    [[nodiscard]] bool sharing() const;
    [[nodiscard]] QString shareLabel() const;
    [[nodiscard]] bool flowBusy() const { return m_shareFlow->busy(); }
    [[nodiscard]] bool waitingForSettings() const { return m_shareFlow->waitingForSettings(); }
    // Null until start() has run with a messenger set. The state keeps ownership.
    [[nodiscard]] GazeboSystemPipController *pip() const { return m_pip.get(); }

    // After the first frame: the picture-in-picture controller and the
    // screen-capture permission check.
    Q_INVOKABLE void start();
    // May be called more than once, and the destructor calls it as well. A disposed state can't be
    // started again.
    Q_INVOKABLE void dispose();

    // Asks for the page to go but doesn't hang up; a running call continues.
    Q_INVOKABLE void close();
    Q_INVOKABLE void toggleMicrophone();
    // Joins, retries or leaves depending on the phase, matching callActionMode(), and does nothing
    // while leaving.
    Q_INVOKABLE void callAction();
    // One button for both directions: it cancels when a share of one's own is up or being started,
    // and begins a new flow otherwise.
    Q_INVOKABLE void screenShareAction();
    Q_INVOKABLE void retryMicrophone();
    Q_INVOKABLE void openMicrophoneSettings();
    Q_INVOKABLE void enableAudioPlayback();
    // The invite sheet's answer: sends the invitation when a person came back.
    Q_INVOKABLE void invite(velmorix::GazeboInvitationController *invitations,
                            const QString &userId);
    // The identities the invite sheet leaves out.
    Q_INVOKABLE [[nodiscard]] QStringList participantIds() const;

    // Answers of the dialogs the flow asked for; a stale flow's answer is
    // taken and dropped. An empty source id is a closed picker.
    Q_INVOKABLE void answerPicker(int flow, const QString &sourceId);
    // "later", "relaunch", "settings", or "" when dismissed.
    Q_INVOKABLE void answerPermissionDialog(int flow, const QString &choice);
    // The application's life cycle: Active is "resumed".
    Q_INVOKABLE void applicationStateChanged(int state);

    // The flow's steps, also for tests.
    QCoro::Task<void> chooseScreenShareSource();
    // A failure travels in the returned task, so it has to be awaited or given to fireAndForget()
    // as the handlers here do.
    QCoro::Task<void> cancelScreenShare();
    // Meant for the return to the application while waitingForSettings() is true;
    // applicationStateChanged() makes that choice.
    QCoro::Task<void> checkScreenCaptureAfterSettings();
    QCoro::Task<void> refreshScreenCapturePermission();

Q_SIGNALS:
    // Shared by the controller, manager and messenger properties, so setting one makes QML read
    // all three again.
    void controllerChanged();
    // One signal for nearly all properties, so each emission re-reads every bound getter. Keep the
    // getters cheap and free of side effects.
    void changed();
    // `onClose`: the page pops.
    void closeRequested();
    // The text is ready to display, and tone is an AppToastTone cast to int.
    void toastRequested(const QString &text, int tone);
    // The number has to come back through answerPicker(), also when the picker is closed without a
    // choice, because the flow waits for that answer.
    void pickerRequested(int flow);
    void permissionDialogRequested(int flow);
    void devicesDialogRequested();

private:
    // True from construction until dispose(), even before start(). The coroutines test it after a
    // wait so that late results don't touch a screen that has ended.
    [[nodiscard]] bool mounted() const { return !m_disposed; }
    [[nodiscard]] GazeboCallPhase phase() const;
    void controllerChangedState();
    void closeWhenIdle();
    // Cheap to call on every change: it returns without a picture-in-picture controller and merges
    // with a sync already running.
    void schedulePipSync();
    void toast(const QString &key, AppToastTone tone);
    // Only announces; nothing is cached here, so any member a getter reads must be updated before
    // the call.
    void rebuild() { Q_EMIT changed(); }

    // These coroutines are static and take a QPointer because they can outlive the object. A
    // member coroutine would go on with a dangling this.
    static QCoro::Task<void> runSyncPip(QPointer<GazeboCallScreenState> self);
    static QCoro::Task<void> runRetryMicrophone(QPointer<GazeboCallScreenState> self);
    static QCoro::Task<void> runOpenSettings(QPointer<GazeboCallScreenState> self);
    static QCoro::Task<void> runEnableAudio(QPointer<GazeboCallScreenState> self);
    static QCoro::Task<void> runInvite(QPointer<GazeboCallScreenState> self,
                                       QPointer<GazeboInvitationController> invitations,
                                       QString gazeboId, QString userId);
    // A member coroutine, unlike those above, so it must not touch members after a co_await. It
    // copies the controller pointer first and works with that.
    QCoro::Task<void> onPipAction(GazeboPipNativeAction action);

    // Follows the controller's change signal along with the pointer; dispose() ends the following.
    StoreBinding<GazeboCallController> m_controller;
    // Not owned. The QPointer turns null when the manager is destroyed, so it's tested before use.
    QPointer<ScreenShareManager> m_screenShare;
    QPointer<ChannelMessenger> m_messenger;
    bool m_embedded = false;
    GazeboCallParticipantModel m_participants;

    // Set once the call has been seen active. Without it a page opened on an idle call would close
    // at the first change.
    bool m_wasActive = false;
    // Keeps repeated idle reports from queuing a second close request.
    bool m_closeScheduled = false;
    bool m_disposed = false;
    // Holds a text only after a failed attempt to enable playback and replaces the general blocked
    // message meanwhile. A successful attempt clears it.
    std::optional<QString> m_audioPlaybackError;

    std::unique_ptr<GazeboSystemPipController> m_pip;
    // Only its address is used, passed to the picture-in-picture controller as the owner mark. It
    // differs for each live state, while the value is not read.
    const int m_pipOwner = 0;
    // Works with m_syncAgain: this one marks a running sync, the other a request that arrived
    // during it and needs one more pass.
    bool m_syncRunning = false;
    bool m_syncAgain = false;

    // Last, so that it goes first: its steps read the members above.
    std::unique_ptr<GazeboScreenShareFlow> m_shareFlow;
};

} // namespace velmorix
