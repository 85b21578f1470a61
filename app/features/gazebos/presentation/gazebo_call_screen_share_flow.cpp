// The screen-share start flow of the call screen: permission, the source
// picker and the publish, each step dropped once a newer flow, a
// cancellation or another call overtook it.
#include "core/async.h"
#include "gazebo_call_screen_state.h"

#include <QCoroFuture>
#include <QDebug>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Answers an earlier question still open with "" and opens a new one.
QFuture<QString> ask(std::shared_ptr<QPromise<QString>> &slot) {
    // The slot is emptied before the old promise is finished, so whatever finish() sets off can't
    // find that promise again and complete it twice. The coroutine waiting on it gets "" and ends
    // its flow.
    if (auto previous = std::exchange(slot, nullptr)) {
        previous->addResult(QString());
        previous->finish();
    }
    slot = std::make_shared<QPromise<QString>>();
    slot->start();
    return slot->future();
}

// Taking the promise out of the slot makes a second answer to the same question a no-op, as is an
// answer when nothing was asked.
void answer(std::shared_ptr<QPromise<QString>> &slot, const QString &value) {
    if (auto promise = std::exchange(slot, nullptr)) {
        promise->addResult(value);
        promise->finish();
    }
}

// A QPromise destroyed before it was answered leaves a finished, cancelled future with no result,
// and result() may not be called on that. It counts as "", the same as a dismissed dialog.
QString answerOf(const QFuture<QString> &future) {
    return future.resultCount() > 0 ? future.result() : QString();
}

} // namespace

// Without a manager this says true while requiresPermission() says false, so the flow skips the
// permission step and goes to the picker.
bool GazeboCallScreenState::usesAppSourcePicker() const {
    return !m_screenShare || m_screenShare->capabilities().usesAppSourcePicker;
}

bool GazeboCallScreenState::requiresPermission() const {
    return m_screenShare && m_screenShare->capabilities().requiresPermission;
}

// The steps ask this again after a wait, since anything may have changed meanwhile. With flow 3
// running, a cancel raises m_flowGeneration to 4, so 3 no longer matches. It also empties the
// remembered selection, and an empty optional equals no generation, so even 4 owns nothing until
// runChoose() records a new one.
bool GazeboCallScreenState::ownsScreenShareFlow(int flow) const {
    if (!mounted() || !m_controller || flow != m_flowGeneration)
        return false;
    const GazeboCallState &state = m_controller->state();
    return m_flowSelectionGeneration == state.selectionGeneration &&
           m_flowGazeboId == m_controller->joinedGazeboId() &&
           state.phase == GazeboCallPhase::connected;
}

void GazeboCallScreenState::screenShareAction() {
    if (phase() != GazeboCallPhase::connected)
        return;
    // A start still in progress counts as something to cancel, whether this flow or the controller
    // reports it, so a second press can't start a second flow.
    const bool busy = m_flowBusy || (m_controller && m_controller->screenShareBusy());
    if (ownScreenShare() || busy)
        fireAndForget(cancelScreenShare(), u"screen share cancel"_s);
    else
        fireAndForget(chooseScreenShareSource(), u"screen share"_s);
}

QCoro::Task<void> GazeboCallScreenState::chooseScreenShareSource() {
    return runChoose(this);
}

// Takes a QPointer because the state may be destroyed at any co_await. The pointer then reads
// null, so it has to be tested again after each wait before use.
QCoro::Task<void> GazeboCallScreenState::runChoose(QPointer<GazeboCallScreenState> self) {
    if (!self || !self->m_controller || self->phase() != GazeboCallPhase::connected)
        co_return;
    // Raising the number disowns any flow still running. The selection and gazebo id must be
    // stored before the steps start, because ownsScreenShareFlow() compares against them.
    const int flow = ++self->m_flowGeneration;
    self->m_flowSelectionGeneration = self->m_controller->state().selectionGeneration;
    self->m_flowGazeboId = self->m_controller->joinedGazeboId();
    if (self->mounted()) {
        self->m_flowBusy = true;
        self->rebuild();
    }
    // The exception is kept until the busy flag has been cleared and then passed on to the caller,
    // so a failed start doesn't leave the button on cancel.
    std::exception_ptr failure;
    try {
        auto steps = runFlowSteps(self, flow);
        co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    // Flow 1 may end after flow 2 has begun. Its number then differs from m_flowGeneration, and
    // the busy flag, which now belongs to flow 2, stays set.
    if (self && self->mounted() && self->m_flowGeneration == flow) {
        self->m_flowBusy = false;
        self->rebuild();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> GazeboCallScreenState::runFlowSteps(QPointer<GazeboCallScreenState> self,
                                                      int flow) {
    if (!self->usesAppSourcePicker()) {
        // The platform chooses the source itself.
        if (self->ownsScreenShareFlow(flow)) {
            auto enabling = self->m_controller->setScreenShareEnabled(true);
            co_await std::move(enabling);
        }
        co_return;
    }
    if (self->requiresPermission()) {
        QPointer<ScreenShareManager> manager = self->m_screenShare;
        auto asking = manager->requestAdmission();
        const bool granted = co_await std::move(asking);
        // The system's question can stay open for long, so the result is dropped when the screen
        // has gone or the flow was overtaken.
        if (!self || !self->ownsScreenShareFlow(flow))
            co_return;
        // A fresh answer replaces whatever an earlier trip to the settings was waiting for.
        self->m_screenCaptureWarning = !granted;
        self->m_waitingForSettings = false;
        self->rebuild();
        // A refusal ends this flow with the dialog. If the user goes to the settings and grants it
        // there, runCheckAfterSettings() opens the picker later.
        if (!granted) {
            auto dialog = showPermissionDialog(self, flow);
            co_await std::move(dialog);
            co_return;
        }
    }
    if (self && self->ownsScreenShareFlow(flow)) {
        auto picking = showScreenSharePicker(self, flow);
        co_await std::move(picking);
    }
}

QCoro::Task<void> GazeboCallScreenState::showScreenSharePicker(QPointer<GazeboCallScreenState> self,
                                                               int flow) {
    // Checked here as well as by the callers, because a share of one's own may have started by now
    // and then there is nothing to pick.
    if (!self || !self->ownsScreenShareFlow(flow) || self->ownScreenShare())
        co_return;
    // The flow number and the open promise must be in place before the signal, because a directly
    // connected slot may call answerPicker() while the signal is still being emitted.
    self->m_pickerFlow = flow;
    QFuture<QString> choice = ask(self->m_pickerAnswer);
    Q_EMIT self->pickerRequested(flow);
    co_await choice;
    const QString sourceId = answerOf(choice);
    // An empty id means the picker was closed or a newer question replaced this one. The user may
    // also have taken so long that the call has changed, so ownership is tested again.
    if (!self || sourceId.isEmpty() || !self->ownsScreenShareFlow(flow))
        co_return;
    auto enabling = self->m_controller->setScreenShareEnabled(true, sourceId);
    co_await std::move(enabling);
}

QCoro::Task<void> GazeboCallScreenState::showPermissionDialog(QPointer<GazeboCallScreenState> self,
                                                              int flow) {
    if (!self)
        co_return;
    self->m_permissionFlow = flow;
    QFuture<QString> choice = ask(self->m_permissionAnswer);
    Q_EMIT self->permissionDialogRequested(flow);
    co_await choice;
    const QString picked = answerOf(choice);
    // Ownership isn't required here: a relaunch or opening the settings still goes ahead for an
    // overtaken flow. "later" and "" match neither branch and simply end.
    if (!self || !self->m_screenShare)
        co_return;
    QPointer<ScreenShareManager> manager = self->m_screenShare;
    if (picked == u"relaunch"_s) {
        auto relaunching = manager->relaunch();
        co_await std::move(relaunching);
    } else if (picked == u"settings"_s) {
        if (self->ownsScreenShareFlow(flow)) {
            // Set before the settings open, so that a return to the application finds it even if
            // openPermissionSettings() hasn't finished yet.
            self->m_waitingForSettings = true;
            self->rebuild();
        }
        auto opening = manager->openPermissionSettings();
        co_await std::move(opening);
    }
}

void GazeboCallScreenState::answerPicker(int flow, const QString &sourceId) {
    // With flow 3's picker open, a late answer carrying 2 is ignored instead of choosing a source
    // for flow 3.
    if (flow == m_pickerFlow)
        answer(m_pickerAnswer, sourceId);
}

void GazeboCallScreenState::answerPermissionDialog(int flow, const QString &choice) {
    if (flow == m_permissionFlow)
        answer(m_permissionAnswer, choice);
}

QCoro::Task<void> GazeboCallScreenState::checkScreenCaptureAfterSettings() {
    return runCheckAfterSettings(this);
}

QCoro::Task<void>
GazeboCallScreenState::runCheckAfterSettings(QPointer<GazeboCallScreenState> self) {
    // The running flag stops a second return to the application from starting a parallel check
    // while the first is still waiting.
    if (!self || !self->m_waitingForSettings || self->m_settingsCheckRunning || !self->mounted())
        co_return;
    const int flow = self->m_flowGeneration;
    // The call moved on while the user was in the settings, so the wait is given up and no picker
    // follows.
    if (!self->ownsScreenShareFlow(flow)) {
        self->m_waitingForSettings = false;
        self->rebuild();
        co_return;
    }
    self->m_settingsCheckRunning = true;
    QPointer<ScreenShareManager> manager = self->m_screenShare;
    bool granted = false;
    try {
        if (!manager)
            throw std::runtime_error("no screen share manager");
        auto refreshing = manager->refreshPermission();
        granted = co_await std::move(refreshing);
    } catch (...) {
        // m_waitingForSettings stays set after a failure, so the next return to the application
        // checks again.
        if (self)
            self->m_settingsCheckRunning = false;
        throw;
    }
    if (!self)
        co_return;
    if (self->ownsScreenShareFlow(flow)) {
        self->m_waitingForSettings = false;
        self->m_screenCaptureWarning = !granted;
        self->rebuild();
        // The timer uses self as its context, so it's dropped with the object, and ownership is
        // tested once more when it fires.
        if (granted)
            // After the next frame, so the settings' return has settled.
            QTimer::singleShot(16, self, [self, flow] {
                if (self && self->ownsScreenShareFlow(flow))
                    fireAndForget(showScreenSharePicker(self, flow), u"screen share picker"_s);
            });
    }
    self->m_settingsCheckRunning = false;
}

QCoro::Task<void> GazeboCallScreenState::refreshScreenCapturePermission() {
    return runRefresh(this);
}

// Independent of any flow: it just brings the warning up to date. On a std::exception the warning
// keeps its last value, since nothing new is known.
QCoro::Task<void> GazeboCallScreenState::runRefresh(QPointer<GazeboCallScreenState> self) {
    if (!self || !self->requiresPermission())
        co_return;
    QPointer<ScreenShareManager> manager = self->m_screenShare;
    try {
        auto refreshing = manager->refreshPermission();
        const bool granted = co_await std::move(refreshing);
        if (self && self->mounted()) {
            self->m_screenCaptureWarning = !granted;
            self->rebuild();
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << "screen capture permission unknown:" << error.what();
    }
}

QCoro::Task<void> GazeboCallScreenState::cancelScreenShare() {
    return runCancel(this);
}

QCoro::Task<void> GazeboCallScreenState::runCancel(QPointer<GazeboCallScreenState> self) {
    if (!self)
        co_return;
    // Running steps aren't interrupted; they stop at their next ownership check. A picker question
    // still open stays open, and its later answer starts nothing.
    ++self->m_flowGeneration;
    self->m_flowSelectionGeneration.reset();
    self->m_flowGazeboId.reset();
    self->m_flowBusy = false;
    if (self->mounted())
        self->rebuild();
    // Sent even when no share of one's own is up yet, so a start the controller is still working
    // on is called off too.
    if (self->m_controller && self->phase() == GazeboCallPhase::connected) {
        auto stopping = self->m_controller->setScreenShareEnabled(false);
        co_await std::move(stopping);
    }
}

// Does nothing when no flow is remembered. If a flow recorded selection 5 and the controller is
// now at 6, or the joined gazebo differs, the flow is disowned. Unlike runCancel() it sends
// nothing to the controller.
void GazeboCallScreenState::cancelStaleScreenShareFlow() {
    if (!m_flowSelectionGeneration || !m_controller)
        return;
    if (*m_flowSelectionGeneration == m_controller->state().selectionGeneration &&
        m_flowGazeboId == m_controller->joinedGazeboId())
        return;
    ++m_flowGeneration;
    m_flowSelectionGeneration.reset();
    m_flowGazeboId.reset();
    if (mounted()) {
        m_flowBusy = false;
        m_waitingForSettings = false;
        rebuild();
    }
}

} // namespace velmorix
