/*
 * Runs the members screen: it keeps the chosen tab and the store's filter in step, decides which
 * actions a member's card offers, and turns the action names QML sends back into store calls.
 * start puts off the first load to the event loop once the component is complete and a store is
 * set, and onStoreChanged queues a reload when the store falls idle under a started screen. Rights
 * are read from the session and members from the store at each call, so the answers follow their
 * current state when the changed signal makes bindings ask again.
 */
#include "workspace_members_state.h"

#include "core/async.h"
#include "core/ui/toasts.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Compared with the distance that scrolled receives; at exactly 400 the next page is already asked
// for.
constexpr double loadMoreDistance = 400;

// The wider of the two role rights: it allows both promoting and demoting, and without it an
// admin's card offers no action. The promote right below allows only the step up from member.
const QString canRoleWrite = u"workspace.members.role.write"_s;
const QString canPromote = u"workspace.members.role.promote"_s;
const QString canDeactivate = u"workspace.members.deactivate"_s;
const QString canReactivate = u"workspace.members.reactivate"_s;

} // namespace

// The names go out to QML in actionsOf and come back through confirmationFor and run.
// memberActionFromWire searches this same mapping, so the two directions can't drift apart.
QString toWire(MemberAction action) {
    switch (action) {
    case MemberAction::promote:
        return u"promote"_s;
    case MemberAction::demote:
        return u"demote"_s;
    case MemberAction::deactivate:
        return u"deactivate"_s;
    case MemberAction::reactivate:
        return u"reactivate"_s;
    }
    // Reached only by a value outside the four cases. With no default in the switch, compilers can
    // warn when a new action is left out.
    return {};
}

std::optional<MemberAction> memberActionFromWire(const QString &text) {
    // A new action must be added to this list as well, or its name won't be recognised on the way
    // back. Unknown text gives nullopt, on which the callers do nothing.
    for (MemberAction action : {MemberAction::promote, MemberAction::demote,
                                MemberAction::deactivate, MemberAction::reactivate})
        if (toWire(action) == text)
            return action;
    return std::nullopt;
}

QString membersSubtitle(WorkspaceMembersPhase phase, std::size_t rows, bool more) {
    if (phase != WorkspaceMembersPhase::ready || rows == 0)
        return {};
    // Russian plural forms: 11 to 14 are tested first because they ignore the last digit. So 21
    // gives "участник", 22 "участника", 25 "участников", and 111 also "участников", since its last
    // two digits are 11.
    const auto lastTwo = rows % 100;
    const auto last = rows % 10;
    const QString word = (lastTwo >= 11 && lastTwo <= 14) ? u"участников"_s
                         : last == 1                      ? u"участник"_s
                         : (last >= 2 && last <= 4)       ? u"участника"_s
                                                          : u"участников"_s;
    // The count covers the loaded rows only, so 50 rows with more to come read "50 участников и
    // ещё".
    return QString::number(rows) + u' ' + word + (more ? u" и ещё"_s : QString());
}

WorkspaceMembersScreenState::WorkspaceMembersScreenState(QObject *parent)
    : QObject(parent) {
}

WorkspaceMembersScreenState::~WorkspaceMembersScreenState() = default;

void WorkspaceMembersScreenState::componentComplete() {
    m_complete = true;
    start();
}

void WorkspaceMembersScreenState::setStore(WorkspaceAdminStore *store) {
    if (!m_store.rebind(store, [this](WorkspaceAdminStore *next) {
            return connect(next, &WorkspaceAdminStore::changed, this,
                           &WorkspaceMembersScreenState::onStoreChanged);
        }))
        return;
    // Lets start run again for the new store; otherwise it would count as already loaded.
    m_started = false;
    Q_EMIT storeChanged();
    Q_EMIT changed();
    start();
}

void WorkspaceMembersScreenState::setAuth(AuthRepository *auth) {
    if (!m_auth.rebind(auth, [this](AuthRepository *next) {
            return connect(next, &AuthRepository::changed, this, [this] {
                // A withdrawn capability takes its tab away.
                if (!tabs().contains(m_tab))
                    setTab(u"active"_s);
                Q_EMIT changed();
            });
        }))
        return;
    // No start here: the members' load waits for the component and the store, not for the session.
    Q_EMIT authChanged();
    Q_EMIT changed();
}

// The screen opens on the active members: a store that kept another filter
// from an earlier visit is set to the shown tab's (which loads); an idle one
// loads. The first pass runs after start, so it follows the tab shown by
// then: a tab picked in that moment stays picked.
void WorkspaceMembersScreenState::start() {
    if (!m_complete || m_started || !m_store)
        return;
    m_started = true;
    QPointer<WorkspaceMembersScreenState> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_store)
            return;
        // The invited tab has no member filter of its own, so the store is set to active members
        // under it.
        const WorkspaceMemberFilter shown = self->m_tab == u"inactive"
                                                ? WorkspaceMemberFilter::inactive
                                                : WorkspaceMemberFilter::active;
        // A store already on the right filter is loaded only when idle. One that is loading or
        // holds rows is left as it is.
        if (self->m_store->filter() != shown)
            self->m_store->setFilter(shown);
        else if (self->m_store->phase() == WorkspaceMembersPhase::idle)
            fireAndForget(self->m_store->load(), u"members: load"_s);
    });
}

// Null without a repository, in a state other than Authenticated, or with no context. The result
// points into the repository's state, so use it at once and don't keep it past a change of
// session.
const SessionContext *WorkspaceMembersScreenState::session() const {
    if (!m_auth)
        return nullptr;
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    return signedIn && signedIn->context ? &*signedIn->context : nullptr;
}

QStringList WorkspaceMembersScreenState::tabs() const {
    QStringList list{u"active"_s, u"inactive"_s};
    if (const SessionContext *s = session(); s && s->canReadInvites())
        list << u"invited"_s;
    return list;
}

void WorkspaceMembersScreenState::setTab(const QString &tab) {
    // Also turns away a name that tabs doesn't list at the moment, such as "invited" without the
    // right to read invites.
    if (tab == m_tab || !tabs().contains(tab))
        return;
    m_tab = tab;
    Q_EMIT changed();
    if (!m_store)
        return;
    // The invited tab leaves the filter alone; going back to one of the other two sets it then.
    if (tab == u"active")
        m_store->setFilter(WorkspaceMemberFilter::active);
    else if (tab == u"inactive")
        m_store->setFilter(WorkspaceMemberFilter::inactive);
}

bool WorkspaceMembersScreenState::mayInvite() const {
    const SessionContext *s = session();
    // Both rights are needed: writing invites without reading them isn't enough.
    return s && s->canWriteInvites() && s->canReadInvites();
}

QString WorkspaceMembersScreenState::subtitle() const {
    if (!m_store)
        return {};
    return membersSubtitle(m_store->phase(), m_store->members().size(),
                           m_store->cursor().has_value());
}

QString WorkspaceMembersScreenState::body() const {
    // Idle under an open screen means its load is about to start.
    if (!m_store || m_store->phase() == WorkspaceMembersPhase::loading ||
        m_store->phase() == WorkspaceMembersPhase::idle)
        return u"loading"_s;
    // Tested before the two empty cases, so that a failed load isn't shown as a list with nobody
    // in it.
    if (m_store->error())
        return u"error"_s;
    if (m_store->hasNoResults())
        return u"noResults"_s;
    if (m_store->isEmpty())
        return u"empty"_s;
    return u"list"_s;
}

QString WorkspaceMembersScreenState::errorText() const {
    return m_store ? m_store->error().value_or(QString()) : QString();
}

QString WorkspaceMembersScreenState::emptyTitle() const {
    // A search without hits goes before the filter, so the inactive tab also says that nobody was
    // found and not that nobody is deactivated.
    if (body() == u"noResults")
        return u"Никого не нашли"_s;
    if (m_store && m_store->filter() == WorkspaceMemberFilter::inactive)
        return u"Отключённых нет"_s;
    return u"Здесь пока никого нет"_s;
}

QString WorkspaceMembersScreenState::emptyText() const {
    if (body() == u"noResults")
        return u"Попробуйте другое имя или почту."_s;
    if (m_store && m_store->filter() == WorkspaceMemberFilter::inactive)
        return u"Все участники рабочего пространства активны."_s;
    return u"Как только коллеги появятся, они будут здесь."_s;
}

QString WorkspaceMembersScreenState::footer() const {
    if (!m_store)
        return u"none"_s;
    // A failed page shows its error even if the cursor is still there. Otherwise a cursor means
    // that another page exists, and the spinner stands for it.
    if (m_store->loadMoreError())
        return u"error"_s;
    return m_store->cursor() ? u"spinner"_s : u"none"_s;
}

QString WorkspaceMembersScreenState::loadMoreError() const {
    return m_store ? m_store->loadMoreError().value_or(QString()) : QString();
}

// Rules out the untouchable cases first and then collects actions by right, in the order the menu
// shows them. An active plain member seen with the promote and deactivate rights gets promote,
// then deactivate; an active admin seen with the same rights gets nothing.
std::vector<MemberAction> WorkspaceMembersScreenState::actionsFor(const WorkspaceMember &member,
                                                                  const SessionContext *session,
                                                                  const QString &selfId) {
    if (!session)
        return {};
    const QString role = member.user().role().value_or(QString());
    // A missing or unfamiliar role offers no actions until it is handled here.
    if (role != u"owner" && role != u"admin" && role != u"member")
        return {};
    // The owner can't be changed from the card, and viewers can't demote or deactivate themselves.
    if (member.status() == WorkspaceMemberStatus::unknown || role == u"owner" ||
        member.id() == selfId)
        return {};
    const bool roleWrite = session->can(canRoleWrite);
    // Guards more than the role: without this right, deactivating or reactivating an admin isn't
    // offered either.
    if (role == u"admin" && !roleWrite)
        return {};
    std::vector<MemberAction> actions;
    if (member.status() == WorkspaceMemberStatus::active) {
        if (roleWrite || session->can(canPromote)) {
            if (role == u"member")
                actions.push_back(MemberAction::promote);
            if (role == u"admin" && roleWrite)
                actions.push_back(MemberAction::demote);
        }
        if (session->can(canDeactivate))
            actions.push_back(MemberAction::deactivate);
    } else if (session->can(canReactivate)) {
        // An unknown status was turned away above, so a member who gets here isn't active and can
        // only be let back in.
        actions.push_back(MemberAction::reactivate);
    }
    return actions;
}

// The result points into the store's own list, so don't hold it across a call that may change that
// list.
const WorkspaceMember *WorkspaceMembersScreenState::memberOf(const QString &userId) const {
    if (!m_store)
        return nullptr;
    for (const WorkspaceMember &member : m_store->members())
        if (member.id() == userId)
            return &member;
    return nullptr;
}

QVariantList WorkspaceMembersScreenState::actionsOf(const QString &userId) const {
    const WorkspaceMember *member = memberOf(userId);
    QVariantList list;
    // A member that was found proves m_store is set. A busy member offers nothing, so no second
    // change can be picked while the first is running.
    if (!member || m_store->isBusy(userId))
        return list;
    const SessionContext *s = session();
    // Without a session the empty id is never compared, because actionsFor returns at once on a
    // null session.
    for (MemberAction action : actionsFor(*member, s, s ? s->user.id : QString())) {
        QString label;
        switch (action) {
        case MemberAction::promote:
            label = u"Назначить администратором"_s;
            break;
        case MemberAction::demote:
            label = u"Снять права администратора"_s;
            break;
        case MemberAction::deactivate:
            label = u"Отключить доступ"_s;
            break;
        case MemberAction::reactivate:
            label = u"Вернуть доступ"_s;
            break;
        }
        // The danger mark covers the same two actions that confirmationFor has a question for;
        // keep the two in step.
        list.append(QVariantMap{
            {u"action"_s, toWire(action)},
            {u"label"_s, label},
            {u"danger"_s, action == MemberAction::demote || action == MemberAction::deactivate}});
    }
    return list;
}

QVariantMap WorkspaceMembersScreenState::confirmationFor(const QString &action,
                                                         const QString &userId) const {
    const WorkspaceMember *member = memberOf(userId);
    const auto which = memberActionFromWire(action);
    if (!member || !which)
        return {};
    if (which == MemberAction::demote)
        return {{u"title"_s, u"Снять права у "_s + member->title() + u'?'},
                {u"text"_s, u"Участник останется в рабочем пространстве, но больше не сможет "
                            u"управлять людьми и ролями."_s},
                {u"confirmLabel"_s, u"Снять права"_s}};
    if (which == MemberAction::deactivate)
        return {{u"title"_s, u"Отключить "_s + member->title() + u'?'},
                {u"text"_s, u"Доступ закроется сразу и на всех устройствах: приложение выйдет из "
                            u"аккаунта, уведомления перестанут приходить. Чаты и сообщения "
                            u"сохранятся — доступ можно вернуть."_s},
                {u"confirmLabel"_s, u"Отключить"_s}};
    // Promote and reactivate have no question, so they get the same empty map as an unknown action
    // or member.
    return {};
}

void WorkspaceMembersScreenState::run(const QString &action, const QString &userId) {
    const WorkspaceMember *found = memberOf(userId);
    const auto which = memberActionFromWire(action);
    if (!found || !which)
        return;
    // Copied because found points into the store's list, which the calls below may change.
    const WorkspaceMember member = *found;
    switch (*which) {
    case MemberAction::promote:
        fireAndForget(m_store->changeRole(member, WorkspaceRole::admin), u"members: promote"_s);
        break;
    case MemberAction::demote:
        fireAndForget(m_store->changeRole(member, WorkspaceRole::member), u"members: demote"_s);
        break;
    case MemberAction::deactivate:
        fireAndForget(m_store->changeStatus(member, WorkspaceMemberStatus::inactive),
                      u"members: deactivate"_s);
        break;
    case MemberAction::reactivate:
        fireAndForget(m_store->changeStatus(member, WorkspaceMemberStatus::active),
                      u"members: reactivate"_s);
        break;
    }
}

void WorkspaceMembersScreenState::search(const QString &text) {
    if (m_store)
        m_store->search(text);
}

void WorkspaceMembersScreenState::load() {
    if (m_store)
        fireAndForget(m_store->load(), u"members: load"_s);
}

void WorkspaceMembersScreenState::loadMore() {
    if (m_store)
        fireAndForget(m_store->loadMore(), u"members: load more"_s);
}

void WorkspaceMembersScreenState::scrolled(double distanceToEnd) {
    if (distanceToEnd <= loadMoreDistance)
        loadMore();
}

void WorkspaceMembersScreenState::onStoreChanged() {
    Q_EMIT changed();
    // A handler of the signal above may have unbound the store in the meantime.
    if (!m_store)
        return;
    // A workspace switch clears the store under the open screen: it loads
    // again for the new workspace, on the tab that is shown.
    if (m_started && m_store->phase() == WorkspaceMembersPhase::idle && !m_reloadDue) {
        // Folds further idle signals that come before the timer fires into one reload.
        m_reloadDue = true;
        QPointer<WorkspaceMembersScreenState> self(this);
        // Put off so that the store isn't told to load from inside its own signal, while it may
        // still be clearing itself.
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            // Cleared before the early return below, since a flag left set would block later
            // reloads. It also lets the store ask for another one if it falls idle again during
            // these calls.
            self->m_reloadDue = false;
            if (!self->m_store || self->m_store->phase() != WorkspaceMembersPhase::idle)
                return;
            if (self->m_tab == u"inactive")
                self->m_store->setFilter(WorkspaceMemberFilter::inactive);
            else
                self->m_store->setFilter(WorkspaceMemberFilter::active);
            // setFilter may have begun a load itself; testing the phase again avoids a second one.
            if (self->m_store->phase() == WorkspaceMembersPhase::idle)
                fireAndForget(self->m_store->load(), u"members: reload"_s);
        });
    }
    // Runs on each store change, also when a reload was just queued, so an action's error isn't
    // held back by a workspace switch.
    if (const std::optional<QString> error = m_store->takeActionError()) {
        showToast(this, *error, std::nullopt, {}, AppToastTone::Failure);
        Q_EMIT failureShown(*error);
    }
}

} // namespace velmorix
