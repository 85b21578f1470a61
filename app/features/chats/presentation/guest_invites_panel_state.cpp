/*
 * Connects an invitations store to a QML panel: the viewer's rights and the store's state pick the
 * body, and card actions look an invitation up by id before they call the store. The first load
 * for a store is queued once the component is complete, the store is set and reading is allowed,
 * in whatever order these come. Store calls are not awaited here. The store's changed signal leads
 * to onStoreChanged, which refreshes the properties and shows an action error as a toast.
 */
#include "guest_invites_panel_state.h"

#include "chat_screen_rules.h"
#include "core/async.h"
#include "core/instant.h"
#include "core/ui/toasts.h"
#include "features/workspace/presentation/invite_card_rules.h"
#include "features/workspace/presentation/workspace_invites_state.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

// create applies the same test, so the panel does not send an address that the form refuses.
bool GuestInviteRules::ready(const QString &email) {
    return email.trimmed().isEmpty() || guestEmailPlausible(email);
}

QString GuestInviteRules::kindHint(const QString &email) {
    return email.trimmed().isEmpty() ? u"Ссылка для любого, у кого она будет"_s
                                     : u"Уйдёт письмом и сработает только у этого адреса"_s;
}

GuestInvitesPanelState::GuestInvitesPanelState(QObject *parent)
    : QObject(parent) {
}

GuestInvitesPanelState::~GuestInvitesPanelState() {
    if (m_store)
        m_store->disconnect(this);
}

void GuestInvitesPanelState::componentComplete() {
    m_complete = true;
    start();
}

void GuestInvitesPanelState::setStore(WorkspaceInvitesStore *store) {
    if (m_store == store)
        return;
    // Without this the previous store would go on refreshing the panel and raising its toasts
    // here.
    if (m_store)
        m_store->disconnect(this);
    m_store = store;
    // Each new store gets its own first load.
    m_started = false;
    // An invitation the store already reports as last created counts too, not just those made
    // after this call.
    m_created = store && store->lastCreated().has_value();
    if (m_store)
        connect(m_store, &WorkspaceInvitesStore::changed, this,
                &GuestInvitesPanelState::onStoreChanged);
    Q_EMIT changed();
    start();
}

// Gaining the right may be the last condition start waits for. Losing it leaves m_started set, so
// getting it back does not load again.
void GuestInvitesPanelState::setCanRead(bool canRead) {
    if (m_canRead == canRead)
        return;
    m_canRead = canRead;
    Q_EMIT changed();
    start();
}

void GuestInvitesPanelState::setCanInvite(bool canInvite) {
    if (m_canInvite == canInvite)
        return;
    m_canInvite = canInvite;
    Q_EMIT changed();
}

// The first load waits for the frame, and for a panel still shown then.
void GuestInvitesPanelState::start() {
    // Called after every change that can complete the conditions; with a store but no right to
    // read it does nothing, and setCanRead(true) later calls it again.
    if (!m_complete || m_started || !m_store || !m_canRead)
        return;
    // Set before the timer fires, so further calls in between do not queue a second load.
    m_started = true;
    QPointer<GuestInvitesPanelState> self(this);
    QTimer::singleShot(0, this, [self] {
        // Things may have changed by the time the timer fires: the store can be gone, or already
        // loading at someone else's request.
        if (self && self->m_store && self->m_store->phase() != WorkspaceInvitesPhase::loading)
            fireAndForget(self->m_store->load(), u"guest invites: load"_s);
    });
}

// Without the right to read, the list opens only to a viewer who may invite, has made an
// invitation and has something to see. Otherwise loading and errors take the body only while there
// are no invitations: with three cards on show, a failed reload still gives "list".
QString GuestInvitesPanelState::body() const {
    if (!m_canRead)
        return m_canInvite && m_created && m_store && !m_store->invites().empty() ? u"list"_s
                                                                                  : u"closed"_s;
    if (!m_store)
        return u"loading"_s;
    if (m_store->phase() == WorkspaceInvitesPhase::loading && m_store->invites().empty())
        return u"loading"_s;
    if (m_store->loadError() && m_store->invites().empty())
        return u"error"_s;
    return m_store->invites().empty() ? u"empty"_s : u"list"_s;
}

QString GuestInvitesPanelState::errorText() const {
    return m_store ? m_store->loadError().value_or(QString()) : QString();
}

QString GuestInvitesPanelState::closedText() const {
    return m_canInvite ? u"Позвать гостя можно, а список приглашений этой группы вам не открыт."_s
                       : u"Приглашения этой группы вам не открыты."_s;
}

// Null without a store. Callers use the pointer at once and do not keep it, since it comes from
// the store.
const WorkspaceInvite *GuestInvitesPanelState::inviteOf(const QString &id) const {
    return m_store ? m_store->invite(id) : nullptr;
}

QString GuestInvitesPanelState::linkOf(const QString &id) const {
    return m_store ? m_store->linkOf(id) : QString();
}

QString GuestInvitesPanelState::titleOf(const QString &inviteId) const {
    const WorkspaceInvite *invite = inviteOf(inviteId);
    return invite ? InviteCardRules::title(*invite) : QString();
}

void GuestInvitesPanelState::load() {
    if (m_store)
        fireAndForget(m_store->load(), u"guest invites: load"_s);
}

// The conditions are checked here because QML can call this at any time, also during a running
// creation. Texts are trimmed and blank ones become nullopt, so a label of two spaces is sent as
// no label.
void GuestInvitesPanelState::create(const QString &email, const QString &label) {
    if (!m_store || !m_canInvite || m_store->isCreating() || !GuestInviteRules::ready(email))
        return;
    const QString address = email.trimmed();
    const QString note = label.trimmed();
    fireAndForget(m_store->create(address.isEmpty() ? std::nullopt : std::optional(address),
                                  note.isEmpty() ? std::nullopt : std::optional(note), expiry),
                  u"guest invites: create"_s);
}

// An invitation without an address is only a link, so there is nowhere to send it again.
bool GuestInvitesPanelState::canResend(const QString &inviteId) const {
    const WorkspaceInvite *invite = inviteOf(inviteId);
    return invite && m_canInvite && invite->email && !invite->email->trimmed().isEmpty();
}

void GuestInvitesPanelState::resend(const QString &inviteId) {
    if (const WorkspaceInvite *invite = inviteOf(inviteId); invite && canResend(inviteId))
        fireAndForget(m_store->resend(*invite), u"guest invites: resend"_s);
}

// Needs only the right to invite, so it also works for link invitations, which canResend refuses.
void GuestInvitesPanelState::revoke(const QString &inviteId) {
    if (const WorkspaceInvite *invite = inviteOf(inviteId); invite && m_canInvite)
        fireAndForget(m_store->revoke(*invite), u"guest invites: revoke"_s);
}

// Without a link nothing is shared and no toast claims that it was.
void GuestInvitesPanelState::copyLink(const QString &inviteId) {
    const QString link = linkOf(inviteId);
    if (link.isEmpty())
        return;
    SystemShare::shareText(link);
    showToast(this, u"Ссылка скопирована"_s);
}

bool GuestInvitesPanelState::offersHold(const QString &inviteId) const {
    const WorkspaceInvite *invite = inviteOf(inviteId);
    return invite && InviteCardRules::offersHold(*invite, systemNow(), canResend(inviteId),
                                                 m_canInvite, !linkOf(inviteId).isEmpty());
}

void GuestInvitesPanelState::onStoreChanged() {
    // Only ever set here, never cleared, so the viewer keeps seeing the list even if lastCreated
    // becomes empty later; setStore is what resets it.
    if (m_store && m_store->lastCreated())
        m_created = true;
    Q_EMIT changed();
    // Handlers of changed can replace or clear the store, so it is checked again before use.
    if (!m_store)
        return;
    if (const std::optional<QString> error = m_store->takeActionError())
        showToast(this, *error, std::nullopt, {}, AppToastTone::Failure);
}

} // namespace velmorix
