/*
 * Turns the call controller's state into what one call screen shows, and the screen's presses into
 * controller calls. A change in the controller arrives in controllerChangedState(), which updates
 * the participants, the self-close, the share flow and the picture-in-picture sync before it emits
 * changed(); the getters then compute their values afresh. Presses start coroutines that hold the
 * state by QPointer and test it again after a wait. Screen sharing is handed to the flow object,
 * which reads this state through callbacks. start() has to run before picture-in-picture and
 * life-cycle handling work, and dispose() ends both.
 */
#include "gazebo_call_screen_state.h"

#include "core/async.h"
#include "core/ui/toast_messenger.h"
#include "features/gazebos/invitations/gazebo_invitation_controller.h"
#include "gazebo_presentation_strings.h"

#include <QDebug>
#include <QGuiApplication>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {
QString text(const QString &key) {
    return GazeboPresentationStrings::forLocale().get(key);
}
} // namespace

GazeboCallScreenState::GazeboCallScreenState(QObject *parent)
    : QObject(parent) {
    // The callbacks read the members at the time of the call, so a controller or manager set
    // later, or replaced, reaches the flow without rebuilding it.
    GazeboScreenShareFlow::Host host;
    host.controller = [this] { return m_controller.get(); };
    host.manager = [this] { return m_screenShare.data(); };
    host.mounted = [this] { return mounted(); };
    host.ownScreenShare = [this] { return ownScreenShare(); };
    host.changed = [this] { rebuild(); };
    m_shareFlow = std::make_unique<GazeboScreenShareFlow>(std::move(host));
    // The flow's questions are passed on as this object's own signals, so QML connects to one
    // object and doesn't need to know the flow.
    connect(m_shareFlow.get(), &GazeboScreenShareFlow::pickerRequested, this,
            &GazeboCallScreenState::pickerRequested);
    connect(m_shareFlow.get(), &GazeboScreenShareFlow::permissionDialogRequested, this,
            &GazeboCallScreenState::permissionDialogRequested);
}

// Covers an owner that didn't call dispose(); after an earlier call this does nothing.
GazeboCallScreenState::~GazeboCallScreenState() {
    dispose();
}

void GazeboCallScreenState::setController(GazeboCallController *controller) {
    // The callback makes the connection for the newly followed controller. When rebind() returns
    // false, nothing is refreshed or announced.
    if (!m_controller.rebind(controller, [this](GazeboCallController *next) {
            return connect(next, &GazeboCallStatus::changed, this,
                           &GazeboCallScreenState::controllerChangedState);
        }))
        return;
    // A screen opened on a running call may close itself once that call goes idle, while one
    // opened on an idle call stays until something has been active.
    if (m_controller)
        m_wasActive = m_controller->phase() != GazeboCallPhase::idle;
    // Without a controller the list is emptied, so the people of the previous call don't stay on
    // screen.
    m_participants.setParticipants(m_controller ? m_controller->participants()
                                                : GazeboCallParticipants{});
    Q_EMIT controllerChanged();
    rebuild();
}

void GazeboCallScreenState::setScreenShareManager(ScreenShareManager *manager) {
    if (m_screenShare == manager)
        return;
    // The flow fetches the manager through its host callback, so a swap needs no further step
    // here.
    m_screenShare = manager;
    Q_EMIT controllerChanged();
}

void GazeboCallScreenState::setMessenger(ChannelMessenger *messenger) {
    if (m_messenger == messenger)
        return;
    m_messenger = messenger;
    Q_EMIT controllerChanged();
}

void GazeboCallScreenState::setEmbedded(bool embedded) {
    if (m_embedded == embedded)
        return;
    m_embedded = embedded;
    rebuild();
}

void GazeboCallScreenState::start() {
    if (m_disposed || m_pip)
        return;
    if (m_messenger) {
        // The picture-in-picture controller keeps this handler, and an action may arrive late, so
        // the handler tests a QPointer before it uses the state.
        QPointer<GazeboCallScreenState> self = this;
        m_pip = std::make_unique<GazeboSystemPipController>(
            m_messenger, [self](GazeboPipNativeAction action) -> QCoro::Task<void> {
                if (self)
                    co_await self->onPipAction(action);
            });
        // Opening or closing the system window changes systemSurface(), which QML re-reads only on
        // changed().
        connect(m_pip.get(), &GazeboSystemPipController::changed, this, [this] {
            if (mounted())
                rebuild();
        });
        // A controller set before start() had no m_pip to sync with, so its current share is
        // picked up now.
        schedulePipSync();
    }
    // With a plain QCoreApplication the cast gives null and the life cycle isn't followed.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { applicationStateChanged(int(state)); });
    fireAndForget(refreshScreenCapturePermission(), u"screen capture permission"_s);
}

void GazeboCallScreenState::dispose() {
    if (m_disposed)
        return;
    // Set first, so that mounted() is already false for anything the steps below set off. It also
    // makes a second call return at once.
    m_disposed = true;
    m_controller.unfollow();
    if (auto *app = QCoreApplication::instance())
        disconnect(app, nullptr, this, nullptr);
    if (m_pip) {
        // Disconnected before its dispose(), so that no signal sent during the teardown comes back
        // here.
        m_pip->disconnect(this);
        m_pip->dispose();
    }
    m_shareFlow->dropQuestions();
}

// A missing controller reads as idle, so callers can compare phases without a null check of their
// own.
GazeboCallPhase GazeboCallScreenState::phase() const {
    return m_controller ? m_controller->phase() : GazeboCallPhase::idle;
}

// The order matters at the end: rebuild() comes last so that QML, re-reading on changed(), finds
// the participants and the share flow already up to date.
void GazeboCallScreenState::controllerChangedState() {
    if (!mounted())
        return;
    m_participants.setParticipants(m_controller->participants());
    closeWhenIdle();
    m_shareFlow->cancelIfStale();
    schedulePipSync();
    rebuild();
}

// An embedded panel doesn't close itself. A full page counts as active while the phase isn't idle
// or a gazebo is selected or joined. For example, idle with a selection sets m_wasActive and stays
// open; once the selection is cleared too, the page asks to close.
void GazeboCallScreenState::closeWhenIdle() {
    if (m_embedded || !m_controller)
        return;
    const GazeboCallState &state = m_controller->state();
    if (state.phase != GazeboCallPhase::idle || state.selectedGazebo || state.joinedGazebo) {
        m_wasActive = true;
        return;
    }
    if (!m_wasActive || m_closeScheduled)
        return;
    // Further idle reports return at the check above, so the request is queued once.
    m_closeScheduled = true;
    // Deferred to the event loop, because this runs inside the controller's change signal and the
    // page shouldn't be popped in the middle of it. The state may be disposed before the timer
    // fires, hence the second check.
    QTimer::singleShot(0, this, [this] {
        if (mounted())
            Q_EMIT closeRequested();
    });
}

// Both conditions count: an idle call with a gazebo selected still has something to show, and so
// does a call in progress that has no shown gazebo yet.
bool GazeboCallScreenState::empty() const {
    return !m_controller ||
           (!m_controller->state().shownGazebo() && phase() == GazeboCallPhase::idle);
}

bool GazeboCallScreenState::systemSurface() const {
    return m_pip && m_pip->surface() == GazeboPipSurface::system;
}

QString GazeboCallScreenState::title() const {
    // There are two ways to have nothing: a null pointer means no controller, an empty value
    // behind it means no gazebo is shown. Both lead to the fallback title.
    const auto *shown = m_controller ? &m_controller->state().shownGazebo() : nullptr;
    return shown && *shown ? (*shown)->title() : u"Беседка"_s;
}

QString GazeboCallScreenState::shownGazeboId() const {
    const auto *shown = m_controller ? &m_controller->state().shownGazebo() : nullptr;
    return shown && *shown ? (*shown)->id() : QString();
}

QString GazeboCallScreenState::phaseName() const {
    return toText(phase());
}

QString GazeboCallScreenState::status() const {
    // Phases other than these two give an empty text, which statusVisible() takes as nothing to
    // show.
    switch (phase()) {
    case GazeboCallPhase::reconnecting:
        return text(u"reconnecting"_s);
    case GazeboCallPhase::failed:
        return text(u"callActionFailed"_s);
    default:
        return {};
    }
}

bool GazeboCallScreenState::statusVisible() const {
    return !status().isEmpty() && phase() != GazeboCallPhase::connected;
}

// A microphone problem has its own notice, so the general error line steps back and the same
// failure isn't reported twice.
bool GazeboCallScreenState::errorLineVisible() const {
    return m_controller && m_controller->state().error && !hasMicrophoneWarning();
}

QString GazeboCallScreenState::errorLine() const {
    return text(u"callActionFailed"_s);
}

// The first match wins: a denied permission hides an unavailable device, and both hide a plain
// error. The last case goes by the wording of the error: "Микрофон занят" is lowercased, contains
// "микрофон" and gives "error". Rewording the controller's messages can therefore move a failure
// from this notice to the general error line.
QString GazeboCallScreenState::microphoneNotice() const {
    if (!m_controller)
        return {};
    const GazeboCallState &state = m_controller->state();
    if (state.microphonePermissionDenied)
        return u"permission"_s;
    if (state.microphoneUnavailable)
        return u"unavailable"_s;
    if (state.error && state.error->toLower().contains(u"микрофон"_s))
        return u"error"_s;
    return {};
}

// Maps the kind to its text. A new kind added to microphoneNotice() needs a branch here, or its
// notice shows up empty.
QString GazeboCallScreenState::microphoneNoticeText() const {
    const QString notice = microphoneNotice();
    const auto strings = GazeboPresentationStrings::forLocale();
    if (notice == u"permission"_s)
        return strings.microphonePermissionMessage(GazeboPresentationPlatform::current());
    if (notice == u"unavailable"_s)
        return strings.get(u"microphoneUnavailable"_s);
    if (notice == u"error"_s)
        return strings.get(u"microphoneRetryFailed"_s);
    return {};
}

bool GazeboCallScreenState::microphoneRetryEnabled() const {
    return !microphoneBusy();
}

// Shown for a block the controller reports and also for a failed attempt to lift it, which keeps
// the notice up until an attempt succeeds.
bool GazeboCallScreenState::audioNoticeVisible() const {
    return m_audioPlaybackError || (m_controller && m_controller->state().audioPlaybackBlocked);
}

QString GazeboCallScreenState::audioNoticeText() const {
    return m_audioPlaybackError ? *m_audioPlaybackError : text(u"audioBlockedMessage"_s);
}

// Shows the wish while idle or while a change is under way, and the real state otherwise. With the
// preference on and the microphone still off, the button reads on while busy; if the change fails,
// it falls back to off when busy ends.
bool GazeboCallScreenState::displayedMicrophoneEnabled() const {
    if (!m_controller)
        return false;
    const GazeboCallState &state = m_controller->state();
    return state.phase == GazeboCallPhase::idle || state.microphoneBusy
               ? state.microphonePreferenceEnabled
               : state.microphoneEnabled;
}

bool GazeboCallScreenState::microphoneBusy() const {
    return m_controller && m_controller->state().microphoneBusy;
}

// While idle this sets the wish for the next call. In phases such as reconnecting or leaving the
// toggle is refused.
bool GazeboCallScreenState::canSetMicrophonePreference() const {
    return phase() == GazeboCallPhase::idle || phase() == GazeboCallPhase::connected;
}

bool GazeboCallScreenState::canControlAudio() const {
    return phase() == GazeboCallPhase::connected;
}

bool GazeboCallScreenState::hasMicrophoneWarning() const {
    return !microphoneNotice().isEmpty();
}

bool GazeboCallScreenState::screenShareShown() const {
    if (!m_controller)
        return false;
    const auto &shown = m_controller->state().shownGazebo();
    return shown && shown->screenSharingEnabled();
}

bool GazeboCallScreenState::ownScreenShare() const {
    return m_controller && m_controller->screenSharing();
}

// Tests in the same order as screenShareAction(), so the text names what a press will do. Change
// the two together.
QString GazeboCallScreenState::screenShareTooltip() const {
    if (ownScreenShare())
        return text(u"stopScreenShare"_s);
    if (m_shareFlow->busy() || (m_controller && m_controller->screenShareBusy()))
        return text(u"cancelScreenShare"_s);
    return text(u"startScreenShare"_s);
}

// Every phase but idle and failed gives "hangup". That includes leaving, where callActionEnabled()
// keeps the button disabled.
QString GazeboCallScreenState::callActionMode() const {
    const GazeboCallPhase current = phase();
    return current == GazeboCallPhase::idle || current == GazeboCallPhase::failed ? u"join"_s
                                                                                  : u"hangup"_s;
}

bool GazeboCallScreenState::callActionEnabled() const {
    return m_controller && phase() != GazeboCallPhase::leaving;
}

bool GazeboCallScreenState::inviteEnabled() const {
    return phase() == GazeboCallPhase::connected;
}

bool GazeboCallScreenState::sharing() const {
    return m_controller && m_controller->screenShare().has_value();
}

QString GazeboCallScreenState::shareLabel() const {
    const auto share = m_controller ? m_controller->screenShare() : std::nullopt;
    // The controller can report no share at all, and then there is no owner to name.
    if (!share)
        return {};
    return share->isLocal ? u"Вы демонстрируете экран"_s
                          : share->ownerName + u" демонстрирует экран"_s;
}

QStringList GazeboCallScreenState::participantIds() const {
    QStringList ids;
    for (const GazeboCallParticipant &participant : m_participants.participants())
        ids.append(participant.identity);
    return ids;
}

// The selection is dropped only while idle, so closing the page during a call leaves the call
// running. The request to close is sent either way, even without a controller.
void GazeboCallScreenState::close() {
    if (m_controller && phase() == GazeboCallPhase::idle)
        m_controller->clearSelection();
    Q_EMIT closeRequested();
}

void GazeboCallScreenState::toggleMicrophone() {
    if (!m_controller || !canSetMicrophonePreference())
        return;
    // Sends the opposite of what the button shows, not of the real microphone state, so a press
    // during a pending change reverses the wish the user sees.
    fireAndForget(m_controller->setMicrophonePreferenceEnabled(!displayedMicrophoneEnabled()),
                  u"microphone toggle"_s);
}

void GazeboCallScreenState::callAction() {
    if (!m_controller)
        return;
    switch (phase()) {
    case GazeboCallPhase::idle:
        fireAndForget(m_controller->joinSelected(), u"join"_s);
        return;
    case GazeboCallPhase::failed:
        fireAndForget(m_controller->retry(), u"retry"_s);
        return;
    case GazeboCallPhase::leaving:
        return;
    // Covers the connected and in-between phases. An embedded panel stays on screen after hanging
    // up, so it keeps its selection and still has a gazebo to show; a full page lets go of it and
    // can then close itself.
    default:
        if (m_embedded)
            fireAndForget(m_controller->leaveKeepingSelection(), u"leave"_s);
        else
            fireAndForget(m_controller->leave(), u"leave"_s);
    }
}

// Takes a string key, not finished text. runInvite() emits its own text directly and doesn't go
// through here.
void GazeboCallScreenState::toast(const QString &key, AppToastTone tone) {
    Q_EMIT toastRequested(text(key), int(tone));
}

void GazeboCallScreenState::retryMicrophone() {
    fireAndForget(runRetryMicrophone(this), u"microphone retry"_s);
}

QCoro::Task<void> GazeboCallScreenState::runRetryMicrophone(QPointer<GazeboCallScreenState> self) {
    if (!self || !self->mounted() || !self->m_controller)
        co_return;
    // The failure is only noted in the handler and reported below, once the state is known to be
    // still there and not disposed.
    bool failed = false;
    try {
        auto enabling = self->m_controller->setMicrophoneEnabled(true);
        co_await std::move(enabling);
    } catch (...) {
        failed = true;
    }
    if (failed && self && self->mounted())
        self->toast(u"microphoneRetryFailed"_s, AppToastTone::Failure);
}

void GazeboCallScreenState::openMicrophoneSettings() {
    fireAndForget(runOpenSettings(this), u"microphone settings"_s);
}

QCoro::Task<void> GazeboCallScreenState::runOpenSettings(QPointer<GazeboCallScreenState> self) {
    if (!self || !self->m_controller)
        co_return;
    bool failed = false;
    try {
        AudioDeviceManager *manager = self->m_controller->audioDeviceManager();
        // Thrown so that a missing manager ends in the same toast as settings that failed to open.
        if (!manager)
            throw std::runtime_error("no audio device manager");
        auto opening = manager->openMicrophoneSettings();
        co_await std::move(opening);
    } catch (...) {
        failed = true;
    }
    if (failed && self && self->mounted())
        self->toast(u"microphoneSettingsFailed"_s, AppToastTone::Failure);
}

void GazeboCallScreenState::enableAudioPlayback() {
    fireAndForget(runEnableAudio(this), u"audio playback"_s);
}

QCoro::Task<void> GazeboCallScreenState::runEnableAudio(QPointer<GazeboCallScreenState> self) {
    if (!self || !self->mounted() || !self->m_controller)
        co_return;
    // The controller may be replaced or destroyed during the wait. The local pointer keeps the
    // check below on the controller that was asked, and it reads null if that one is gone.
    QPointer<GazeboCallController> controller = self->m_controller;
    bool failed = false;
    try {
        auto enabling = controller->enableAudioPlayback();
        co_await std::move(enabling);
    } catch (...) {
        failed = true;
    }
    if (!self || !self->mounted())
        co_return;
    // A call that returns without an exception isn't enough: playback may still be blocked, and
    // that counts as a failure too.
    if (failed || !controller || controller->state().audioPlaybackBlocked) {
        self->m_audioPlaybackError = text(u"audioEnableFailed"_s);
        self->rebuild();
        co_return;
    }
    // Clearing the stored text lets the notice disappear at the rebuild. The blocked flag was
    // already found to be off.
    self->m_audioPlaybackError.reset();
    self->rebuild();
    self->toast(u"audioEnabled"_s, AppToastTone::Success);
}

void GazeboCallScreenState::invite(GazeboInvitationController *invitations, const QString &userId) {
    // The joined gazebo counts here, not the shown one. Its id is fixed at the press, so the
    // invitation still goes there if the call changes while it's being sent.
    const auto gazeboId = m_controller ? m_controller->joinedGazeboId() : std::nullopt;
    if (!invitations || !gazeboId || userId.isEmpty() || !mounted())
        return;
    fireAndForget(runInvite(this, invitations, *gazeboId, userId), u"invite"_s);
}

// The arguments are held by value, because the coroutine goes on after invite() and its caller
// have returned.
QCoro::Task<void> GazeboCallScreenState::runInvite(QPointer<GazeboCallScreenState> self,
                                                   QPointer<GazeboInvitationController> invitations,
                                                   QString gazeboId, QString userId) {
    // Stays false when send() throws, so an exception and a refused invitation end in the same
    // failure toast.
    bool sent = false;
    try {
        auto sending = invitations->send(gazeboId, userId);
        sent = co_await std::move(sending);
    } catch (const std::exception &error) {
        // The controller lets unexpected failures through; the user sees the
        // failure toast like any other.
        qWarning().noquote() << "gazebo invitation failed:" << error.what();
    }
    if (!self || !self->mounted())
        co_return;
    Q_EMIT self->toastRequested(sent ? u"Приглашение отправлено"_s
                                     : u"Не удалось отправить приглашение"_s,
                                int(sent ? AppToastTone::Success : AppToastTone::Failure));
}

// Called by the application's signal and also open to QML, hence the plain int. Every state other
// than Active counts as leaving, Inactive included, and asks for the system picture.
void GazeboCallScreenState::applicationStateChanged(int state) {
    if (!mounted())
        return;
    if (state == Qt::ApplicationActive) {
        // After a trip to the settings the fuller check runs, which may open the source picker;
        // otherwise only the warning is refreshed.
        if (m_shareFlow->waitingForSettings())
            fireAndForget(checkScreenCaptureAfterSettings(), u"screen capture settings"_s);
        else
            fireAndForget(refreshScreenCapturePermission(), u"screen capture permission"_s);
        if (m_pip)
            fireAndForget(m_pip->setInAppMini(), u"in-app picture"_s);
    } else if (m_pip) {
        fireAndForget(m_pip->enterSystemPip(), u"system picture"_s);
    }
}

// Merges requests so that two syncs don't overlap. If three changes arrive while one is running,
// each sets m_syncAgain, and a single further pass covers all three.
void GazeboCallScreenState::schedulePipSync() {
    if (!m_pip)
        return;
    if (m_syncRunning) {
        m_syncAgain = true;
        return;
    }
    m_syncRunning = true;
    fireAndForget(runSyncPip(this), u"picture-in-picture sync"_s);
}

QCoro::Task<void> GazeboCallScreenState::runSyncPip(QPointer<GazeboCallScreenState> self) {
    do {
        if (!self || !self->mounted() || !self->m_pip || !self->m_controller)
            co_return;
        // Cleared before the values are read. A request that arrives during the waits below sets
        // it again, and the loop makes another pass with fresh values.
        self->m_syncAgain = false;
        GazeboCallController *controller = self->m_controller;
        const auto share = controller->screenShare();
        const auto gazeboId = controller->joinedGazeboId();
        const auto nonce = controller->sessionNonce();
        const auto generation = controller->callGeneration();
        const bool microphone = controller->state().microphoneEnabled;
        try {
            // The picture is for someone else's share only. One's own share, or a missing gazebo
            // id, nonce or generation, leads to detach() instead.
            if (share && !share->isLocal && gazeboId && nonce && generation) {
                auto attaching = self->m_pip->attachExistingRenderer(
                    *gazeboId, *generation, microphone, &self->m_pipOwner, *nonce);
                co_await std::move(attaching);
                // The state may have been disposed during the attach. The microphone value is the
                // one read at the start of the pass; a later change schedules another pass.
                if (self && self->m_pip && self->mounted()) {
                    auto updating = self->m_pip->updateMicrophone(microphone);
                    co_await std::move(updating);
                }
            } else {
                auto detaching = self->m_pip->detach();
                co_await std::move(detaching);
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << "picture-in-picture sync failed:" << error.what();
        }
    } while (self && self->m_syncAgain);
    if (self)
        self->m_syncRunning = false;
}

QCoro::Task<void> GazeboCallScreenState::onPipAction(GazeboPipNativeAction action) {
    // Held locally so that nothing below reads a member after a wait, when the state may be gone.
    QPointer<GazeboCallController> controller = m_controller;
    if (!controller)
        co_return;
    switch (action) {
    case GazeboPipNativeAction::toggleMicrophone: {
        // Flips the real microphone state, unlike toggleMicrophone(), which flips the preference.
        auto toggling = controller->setMicrophoneEnabled(!controller->state().microphoneEnabled);
        co_await std::move(toggling);
        break;
    }
    case GazeboPipNativeAction::hangUp: {
        // Leaves fully, without the embedded panel's special case in callAction().
        auto leaving = controller->leave();
        co_await std::move(leaving);
        break;
    }
    // These only report that the system window opened or closed; the call itself doesn't change.
    case GazeboPipNativeAction::entered:
    case GazeboPipNativeAction::exited:
        break;
    }
}

// Refused outside a connected call, so neither a start nor a cancel is sent while reconnecting.
void GazeboCallScreenState::screenShareAction() {
    if (phase() != GazeboCallPhase::connected)
        return;
    const bool busy = m_shareFlow->busy() || (m_controller && m_controller->screenShareBusy());
    if (ownScreenShare() || busy)
        fireAndForget(cancelScreenShare(), u"screen share cancel"_s);
    else
        fireAndForget(chooseScreenShareSource(), u"screen share"_s);
}

// The flow's task is handed back as it is, so its failures reach whoever awaits it. The three
// methods below work the same way.
QCoro::Task<void> GazeboCallScreenState::chooseScreenShareSource() {
    return m_shareFlow->choose();
}

QCoro::Task<void> GazeboCallScreenState::cancelScreenShare() {
    return m_shareFlow->cancel();
}

QCoro::Task<void> GazeboCallScreenState::checkScreenCaptureAfterSettings() {
    return m_shareFlow->checkAfterSettings();
}

QCoro::Task<void> GazeboCallScreenState::refreshScreenCapturePermission() {
    return m_shareFlow->refreshPermission();
}

// The number is passed on unchecked, since the flow object knows which question is open.
void GazeboCallScreenState::answerPicker(int flow, const QString &sourceId) {
    m_shareFlow->answerPicker(flow, sourceId);
}

void GazeboCallScreenState::answerPermissionDialog(int flow, const QString &choice) {
    m_shareFlow->answerPermissionDialog(flow, choice);
}

} // namespace velmorix
