#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <memory>

namespace velmorix::test {

// A QML engine set up exactly as the app's.
std::unique_ptr<QQmlEngine> makeQmlEngine();

// Builds `qml` (a component whose root is an Item) in an offscreen window of
// the given size. Returns null and fails the current test on errors.
class QmlScene {
public:
    QmlScene(QQmlEngine &engine, const QByteArray &qml, QSize size = {480, 640});
    ~QmlScene();
    QmlScene(const QmlScene &) = delete;
    QmlScene &operator=(const QmlScene &) = delete;

    [[nodiscard]] QQuickItem *root() const { return m_root; }
    [[nodiscard]] QQuickWindow *window() const { return m_window.get(); }
    [[nodiscard]] QString errors() const { return m_errors; }
    // The first item below the root with this objectName.
    [[nodiscard]] QQuickItem *find(const QString &objectName) const;

private:
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_root = nullptr;
    QString m_errors;
};

// Renders the window and saves it as <build>/screenshots/<name>.png. Answers
// the image (null when rendering failed).
QImage saveScreenshot(QQuickWindow &window, const QString &name);

// The colour of one pixel of a rendered window, in logical coordinates.
QColor pixelAt(const QImage &image, QPointF point, qreal devicePixelRatio = 1);

// Types like a keyboard into the focused item (any script).
void typeText(QWindow *window, const QString &text);

// The tooltip popup made for `owner`'s AppTooltip, when one was made.
QObject *tooltipOf(QQuickItem *owner);

} // namespace velmorix::test
