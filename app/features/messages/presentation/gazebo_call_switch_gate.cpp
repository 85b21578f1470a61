#include "gazebo_call_switch_gate.h"

#include "features/home/domain/home_notices.h"

#include <QCoroFuture>

namespace velmorix {

GazeboCallSwitchGate::GazeboCallSwitchGate(const QString &current, const QString &target)
    : m_title(HomeCallTexts::leaveAndJoinTitle())
    , m_message(HomeCallTexts::leaveAndJoinBody(current, target))
    , m_cancelLabel(HomeCallTexts::cancel())
    , m_confirmLabel(HomeCallTexts::leaveAndJoin())
    , m_future(m_promise.future()) {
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
    QFuture<bool> future = m_future;
    co_await future;
    co_return future.resultCount() > 0 && future.result();
}

} // namespace velmorix
