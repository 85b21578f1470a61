#pragma once

#include <QObject>

#include <optional>

namespace velmorix {

// Whether the application is in front: visible and holding input focus. The
// owner feeds it every change of the application state (on the desktop,
// QGuiApplication::applicationStateChanged), which keeps it testable and free
// of the GUI.
class AppInFront : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool value READ value NOTIFY valueChanged)
public:
    // An unknown state counts as being in front.
    explicit AppInFront(std::optional<Qt::ApplicationState> initialState = std::nullopt,
                        QObject *parent = nullptr);

    [[nodiscard]] bool value() const { return m_value; }

    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // Stops following the state and drops every listener.
    void dispose();

Q_SIGNALS:
    void valueChanged(bool value);

private:
    bool m_value;
    bool m_disposed = false;
};

} // namespace velmorix
