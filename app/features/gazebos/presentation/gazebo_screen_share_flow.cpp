/*
 * Leads from a request to share the screen, through a permission dialog and a source picker where
 * needed, to enabling the share on the call controller. runChoose() gives each run a number from
 * m_generation, and owns() tells after a wait whether that run is still the latest and the call
 * unchanged. Questions go out as signals with that number, and the coroutine waits on a promise
 * until the matching answer method resolves it. checkAfterSettings() can take the run up again
 * once the permission settings have been opened.
 */
#include "gazebo_screen_share_flow.h"

#include "core/async.h"

#include <QCoroFuture>
#include <QDebug>
#include <QTimer>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Answers an earlier question still open with "" and opens a new one.
QFuture<QString> ask(std::shared_ptr<QPromise<QString>> &slot) {
    // The slot is emptied before the promise finishes, so code that runs on finishing finds no
    // open question in it.
    if (auto previous = std::exchange(slot, nullptr)) {
        previous->addResult(QString());
        previous->finish();
    }
    slot = std::make_shared<QPromise<QString>>();
    slot->start();
    return slot->future();
}

void answer(std::shared_ptr<QPromise<QString>> &slot, const QString &value) {
    // Taking the promise out makes a second answer to the same question a no-op instead of a
    // second result.
    if (auto promise = std::exchange(slot, nullptr)) {
        promise->addResult(value);
        promise->finish();
    }
}

QString answerOf(const QFuture<QString> &future) {
    // A future can finish without a result when its promise is cancelled; that reads as an empty
    // answer too.
    return future.resultCount() > 0 ? future.result() : QString();
}

} // namespace

GazeboScreenShareFlow::GazeboScreenShareFlow(Host host)
    : m_host(std::move(host)) {
}

GazeboScreenShareFlow::~GazeboScreenShareFlow() {
    dropQuestions();
}

// The waiting coroutines take the empty answer as no choice and do nothing further with it.
void GazeboScreenShareFlow::dropQuestions() {
    for (auto *question : {&m_pickerAnswer, &m_permissionAnswer})
        if (auto promise = std::exchange(*question, nullptr)) {
            promise->addResult(QString());
            promise->finish();
        }
}

GazeboCallPhase GazeboScreenShareFlow::phase() const {
    GazeboCallController *controller = m_host.controller();
    return controller ? controller->phase() : GazeboCallPhase::idle;
}

bool GazeboScreenShareFlow::usesAppSourcePicker() const {
    ScreenShareManager *manager = m_host.manager();
    // Without a manager the app's picker is assumed and requiresPermission() is false, so
    // runSteps() goes straight to the picker.
    return !manager || manager->capabilities().usesAppSourcePicker;
}

bool GazeboScreenShareFlow::requiresPermission() const {
    ScreenShareManager *manager = m_host.manager();
    return manager && manager->capabilities().requiresPermission;
}

// Run 3 loses ownership once choose() or cancel() raises the generation to 4, and also when the
// selection, the joined gazebo or the connected phase changes. Check it again after each wait
// before acting on the call.
bool GazeboScreenShareFlow::owns(int flow) const {
    GazeboCallController *controller = m_host.controller();
    if (!m_host.mounted() || !controller || flow != m_generation)
        return false;
    const GazeboCallState &state = controller->state();
    return m_selectionGeneration == state.selectionGeneration &&
           m_gazeboId == controller->joinedGazeboId() && state.phase == GazeboCallPhase::connected;
}

QCoro::Task<void> GazeboScreenShareFlow::choose() {
    return runChoose(this);
}

QCoro::Task<void> GazeboScreenShareFlow::runChoose(QPointer<GazeboScreenShareFlow> self) {
    if (!self || !self->m_host.controller() || self->phase() != GazeboCallPhase::connected)
        co_return;
    // Raising the number makes an earlier run that is still waiting fail its next owns() check.
    const int flow = ++self->m_generation;
    self->m_selectionGeneration = self->m_host.controller()->state().selectionGeneration;
    self->m_gazeboId = self->m_host.controller()->joinedGazeboId();
    if (self->m_host.mounted()) {
        self->m_busy = true;
        self->m_host.changed();
    }
    // Held back so that m_busy is cleared before the caller sees the exception.
    std::exception_ptr failure;
    try {
        auto steps = runSteps(self, flow);
        co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    // An older run that ends late must not clear the busy flag of the newer one.
    if (self && self->m_host.mounted() && self->m_generation == flow) {
        self->m_busy = false;
        self->m_host.changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> GazeboScreenShareFlow::runSteps(QPointer<GazeboScreenShareFlow> self, int flow) {
    if (!self->usesAppSourcePicker()) {
        // The platform chooses the source itself.
        if (self->owns(flow)) {
            auto enabling = self->m_host.controller()->setScreenShareEnabled(true);
            co_await std::move(enabling);
        }
        co_return;
    }
    if (self->requiresPermission()) {
        QPointer<ScreenShareManager> manager = self->m_host.manager();
        auto asking = manager->requestAdmission();
        const bool granted = co_await std::move(asking);
        if (!self || !self->owns(flow))
            co_return;
        self->m_captureWarning = !granted;
        self->m_waitingForSettings = false;
        self->m_host.changed();
        // A refusal ends this run with the dialog; the picker can then only follow through
        // runCheckAfterSettings().
        if (!granted) {
            auto dialog = showPermissionDialog(self, flow);
            co_await std::move(dialog);
            co_return;
        }
    }
    if (self && self->owns(flow)) {
        auto picking = showPicker(self, flow);
        co_await std::move(picking);
    }
}

QCoro::Task<void> GazeboScreenShareFlow::showPicker(QPointer<GazeboScreenShareFlow> self,
                                                    int flow) {
    // Also reached from the timer in runCheckAfterSettings(), so an own share already running
    // stops the picker on both paths.
    if (!self || !self->owns(flow) || self->m_host.ownScreenShare())
        co_return;
    // The number and the promise must be in place before the signal, as a connected slot may
    // answer within the emit.
    self->m_pickerFlow = flow;
    QFuture<QString> choice = ask(self->m_pickerAnswer);
    Q_EMIT self->pickerRequested(flow);
    co_await choice;
    const QString sourceId = answerOf(choice);
    // The picker can stay open for long, so a choice made for a call that has since changed is
    // dropped.
    if (!self || sourceId.isEmpty() || !self->owns(flow))
        co_return;
    auto enabling = self->m_host.controller()->setScreenShareEnabled(true, sourceId);
    co_await std::move(enabling);
}

QCoro::Task<void> GazeboScreenShareFlow::showPermissionDialog(QPointer<GazeboScreenShareFlow> self,
                                                              int flow) {
    if (!self)
        co_return;
    self->m_permissionFlow = flow;
    QFuture<QString> choice = ask(self->m_permissionAnswer);
    Q_EMIT self->permissionDialogRequested(flow);
    co_await choice;
    const QString picked = answerOf(choice);
    if (!self || !self->m_host.manager())
        co_return;
    QPointer<ScreenShareManager> manager = self->m_host.manager();
    if (picked == u"relaunch"_s) {
        auto relaunching = manager->relaunch();
        co_await std::move(relaunching);
    } else if (picked == u"settings"_s) {
        // Set before the settings open, so a check on return finds it. The settings open even if
        // the run has lost ownership; only the waiting flag depends on it.
        if (self->owns(flow)) {
            self->m_waitingForSettings = true;
            self->m_host.changed();
        }
        auto opening = manager->openPermissionSettings();
        co_await std::move(opening);
    }
}

void GazeboScreenShareFlow::answerPicker(int flow, const QString &sourceId) {
    // A late answer from an earlier run's picker carries the old number and cannot resolve the
    // current question.
    if (flow == m_pickerFlow)
        answer(m_pickerAnswer, sourceId);
}

void GazeboScreenShareFlow::answerPermissionDialog(int flow, const QString &choice) {
    if (flow == m_permissionFlow)
        answer(m_permissionAnswer, choice);
}

QCoro::Task<void> GazeboScreenShareFlow::checkAfterSettings() {
    return runCheckAfterSettings(this);
}

QCoro::Task<void>
GazeboScreenShareFlow::runCheckAfterSettings(QPointer<GazeboScreenShareFlow> self) {
    if (!self || !self->m_waitingForSettings || self->m_settingsCheckRunning ||
        !self->m_host.mounted())
        co_return;
    // This is the current number, so owns() can fail here only because the controller is gone or
    // the call has changed, not because of a newer run.
    const int flow = self->m_generation;
    if (!self->owns(flow)) {
        self->m_waitingForSettings = false;
        self->m_host.changed();
        co_return;
    }
    self->m_settingsCheckRunning = true;
    QPointer<ScreenShareManager> manager = self->m_host.manager();
    bool granted = false;
    try {
        // Thrown inside the try so that a missing manager also resets m_settingsCheckRunning.
        // m_waitingForSettings stays set on failure, which lets the check be repeated.
        if (!manager)
            throw std::runtime_error("no screen share manager");
        auto refreshing = manager->refreshPermission();
        granted = co_await std::move(refreshing);
    } catch (...) {
        if (self)
            self->m_settingsCheckRunning = false;
        throw;
    }
    if (!self)
        co_return;
    if (self->owns(flow)) {
        self->m_waitingForSettings = false;
        self->m_captureWarning = !granted;
        self->m_host.changed();
        if (granted)
            // After the next frame, so the settings' return has settled.
            QTimer::singleShot(16, self, [self, flow] {
                // The run may be cancelled during the delay, so ownership is tested once more.
                if (self && self->owns(flow))
                    fireAndForget(showPicker(self, flow), u"screen share picker"_s);
            });
    }
    self->m_settingsCheckRunning = false;
}

QCoro::Task<void> GazeboScreenShareFlow::refreshPermission() {
    return runRefresh(this);
}

QCoro::Task<void> GazeboScreenShareFlow::runRefresh(QPointer<GazeboScreenShareFlow> self) {
    if (!self || !self->requiresPermission())
        co_return;
    QPointer<ScreenShareManager> manager = self->m_host.manager();
    // Not tied to any run: the result counts as long as the host is mounted. A standard exception
    // is only logged, and m_captureWarning keeps its last value.
    try {
        auto refreshing = manager->refreshPermission();
        const bool granted = co_await std::move(refreshing);
        if (self && self->m_host.mounted()) {
            self->m_captureWarning = !granted;
            self->m_host.changed();
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << "screen capture permission unknown:" << error.what();
    }
}

QCoro::Task<void> GazeboScreenShareFlow::cancel() {
    return runCancel(this);
}

QCoro::Task<void> GazeboScreenShareFlow::runCancel(QPointer<GazeboScreenShareFlow> self) {
    if (!self)
        co_return;
    // The waiting run now fails owns() and will not clear m_busy itself, so that is done here. An
    // open question is not closed, but a source picked in it no longer starts a share.
    ++self->m_generation;
    self->m_selectionGeneration.reset();
    self->m_gazeboId.reset();
    self->m_busy = false;
    if (self->m_host.mounted())
        self->m_host.changed();
    if (self->m_host.controller() && self->phase() == GazeboCallPhase::connected) {
        auto stopping = self->m_host.controller()->setScreenShareEnabled(false);
        co_await std::move(stopping);
    }
}

void GazeboScreenShareFlow::cancelIfStale() {
    GazeboCallController *controller = m_host.controller();
    // No stored selection means no run has started since the last cancel, so nothing can be stale.
    if (!m_selectionGeneration || !controller)
        return;
    // Unlike owns(), this ignores the phase: leaving the connected phase alone does not drop the
    // run.
    if (*m_selectionGeneration == controller->state().selectionGeneration &&
        m_gazeboId == controller->joinedGazeboId())
        return;
    // Only the run is dropped; unlike cancel(), this does not switch the screen share off.
    ++m_generation;
    m_selectionGeneration.reset();
    m_gazeboId.reset();
    if (m_host.mounted()) {
        m_busy = false;
        m_waitingForSettings = false;
        m_host.changed();
    }
}

} // namespace velmorix
