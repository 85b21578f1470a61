#pragma once

#include <QObject>

namespace velmorix {

// The application's lifecycle as services react to it. The composition root
// maps the platform's application state onto it.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class AppLifecycleSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void stateChanged(velmorix::AppLifecycleState state);
};

} // namespace velmorix
