#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace velmorix {

// Framing a picture in the avatar editor's square stage: how far it may be
// moved at a zoom, and which square of the picture the stage shows. Knows
// nothing of the screen. A zoom below 1 (or not a number) counts as 1.
class AvatarCrop final {
public:
    AvatarCrop(QSizeF imageSize, double viewport)
        : m_imageSize(imageSize)
        , m_viewport(viewport) {}

    [[nodiscard]] QSizeF imageSize() const { return m_imageSize; }
    [[nodiscard]] double viewport() const { return m_viewport; }

    // The scale at which the picture just covers the stage.
    [[nodiscard]] double coverScale() const;
    // How far from the centre the picture may move, per axis.
    [[nodiscard]] QPointF slack(double zoom) const;
    [[nodiscard]] QPointF clampPan(QPointF pan, double zoom) const;
    // The square of the picture, in picture pixels, the stage shows.
    [[nodiscard]] QRectF rectFor(QPointF pan, double zoom) const;
    // The framed square never gets smaller than a quarter of the output.
    [[nodiscard]] double maxZoom(double outputSide) const;

private:
    [[nodiscard]] bool empty() const {
        return !(m_imageSize.width() > 0) || !(m_imageSize.height() > 0);
    }

    QSizeF m_imageSize;
    double m_viewport;
};

} // namespace velmorix
