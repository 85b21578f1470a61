/*
 * Translates the invite inbox's phase into the view names, flags and texts that QML binds to, and
 * passes button presses back to the inbox. Nothing is cached: each getter reads the inbox when
 * asked and copes with having none. A change in the inbox is relayed as changed, which makes the
 * bindings read again.
 */
#include "invite_offer_state.h"

#include "core/async.h"

using namespace Qt::StringLiterals;

namespace velmorix {

InviteOfferState::InviteOfferState(QObject *parent)
    : QObject(parent) {
}

// The inbox's changed signal is connected straight to this object's own. When rebind reports no
// change, neither signal is emitted.
void InviteOfferState::setInbox(InviteInbox *inbox) {
    if (!m_inbox.rebind(inbox, [this](InviteInbox *next) {
            return connect(next, &InviteInbox::changed, this, &InviteOfferState::changed);
        }))
        return;
    Q_EMIT inboxChanged();
    Q_EMIT changed();
}

// A hidden inbox reads as "none" whatever its phase.
QString InviteOfferState::view() const {
    if (!m_inbox || !m_inbox->isShown())
        return u"none"_s;
    switch (m_inbox->phase()) {
    case InviteInboxPhase::idle:
        return u"none"_s;
    case InviteInboxPhase::previewing:
        return u"previewing"_s;
    case InviteInboxPhase::invalid:
        return u"invalid"_s;
    case InviteInboxPhase::failed:
        return u"failed"_s;
    // These three phases share one view, so moving between them keeps the same screen; needsSignIn
    // and joining tell them apart.
    case InviteInboxPhase::ready:
    case InviteInboxPhase::needsSignIn:
    case InviteInboxPhase::joining:
        return u"invitation"_s;
    }
    return u"none"_s;
}

bool InviteOfferState::needsSignIn() const {
    return m_inbox && m_inbox->phase() == InviteInboxPhase::needsSignIn;
}

bool InviteOfferState::joining() const {
    return m_inbox && m_inbox->phase() == InviteInboxPhase::joining;
}

QString InviteOfferState::workspaceName() const {
    const QString name = m_inbox ? m_inbox->previewName() : QString();
    return name.isEmpty() ? u"Рабочее пространство"_s : name;
}

QString InviteOfferState::explanation() const {
    return needsSignIn() ? u"Войдите или зарегистрируйтесь, и мы вернёмся к этому приглашению."_s
                         : u"Вы присоединитесь как участник. Чаты и коллеги этого пространства "
                           u"станут видны после входа в него."_s;
}

QString InviteOfferState::failureText() const {
    const QString message = m_inbox ? m_inbox->errorText() : QString();
    return message.isEmpty() ? u"Попробуйте ещё раз."_s : message;
}

void InviteOfferState::join() {
    // A second press while a join is running is dropped, so it does not start another.
    if (!m_inbox || joining())
        return;
    // QML cannot await the coroutine, so it is started detached, with a label naming the action.
    fireAndForget(m_inbox->join(), u"invite offer: join"_s);
}

void InviteOfferState::standAside() {
    if (m_inbox)
        m_inbox->standAside();
}

void InviteOfferState::dismiss() {
    // Unlike standAside, dismissing is ignored while a join is running.
    if (m_inbox && !joining())
        m_inbox->dismiss();
}

} // namespace velmorix
