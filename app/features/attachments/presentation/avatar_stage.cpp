/*
 * Paints the framed square of the picture across the whole item, then lays the circular mask, its
 * outline and the corner marks over it. The setters drop unchanged values and otherwise request a
 * repaint, so paint works purely from the stored image and rectangle. Without a picture the mask
 * and marks still appear.
 */
#include "avatar_stage.h"

#include <QPainter>
#include <QPainterPath>

namespace velmorix {

AvatarStage::AvatarStage(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    setClip(true);
}

void AvatarStage::setImage(const QImage &image) {
    // Compares the identity of the pixel data instead of the pixels: shared copies match cheaply,
    // while a separately decoded equal picture counts as new.
    if (m_image.cacheKey() == image.cacheKey())
        return;
    m_image = image;
    Q_EMIT imageChanged();
    update();
}

void AvatarStage::setSourceRect(QRectF rect) {
    if (m_sourceRect == rect)
        return;
    m_sourceRect = rect;
    Q_EMIT sourceRectChanged();
    update();
}

void AvatarStage::paint(QPainter *painter) {
    const QRectF stage(0, 0, width(), height());
    if (stage.isEmpty())
        return;
    if (!m_image.isNull() && !m_sourceRect.isEmpty()) {
        // Smooth scaling is the middle ground here: the result is rendered
        // again at full quality on apply.
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(stage, m_image, m_sourceRect);
    }
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath outside;
    // Under the odd-even rule the ellipse inside the rectangle becomes a hole, so just the corners
    // are darkened.
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(stage);
    outside.addEllipse(stage);
    painter->fillPath(outside, QColor(0, 0, 0, int(0.45 * 255)));

    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor(255, 255, 255, int(0.7 * 255)), 1));
    // Moved in by half the one-pixel pen so the outline is not cut off at the item's edge.
    painter->drawEllipse(stage.adjusted(0.5, 0.5, -0.5, -0.5));

    QPen mark(Qt::white, markWidth, Qt::SolidLine, Qt::SquareCap);
    painter->setPen(mark);
    // Half the pen width keeps the strokes inside the item: with width 3 and length 22, a line
    // runs from 1.5 to 22, and its square caps extend the paint from 0 to 23.5.
    const double inset = markWidth / 2;
    const double l = stage.left() + inset;
    const double t = stage.top() + inset;
    const double r = stage.right() - inset;
    const double b = stage.bottom() - inset;
    const double n = markLength - inset;
    painter->drawLine(QPointF(l, t), QPointF(l + n, t));
    painter->drawLine(QPointF(l, t), QPointF(l, t + n));
    painter->drawLine(QPointF(r, t), QPointF(r - n, t));
    painter->drawLine(QPointF(r, t), QPointF(r, t + n));
    painter->drawLine(QPointF(l, b), QPointF(l + n, b));
    painter->drawLine(QPointF(l, b), QPointF(l, b - n));
    painter->drawLine(QPointF(r, b), QPointF(r - n, b));
    painter->drawLine(QPointF(r, b), QPointF(r, b - n));
}

} // namespace velmorix
