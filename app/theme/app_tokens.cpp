/*
 * Turns an AppColorPalette or a plain brightness into the colours, shadows and gradients that
 * components draw with. The blending methods run each field through lerpColour, while the shadow
 * and gradient builders mostly pick palette slots and change geometry or opacity by theme. Apart
 * from the two constant motion sets nothing is kept between calls, so results follow from the
 * arguments.
 */
#include "app_tokens.h"

namespace velmorix {

// Mixes the plain channels without weighting them by alpha, and does not clamp t, so callers keep
// it within 0 to 1. Alpha 0.2 to 0.6 at t = 0.25 gives 0.3.
QColor lerpColour(const QColor &a, const QColor &b, double t) {
    const auto mix = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    QColor result;
    result.setRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                   mix(a.alphaF(), b.alphaF()));
    return result;
}

ScrollbarColours ScrollbarColours::dark() {
    // fromRgba takes alpha from the top byte: 0x38 is 56 of 255, about 22% opaque, and 0x0A is
    // about 4%. The QColor(QRgb) constructor would ignore that byte.
    return {QColor::fromRgba(0x38FFFFFF), QColor::fromRgba(0x0AFFFFFF)};
}

ScrollbarColours ScrollbarColours::light() {
    return {QColor::fromRgba(0x380F1724), QColor::fromRgba(0x0A0F1724)};
}

ScrollbarColours ScrollbarColours::lerp(const ScrollbarColours &other, double t) const {
    return {lerpColour(thumb, other.thumb, t), lerpColour(track, other.track, t)};
}

ListStateColours ListStateColours::lerp(const ListStateColours &other, double t) const {
    return {lerpColour(hover, other.hover, t), lerpColour(selected, other.selected, t)};
}

const ChatDotMotionTokens &ChatDotMotionTokens::of(Brightness brightness) {
    // Static storage keeps the returned reference valid for as long as the program runs.
    static const ChatDotMotionTokens dark{145, 1.5, 0.44, 0.09, 32, 8, 15, 0.001};
    static const ChatDotMotionTokens light{150, 1.8, 0.42, 0.12, 34, 10, 18, 0.001};
    return brightness == Brightness::Dark ? dark : light;
}

std::vector<BoxShadow> AppGlassTokens::shadows(const AppColorPalette &p) {
    if (p.isDark())
        return {{p.shadowStrong, {0, 10}, 24, 0}, {p.shadowSoft, {0, 2}, 6, 0}};
    return {{p.shadowStrong, {0, 0}, 6, 0}, {p.shadowSoft, {0, 0}, 2, 0}};
}

std::optional<DiagonalGradient> AppGlassTokens::borderGradient(const AppColorPalette &p) {
    if (!p.isDark())
        return std::nullopt;
    return DiagonalGradient{{{0.0, withOpacity(p.textPrimary, 0.14)},
                             {0.28, withOpacity(p.accent, 0.08)},
                             {0.68, withOpacity(p.textPrimary, 0.04)},
                             {1.0, withOpacity(p.textPrimary, 0.10)}}};
}

std::vector<BoxShadow> AppToastTokens::shadows(const AppColorPalette &p) {
    // The strong shadow's negative spread makes it smaller than the toast itself; just its blur
    // depends on the theme.
    return {{p.shadowStrong, {0, 6}, p.isDark() ? 18.0 : 12.0, -2}, {p.shadowSoft, {0, 1}, 4, 0}};
}

// Scaling by the colour's own alpha keeps a translucent colour in proportion: alpha 0.8 starts at
// 0.4 and ends at 0.8.
QGradientStops AppNavigationTokens::topMask(const QColor &colour) {
    // Position 0 is the bottom edge.
    return {{0.0, withOpacity(colour, colour.alphaF() * 0.5)}, {1.0, colour}};
}

std::vector<BoxShadow> AppMessageTokens::incomingShadows(const AppColorPalette &p) {
    // A fully transparent shadow colour is how a palette turns this shadow off; the empty list
    // spares drawing an invisible one.
    if (p.bubbleIncomingShadow.alpha() == 0)
        return {};
    return {{p.bubbleIncomingShadow, {0, 2}, 8, 0}};
}

std::array<QColor, 3> AppChatBackgroundTokens::highlightColors(const AppColorPalette &p) {
    return {p.chatHighlightStart, p.chatHighlightEnd, QColor(Qt::transparent)};
}

std::array<QColor, 3> AppChatBackgroundTokens::depthColors(const AppColorPalette &p) {
    return {QColor(Qt::transparent), p.chatDepthMid, p.chatDepthEdge};
}

} // namespace velmorix
