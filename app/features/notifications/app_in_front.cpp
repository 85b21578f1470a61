/*
 * Reduces application states to one flag and signals only when it flips: going from inactive to
 * hidden keeps it false and emits nothing.
 */
#include "app_in_front.h"

namespace velmorix {

AppInFront::AppInFront(std::optional<Qt::ApplicationState> initialState, QObject *parent)
    : QObject(parent)
    , m_value(!initialState || *initialState == Qt::ApplicationActive) {
}

void AppInFront::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (m_disposed)
        return;
    const bool value = state == Qt::ApplicationActive;
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT valueChanged(value);
}

void AppInFront::dispose() {
    // From here on the flag keeps its last value.
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace velmorix
