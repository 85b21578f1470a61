/*
 * Turns each forced exit reported by the store into a forced leave for that gazebo, for as long as
 * the connection held here exists.
 */
#include "features/gazebos/call/gazebo_call_session_binding.h"

#include "core/async.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/data/gazebo_store.h"

namespace velmorix {

GazeboCallSessionBinding::GazeboCallSessionBinding(GazeboStore *forcedExits,
                                                   GazeboCallController *controller) {
    // The controller is also the context object, so Qt drops the connection when it is destroyed
    // and the lambda never sees a dangling pointer.
    m_subscription =
        QObject::connect(forcedExits, &GazeboStore::forcedExit, controller,
                         [controller](const GazeboForcedExit &exit) {
                             fireAndForget(controller->forceLeaveForGazebo(
                                               exit.gazeboId, GazeboLeaveReason::accessRevoked),
                                           QStringLiteral("call forced exit"));
                         });
}

GazeboCallSessionBinding::~GazeboCallSessionBinding() {
    dispose();
}

// May run before the destructor does: disconnecting a second time has no effect.
void GazeboCallSessionBinding::dispose() {
    QObject::disconnect(m_subscription);
}

} // namespace velmorix
