/*
 * Backs two QML screens: one offers workspaces pending deletion for restoring, the other creates a
 * new workspace. The first reads its rows from the auth repository's state and hands restores to a
 * lifecycle controller it builds from the workspaces scope; the outcome comes back through the
 * controller's changed signal. The second runs its request as a coroutine that creates, prefers
 * the new workspace, then revalidates the session, in that order. Both may be destroyed while a
 * request runs, so pointers used after a suspension are guarded.
 */
#include "workspace_onboarding_state.h"

#include "core/async.h"
#include "core/ui/toasts.h"
#include "features/workspace/data/workspaces_api.h"

#include <QUuid>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmorix {

// Days are cut down, not rounded: 2 days 23 hours gives "Осталось 2 дня". Anything from zero to
// just under 24 hours counts as the last day, and a missing purge time yields the text without a
// count.
QString remainingLabel(std::optional<Instant> purgeAt, Instant now) {
    if (!purgeAt)
        return u"Удаляется"_s;
    const Micros left = *purgeAt - now;
    if (left < Micros::zero())
        return u"Удалено безвозвратно"_s;
    const auto days = std::chrono::duration_cast<std::chrono::days>(left).count();
    if (days == 0)
        return u"Остался последний день"_s;
    // The teens are tested before the last digit because they take the plural form whatever they
    // end in: 11 and 112 give "дней", while 21 gives "день" and 22 gives "дня".
    const auto lastTwo = days % 100;
    const auto last = days % 10;
    const QString word = (lastTwo >= 11 && lastTwo <= 14) ? u"дней"_s
                         : last == 1                      ? u"день"_s
                         : (last >= 2 && last <= 4)       ? u"дня"_s
                                                          : u"дней"_s;
    return u"Осталось "_s + QString::number(days) + u' ' + word;
}

WorkspaceOnboardingState::WorkspaceOnboardingState(QObject *parent)
    : QObject(parent) {
}

// The controller is a member, so it is destroyed after this body has run. Disconnecting first
// keeps a late signal from it from reaching a half-destroyed state object.
WorkspaceOnboardingState::~WorkspaceOnboardingState() {
    if (m_controller)
        m_controller->disconnect(this);
}

// The repository's changed signal is forwarded as this object's own, so the recoverable rows are
// read again whenever the auth state moves. When rebind returns false, neither signal is emitted.
void WorkspaceOnboardingState::setAuth(AuthRepository *auth) {
    if (!m_auth.rebind(auth, [this](AuthRepository *next) {
            return connect(next, &AuthRepository::changed, this,
                           &WorkspaceOnboardingState::changed);
        }))
        return;
    Q_EMIT authChanged();
    Q_EMIT changed();
}

void WorkspaceOnboardingState::setWorkspaces(WorkspacesScope *workspaces) {
    if (m_workspaces == workspaces)
        return;
    m_workspaces = workspaces;
    // The old controller goes, along with its connection, before one for the new scope exists.
    // With a null scope none is made, and restore() then does nothing.
    m_controller.reset();
    if (m_workspaces) {
        // The scope may go before this state: read it through a guard.
        QPointer<WorkspacesScope> scope(m_workspaces);
        auto token = [scope]() -> std::optional<QString> {
            return scope ? scope->token() : std::nullopt;
        };
        // This lambda returns a task and is not itself a coroutine. If the scope is gone or has no
        // revalidate function, it returns a task that finishes at once, so the controller can
        // await the result either way.
        auto revalidate = [scope]() -> QCoro::Task<void> {
            if (!scope || !scope->revalidate())
                return []() -> QCoro::Task<void> { co_return; }();
            return scope->revalidate()();
        };
        m_controller =
            std::make_unique<WorkspaceLifecycleController>(m_workspaces->api(), revalidate, token);
        connect(m_controller.get(), &WorkspaceLifecycleController::changed, this,
                &WorkspaceOnboardingState::onControllerChanged);
    }
    Q_EMIT workspacesChanged();
    Q_EMIT changed();
}

QVariantList WorkspaceOnboardingState::recoverable() const {
    QVariantList list;
    if (!m_auth)
        return list;
    // Any auth state other than WorkspaceMissing gives an empty list.
    const auto *missing = std::get_if<WorkspaceMissing>(&m_auth->state());
    if (!missing)
        return list;
    // Read once, so that all rows count their remaining time from the same instant.
    const Instant now = m_clock();
    for (const WorkspaceMembership &membership : missing->pendingMemberships) {
        const Workspace &w = membership.workspace;
        const QString name = w.name ? w.name->trimmed() : QString();
        list.append(QVariantMap{
            {u"id"_s, w.id},
            {u"name"_s, name.isEmpty() ? u"Без названия"_s : name},
            {u"remaining"_s, remainingLabel(w.purgeAt, now)},
        });
    }
    return list;
}

// An empty string means that nothing is being restored or that there is no controller.
QString WorkspaceOnboardingState::restoringId() const {
    return m_controller ? m_controller->busyWorkspaceId().value_or(QString()) : QString();
}

void WorkspaceOnboardingState::restore(const QString &workspaceId) {
    if (!m_controller)
        return;
    fireAndForget(m_controller->restore(workspaceId), u"onboarding: restore"_s);
}

void WorkspaceOnboardingState::signOut() {
    if (m_auth)
        fireAndForget(m_auth->signOut(), u"onboarding: sign out"_s);
}

void WorkspaceOnboardingState::onControllerChanged() {
    // Emitted even when there is no error, since restoringId depends on the controller too. A
    // handler may replace the workspaces scope, so the controller is tested afterwards.
    Q_EMIT changed();
    if (!m_controller)
        return;
    const std::optional<QString> error = m_controller->error();
    if (!error)
        return;
    // The message was copied above, so it survives the clearing. Clearing before the toast means
    // that a further change signal does not show the same error twice.
    m_controller->clearError();
    showToast(this, *error, std::nullopt, {}, AppToastTone::Failure);
    Q_EMIT failureShown(*error);
}

WorkspaceCreationScreenState::WorkspaceCreationScreenState(QObject *parent)
    : QObject(parent) {
}

void WorkspaceCreationScreenState::setWorkspaces(WorkspacesScope *workspaces) {
    if (m_workspaces == workspaces)
        return;
    m_workspaces = workspaces;
    Q_EMIT workspacesChanged();
}

void WorkspaceCreationScreenState::setAuth(AuthRepository *auth) {
    if (m_auth == auth)
        return;
    m_auth = auth;
    Q_EMIT authChanged();
}

void WorkspaceCreationScreenState::setName(const QString &name) {
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT changed();
}

// The length is that of the trimmed name in UTF-16 units: three spaces count as 0 and are refused,
// 120 letters with spaces around them pass.
bool WorkspaceCreationScreenState::ready() const {
    if (m_busy)
        return false;
    const qsizetype length = m_name.trimmed().size();
    return length >= 1 && length <= maximumName;
}

void WorkspaceCreationScreenState::create() {
    if (!m_workspaces || !ready())
        return;
    const std::optional<QString> token = m_workspaces->token();
    if (!token)
        return;
    fireAndForget(run(*token), u"workspace: create"_s);
}

// The token is taken by value, because the coroutine outlives the caller's local variable.
QCoro::Task<void> WorkspaceCreationScreenState::run(QString token) {
    QPointer<WorkspaceCreationScreenState> self(this);
    QPointer<WorkspacesScope> scope(m_workspaces);
    m_busy = true;
    m_error.reset();
    Q_EMIT changed();
    // The id is kept when creation fails, so a retry repeats the same command; it is dropped after
    // success so that the next workspace gets its own.
    if (!m_commandId)
        m_commandId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString commandId = *m_commandId;
    const QString name = m_name.trimmed();
    std::optional<CreatedWorkspace> made;
    try {
        auto task = scope->api()->create(commandId, name, token);
        made = co_await std::move(task);
    } catch (const WorkspaceCreateException &e) {
        // The object may have been destroyed during the wait, so no member is touched before this
        // test. The same holds after the later waits.
        if (!self)
            co_return;
        m_busy = false;
        m_error = e.message();
        Q_EMIT changed();
        co_return;
    }
    if (!self)
        co_return;
    m_commandId.reset();
    bool completed = true;
    try {
        QPointer<AuthRepository> auth(m_auth);
        if (made && auth) {
            auto prefer = auth->preferWorkspace(made->id);
            co_await std::move(prefer);
        }
        if (!self)
            co_return;
        // Without a scope or a revalidate function this step is skipped and the run still counts
        // as completed.
        if (scope && scope->revalidate()) {
            auto revalidate = scope->revalidate()();
            co_await std::move(revalidate);
        }
    } catch (const std::exception &e) {
        // The workspace exists; only the session refresh failed.
        qWarning("session refresh after workspace creation failed: %s", e.what());
        // Only a local is set here, because the object may already be gone; the members are
        // updated after the guard below.
        completed = false;
    }
    if (!self)
        co_return;
    m_busy = false;
    if (!completed)
        m_error = u"Что-то пошло не так"_s;
    Q_EMIT changed();
    if (completed)
        Q_EMIT created();
}

} // namespace velmorix
