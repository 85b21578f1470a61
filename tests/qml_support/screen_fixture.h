#pragma once

#include "qml_test_engine.h"
#include "theme/theme_controller.h"

#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace velmorix::test {

// Selects the light or dark palette and returns once the engine's theme has
// blended all the way (fails the current test otherwise).
void selectPalette(ThemeController &controller, QQmlEngine *engine, bool dark);

// What every screen test sets up: preferences of its own, a theme controller
// over them and a QML engine as the app's whose theme follows it. A test class
// derives from it and keeps the members' lifetimes in its own hands (a scene's
// stores may have to go before or after the engine).
class ScreenFixture {
public:
    // Makes the preferences, the controller and the engine afresh.
    void setUpScreen();
    // The same, showing the light or dark palette from the start (no switch).
    void setUpScreen(bool dark);
    // Selects a palette and waits until it shows fully.
    void usePalette(bool dark) { selectPalette(*m_controller, m_engine.get(), dark); }
    static QString suffix(bool dark) {
        return dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    }
    // The first visible item of the scene's window (pop-ups included) with
    // this objectName.
    static QQuickItem *find(const QmlScene &scene, const QString &name);
    // Clicks the middle of that item; fails the current test when there is none.
    static void click(const QmlScene &scene, const QString &name,
                      Qt::MouseButton button = Qt::LeftButton);
    // Clicks the middle of an item.
    static void click(QQuickWindow *window, const QQuickItem *item);

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<ThemeController> m_controller;
    std::unique_ptr<QQmlEngine> m_engine;
};

// Whether the engine's theme shows its palette fully, no switch in flight.
[[nodiscard]] bool themeSettled(QQmlEngine *engine);

// Whether nothing drawn in the window is still on its way: no transition,
// opening or closing popup, busy stack, moving flickable, sliding page,
// running finite animation or behaviour short of its target, and the theme
// not switching.
// Endless animations (spinners) do not count.
[[nodiscard]] bool settled(QQuickWindow &window);

// Runs the event loop until `settled` holds on two turns in a row. False
// when it did not within `limitMs`.
[[nodiscard]] bool waitSettled(QQuickWindow &window, int limitMs = 5000);

// Has the engine make asynchronous objects (asynchronous Loaders and what
// they make) a slice per frame of `window`, as the app's engine does with
// its window; without it the engine makes them at once.
void incubateAcrossFrames(QQmlEngine &engine, QQuickWindow &window);

// Makes the engine's asynchronous objects in the smallest slices, one per
// turn of the event loop, for as long as it lives: timers and posted work run
// between any two slices, the harshest order a window's frames can give. The
// engine goes back to making them at once afterwards.
class IncubationInSlices final : public QQmlIncubationController {
public:
    explicit IncubationInSlices(QQmlEngine &engine);
    ~IncubationInSlices();
    IncubationInSlices(const IncubationInSlices &) = delete;
    IncubationInSlices &operator=(const IncubationInSlices &) = delete;

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    QTimer m_turn;
};

// The conversation view under `root` once it has been made, with its first
// rows, and shows: an open chat makes it across frames. Null when it did
// not come within `limitMs` (the current test should fail then).
[[nodiscard]] QQuickItem *waitForConversation(QQuickItem *root, int limitMs = 15000);

// The first visible item under `item` (itself included) with this objectName.
[[nodiscard]] QQuickItem *findVisible(QQuickItem *item, const QString &name);

// The centre of an item, in its window's coordinates.
[[nodiscard]] QPoint centreOf(const QQuickItem *item);

// A background in the palette's colour holding a HomeScreen (`home`); the
// screen's bindings are written into it as they are, one per line.
[[nodiscard]] QByteArray homeScreenQml(const QByteArray &imports = {},
                                       const QByteArray &bindings = "userName: \"Анна\"",
                                       const QByteArray &overlays = {});

} // namespace velmorix::test
