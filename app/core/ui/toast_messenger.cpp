/*
 * Holds a single toast and the timer that ends it. Each show raises the serial and answers it as
 * the handle, and close and triggerAction act only on the serial of a toast still visible.
 * Timeout, close button and a late press may therefore come in any order, and the first one hides
 * the toast.
 */
#include "toast_messenger.h"

using namespace Qt::StringLiterals;

namespace velmorix {

QString toText(AppToastTone tone) {
    switch (tone) {
    case AppToastTone::Success:
        return u"AppToastTone.success"_s;
    case AppToastTone::Caution:
        return u"AppToastTone.caution"_s;
    case AppToastTone::Failure:
        return u"AppToastTone.failure"_s;
    case AppToastTone::Neutral:
        break;
    }
    return u"AppToastTone.neutral"_s;
}

ToastMessenger::ToastMessenger(QObject *parent)
    : QObject(parent) {
    m_timer.setSingleShot(true);
    // A coarse timer may run 5 % long.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { close(m_serial); });
}

int ToastMessenger::show(ToastRequest request) {
    // A toast that waits to be closed starts no timer, so the previous toast's timer must not run
    // on and close it.
    m_timer.stop();
    m_request = std::move(request);
    ++m_serial;
    m_visible = true;
    const bool hasAction = m_request.actionLabel.has_value();
    // With accessible navigation a toast with an action waits to be closed,
    // so the action stays reachable.
    if (!(m_accessibleNavigation && hasAction))
        m_timer.start(hasAction ? displayWithActionMs : displayMs);
    Q_EMIT toastChanged();
    return m_serial;
}

int ToastMessenger::remainingMs() const {
    return m_visible && m_timer.isActive() ? m_timer.remainingTime() : -1;
}

void ToastMessenger::setAccessibleNavigation(bool on) {
    if (on == m_accessibleNavigation)
        return;
    // Takes effect at the next show; a toast already up keeps its timer.
    m_accessibleNavigation = on;
    Q_EMIT accessibleNavigationChanged();
}

void ToastMessenger::close(int handle) {
    if (handle != m_serial || !m_visible)
        return;
    m_timer.stop();
    // The request and serial stay, so the text can still be read after hiding, until the next
    // show.
    m_visible = false;
    Q_EMIT toastChanged();
}

void ToastMessenger::triggerAction(int handle) {
    if (handle != m_serial || !m_visible)
        return;
    // Copy first: the action may show the next toast.
    const auto action = m_request.onAction;
    close(handle);
    if (action)
        action();
}

int showToastOn(ToastMessenger &messenger, const QString &message, AppToastTone tone) {
    return messenger.show({message, std::nullopt, {}, tone});
}

} // namespace velmorix
