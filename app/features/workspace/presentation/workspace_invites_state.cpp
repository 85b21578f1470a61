/*
 * Drives a screen of invitations: it works out what the viewer may read and write, which body to
 * show, and hands card actions to the store as asynchronous tasks. Properties can arrive in any
 * order, so the setters that may unblock loading call start, which goes ahead once the component
 * is complete, a store is set and reading is allowed. Store changes come back through
 * onStoreChanged, which notifies the bindings and shows an action's error as a toast. For guests
 * the capabilities handed in decide, otherwise the signed-in session does.
 */
#include "workspace_invites_state.h"

#include "core/async.h"
#include "core/ui/toasts.h"
#include "invite_card_rules.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

void SystemShare::shareText(const QString &text) {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

bool InviteRulesQml::createReady(const QString &email) {
    return InviteCardRules::createReady(email);
}

WorkspaceInvitesScreenState::WorkspaceInvitesScreenState(QObject *parent)
    : QObject(parent) {
}

WorkspaceInvitesScreenState::~WorkspaceInvitesScreenState() = default;

void WorkspaceInvitesScreenState::componentComplete() {
    // QML may still be assigning properties before this point, so start holds back until the flag
    // is set; this call then makes up for the setters that came too early.
    m_complete = true;
    start();
}

void WorkspaceInvitesScreenState::setStore(WorkspaceInvitesStore *store) {
    // When rebind returns false nothing below runs, so the load flag stays as it is and no signal
    // goes out.
    if (!m_store.rebind(store, [this](WorkspaceInvitesStore *next) {
            return connect(next, &WorkspaceInvitesStore::changed, this,
                           &WorkspaceInvitesScreenState::onStoreChanged);
        }))
        return;
    // A newly bound store gets a first load of its own, even if the previous one was already
    // loaded.
    m_started = false;
    // The store may already hold a created invite when it is bound, so the flag starts from the
    // store and not from false.
    m_created = store && store->lastCreated().has_value();
    Q_EMIT storeChanged();
    Q_EMIT changed();
    start();
}

void WorkspaceInvitesScreenState::setAuth(AuthRepository *auth) {
    if (!m_auth.rebind(auth, [this](AuthRepository *next) {
            return connect(next, &AuthRepository::changed, this,
                           &WorkspaceInvitesScreenState::changed);
        }))
        return;
    Q_EMIT authChanged();
    Q_EMIT changed();
    start();
}

void WorkspaceInvitesScreenState::setGuests(bool guests) {
    if (m_guests == guests)
        return;
    m_guests = guests;
    Q_EMIT changed();
    // The mode decides where canRead looks, so a load held back until now may be due.
    start();
}

void WorkspaceInvitesScreenState::setCanRead(bool canRead) {
    if (m_canRead == canRead)
        return;
    m_canRead = canRead;
    Q_EMIT changed();
    start();
}

void WorkspaceInvitesScreenState::setCanInvite(bool canInvite) {
    if (m_canInvite == canInvite)
        return;
    m_canInvite = canInvite;
    // No start here, because loading depends on the right to read and not on the right to invite.
    Q_EMIT changed();
}

QString WorkspaceInvitesScreenState::taskName(const QString &step) const {
    return (m_guests ? u"guest invites: "_s : u"invites: "_s) + step;
}

// Every visit reloads, after the frame; a store that holds rows keeps
// showing them meanwhile.
void WorkspaceInvitesScreenState::start() {
    if (!m_complete || m_started || !m_store || !canRead())
        return;
    m_started = true;
    QPointer<WorkspaceInvitesScreenState> self(this);
    // Runs on a later pass of the event loop. By then the store may be gone or already loading, so
    // both are checked again and a second load isn't begun on top of a running one.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_store && self->m_store->phase() != WorkspaceInvitesPhase::loading)
            fireAndForget(self->m_store->load(), self->taskName(u"load"_s));
    });
}

bool WorkspaceInvitesScreenState::canRead() const {
    if (m_guests)
        return m_canRead;
    if (!m_auth)
        return false;
    // get_if gives null for a state other than Authenticated, and the context can be missing as
    // well; either way the answer is no.
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    return signedIn && signedIn->context && signedIn->context->canReadInvites();
}

bool WorkspaceInvitesScreenState::canWrite() const {
    if (m_guests)
        return m_canInvite;
    if (!m_auth)
        return false;
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    return signedIn && signedIn->context && signedIn->context->canWriteInvites();
}

QString WorkspaceInvitesScreenState::body() const {
    if (m_guests)
        return guestBody();
    if (!canRead())
        return u"forbidden"_s;
    if (!m_store)
        return u"loading"_s;
    // Loading takes over the body only while there are no rows, so a reload doesn't blank a list
    // that is already shown.
    if (m_store->phase() == WorkspaceInvitesPhase::loading && m_store->invites().empty())
        return u"loading"_s;
    if (m_store->loadError())
        return u"error"_s;
    // A created invite is enough for the list, even while the store has no rows.
    if (!m_store->invites().empty() || m_store->lastCreated())
        return u"list"_s;
    return u"empty"_s;
}

// Only a list that shows nothing gives way to its error; a closed list shows
// what the viewer made through this store, if anything.
QString WorkspaceInvitesScreenState::guestBody() const {
    // Without the right to read, the list needs all three: the right to invite, an invite made
    // through this store, and rows to show.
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

QString WorkspaceInvitesScreenState::closedText() const {
    return m_canInvite ? u"Позвать гостя можно, а список приглашений этой группы вам не открыт."_s
                       : u"Приглашения этой группы вам не открыты."_s;
}

QString WorkspaceInvitesScreenState::errorText() const {
    return m_store ? m_store->loadError().value_or(QString()) : QString();
}

// Null without a store. Callers check the result, so an id that isn't found gives an empty title
// or an action that does nothing.
const WorkspaceInvite *WorkspaceInvitesScreenState::inviteOf(const QString &id) const {
    return m_store ? m_store->invite(id) : nullptr;
}

QString WorkspaceInvitesScreenState::linkOf(const QString &id) const {
    return m_store ? m_store->linkOf(id) : QString();
}

QString WorkspaceInvitesScreenState::titleOf(const QString &inviteId) const {
    const WorkspaceInvite *invite = inviteOf(inviteId);
    return invite ? InviteCardRules::title(*invite) : QString();
}

void WorkspaceInvitesScreenState::load() {
    if (m_store)
        fireAndForget(m_store->load(), taskName(u"load"_s));
}

void WorkspaceInvitesScreenState::create(const QString &email, const QString &label) {
    if (!m_store)
        return;
    // For guests the request is refused without the right to invite, while another creation runs,
    // or when the address fails createReady, so a second tap doesn't send a second invitation.
    if (m_guests && (!m_canInvite || m_store->isCreating() || !createReady(email)))
        return;
    const QString address = email.trimmed();
    const QString note = label.trimmed();
    // Blank texts go as nullopt and not as empty strings: an email of three spaces trims to
    // nothing and is left out. Guest links get 604800 seconds, which is 7 days of 86400; otherwise
    // no expiry is passed.
    fireAndForget(m_store->create(address.isEmpty() ? std::nullopt : std::optional(address),
                                  note.isEmpty() ? std::nullopt : std::optional(note),
                                  m_guests ? std::optional(guestExpiry) : std::nullopt),
                  taskName(u"create"_s));
}

bool WorkspaceInvitesScreenState::canResend(const QString &inviteId) const {
    const WorkspaceInvite *invite = inviteOf(inviteId);
    // Writing alone isn't enough: there must be an address to send to, and one made of blanks
    // doesn't count.
    return invite && canWrite() && invite->email && !invite->email->trimmed().isEmpty();
}

void WorkspaceInvitesScreenState::resend(const QString &inviteId) {
    // An invite that was found also proves that m_store is set, which the call below relies on.
    if (const WorkspaceInvite *invite = inviteOf(inviteId); invite && canResend(inviteId))
        fireAndForget(m_store->resend(*invite), taskName(u"resend"_s));
}

void WorkspaceInvitesScreenState::revoke(const QString &inviteId) {
    if (const WorkspaceInvite *invite = inviteOf(inviteId); invite && canWrite())
        fireAndForget(m_store->revoke(*invite), taskName(u"revoke"_s));
}

void WorkspaceInvitesScreenState::copyLink(const QString &inviteId) {
    const QString link = linkOf(inviteId);
    // With no link kept, the clipboard stays untouched and no toast claims a copy.
    if (link.isEmpty())
        return;
    SystemShare::shareText(link);
    showToast(this, u"Ссылка скопирована"_s);
    Q_EMIT copied();
}

void WorkspaceInvitesScreenState::share(const QString &inviteId) {
    // The desktop's share sheet is the clipboard.
    copyLink(inviteId);
}

bool WorkspaceInvitesScreenState::offersHold(const QString &inviteId) const {
    const WorkspaceInvite *invite = inviteOf(inviteId);
    // Supplies what the rule can't read from the invite itself: the time, the viewer's rights and
    // whether a link is kept.
    return invite && InviteCardRules::offersHold(*invite, systemNow(), canResend(inviteId),
                                                 canWrite(), !linkOf(inviteId).isEmpty());
}

bool WorkspaceInvitesScreenState::createReady(const QString &email) {
    return InviteCardRules::createReady(email);
}

void WorkspaceInvitesScreenState::onStoreChanged() {
    // Set here and put back only by setStore, so it stays true even if lastCreated is empty later
    // on.
    if (m_store && m_store->lastCreated())
        m_created = true;
    Q_EMIT changed();
    // Handlers of the signal above run at once and may unbind the store, so it is checked again
    // before use.
    if (!m_store)
        return;
    if (const std::optional<QString> error = m_store->takeActionError()) {
        showToast(this, *error, std::nullopt, {}, AppToastTone::Failure);
        Q_EMIT failureShown(*error);
    }
}

} // namespace velmorix
