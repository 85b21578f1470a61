/*
 * Holds the three password inputs, checks them on each read and sends one change request through
 * the auth repository. Setters store text and emit changed, after which the refusals and ready are
 * computed afresh from the fields. The path is submit, then change, which raises busy, awaits the
 * repository and sorts a failure into either the wrong-password refusal or the general error.
 * Success ends with a toast and then succeeded.
 */
#include "change_password_screen_state.h"

#include "core/async.h"
#include "core/ui/toasts.h"
#include "features/auth/domain/auth_exception.h"

using namespace Qt::StringLiterals;

namespace velmorix {

ChangePasswordScreenState::ChangePasswordScreenState(QObject *parent)
    : QObject(parent) {
}

void ChangePasswordScreenState::setAuth(AuthRepository *auth) {
    if (m_auth == auth)
        return;
    m_auth = auth;
    Q_EMIT authChanged();
}

void ChangePasswordScreenState::setCurrentPassword(const QString &text) {
    if (text == m_current)
        return;
    m_current = text;
    m_wrongCurrent = false;
    Q_EMIT changed();
}

void ChangePasswordScreenState::setNewPassword(const QString &text) {
    if (text == m_next)
        return;
    m_next = text;
    Q_EMIT changed();
}

void ChangePasswordScreenState::setRepeatPassword(const QString &text) {
    if (text == m_repeat)
        return;
    m_repeat = text;
    Q_EMIT changed();
}

QString ChangePasswordScreenState::currentRefusal() const {
    // The server's verdict on the submitted password comes before the local length rule; it holds
    // until an edit or the next request.
    if (m_wrongCurrent)
        return u"Неверный пароль"_s;
    if (m_current.size() > maximumLength)
        return u"Не длиннее 1024 символов"_s;
    return {};
}

QString ChangePasswordScreenState::nextRefusal() const {
    if (m_next.isEmpty())
        return {};
    if (m_next.size() < minimumLength)
        return u"Не короче 10 символов"_s;
    if (m_next.size() > maximumLength)
        return u"Не длиннее 1024 символов"_s;
    // Tested last, so a new password of 4 characters that equals the current one is reported as
    // too short, not as unchanged.
    if (m_next == m_current)
        return u"Этот пароль у вас уже стоит"_s;
    return {};
}

QString ChangePasswordScreenState::repeatRefusal() const {
    if (!m_repeat.isEmpty() && m_repeat != m_next)
        return u"Пароли не совпадают"_s;
    return {};
}

bool ChangePasswordScreenState::ready() const {
    // Repeats the limits instead of asking the refusals, because those stay empty for untouched
    // inputs: a blank form shows no refusal yet is not ready.
    return !m_busy && !m_current.isEmpty() && m_current.size() <= maximumLength &&
           m_next.size() >= minimumLength && m_next.size() <= maximumLength &&
           m_next != m_current && m_repeat == m_next;
}

void ChangePasswordScreenState::submit() {
    if (!ready())
        return;
    fireAndForget(change(), u"change password"_s);
}

QCoro::Task<void> ChangePasswordScreenState::change() {
    QPointer<ChangePasswordScreenState> self(this);
    m_busy = true;
    m_error.reset();
    m_wrongCurrent = false;
    Q_EMIT changed();
    std::optional<QString> failure;
    bool wrongCurrent = false;
    try {
        if (!m_auth)
            throw CredentialsException(u"Что-то пошло не так"_s);
        // Copied before the await, since the inputs can still be edited while the request runs.
        const QString current = m_current;
        const QString next = m_next;
        auto task = m_auth->changePassword(current, next);
        co_await std::move(task);
    } catch (const CredentialsException &e) {
        wrongCurrent = e.code() == u"invalid_credentials"_s;
        failure = e.message();
    } catch (const std::exception &e) {
        // Any failure must give the form back, not leave it busy for good.
        qWarning("password change failed: %s", e.what());
        failure = u"Что-то пошло не так"_s;
    }
    // The screen may be destroyed during the await; no member may be touched before this check.
    if (!self)
        co_return;
    m_busy = false;
    if (failure) {
        m_wrongCurrent = wrongCurrent;
        // A wrong current password is shown through currentRefusal, so the general message stays
        // empty.
        if (!wrongCurrent)
            m_error = failure;
        Q_EMIT changed();
        co_return;
    }
    Q_EMIT changed();
    showToast(this, u"Пароль изменён. Другие устройства вышли из аккаунта."_s, std::nullopt, {},
              AppToastTone::Success);
    Q_EMIT succeeded();
}

} // namespace velmorix
