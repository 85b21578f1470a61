/*
 * Gives QML a recording's active flag and start time through a controller it can set. Both values
 * are computed from the bound controller at each read, so changed() is what makes bindings read
 * them again.
 */
#pragma once

#include "core/ui/store_binding.h"
#include "features/gazebos/data/gazebo_recording_controller.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

// Makes the generated moc source include the controller's full type for the pointer property.
Q_MOC_INCLUDE("features/gazebos/data/gazebo_recording_controller.h")

namespace velmorix {

// The recording controller's two values for QML, following its changes.
class GazeboRecordingWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboRecordingController *controller READ controller WRITE setController
                   NOTIFY controllerChanged)
    // Recording with a known start: what the indicator shows.
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QDateTime startedAt READ startedAt NOTIFY changed)
public:
    using QObject::QObject;

    [[nodiscard]] GazeboRecordingController *controller() const { return m_controller; }
    void setController(GazeboRecordingController *controller);
    [[nodiscard]] bool active() const {
        return m_controller && m_controller->recording() && m_controller->startedAt();
    }
    [[nodiscard]] QDateTime startedAt() const;

Q_SIGNALS:
    // Emitted only on rebinding, together with changed(); the controller's own changes emit
    // changed() alone.
    void controllerChanged();
    void changed();

private:
    StoreBinding<GazeboRecordingController> m_controller;
};

} // namespace velmorix
