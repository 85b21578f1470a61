#pragma once

class QQmlEngine;

namespace velmorix {

// The one set-up every QML engine of the app and of the screen tests gets.
void configureQmlEngine(QQmlEngine &engine);

} // namespace velmorix
