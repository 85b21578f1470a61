/*
 * Turns the phase of a bound invite inbox into ready-to-show texts, icon and button actions, and
 * sends button presses back to that inbox. No content is cached here: the getters rebuild it from
 * the inbox's current phase, and the inbox's own changed signal is relayed so that bindings read
 * again. The main button's action comes from the same table row as its label, which keeps the two
 * in step. Without an inbox the sheet is hidden and presses do nothing.
 */
#include "chat_invite_offer_state.h"

#include "core/async.h"
#include "core/ui/identity_color.h"

#include <QColor>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace velmorix {

// Rows are filled by position: title, body, icon, muted, primary label, primary key, action,
// second label. Inserting or moving a field in the struct therefore shifts the meaning of each
// row. `error` matters only in the failed phase.
ChatInviteContent chatInviteContent(ChatInvitePhase phase, const std::optional<QString> &error) {
    using Action = ChatInviteContent::Action;
    constexpr int groupIcon = 0xE1A4;  // users
    constexpr int homeIcon = 0xE0E8;   // globe
    constexpr int brokenIcon = 0xE104; // as the workspace offer's broken link
    constexpr int failedIcon = 0xE077; // circle-alert
    switch (phase) {
    case ChatInvitePhase::idle:
        return {};
    case ChatInvitePhase::needsSignIn:
        return {u"Приглашение в группу"_s,
                u"Войдите или зарегистрируйтесь — и сразу окажетесь в группе."_s,
                groupIcon,
                false,
                u"Войти"_s,
                u"sign-in-for-chat-invite"_s,
                Action::standAside,
                u"Не сейчас"_s};
    case ChatInvitePhase::accepting:
        return {{}, u"Входим в группу…"_s, 0, false, {}, {}, Action::none, {}};
    case ChatInvitePhase::chooseHome:
        return {u"Куда добавить группу?"_s,
                u"Она появится среди чатов выбранного пространства. Коллеги оттуда её не "
                u"увидят."_s,
                groupIcon,
                false,
                {},
                {},
                Action::chooseHome,
                u"Отмена"_s};
    case ChatInvitePhase::createWorkspace:
        return {u"Сначала своё пространство"_s,
                u"Группа живёт в вашем рабочем пространстве, а его у вас пока нет. Создайте его — "
                u"и мы вернёмся к приглашению."_s,
                homeIcon,
                false,
                u"Создать пространство"_s,
                u"create-workspace-for-chat-invite"_s,
                Action::standAside,
                u"Не сейчас"_s};
    case ChatInvitePhase::invalid:
        return {u"Ссылка не работает"_s,
                u"Возможно, её отозвали, срок истёк или по ней уже вошли столько человек, "
                u"сколько было можно. Попросите новую."_s,
                brokenIcon,
                true,
                u"Закрыть"_s,
                u"dismiss-chat-invite"_s,
                Action::dismiss,
                {}};
    case ChatInvitePhase::failed: {
        // A missing error and an empty one both end in the generic hint, so the body has text
        // either way.
        const QString text = error.value_or(QString());
        return {u"Не получилось"_s, text.isEmpty() ? u"Попробуйте ещё раз."_s : text,
                failedIcon,         true,
                u"Повторить"_s,     u"retry-chat-invite"_s,
                Action::retry,      u"Закрыть"_s};
    }
    }
    return {};
}

QString homeInitial(const QString &name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return u"?"_s;
    // QString counts UTF-16 units, so taking one unit could cut an emoji in half or drop a
    // combining mark. An emoji stored as two units gives end = 2 and stays whole; " анна" is
    // trimmed first and gives "А".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    // toNextBoundary() answers -1 when it finds no boundary, hence the fallback to one unit.
    // Upper-casing can lengthen the text: "ß" becomes "SS".
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

ChatInviteOfferState::ChatInviteOfferState(QObject *parent)
    : QObject(parent) {
}

void ChatInviteOfferState::setInbox(ChatInviteInbox *inbox) {
    // The lambda connects signal to signal and hands the connection back to the binding. When
    // rebind() answers false, changed() is not emitted.
    if (!m_inbox.rebind(inbox, [this](ChatInviteInbox *next) {
            return connect(next, &ChatInviteInbox::changed, this, &ChatInviteOfferState::changed);
        }))
        return;
    Q_EMIT changed();
}

bool ChatInviteOfferState::visible() const {
    // Idle counts as hidden even when the inbox says it is shown, since that phase has no content.
    return m_inbox && m_inbox->isShown() && m_inbox->phase() != ChatInvitePhase::idle;
}

QString ChatInviteOfferState::phase() const {
    return m_inbox ? m_inbox->phaseName() : toWire(ChatInvitePhase::idle);
}

ChatInviteContent ChatInviteOfferState::content() const {
    // primary() reads its action from here too, so a press while the sheet is hidden resolves to
    // Action::none.
    if (!visible())
        return {};
    return chatInviteContent(m_inbox->phase(), m_inbox->error());
}

QVariantList ChatInviteOfferState::homes() const {
    QVariantList list;
    // visible() must be tested first: it is also the null check for m_inbox.
    if (!visible() || m_inbox->phase() != ChatInvitePhase::chooseHome)
        return list;
    for (const OwnWorkspace &home : m_inbox->workspaces()) {
        const QString name = home.name.trimmed();
        // The initial is taken from the raw name, so a nameless home shows "?" beside the generic
        // label rather than that label's first letter. The colour is computed from the id, which a
        // rename leaves alone.
        list << QVariantMap{{u"id"_s, home.id},
                            {u"name"_s, name.isEmpty() ? u"Рабочее пространство"_s : name},
                            {u"initial"_s, homeInitial(home.name)},
                            {u"colour"_s, QColor::fromRgba(identityColor(home.id))}};
    }
    return list;
}

void ChatInviteOfferState::primary() {
    if (!m_inbox)
        return;
    switch (content().primary) {
    case ChatInviteContent::Action::standAside:
        m_inbox->standAside();
        return;
    case ChatInviteContent::Action::dismiss:
        m_inbox->dismiss();
        return;
    case ChatInviteContent::Action::retry:
        fireAndForget(m_inbox->retry(), u"chat invite retry"_s);
        return;
    case ChatInviteContent::Action::none:
    // Choosing a home needs a workspace id, which arrives through chooseHome() and not through the
    // main button.
    case ChatInviteContent::Action::chooseHome:
        return;
    }
}

// Passes the dismissal on in whatever phase the inbox is, unlike primary(), which depends on the
// current content.
void ChatInviteOfferState::dismiss() {
    if (m_inbox)
        m_inbox->dismiss();
}

void ChatInviteOfferState::chooseHome(const QString &workspaceId) {
    if (m_inbox)
        fireAndForget(m_inbox->chooseHome(workspaceId), u"chat invite home"_s);
}

} // namespace velmorix
