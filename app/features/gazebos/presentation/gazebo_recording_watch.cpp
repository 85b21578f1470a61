/*
 * Binds the watch to a controller, passing its changes on as changed(), and converts the start
 * instant for QML. Without a controller or a start, startedAt() is an invalid QDateTime.
 */
#include "gazebo_recording_watch.h"

namespace velmorix {

void GazeboRecordingWatch::setController(GazeboRecordingController *controller) {
    if (!m_controller.rebind(controller, [this](GazeboRecordingController *next) {
            return connect(next, &GazeboRecordingController::changed, this,
                           &GazeboRecordingWatch::changed);
        }))
        return;
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

QDateTime GazeboRecordingWatch::startedAt() const {
    if (!m_controller || !m_controller->startedAt())
        return {};
    return QDateTime::fromMSecsSinceEpoch(toEpochMillis(*m_controller->startedAt()), Qt::UTC);
}

} // namespace velmorix
