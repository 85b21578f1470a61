/*
 * Fills the two palettes and offers their colours by index, expanding the header's table once for
 * the values, once for the names and once for the addresses. The expansions share the row order,
 * so index i means the same colour in slotNames() and slot().
 */
#include "app_color_palette.h"

using namespace Qt::StringLiterals;

namespace velmorix {

// Replaces the alpha instead of multiplying it: scrim's dark 0x8A000000 with 0.5 gives 0.5, not
// 0.27.
QColor withOpacity(const QColor &colour, double opacity) {
    QColor result = colour;
    result.setAlphaF(static_cast<float>(opacity));
    return result;
}

namespace {

AppColorPalette build(Brightness brightness) {
    const bool dark = brightness == Brightness::Dark;
    AppColorPalette p{brightness,
#define VELMORIX_PALETTE_INIT(name, darkValue, lightValue)                                         \
    QColor::fromRgba(dark ? QRgb(darkValue) : QRgb(lightValue)),
                      VELMORIX_PALETTE_SLOTS(VELMORIX_PALETTE_INIT)
#undef VELMORIX_PALETTE_INIT
                          QColor(),
                      QColor()};
    // Must follow the initialiser, which sets accent and leaves both derived colours invalid.
    p.accentSoft = withOpacity(p.accent, dark ? 0.14 : 0.12);
    p.accentSoftBorder = withOpacity(p.accent, dark ? 0.38 : 0.32);
    return p;
}

} // namespace

const std::array<QString, 55> &AppColorPalette::slotNames() {
    static const std::array<QString, 55> names{
#define VELMORIX_PALETTE_NAME(name, dark, light) QString::fromLatin1(#name),
        VELMORIX_PALETTE_SLOTS(VELMORIX_PALETTE_NAME)
#undef VELMORIX_PALETTE_NAME
            u"accentSoft"_s,
        u"accentSoftBorder"_s};
    return names;
}

QColor AppColorPalette::slot(std::size_t index) const {
    const QColor *const colours[] = {
#define VELMORIX_PALETTE_PTR(name, dark, light) &name,
        VELMORIX_PALETTE_SLOTS(VELMORIX_PALETTE_PTR)
#undef VELMORIX_PALETTE_PTR
            & accentSoft,
        &accentSoftBorder};
    // Breaks the build when a table row is added or removed without updating the count.
    static_assert(sizeof(colours) / sizeof(colours[0]) == 55);
    return index < 55 ? *colours[index] : QColor();
}

const AppColorPalette &AppColorPalette::dark() {
    static const AppColorPalette palette = build(Brightness::Dark);
    return palette;
}

const AppColorPalette &AppColorPalette::light() {
    static const AppColorPalette palette = build(Brightness::Light);
    return palette;
}

} // namespace velmorix
