#pragma once

#include "app_color_palette.h"
#include "app_tokens.h"
#include "theme_controller.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QVariantAnimation>

namespace velmorix {

// The theme every QML file reads: `Theme.colors.<slot>` is the current
// palette and `Theme.tokens.<name>` the derived component colours. Without a
// controller it shows the dark palette. A light/dark switch animates over
// 200 ms: the palette swaps at the midpoint, list-state and scrollbar colours
// blend all the way.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QQmlPropertyMap *colors READ colors CONSTANT)
    Q_PROPERTY(QQmlPropertyMap *tokens READ tokens CONSTANT)
    Q_PROPERTY(bool dark READ isDark NOTIFY paletteChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY reducedMotionChanged)
    Q_PROPERTY(QString iconFont READ iconFont CONSTANT)
    Q_PROPERTY(velmorix::ThemeController *controller READ controller WRITE setController NOTIFY
                   controllerChanged)
public:
    static Theme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    // The engine's theme, created when nobody asked for it yet.
    static Theme *of(QQmlEngine *engine);

    static constexpr int switchDurationMs = 200;

    [[nodiscard]] const AppColorPalette &palette() const { return *m_palette; }
    [[nodiscard]] bool isDark() const { return m_palette->isDark(); }
    [[nodiscard]] bool reducedMotion() const {
        return m_controller && m_controller->reducedMotion();
    }
    [[nodiscard]] ListStateColours listStateColours() const { return m_list; }
    [[nodiscard]] ScrollbarColours scrollbarColours() const { return m_scrollbar; }
    [[nodiscard]] QQmlPropertyMap *colors() const { return m_colors; }
    [[nodiscard]] QQmlPropertyMap *tokens() const { return m_tokens; }
    [[nodiscard]] static QString iconFont();

    [[nodiscard]] ThemeController *controller() const { return m_controller; }
    void setController(ThemeController *controller);

    // A colour with its own opacity replaced.
    Q_INVOKABLE QColor withOpacity(const QColor &colour, double opacity) const;

Q_SIGNALS:
    void paletteChanged();
    void reducedMotionChanged();
    void controllerChanged();

private:
    Theme();
    void follow();
    void onSwitchStep(double t);
    void applyPalette(const AppColorPalette &palette);
    void applyBlend();

    const AppColorPalette *m_palette = &AppColorPalette::dark();
    const AppColorPalette *m_from = &AppColorPalette::dark();
    const AppColorPalette *m_to = &AppColorPalette::dark();
    ListStateColours m_list;
    ScrollbarColours m_scrollbar;
    QQmlPropertyMap *m_colors;
    QQmlPropertyMap *m_tokens;
    QVariantAnimation m_switch;
    QPointer<ThemeController> m_controller;
    QMetaObject::Connection m_darkConnection;
    QMetaObject::Connection m_motionConnection;
};

} // namespace velmorix
