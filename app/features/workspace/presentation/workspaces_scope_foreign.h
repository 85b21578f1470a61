#pragma once

#include "features/workspace/data/workspaces_scope.h"

#include <QQmlEngine>

namespace velmorix {

// Lets screens type their `workspaces` property.
struct WorkspacesScopeForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::WorkspacesScope)
    QML_NAMED_ELEMENT(WorkspacesScope)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
