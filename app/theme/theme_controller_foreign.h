#pragma once

#include "theme_controller.h"

#include <QQmlEngine>

namespace velmorix {

// Lets QML name the controller's modes (ThemeController.Dark).
struct ThemeControllerForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::ThemeController)
    QML_NAMED_ELEMENT(ThemeController)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
