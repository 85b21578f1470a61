#pragma once

#include <QSizeF>

#include <optional>

namespace velmorix {

// The box a picture, video or GIF of a message is drawn in, by window width.
[[nodiscard]] double messageMediaMaxWidthOn(double windowWidth);
[[nodiscard]] double messageMediaMaxHeightOn(double windowWidth);

// Scales known pixel dimensions to touch the box (small media is enlarged
// too); with a dimension unknown or below 1, the full width at the fallback
// aspect.
[[nodiscard]] QSizeF messageMediaSize(std::optional<double> width, std::optional<double> height,
                                      double maxWidth, double maxHeight, double fallbackAspect);

namespace MarkMetrics {
// Baseline of a mark's label for the scaled font size `s` (11 unscaled).
[[nodiscard]] constexpr double pillHeightFor(double s) {
    return 18.0 / 11.0 * s;
}
[[nodiscard]] constexpr double baselineFor(double s) {
    return pillHeightFor(s) / 2 + 0.7 * s / 2;
}
} // namespace MarkMetrics

} // namespace velmorix
