/*
 * Computes which square of an image lies under a square viewport for a given pan and zoom.
 * coverScale sets the base scale, slack derives how far the image may move, and rectFor maps the
 * clamped pan back to image pixels.
 */
#include "avatar_crop.h"

#include <algorithm>
#include <cmath>

namespace velmorix {

namespace {

double effectiveZoom(double zoom) {
    return std::isnan(zoom) || zoom < 1 ? 1 : zoom;
}

double atLeastZero(double value) {
    return std::isnan(value) || value < 0 ? 0 : value;
}

} // namespace

double AvatarCrop::coverScale() const {
    if (empty())
        return 1;
    // The larger ratio leaves no gap: a 400 by 200 image in a viewport of 100 gets 0.5, not 0.25.
    return std::max(m_viewport / m_imageSize.width(), m_viewport / m_imageSize.height());
}

QPointF AvatarCrop::slack(double zoom) const {
    const double scale = coverScale() * effectiveZoom(zoom);
    // Limits below zero would give std::clamp a reversed range, which is undefined.
    return {atLeastZero((m_imageSize.width() * scale - m_viewport) / 2),
            atLeastZero((m_imageSize.height() * scale - m_viewport) / 2)};
}

QPointF AvatarCrop::clampPan(QPointF pan, double zoom) const {
    const QPointF limit = slack(zoom);
    return {std::clamp(pan.x(), -limit.x(), limit.x()), std::clamp(pan.y(), -limit.y(), limit.y())};
}

QRectF AvatarCrop::rectFor(QPointF pan, double zoom) const {
    if (empty())
        return {};
    const double scale = coverScale() * effectiveZoom(zoom);
    const QPointF clamped = clampPan(pan, zoom);
    const double side = m_viewport / scale;
    const double width = m_imageSize.width();
    const double height = m_imageSize.height();
    // Dragging right moves the square left. In that example at zoom 1, a pan of 50 gives 100 - 50
    // / 0.5 = 0, the left edge.
    const double left =
        std::clamp((width - side) / 2 - clamped.x() / scale, 0.0, std::max(0.0, width - side));
    const double top =
        std::clamp((height - side) / 2 - clamped.y() / scale, 0.0, std::max(0.0, height - side));
    return {left, top, side, side};
}

double AvatarCrop::maxZoom(double outputSide) const {
    if (empty())
        return 1;
    // Zoom ends where the square covers a quarter of the output side in image pixels: 200 / (512 /
    // 4) = 1.5625.
    return std::max(1.0, m_viewport / coverScale() / (outputSide / 4));
}

} // namespace velmorix
