/*
 * Maps palette slots to the roles components ask for, so a component names a purpose and not a
 * slot. The namespaces hold stateless functions of the palette, and the small structs carry
 * grouped results. ScrollbarColours and ListStateColours also offer lerp, which lets Theme blend
 * them during a light/dark switch, whereas the other roles change in one step with the palette.
 */
#pragma once

#include "app_color_palette.h"

#include <QGradientStops>
#include <QPointF>

#include <optional>
#include <vector>

namespace velmorix {

// Filled by position as colour, offset, blur, spread, so a reordered or inserted field would
// change the meaning of the existing initialiser lists.
struct BoxShadow {
    QColor colour;
    QPointF offset;
    double blur = 0;
    // May be negative, as in the toast's strong shadow.
    double spread = 0;
};

// A linear gradient from the top-left to the bottom-right corner.
struct DiagonalGradient {
    // Positions run from 0 at the top-left corner to 1 at the bottom-right, in ascending order.
    QGradientStops stops;
};

struct ScrollbarColours {
    QColor thumb;
    QColor track;
    static ScrollbarColours dark();
    static ScrollbarColours light();
    // Needs the brightness alone, since both sets are fixed constants; ListStateColours::of needs
    // the whole palette.
    static ScrollbarColours of(Brightness brightness) {
        return brightness == Brightness::Dark ? dark() : light();
    }
    // Returns a new value and leaves both operands alone; t = 0 gives this set and t = 1 gives
    // `other`.
    [[nodiscard]] ScrollbarColours lerp(const ScrollbarColours &other, double t) const;
};

struct ListStateColours {
    QColor hover;
    QColor selected;
    static ListStateColours of(const AppColorPalette &palette) {
        return {palette.surfaceRaised, palette.selectedSurface};
    }
    [[nodiscard]] ListStateColours lerp(const ListStateColours &other, double t) const;
};

// Linear mix of two colours, channel by channel (alpha included).
[[nodiscard]] QColor lerpColour(const QColor &a, const QColor &b, double t);

// Eight numbers that tune the animated dots of the conversation background.
struct ChatDotMotionTokens {
    // All of one type and filled by position in of(), so swapping two names here would compile and
    // silently exchange their values.
    double influenceRadius, growth, pointerFalloff, pointerShift, trailWidth, trailPush, maxShift,
        minDistance;
    static const ChatDotMotionTokens &of(Brightness brightness);
};

namespace AppControlTokens {
// Primary controls are drawn in the text colour with the page background as their content colour,
// so the pair inverts with the theme without slots of its own.
inline QColor primary(const AppColorPalette &p) {
    return p.textPrimary;
}
inline QColor onPrimary(const AppColorPalette &p) {
    return p.background;
}
inline QColor actionHovered(const AppColorPalette &p) {
    // Hover and press fade the primary colour in steps, from 0.92 to 0.82, so more of what lies
    // behind shows through.
    return withOpacity(p.textPrimary, 0.92);
}
inline QColor actionPressed(const AppColorPalette &p) {
    return withOpacity(p.textPrimary, 0.82);
}
inline QColor disabled(const AppColorPalette &p) {
    return p.controlFill;
}
inline QColor fieldBorder(const AppColorPalette &p) {
    return p.border;
}
inline QColor selectedBorder(const AppColorPalette &p) {
    return p.borderStrong;
}
// The same slot feeds ListStateColours::selected. This role jumps when the palette is swapped,
// while the list's copy is blended through the switch.
inline QColor selectedSurface(const AppColorPalette &p) {
    return p.selectedSurface;
}
} // namespace AppControlTokens

namespace AppGlassTokens {
inline QColor fill(const AppColorPalette &p) {
    return p.glassFill;
}
inline QColor border(const AppColorPalette &p) {
    return p.glassBorder;
}
inline QColor interactiveFill(const AppColorPalette &p) {
    return withOpacity(p.textPrimary, 0.06);
}
inline QColor onGlassSurface(const AppColorPalette &p) {
    return withOpacity(p.textPrimary, 0.10);
}
[[nodiscard]] std::vector<BoxShadow> shadows(const AppColorPalette &p);
// Present only in the dark theme.
[[nodiscard]] std::optional<DiagonalGradient> borderGradient(const AppColorPalette &p);
} // namespace AppGlassTokens

namespace AppToastTokens {
inline QColor surface(const AppColorPalette &p) {
    return p.surfaceDialog;
}
inline QColor border(const AppColorPalette &p) {
    // The opacity is replaced, not multiplied: the border ends at 0.72 whatever alpha borderStrong
    // has.
    return withOpacity(p.borderStrong, 0.72);
}
[[nodiscard]] std::vector<BoxShadow> shadows(const AppColorPalette &p);
inline QColor focusFill(const AppColorPalette &p) {
    return p.accentSoft;
}
inline QColor action(const AppColorPalette &p) {
    return p.accent;
}
inline QColor disabledAction(const AppColorPalette &p) {
    return p.textMuted;
}
inline QColor close(const AppColorPalette &p) {
    return p.textSecondary;
}
} // namespace AppToastTokens

namespace AppNavigationTokens {
// Bottom to top: the colour at half its own opacity, then the colour.
[[nodiscard]] QGradientStops topMask(const QColor &colour);
} // namespace AppNavigationTokens

namespace AppMessageTokens {
// May be empty, so callers must not assume a first element.
[[nodiscard]] std::vector<BoxShadow> incomingShadows(const AppColorPalette &p);
} // namespace AppMessageTokens

namespace AppChatBackgroundTokens {
inline QColor base(const AppColorPalette &p) {
    return p.chatBackground;
}
inline QColor dotColor(const AppColorPalette &p) {
    return p.chatDot;
}
// The last colour is transparent, so the highlight fades out; depthColors has its transparent
// entry first and fades in.
[[nodiscard]] std::array<QColor, 3> highlightColors(const AppColorPalette &p);
[[nodiscard]] std::array<QColor, 3> depthColors(const AppColorPalette &p);
// The reference points at a static set and not into `p`, so it stays valid after the palette is
// gone.
inline const ChatDotMotionTokens &dotMotion(const AppColorPalette &p) {
    return ChatDotMotionTokens::of(p.brightness);
}
} // namespace AppChatBackgroundTokens

namespace AppProfileHeaderTokens {
inline QColor base(const AppColorPalette &p) {
    return p.surfaceRaised;
}
} // namespace AppProfileHeaderTokens

} // namespace velmorix
