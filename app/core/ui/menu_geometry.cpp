/*
 * Turns a requested point into menu coordinates: shifted up by an estimated menu height, expressed
 * as distances to the overlay's edges, or clamped into the overlay.
 */
#include "menu_geometry.h"

#include <algorithm>

namespace velmorix {

QPointF DesktopActionMenuGeometry::anchor(QPointF position, int itemCount, double leadingHeight,
                                          bool above) {
    if (!above)
        return position;
    // Three items without a leading part give 3 * 38 + 0 + 16 = 130, so y drops by 138.
    const double menuHeight = itemCount * itemHeight + leadingHeight + verticalPadding;
    return {position.x(), position.y() - (menuHeight + gapAbove)};
}

QMarginsF popupPlacement(QPointF position, QSizeF overlay) {
    return {position.x(), position.y(), overlay.width() - position.x(),
            overlay.height() - position.y()};
}

QPointF popupOrigin(QPointF position, QSizeF menu, QSizeF overlay) {
    // The inner max keeps the upper bound from going below 0, which std::clamp requires; an
    // oversized menu starts at 0.
    const double x = std::clamp(position.x(), 0.0, std::max(0.0, overlay.width() - menu.width()));
    const double y = std::clamp(position.y(), 0.0, std::max(0.0, overlay.height() - menu.height()));
    return {x, y};
}

} // namespace velmorix
