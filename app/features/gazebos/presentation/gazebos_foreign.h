/*
 * Registers gazebo types with QML under their own names, so that QML code can name them in
 * properties and use their enums and signals. The empty gadget structs carry just the registration
 * macros, which keeps QML macros out of the registered classes. Instances come from C++; creating
 * one in QML fails with the given text.
 */
#pragma once

#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/data/gazebo_recording_controller.h"
#include "features/gazebos/data/gazebo_store.h"
#include "features/gazebos/invitations/gazebo_invitation_controller.h"
#include "gazebo_row_model.h"

#include <QQmlEngine>

namespace velmorix {

struct GazeboStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::GazeboStore)
    QML_NAMED_ELEMENT(GazeboStore)
    QML_UNCREATABLE("owned by the composition root")
};

struct GazeboCallControllerForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::GazeboCallController)
    QML_NAMED_ELEMENT(GazeboCallController)
    QML_UNCREATABLE("owned by the composition root")
};

struct GazeboRecordingControllerForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::GazeboRecordingController)
    QML_NAMED_ELEMENT(GazeboRecordingController)
    QML_UNCREATABLE("owned by the composition root")
};

struct GazeboInvitationControllerForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::GazeboInvitationController)
    QML_NAMED_ELEMENT(GazeboInvitationController)
    QML_UNCREATABLE("owned by the composition root")
};

// Reached from QML through the rows property of the screen state.
struct GazeboRowModelForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::GazeboRowModel)
    QML_NAMED_ELEMENT(GazeboRowModel)
    QML_UNCREATABLE("owned by the gazebos screen")
};

} // namespace velmorix
