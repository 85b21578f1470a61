#pragma once

#include "features/attachments/data/attachment_picker.h"

#include <QQmlEngine>

namespace velmorix {

// Lets the root window type the bridge it hosts.
struct FileDialogBridgeForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::FileDialogBridge)
    QML_NAMED_ELEMENT(FileDialogBridge)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
