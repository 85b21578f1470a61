// The calls section: the call page, the three join paths, the switch
// confirmation and the optimistic presence move.
#include "features/home/presentation/home_calls.h"

#include "core/async.h"
#include "features/home/data/home_notices.h"
#include "features/home/domain/home_rules.h"
#include "features/home/presentation/home_screen_state.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {
// Leaving counts as running too, so a join during it takes the switch path; `callShown` treats
// that phase as not shown.
bool running(GazeboCallPhase phase) {
    return phase != GazeboCallPhase::idle && phase != GazeboCallPhase::failed;
}
// Compares by id, so two copies with different titles still match; an empty optional matches
// nothing.
bool isTarget(const std::optional<Gazebo> &gazebo, const Gazebo &target) {
    return gazebo && gazebo->id() == target.id();
}
} // namespace

HomeCalls::HomeCalls(HomeScreenState &home)
    : m_home(home) {
}

HomeCalls::~HomeCalls() = default;

// The controller may be set before or after the home starts. Before, it is only stored and `start`
// connects it; after, it is connected here. The old connection is cut first, so a replaced
// controller no longer reports.
void HomeCalls::setCall(GazeboCallController *call) {
    if (m_call == call)
        return;
    disconnect(m_callChanged);
    m_call = call;
    if (call && m_home.isStarted() && !m_home.isDisposed())
        m_callChanged =
            connect(call, &GazeboCallController::changed, this, &HomeCalls::onCallChanged);
    Q_EMIT m_home.callChanged();
}

void HomeCalls::setGazebos(GazeboStore *gazebos) {
    if (m_gazebos == gazebos)
        return;
    disconnect(m_gazebosChanged);
    m_gazebos = gazebos;
    // Unlike the call, this is connected at once whether or not the home has started, and `start`
    // does not connect it again.
    if (gazebos)
        m_gazebosChanged =
            connect(gazebos, &GazeboStore::changed, &m_home, &HomeScreenState::gazebosChanged);
    Q_EMIT m_home.gazebosChanged();
}

void HomeCalls::start() {
    if (m_call)
        m_callChanged =
            connect(m_call, &GazeboCallController::changed, this, &HomeCalls::onCallChanged);
}

void HomeCalls::dispose() {
    disconnect(m_callChanged);
    disconnect(m_gazebosChanged);
}

// Forwards each controller change and turns the end of a call into one toast. A phase other than
// idle arms it through m_callWasActive; the return to idle with an end message then queues the
// toast.
void HomeCalls::onCallChanged() {
    if (m_home.isDisposed() || !m_call)
        return;
    Q_EMIT m_home.callChanged();
    const GazeboCallState &state = m_call->state();
    if (state.phase != GazeboCallPhase::idle) {
        m_callWasActive = true;
        // A new call may end with the same text as the last one; forgetting the old text lets it
        // be reported again.
        m_reportedCallEnd.reset();
        return;
    }
    const std::optional<QString> message = state.endMessage;
    // Four cases stay silent: no call was active, there is no message, the message was already
    // reported, or a toast is already queued.
    if (!m_callWasActive || !message || message == m_reportedCallEnd || m_callEndToastPending)
        return;
    m_reportedCallEnd = message;
    m_callEndToastPending = true;
    QPointer<GazeboCallController> controller = m_call;
    // After the frame, and only while nothing changed the verdict meanwhile.
    QTimer::singleShot(0, this, [this, controller, message] {
        // Cleared before the checks, so a toast that is dropped does not block later ones.
        m_callEndToastPending = false;
        if (m_home.isDisposed() || !controller || controller != m_call)
            return;
        // If a new call started or the message changed in between, the queued text is stale.
        // m_callWasActive then stays true, so a later change can still report an end.
        if (controller->phase() != GazeboCallPhase::idle ||
            controller->state().endMessage != message)
            return;
        m_callWasActive = false;
        m_home.toast(HomeCallTexts::terminalDisconnectMessage(*message), AppToastTone::Failure);
    });
}

// A failed call with a joined gazebo still counts as shown; a leaving one does not.
bool HomeCalls::callShown() const {
    if (!m_call || !m_call->state().joinedGazebo)
        return false;
    const GazeboCallPhase phase = m_call->phase();
    return phase != GazeboCallPhase::idle && phase != GazeboCallPhase::leaving;
}

QString HomeCalls::shownGazeboTitle() const {
    if (!m_call)
        return {};
    const auto &shown = m_call->state().shownGazebo();
    return shown ? shown->title() : QString();
}

QString HomeCalls::shownGazeboId() const {
    if (!m_call)
        return {};
    const auto &shown = m_call->state().shownGazebo();
    return shown ? shown->id() : QString();
}

// Builds a snapshot on each call; `present` is the number of activity entries for that gazebo at
// this moment.
QVariantList HomeCalls::gazeboList() const {
    QVariantList rows;
    if (!m_gazebos)
        return rows;
    for (const Gazebo &gazebo : m_gazebos->gazebos())
        rows.append(QVariantMap{{u"id"_s, gazebo.id()},
                                {u"title"_s, gazebo.title()},
                                {u"present"_s, int(m_gazebos->activityFor(gazebo.id()).size())}});
    return rows;
}

QString HomeCalls::callPhase() const {
    return m_call ? toText(m_call->phase()) : QString();
}

bool HomeCalls::miniCallShown(bool compact, const QString &section) const {
    return HomeLayout::miniCallShown(m_callPageOpen, callShown(), compact, section);
}

void HomeCalls::setCallPageOpen(bool open) {
    if (m_callPageOpen == open)
        return;
    m_callPageOpen = open;
    Q_EMIT m_home.callChanged();
}

// Needs a selected or joined gazebo, since the page would have nothing to show otherwise.
void HomeCalls::openActiveCall() {
    if (m_callPageOpen || m_home.isDisposed() || !m_call)
        return;
    const GazeboCallState &state = m_call->state();
    if (!state.selectedGazebo && !state.joinedGazebo)
        return;
    // The flag goes up before the request, so a repeated call returns at the guard until
    // `callPageClosed` lowers it.
    setCallPageOpen(true);
    Q_EMIT m_home.callPageRequested();
}

void HomeCalls::callPageClosed() {
    setCallPageOpen(false);
}

// The store's list comes first; the controller's selected and joined gazebos are the fallback, so
// the current call is found even when the list lacks it. A copy is returned, which the join
// coroutines can keep across their waits.
std::optional<Gazebo> HomeCalls::gazeboById(const QString &gazeboId) const {
    if (m_gazebos)
        for (const Gazebo &gazebo : m_gazebos->gazebos())
            if (gazebo.id() == gazeboId)
                return gazebo;
    if (m_call) {
        const GazeboCallState &state = m_call->state();
        for (const auto &known : {state.selectedGazebo, state.joinedGazebo})
            if (known && known->id() == gazeboId)
                return known;
    }
    return std::nullopt;
}

// An unknown id is ignored without a message, as in the two methods below.
void HomeCalls::joinGazeboById(const QString &gazeboId) {
    if (const auto gazebo = gazeboById(gazeboId))
        fireAndForget(joinGazebo(*gazebo), u"join gazebo"_s);
}

void HomeCalls::switchDesktopGazeboById(const QString &gazeboId) {
    if (const auto gazebo = gazeboById(gazeboId))
        fireAndForget(switchDesktopGazebo(*gazebo), u"switch gazebo"_s);
}

void HomeCalls::joinGazeboFromChatById(const QString &gazeboId) {
    if (const auto gazebo = gazeboById(gazeboId))
        fireAndForget(joinGazeboFromChat(*gazebo), u"join gazebo from a chat"_s);
}

// Without a gazebo store the activity is taken as empty, so a join can still go ahead.
GazeboCallParticipants HomeCalls::participantsFor(const Gazebo &gazebo) const {
    const auto hints =
        m_gazebos ? m_gazebos->activityFor(gazebo.id()) : std::vector<GazeboActivityHint>{};
    return velmorix::participantsFor(hints, m_home.session().knownUserId());
}

// Moves the user's own entry in the list before the server confirms. It must run before the switch
// is started, because it reads the gazebo being left from the call state.
void HomeCalls::optimisticallyMoveSidebarPresence(const Gazebo &target) {
    const HomeSessionAccess access = m_home.session();
    const std::optional<QString> own = access.knownUserId();
    if (!own || !m_call || !m_gazebos)
        return;
    const auto &shown = m_call->state().shownGazebo();
    if (isTarget(shown, target))
        return;
    // Leaving is marked before joining, so the user is not listed in two gazebos at once. With no
    // gazebo shown, only the join is marked.
    if (shown)
        m_gazebos->markLocalParticipantLeft(shown->id(), *own);
    m_gazebos->markLocalParticipantJoined(target.id(), *own, access.displayName());
}

// Returns the selection generation the caller may act on, or nothing when it must stop. The
// question is asked only if a call is running in a different gazebo; otherwise the generation
// comes back without a wait.
QCoro::Task<std::optional<int>> HomeCalls::confirmedGazeboReplacementIntent(Gazebo gazebo) {
    QPointer<HomeCalls> self = this;
    QPointer<GazeboCallController> controller = m_call;
    if (!controller)
        co_return std::nullopt;
    const int generation = controller->state().selectionGeneration;
    const auto current = controller->state().joinedGazebo;
    if (current && running(controller->phase()) && current->id() != gazebo.id()) {
        // A supplied asker takes precedence over the home's dialog.
        SwitchAsker ask =
            m_askSwitch ? m_askSwitch : [this](QString from, QString to) -> QCoro::Task<bool> {
            return askSwitchByDialog(std::move(from), std::move(to));
        };
        const QString currentTitle = current->title();
        const QString targetTitle = gazebo.title();
        auto question = ask(currentTitle, targetTitle);
        const bool confirmed = co_await std::move(question);
        if (!self || self->m_home.isDisposed() || !confirmed || !controller)
            co_return std::nullopt;
        // The consent was given for the call that ran when the question was put. If the generation
        // was 4 then and is 5 now, that call has been replaced, so the answer is void and a toast
        // says so.
        if (controller->state().selectionGeneration != generation) {
            self->m_home.toast(HomeCallTexts::invitationCurrentCallChanged(targetTitle),
                               AppToastTone::Failure);
            co_return std::nullopt;
        }
    }
    co_return generation;
}

QCoro::Task<bool> HomeCalls::askSwitchByDialog(QString current, QString target) {
    // The earlier question's coroutine holds its own reference to the promise, so replacing the
    // member alone would leave it suspended; finishing it with false lets it end.
    if (m_switchAnswer) {
        // One dialog at a time: a new question refuses the earlier one.
        m_switchAnswer->addResult(false);
        m_switchAnswer->finish();
    }
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    // Stored before the signal goes out, so a handler that answers immediately finds the promise.
    m_switchAnswer = answer;
    QFuture<bool> future = answer->future();
    Q_EMIT m_home.callSwitchAsked(HomeCallTexts::leaveAndJoinTitle(),
                                  HomeCallTexts::leaveAndJoinBody(current, target),
                                  HomeCallTexts::cancel(), HomeCallTexts::leaveAndJoin());
    co_await future;
    // A future that finished without a result counts as a refusal; the count is checked first
    // because `result` needs one to read.
    co_return future.resultCount() > 0 && future.result();
}

void HomeCalls::answerCallSwitch(bool confirmed) {
    if (!m_switchAnswer)
        return;
    // The member is emptied before the answer is delivered, so a second click finds no open
    // question and does nothing.
    auto answer = std::exchange(m_switchAnswer, nullptr);
    answer->addResult(confirmed);
    answer->finish();
}

// Opens the page if the call already runs there; otherwise it confirms, moves the presence and
// starts a switch without waiting for it, even when no call is running.
QCoro::Task<void> HomeCalls::joinGazeboFromChat(Gazebo gazebo) {
    QPointer<HomeCalls> self = this;
    QPointer<GazeboCallController> controller = m_call;
    if (!controller || m_home.isDisposed())
        co_return;
    if (isTarget(controller->state().joinedGazebo, gazebo) && running(controller->phase())) {
        openActiveCall();
        co_return;
    }
    auto intent = confirmedGazeboReplacementIntent(gazebo);
    const std::optional<int> generation = co_await std::move(intent);
    // The generation is compared again after the wait, because a selection made between the
    // confirmation and this resumption makes it outdated.
    if (!self || !controller || !generation ||
        controller->state().selectionGeneration != *generation)
        co_return;
    // The call may have reached this gazebo while the question was open; then opening the page is
    // enough.
    if (running(controller->phase()) && isTarget(controller->state().joinedGazebo, gazebo)) {
        self->openActiveCall();
        co_return;
    }
    // Gathered before the presence move touches the store, so the participants handed over predate
    // the optimistic entry.
    GazeboCallParticipants participants = self->participantsFor(gazebo);
    self->optimisticallyMoveSidebarPresence(gazebo);
    fireAndForget(controller->switchTo(gazebo, std::move(participants)),
                  u"gazebo switch from a chat"_s);
}

// Waits for the controller to finish, unlike the other two join paths, because on a compact layout
// the call page opens only afterwards.
QCoro::Task<void> HomeCalls::joinGazebo(Gazebo gazebo) {
    QPointer<HomeCalls> self = this;
    QPointer<GazeboCallController> controller = m_call;
    if (!controller || m_home.isDisposed())
        co_return;
    // Captures the guarded pointer by reference, so a use after a wait sees whether the section
    // still exists and yields false if not.
    auto narrow = [&self] { return self && HomeLayout::isCompact(self->m_home.availableWidth()); };
    if (isTarget(controller->state().joinedGazebo, gazebo) && running(controller->phase())) {
        if (narrow())
            openActiveCall();
        co_return;
    }
    auto intent = confirmedGazeboReplacementIntent(gazebo);
    const std::optional<int> generation = co_await std::move(intent);
    if (!self || !controller || !generation ||
        controller->state().selectionGeneration != *generation)
        co_return;
    if (!isTarget(controller->state().joinedGazebo, gazebo) || !running(controller->phase())) {
        GazeboCallParticipants participants = self->participantsFor(gazebo);
        // `select` starts from no call, `switchTo` replaces a running one; the phase is read after
        // the confirmation, as it may have changed during it.
        if (!running(controller->phase())) {
            auto selecting = controller->select(gazebo, std::move(participants));
            co_await std::move(selecting);
        } else {
            auto switching = controller->switchTo(gazebo, std::move(participants));
            co_await std::move(switching);
        }
    }
    if (narrow())
        self->openActiveCall();
}

// The desktop path does not open the call page and does not wait for the controller.
QCoro::Task<void> HomeCalls::switchDesktopGazebo(Gazebo gazebo) {
    QPointer<HomeCalls> self = this;
    QPointer<GazeboCallController> controller = m_call;
    if (!controller || m_home.isDisposed())
        co_return;
    if (isTarget(controller->state().joinedGazebo, gazebo) && running(controller->phase()))
        co_return; // the call is already on screen
    auto intent = confirmedGazeboReplacementIntent(gazebo);
    const std::optional<int> generation = co_await std::move(intent);
    if (!self || !controller || !generation ||
        controller->state().selectionGeneration != *generation)
        co_return;
    // Repeats the check from the top, since the call may have arrived in this gazebo during the
    // confirmation.
    if (running(controller->phase()) && isTarget(controller->state().joinedGazebo, gazebo))
        co_return;
    GazeboCallParticipants participants = self->participantsFor(gazebo);
    if (!running(controller->phase()))
        fireAndForget(controller->select(gazebo, std::move(participants)), u"gazebo select"_s);
    else
        fireAndForget(controller->switchTo(gazebo, std::move(participants)), u"gazebo switch"_s);
}

} // namespace velmorix
