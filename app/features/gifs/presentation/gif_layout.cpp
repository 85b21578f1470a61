/*
 * Computes positions for a GIF picker from plain numbers, without touching any widgets: one
 * function breaks items into rows, the other places a popup.
 */
#include "gif_layout.h"

#include <algorithm>

namespace velmorix {

QList<GifRows::Row> GifRows::pack(const QList<QSizeF> &sizes, double listWidth) {
    const double usable = std::max(1.0, listWidth - 2 * padding);
    QList<Row> rows;
    Row row;
    double targetSum = 0;
    double aspectSum = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const QSizeF size = sizes.at(i);
        const double aspect = size.height() > 0 ? size.width() / size.height() : 1;
        const double target = aspect * targetHeight;
        // For square tiles in a list 404 wide, usable is 400. A fourth tile would need 336 + 112 +
        // 6 = 454, so the row closes with three, at height (400 - 4) / 3 = 132.
        if (row.count > 0 && targetSum + target + row.count * gap > usable) {
            row.height = std::max(1.0, (usable - (row.count - 1) * gap) / aspectSum);
            rows.append(row);
            row = Row{i, 0, targetHeight};
            targetSum = 0;
            aspectSum = 0;
        }
        if (row.count == 0)
            row.first = i;
        ++row.count;
        targetSum += target;
        aspectSum += aspect;
    }
    if (row.count > 0)
        rows.append(row);
    return rows;
}

// The outer max wins in a small window, keeping the left and top margins while the card runs over
// the opposite edges.
QPointF GifPopup::placedAgainst(QRectF anchor, QSizeF window) {
    const double left =
        std::max(margin, std::min(anchor.right() - width, window.width() - width - margin));
    const double top = std::max(margin, anchor.top() - height - margin);
    return {left, top};
}

} // namespace velmorix
