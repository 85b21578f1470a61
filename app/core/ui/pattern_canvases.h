#pragma once

#include "dot_patterns.h"
#include "theme/theme.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>

namespace velmorix {

// Base of the pattern canvases: follows the engine's theme.
class ThemedCanvas : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY reducedMotionChanged)
public:
    explicit ThemedCanvas(QQuickItem *parent = nullptr);
    [[nodiscard]] bool reducedMotion() const;

Q_SIGNALS:
    void reducedMotionChanged();

protected:
    void componentComplete() override;
    virtual void onReducedMotionChanged() {}
    [[nodiscard]] Theme *theme() const { return m_theme; }

private:
    QPointer<Theme> m_theme;
};

// A themed canvas painted in software like a QQuickPaintedItem, whose picture
// is kept only as the scene graph's texture: the painted image goes once it
// is handed over, unless the next frame is due at once (keepsImage()).
class TextureCanvas : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY reducedMotionChanged)
public:
    explicit TextureCanvas(QQuickItem *parent = nullptr);
    [[nodiscard]] bool reducedMotion() const;
    virtual void paint(QPainter *painter) = 0;

Q_SIGNALS:
    void reducedMotionChanged();

protected:
    void componentComplete() override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void releaseResources() override;
    // Whether the image is reused for the next frame instead of made anew.
    [[nodiscard]] virtual bool keepsImage() const { return false; }
    [[nodiscard]] Theme *theme() const { return m_theme; }

private:
    QPointer<Theme> m_theme;
    QImage m_image; // only between frames that follow each other
};

// The conversation background: fill, highlight, dots that react to the
// pointer and its ripples, depth.
class ChatDotCanvas : public TextureCanvas {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int trailLength READ trailLength NOTIFY fieldChanged)
    Q_PROPERTY(bool pointerKnown READ pointerKnown NOTIFY fieldChanged)
    Q_PROPERTY(double emphasis READ emphasis NOTIFY fieldChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY fieldChanged)
public:
    explicit ChatDotCanvas(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

    Q_INVOKABLE void movePointer(QPointF p);
    Q_INVOKABLE void leave();

    [[nodiscard]] int trailLength() const { return int(m_field.trail().size()); }
    [[nodiscard]] bool pointerKnown() const { return m_field.pointer().has_value(); }
    [[nodiscard]] double emphasis() const { return m_field.emphasis(); }
    [[nodiscard]] bool animating() const { return m_frames.isActive(); }

Q_SIGNALS:
    void fieldChanged();

protected:
    [[nodiscard]] bool keepsImage() const override { return m_frames.isActive(); }

private:
    void changed();
    void frame();

    QElapsedTimer m_stopwatch;
    ChatDotField m_field;
    QTimer m_frames;
};

// The sign-in background: canvas, a glow that follows the pointer, dots,
// vignette. The dots stand still in the pose reduced motion gives them. On a
// graphics API a shader in BrandDotPattern.qml draws the picture from this
// item's properties and no window-sized image is kept (`painted` false); the
// software scene graph has no shaders, so there it is painted once and again
// only while the glow eases towards the pointer. At rest the window renders
// nothing.
class BrandDotCanvas : public TextureCanvas {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QPointF highlight READ highlight NOTIFY frameChanged)
    Q_PROPERTY(double motion READ motion CONSTANT)
    Q_PROPERTY(bool animating READ animating NOTIFY frameChanged)
    Q_PROPERTY(QPointF gridOrigin READ gridOrigin CONSTANT)
    Q_PROPERTY(double breathing READ breathing CONSTANT)
    Q_PROPERTY(bool painted READ painted WRITE setPainted NOTIFY paintedChanged)
public:
    explicit BrandDotCanvas(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

    Q_INVOKABLE void pointAt(QPointF local);
    Q_INVOKABLE void release();

    [[nodiscard]] QPointF highlight() const { return m_highlight.highlight(); }
    [[nodiscard]] static double motion() { return BrandHighlight::reducedMotionValue; }
    [[nodiscard]] bool animating() const { return m_frames.isActive(); }
    [[nodiscard]] static QPointF gridOrigin() { return brandGrid(motion()).origin; }
    [[nodiscard]] static double breathing() { return brandGrid(motion()).breathing; }
    [[nodiscard]] bool painted() const { return m_painted; }
    void setPainted(bool painted);

Q_SIGNALS:
    void frameChanged();
    void paintedChanged();

protected:
    [[nodiscard]] bool keepsImage() const override { return m_frames.isActive(); }
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;

private:
    void targetMoved();
    void frame();

    BrandHighlight m_highlight;
    QTimer m_frames;
    bool m_painted = true;
    bool m_trimAsked = false;
};

// The still dot mesh behind the profile header.
class ProfileMeshCanvas : public ThemedCanvas {
    Q_OBJECT
    QML_ELEMENT
public:
    using ThemedCanvas::ThemedCanvas;
    void paint(QPainter *painter) override;
};

} // namespace velmorix
