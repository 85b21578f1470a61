#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

namespace velmorix {

namespace DesktopActionMenuGeometry {
inline constexpr double itemHeight = 38;
inline constexpr double verticalPadding = 16;
inline constexpr double gapAbove = 8;

// Where the menu opens: with `above`, moved up by its whole estimated height
// plus a gap, so that it ends just above the anchor.
[[nodiscard]] QPointF anchor(QPointF position, int itemCount, double leadingHeight, bool above);
} // namespace DesktopActionMenuGeometry

// A popup placed at `position` within an overlay: left, top, right, bottom
// distances to the overlay's edges.
[[nodiscard]] QMarginsF popupPlacement(QPointF position, QSizeF overlay);

// Popup top-left inside the overlay: at the position, pushed back inside when
// the menu would cross the right or bottom edge.
[[nodiscard]] QPointF popupOrigin(QPointF position, QSizeF menu, QSizeF overlay);

namespace PaneModalGeometry {
inline constexpr double sheetWidth = 640;
[[nodiscard]] inline double sheetWidthIn(double paneWidth) {
    return paneWidth < sheetWidth ? paneWidth : sheetWidth;
}
} // namespace PaneModalGeometry

} // namespace velmorix
