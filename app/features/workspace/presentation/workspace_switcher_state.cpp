/*
 * Turns the session's memberships into rows for a workspace switcher and carries out the choices
 * made there. Rows are computed afresh on each read from the auth repository's state, the running
 * switch and the lifecycle controller's busy workspace, so a change in any of these is announced
 * with the changed signal. Switching goes through the repository in a coroutine, while restoring
 * and deleting go through the controller, whose errors come back by signal and are shown as
 * toasts.
 */
#include "workspace_switcher_state.h"

#include "core/async.h"
#include "core/ui/toasts.h"

#include <QTextBoundaryFinder>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Picks the Russian plural form for a non-negative count. The teens are tested first: 111 ends in
// 1 but has 11 as its last two digits, so it takes the "many" form, whereas 21 takes "one" and 24
// takes "few".
QString pluralOf(std::int64_t n, const QString &one, const QString &few, const QString &many) {
    const auto lastTwo = n % 100;
    const auto last = n % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

// A role not known here is shown as its raw text.
QString roleLabel(const QString &role) {
    if (role == u"owner")
        return u"Владелец"_s;
    if (role == u"admin")
        return u"Администратор"_s;
    if (role == u"member")
        return u"Участник"_s;
    if (role == u"guest")
        return u"Гость"_s;
    return role;
}

QString titleOf(const Workspace &workspace) {
    const QString name = workspace.name ? workspace.name->trimmed() : QString();
    return name.isEmpty() ? u"Без названия"_s : name;
}

} // namespace

// Whole days are counted by truncation: 5 days 20 hours left gives "Удаляется — осталось 5 дней".
// A remainder under 24 hours, zero included, is the last day; only a negative one means the
// workspace is gone.
QString goingLabel(std::optional<Instant> purgeAt, Instant now) {
    if (!purgeAt)
        return u"Удаляется"_s;
    const Micros left = *purgeAt - now;
    if (left < Micros::zero())
        return u"Удалено безвозвратно"_s;
    const auto days = std::chrono::duration_cast<std::chrono::days>(left).count();
    if (days == 0)
        return u"Удаляется — остался последний день"_s;
    return u"Удаляется — осталось "_s + QString::number(days) + u' ' +
           pluralOf(days, u"день"_s, u"дня"_s, u"дней"_s);
}

QString workspaceInitial(const std::optional<QString> &name) {
    const QString trimmed = name ? name->trimmed() : QString();
    if (trimmed.isEmpty())
        return u"?"_s;
    // Cutting at a grapheme boundary keeps an emoji sequence or a letter with combining marks
    // whole, where taking the first QChar could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    // If the finder reports no boundary, one code unit is taken instead. Upper-casing can lengthen
    // the result: "ß" becomes "SS".
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

// Nothing is shown for zero or one workspace. 2 gives "2 пространства", 5 gives "5 пространств"
// and 21 gives "21 пространство".
QString workspaceCountSubtitle(qsizetype count) {
    if (count < 2)
        return {};
    return QString::number(count) + u' ' +
           pluralOf(count, u"пространство"_s, u"пространства"_s, u"пространств"_s);
}

WorkspaceSwitcherScreenState::WorkspaceSwitcherScreenState(QObject *parent)
    : QObject(parent) {
}

// The controller outlives this body as a member, so it is disconnected first and cannot call
// onLifecycle on an object being torn down.
WorkspaceSwitcherScreenState::~WorkspaceSwitcherScreenState() {
    if (m_controller)
        m_controller->disconnect(this);
}

void WorkspaceSwitcherScreenState::setAuth(AuthRepository *auth) {
    if (!m_auth.rebind(auth, [this](AuthRepository *next) {
            return connect(next, &AuthRepository::changed, this,
                           &WorkspaceSwitcherScreenState::changed);
        }))
        return;
    Q_EMIT authChanged();
    Q_EMIT changed();
}

void WorkspaceSwitcherScreenState::setWorkspaces(WorkspacesScope *workspaces) {
    // The controller is made once, from the first scope seen.
    if (m_workspaces == workspaces || m_controller)
        return;
    m_workspaces = workspaces;
    if (m_workspaces) {
        // The controller keeps both lambdas and may call them after the scope is destroyed. They
        // then give no token and a task that finishes at once.
        QPointer<WorkspacesScope> scope(m_workspaces);
        auto token = [scope]() -> std::optional<QString> {
            return scope ? scope->token() : std::nullopt;
        };
        auto revalidate = [scope]() -> QCoro::Task<void> {
            if (!scope || !scope->revalidate())
                return []() -> QCoro::Task<void> { co_return; }();
            return scope->revalidate()();
        };
        m_controller =
            std::make_unique<WorkspaceLifecycleController>(m_workspaces->api(), revalidate, token);
        connect(m_controller.get(), &WorkspaceLifecycleController::changed, this,
                &WorkspaceSwitcherScreenState::onLifecycle);
    }
    Q_EMIT workspacesChanged();
    Q_EMIT changed();
}

// The pointer leads into the repository's own state and is null unless a session with a context
// exists. Use it at once and do not hold it across a co_await, as a state change may invalidate
// it.
const std::vector<WorkspaceMembership> *WorkspaceSwitcherScreenState::memberships() const {
    if (!m_auth)
        return nullptr;
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    if (!signedIn || !signedIn->context)
        return nullptr;
    return &signedIn->context->memberships;
}

const WorkspaceMembership *
WorkspaceSwitcherScreenState::membership(const QString &workspaceId) const {
    if (const auto *all = memberships())
        for (const WorkspaceMembership &m : *all)
            if (m.workspace.id == workspaceId)
                return &m;
    return nullptr;
}

std::optional<QString> WorkspaceSwitcherScreenState::currentId() const {
    if (!memberships())
        return std::nullopt;
    // The unchecked std::get relies on the test above: a non-null memberships() proves that the
    // state is Authenticated and has a context.
    return std::get<Authenticated>(m_auth->state()).context->workspace.id;
}

QVariantList WorkspaceSwitcherScreenState::rows() const {
    QVariantList list;
    const auto *all = memberships();
    if (!all)
        return list;
    const std::optional<QString> current = currentId();
    const std::optional<QString> lifecycle =
        m_controller ? m_controller->busyWorkspaceId() : std::nullopt;
    // Deleting and restoring are offered only while no lifecycle request and no switch is running.
    // If workspace A is being restored, every row loses both actions and A alone is marked busy,
    // yet other workspaces that are not pending can still be chosen.
    const bool quiet = m_controller && !lifecycle && !m_switching;
    const Instant now = m_clock();
    for (const WorkspaceMembership &m : *all) {
        const Workspace &w = m.workspace;
        const bool pending = w.state == WorkspaceState::pendingDeletion;
        const bool active = w.state == WorkspaceState::active;
        list.append(QVariantMap{
            {u"id"_s, w.id},
            {u"title"_s, titleOf(w)},
            {u"initial"_s, workspaceInitial(w.name)},
            {u"line"_s, pending ? goingLabel(w.purgeAt, now) : roleLabel(m.role)},
            {u"pending"_s, pending},
            {u"current"_s, current == w.id},
            {u"busy"_s, m_switching == w.id || lifecycle == w.id},
            {u"canChoose"_s, !m_switching && !pending},
            {u"canDelete"_s, quiet && active && m.capabilities.contains(u"workspace.delete"_s)},
            {u"canRestore"_s, quiet && pending},
        });
    }
    return list;
}

QString WorkspaceSwitcherScreenState::subtitle() const {
    const auto *all = memberships();
    return workspaceCountSubtitle(all ? qsizetype(all->size()) : 0);
}

// Choosing the current workspace does nothing, so it does not ask for closing either. The
// membership is looked up again here because the rows on screen may be older than the session.
void WorkspaceSwitcherScreenState::choose(const QString &workspaceId) {
    if (m_switching || !m_auth || currentId() == workspaceId)
        return;
    const WorkspaceMembership *m = membership(workspaceId);
    if (!m || m->workspace.state == WorkspaceState::pendingDeletion)
        return;
    fireAndForget(runChoose(workspaceId), u"switcher: choose"_s);
}

// The id is passed by value so that it stays valid while the coroutine is suspended.
QCoro::Task<void> WorkspaceSwitcherScreenState::runChoose(QString workspaceId) {
    QPointer<WorkspaceSwitcherScreenState> self(this);
    // Set before the first wait: it marks the row as busy and makes choose() refuse a second
    // switch until this one ends.
    m_switching = workspaceId;
    Q_EMIT changed();
    bool chosen = false;
    try {
        auto prefer = m_auth->preferWorkspace(workspaceId);
        chosen = co_await std::move(prefer);
    } catch (...) {
        // The mark must be cleared on failure too, or no workspace could be chosen again. The
        // exception is then passed on, whether or not this object still exists.
        if (self) {
            m_switching.reset();
            Q_EMIT changed();
        }
        throw;
    }
    if (!self)
        co_return;
    m_switching.reset();
    Q_EMIT changed();
    // When the repository answers false, the screen stays open with its rows enabled again.
    if (chosen)
        Q_EMIT closeRequested();
}

// The id goes straight to the controller; whether the action is offered is decided in rows().
// Success and failure both come back through onLifecycle.
void WorkspaceSwitcherScreenState::restore(const QString &workspaceId) {
    if (!m_controller)
        return;
    fireAndForget(m_controller->restore(workspaceId), u"switcher: restore"_s);
}

void WorkspaceSwitcherScreenState::remove(const QString &workspaceId) {
    if (!m_controller)
        return;
    fireAndForget(m_controller->deleteWorkspace(workspaceId), u"switcher: delete"_s);
}

// An unknown id gives an empty map. A member count of -1 means that the number is not known, which
// keeps it apart from a real zero.
QVariantMap WorkspaceSwitcherScreenState::deleteQuestion(const QString &workspaceId) const {
    const WorkspaceMembership *m = membership(workspaceId);
    if (!m)
        return {};
    return {
        {u"name"_s, titleOf(m->workspace)},
        {u"memberCount"_s, m->workspace.memberCount ? double(*m->workspace.memberCount) : -1.0}};
}

void WorkspaceSwitcherScreenState::onLifecycle() {
    Q_EMIT changed();
    if (!m_controller)
        return;
    // The error is copied before it is cleared, and cleared before it is shown, so a signal raised
    // meanwhile finds nothing left to report.
    const std::optional<QString> error = m_controller->error();
    if (!error)
        return;
    m_controller->clearError();
    showToast(this, *error, std::nullopt, {}, AppToastTone::Failure);
    Q_EMIT failureShown(*error);
}

} // namespace velmorix
