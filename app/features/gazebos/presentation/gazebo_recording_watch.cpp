#include "gazebo_recording_watch.h"

namespace velmorix {

void GazeboRecordingWatch::setController(GazeboRecordingController *controller) {
    if (m_controller == controller)
        return;
    disconnect(m_connection);
    m_controller = controller;
    if (m_controller)
        m_connection = connect(m_controller, &GazeboRecordingController::changed, this,
                               &GazeboRecordingWatch::changed);
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

QDateTime GazeboRecordingWatch::startedAt() const {
    if (!m_controller || !m_controller->startedAt())
        return {};
    return QDateTime::fromMSecsSinceEpoch(toEpochMillis(*m_controller->startedAt()), Qt::UTC);
}

} // namespace velmorix
