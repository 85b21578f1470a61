/*
 * Sizes message media in two steps: the window width picks a maximum box, then the media is fitted
 * into it at its own aspect, or takes the full width when its dimensions are unusable.
 */
#include "media_size_rules.h"

#include <algorithm>

namespace velmorix {

namespace {
constexpr double baseWidth = 420;
constexpr double baseHeight = 560;

double scaleOn(double windowWidth) {
    return windowWidth >= 600 ? 0.55 * 1.3 : 0.55;
}
} // namespace

double messageMediaMaxWidthOn(double windowWidth) {
    return baseWidth * scaleOn(windowWidth);
}

double messageMediaMaxHeightOn(double windowWidth) {
    return baseHeight * scaleOn(windowWidth);
}

QSizeF messageMediaSize(std::optional<double> width, std::optional<double> height, double maxWidth,
                        double maxHeight, double fallbackAspect) {
    if (width && height && *width >= 1 && *height >= 1) {
        // The smaller ratio keeps both sides inside: 462x308 in a 231x308 box scales by min(0.5,
        // 1) to 231x154.
        const double scale = std::min(maxWidth / *width, maxHeight / *height);
        return {*width * scale, *height * scale};
    }
    return {maxWidth, maxWidth / fallbackAspect};
}

} // namespace velmorix
