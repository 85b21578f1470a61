#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace velmorix {

// Justified rows of GIFs: tiles keep their aspect, every closed row fills
// the width exactly, the last row keeps the target height.
namespace GifRows {
inline constexpr double targetHeight = 112;
inline constexpr double gap = 2;
inline constexpr double padding = 2;

struct Row {
    int first = 0; // index of the row's first item
    int count = 0;
    double height = targetHeight;
};

// `sizes`: each item's pixel width and height, in order; `listWidth`: the
// list's width, padding included.
[[nodiscard]] QList<Row> pack(const QList<QSizeF> &sizes, double listWidth);
} // namespace GifRows

// The desktop picker card: its right edge on the anchor's, 12 px above it,
// and 12 px from the window's left, right and top edges.
namespace GifPopup {
inline constexpr double width = 460;
inline constexpr double height = 420;
inline constexpr double margin = 12;
[[nodiscard]] QPointF placedAgainst(QRectF anchor, QSizeF window);
} // namespace GifPopup

} // namespace velmorix
