/*
 * Defines the app's dark and light palettes from one macro table, in which a row holds a colour's
 * name and both of its values. The table is expanded here into the fields of the palette struct,
 * and in the source file into initial values, names and addresses. All of these rely on the same
 * row order, because values are matched to fields by position and names to colours by index. Two
 * colours derived from the accent follow the 53 rows, which makes 55 slots. Callers get a shared
 * constant palette by reference.
 */
#pragma once

#include <QColor>
#include <QString>

#include <array>

namespace velmorix {

// Selects a column of the table below: Dark takes the first value of a row, Light the second. The
// code tests only for Dark, so a further enumerator would end up with the light values.
enum class Brightness { Dark, Light };

// Every colour slot with its dark and light value, in palette order. The two
// accent-derived slots (accentSoft, accentSoftBorder) follow separately.
#define VELMORIX_PALETTE_SLOTS(X)                                                                  \
    X(background, 0xFF101010, 0xFFF7F8FA)                                                          \
    X(settingsBackground, 0xFF101010, 0xFFF7F8FA)                                                  \
    X(searchFill, 0xFF242424, 0xFFF0F0F0)                                                          \
    X(chatBackground, 0xFF101010, 0xFFF4F6F8)                                                      \
    X(chatHighlightStart, 0x10FFFFFF, 0x00FFFFFF)                                                  \
    X(chatHighlightEnd, 0x05FFFFFF, 0x00FFFFFF)                                                    \
    X(chatDot, 0x12FFFFFF, 0x170F1724)                                                             \
    X(chatDepthMid, 0x12000000, 0x030F1724)                                                        \
    X(chatDepthEdge, 0x26000000, 0x060F1724)                                                       \
    X(brandCanvas, 0xFF090C14, 0xFFF7F8FA)                                                         \
    X(brandGlowStrong, 0x14FFFFFF, 0x1F606060)                                                     \
    X(brandGlowWeak, 0x06FFFFFF, 0x0A606060)                                                       \
    X(brandDotStrong, 0x42FFFFFF, 0x2E606060)                                                      \
    X(brandDotMedium, 0x24FFFFFF, 0x17606060)                                                      \
    X(brandDotFaint, 0x06FFFFFF, 0x04606060)                                                       \
    X(brandVignetteMid, 0x18090C14, 0x14F7F8FA)                                                    \
    X(brandVignetteEdge, 0x88090C14, 0xB8F7F8FA)                                                   \
    X(surfaceSunken, 0xFF121212, 0xFFEFF2F6)                                                       \
    X(surfaceMenu, 0xFF181818, 0xFFFFFFFF)                                                         \
    X(surfaceRaised, 0xFF1C1C1C, 0xFFECF0F4)                                                       \
    X(surfaceDialog, 0xFF202020, 0xFFFFFFFF)                                                       \
    X(controlFill, 0xFF242424, 0xFFE3E8EE)                                                         \
    X(placeholderFill, 0xFF2A2A2A, 0xFFDAE2EB)                                                     \
    X(selectedSurface, 0xFF343434, 0xFFCDD8E5)                                                     \
    X(scrim, 0x8A000000, 0x520F1724)                                                               \
    X(accent, 0xFF5794FF, 0xFF356FD6)                                                              \
    X(accentText, 0xFF73A7FF, 0xFF285FC0)                                                          \
    X(textPrimary, 0xFFF2F2F2, 0xFF1C2430)                                                         \
    X(textSecondary, 0xFFB0B0B0, 0xFF536174)                                                       \
    X(textMuted, 0xFF707070, 0xFF7B8798)                                                           \
    X(glassFill, 0xC21C1C1C, 0xD1FFFFFF)                                                           \
    X(glassBorder, 0x1FFFFFFF, 0xB3FFFFFF)                                                         \
    X(shadowStrong, 0x52000000, 0x0D0F1724)                                                        \
    X(shadowSoft, 0x33000000, 0x080F1724)                                                          \
    X(overlayFaint, 0x1FFFFFFF, 0x0A0F1724)                                                        \
    X(textHint, 0xFF858585, 0xFF6F7C8F)                                                            \
    X(iconDisabled, 0xFF7A7A7A, 0xFF7B8798)                                                        \
    X(onAccent, 0xFFFFFFFF, 0xFFFFFFFF)                                                            \
    X(badgeMuted, 0xFF5A5A5A, 0xFFA6AFBB)                                                          \
    X(mentionBadgeMuted, 0xFF333333, 0xFFD7DDE5)                                                   \
    X(onStatus, 0xFFFFFFFF, 0xFFFFFFFF)                                                            \
    X(border, 0xFF282828, 0xFFDCE2EA)                                                              \
    X(borderStrong, 0xFF3A3A3A, 0xFFC5CEDA)                                                        \
    X(danger, 0xFFEE7180, 0xFFD84C62)                                                              \
    X(success, 0xFF45CF91, 0xFF279D68)                                                             \
    X(caution, 0xFFE0A63A, 0xFFC28722)                                                             \
    X(bubbleIncoming, 0xFF242424, 0xFFFFFFFF)                                                      \
    X(bubbleIncomingShadow, 0x00000000, 0x120F1724)                                                \
    X(bubbleIncomingText, 0xFFFFFFFF, 0xFF202936)                                                  \
    X(bubbleIncomingMeta, 0xFF969696, 0xFF6F7C8F)                                                  \
    X(bubblePlated, 0xC7242424, 0xDDE9EDF2)                                                        \
    X(noticeText, 0xFFA3A3A3, 0xFF667386)                                                          \
    X(bubbleOutgoing, 0xFF2D6FD2, 0xFF356FD6)

// A colour with its own opacity replaced by `opacity` (kept as a float, not
// rounded to eight bits).
[[nodiscard]] QColor withOpacity(const QColor &colour, double opacity);

// One of the two constant palettes of the app.
struct AppColorPalette {
    // Has to stay the first field, because build() fills the struct by position: the brightness,
    // then the table's colours, then the two derived ones. Declaring a constructor would also end
    // that form of initialisation.
    Brightness brightness;
// Turns a row into a field and ignores both values. For example, the row for accent becomes
// "QColor accent;", and build() later picks 0xFF5794FF for dark or 0xFF356FD6 for light.
#define VELMORIX_PALETTE_FIELD(name, dark, light) QColor name;
    // Expands to 53 fields in row order. Adding or removing a row changes the total of 55 that
    // slotNames() and slot() spell out as a number, so those have to change in the same edit.
    // Values carry their alpha in the first byte: scrim's dark 0x8A000000 is black at 138/255,
    // about 54 percent.
    VELMORIX_PALETTE_SLOTS(VELMORIX_PALETTE_FIELD)
#undef VELMORIX_PALETTE_FIELD
    QColor accentSoft;
    // Neither soft colour has a row of its own: build() derives both from accent, so editing that
    // row changes them too. The opacity here is 0.38 in dark and 0.32 in light, against 0.14 and
    // 0.12 for accentSoft.
    QColor accentSoftBorder;

    [[nodiscard]] bool isDark() const {
        return brightness == Brightness::Dark;
    }

    // Aliases other code may read the palette through.
    [[nodiscard]] const QColor &surfaceBackground() const {
        // The reference points into this palette object, so it must not outlive it. For the shared
        // palettes from dark() and light() that lasts until the program ends.
        return background;
    }
    [[nodiscard]] const QColor &inputBackground() const {
        // Has no value of its own, so editing the controlFill row also changes whatever reads this
        // alias.
        return controlFill;
    }

    // Slot names in palette order and their colours, for the QML colour map.
    [[nodiscard]] static const std::array<QString, 55> &slotNames();
    // Index 0 is background, 52 is bubbleOutgoing, 53 is accentSoft and 54 is accentSoftBorder. An
    // index of 55 or more gives an invalid QColor instead of reading past the list.
    [[nodiscard]] QColor slot(std::size_t index) const;

    // Built on the first call and kept in a function-local static, which C++ initialises once even
    // when several threads ask at the same time. Later calls return the same object.
    [[nodiscard]] static const AppColorPalette &dark();
    [[nodiscard]] static const AppColorPalette &light();
    // Returns one of the two shared objects and copies nothing, so equal arguments give the same
    // address.
    [[nodiscard]] static const AppColorPalette &of(Brightness brightness) {
        return brightness == Brightness::Dark ? dark() : light();
    }
};

} // namespace velmorix
