#pragma once

#include <QMetaObject>
#include <QPointer>

namespace velmorix {

class GazeboCallController;
class GazeboStore;

// Ends the call when the gazebo store reports a forced exit from its gazebo.
class GazeboCallSessionBinding final {
public:
    GazeboCallSessionBinding(GazeboStore *forcedExits, GazeboCallController *controller);
    ~GazeboCallSessionBinding();
    GazeboCallSessionBinding(const GazeboCallSessionBinding &) = delete;
    GazeboCallSessionBinding &operator=(const GazeboCallSessionBinding &) = delete;

    void dispose();

private:
    QMetaObject::Connection m_subscription;
};

} // namespace velmorix
