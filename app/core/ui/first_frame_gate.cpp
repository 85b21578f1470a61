#include "first_frame_gate.h"

#include <QQuickWindow>

namespace velmorix {

FirstFrameGate::FirstFrameGate(QQuickItem *parent)
    : QQuickItem(parent) {
}

void FirstFrameGate::itemChange(ItemChange change, const ItemChangeData &data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        watch(data.window);
}

void FirstFrameGate::watch(QQuickWindow *window) {
    disconnect(m_swapped);
    if (m_passed || !window)
        return;
    // Swapped on the render thread; heard here from the event loop, and never
    // after this item is gone.
    m_swapped = connect(window, &QQuickWindow::frameSwapped, this, &FirstFrameGate::pass,
                        Qt::QueuedConnection);
}

void FirstFrameGate::pass() {
    disconnect(m_swapped);
    if (m_passed)
        return;
    m_passed = true;
    Q_EMIT passedChanged();
}

} // namespace velmorix
