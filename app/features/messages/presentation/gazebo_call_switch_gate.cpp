/*
 * Carries a yes or no from QML to a waiting coroutine: answer() puts it into a promise and
 * result() awaits that promise's future, whether the answer comes before or during the wait.
 */
#include "gazebo_call_switch_gate.h"

#include "features/gazebos/presentation/gazebo_presentation_strings.h"

#include <QCoroFuture>

namespace velmorix {

// m_promise is declared before m_future, so it already exists when its future is taken here.
GazeboCallSwitchGate::GazeboCallSwitchGate(const QString &current, const QString &target)
    : m_future(m_promise.future()) {
    const auto strings = GazeboPresentationStrings::forLocale();
    m_title = strings.get(QStringLiteral("invitationLeaveAndJoinTitle"));
    m_message = strings.invitationLeaveAndJoinBody(current, target);
    m_cancelLabel = strings.get(QStringLiteral("invitationCancel"));
    m_confirmLabel = strings.get(QStringLiteral("invitationLeaveAndJoin"));
    // QML only borrows the question; its asker owns it.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    m_promise.start();
}

GazeboCallSwitchGate::~GazeboCallSwitchGate() {
    if (!m_answered) {
        m_answered = true;
        m_promise.addResult(false);
        m_promise.finish();
    }
}

void GazeboCallSwitchGate::answer(bool confirmed) {
    if (m_answered)
        return;
    // Set before the signal, so a listener that calls answer() again returns early and the promise
    // gets one result.
    m_answered = true;
    m_promise.addResult(confirmed);
    m_promise.finish();
    Q_EMIT answeredChanged();
}

void GazeboCallSwitchGate::watch(QObject *object) {
    if (object)
        connect(object, &QObject::destroyed, this, [this] { answer(false); });
}

QCoro::Task<bool> GazeboCallSwitchGate::result() {
    // The local copy keeps the coroutine from reading the member after it resumes.
    QFuture<bool> future = m_future;
    co_await future;
    co_return future.resultCount() > 0 && future.result();
}

} // namespace velmorix
