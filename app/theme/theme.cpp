/*
 * Publishes the palette and the derived tokens to QML through two property maps and animates
 * light/dark switches. A controller's darkChanged reaches follow(), which starts m_switch; its
 * steps go to onSwitchStep(). There applyPalette() rewrites the palette-bound entries once, at the
 * midpoint, and applyBlend() rewrites the four blended ones on each step. m_palette is the palette
 * in force, while m_from and m_to are the ends of the blend.
 */
#include "theme.h"

#include <QFontDatabase>
#include <QQmlComponent>
#include <QResource>
#include <QVariantList>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Flattens each shadow into a map, because BoxShadow is a plain struct whose fields QML cannot
// read. The keys are the names QML uses, and the list order is kept.
QVariantList shadowList(const std::vector<BoxShadow> &shadows) {
    QVariantList list;
    for (const BoxShadow &s : shadows)
        list.append(QVariantMap{{u"color"_s, s.colour},
                                {u"x"_s, s.offset.x()},
                                {u"y"_s, s.offset.y()},
                                {u"blur"_s, s.blur},
                                {u"spread"_s, s.spread}});
    return list;
}

void registerIconFont() {
    // A static initialiser runs once per process, so further Theme objects reuse the result and do
    // not register the font again.
    static const bool loaded = [] {
        // Registered over the resource's own bytes where they are stored
        // uncompressed: otherwise the font database and the font engine of
        // each thread (the GUI and the render thread) keep a copy of the file.
        const QString path = u":/Velmorix/Theme/lucide.ttf"_s;
        const QResource resource(path);
        // fromRawData does not copy, so the bytes must outlive the font, which holds for data
        // built into the program. A compressed resource would hand over packed bytes that are no
        // font, hence the fallback to the path below.
        if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
            return QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                       reinterpret_cast<const char *>(resource.data()), resource.size())) >= 0;
        return QFontDatabase::addApplicationFont(path) >= 0;
    }();
    if (!loaded)
        qWarning("[theme] icon font missing from resources");
}

} // namespace

// Starts on the dark palette and fills both maps at once, so QML finds each key before a
// controller is set. m_palette already points at the dark palette, so no paletteChanged is emitted
// here.
Theme::Theme()
    : m_list(ListStateColours::of(AppColorPalette::dark()))
    , m_scrollbar(ScrollbarColours::dark())
    , m_colors(new QQmlPropertyMap(this))
    , m_tokens(new QQmlPropertyMap(this)) {
    registerIconFont();
    m_switch.setDuration(switchDurationMs);
    m_switch.setStartValue(0.0);
    m_switch.setEndValue(1.0);
    // Linear easing makes t follow time, which puts the palette swap at t = 0.5 exactly halfway,
    // 100 ms into the 200.
    m_switch.setEasingCurve(QEasingCurve::Linear);
    connect(&m_switch, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { onSwitchStep(value.toDouble()); });
    applyPalette(*m_palette);
    applyBlend();
}

// The constructor is private, so the QML engine has to create its singleton here. Each engine gets
// its own Theme and owns it.
Theme *Theme::create(QQmlEngine *, QJSEngine *) {
    return new Theme();
}

Theme *Theme::of(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    // Negative while the type is not registered yet, which is the case before the first import of
    // the module.
    int typeId = qmlTypeId("Velmorix.Theme", 1, 0, "Theme");
    if (typeId < 0) {
        // The module registers its types when first imported.
        QQmlComponent importer(engine);
        // Compiling this snippet is enough to load the module and register its types; no object is
        // created from it.
        importer.setData("import Velmorix.Theme\nimport QtQml\nQtObject {}", QUrl());
        typeId = qmlTypeId("Velmorix.Theme", 1, 0, "Theme");
    }
    // Returns the engine's existing singleton or creates it, so C++ and QML share one Theme. Null
    // means the module could not be imported.
    return typeId < 0 ? nullptr : engine->singletonInstance<Theme *>(typeId);
}

QString Theme::iconFont() {
    return u"lucide"_s;
}

QColor Theme::withOpacity(const QColor &colour, double opacity) const {
    // The qualification is needed: the member hides the free function, and an unqualified call
    // would recurse without end.
    return velmorix::withOpacity(colour, opacity);
}

void Theme::setController(ThemeController *controller) {
    if (controller == m_controller)
        return;
    // Drops the old controller's connections first, so it can no longer start a switch. On the
    // first call the handles are empty and this does nothing.
    disconnect(m_darkConnection);
    disconnect(m_motionConnection);
    m_controller = controller;
    if (controller) {
        m_darkConnection = connect(controller, &ThemeController::darkChanged, this, &Theme::follow);
        m_motionConnection = connect(controller, &ThemeController::reducedMotionChanged, this,
                                     &Theme::reducedMotionChanged);
    }
    // Taking over a controller is not a user's switch: no animation.
    m_switch.stop();
    const AppColorPalette &target = AppColorPalette::of(
        controller && controller->isDark() ? Brightness::Dark : Brightness::Light);
    // Both ends of the blend become the same palette, so nothing is left to animate. Without a
    // controller it is dark, whereas a controller that is not dark gives light.
    m_from = m_to = &(controller ? target : AppColorPalette::dark());
    applyPalette(*m_to);
    m_list = ListStateColours::of(*m_to);
    m_scrollbar = ScrollbarColours::of(m_to->brightness);
    applyBlend();
    Q_EMIT controllerChanged();
    // Emitted without comparing, because the value is read through the controller and may have
    // changed with it.
    Q_EMIT reducedMotionChanged();
}

void Theme::follow() {
    const AppColorPalette &target = AppColorPalette::of(
        m_controller && m_controller->isDark() ? Brightness::Dark : Brightness::Light);
    // Palettes are compared by address, which relies on of() returning the same object for the
    // same brightness.
    if (&target == m_to)
        return;
    // A switch that reverses one in flight starts from what is shown now.
    m_from = m_palette;
    m_to = &target;
    // start() does nothing on a running animation, so it must be stopped first for a reversed
    // switch to begin again at 0.
    m_switch.stop();
    m_switch.start();
}

void Theme::onSwitchStep(double t) {
    // The second test makes the swap happen once. At t = 0.25 the old palette is still in force
    // while list and scrollbar colours are a quarter of the way; from 0.5 on the new palette
    // applies.
    if (t >= 0.5 && m_palette != m_to)
        applyPalette(*m_to);
    m_list = ListStateColours::of(*m_from).lerp(ListStateColours::of(*m_to), t);
    m_scrollbar =
        ScrollbarColours::of(m_from->brightness).lerp(ScrollbarColours::of(m_to->brightness), t);
    applyBlend();
}

void Theme::applyPalette(const AppColorPalette &p) {
    // Compared before m_palette is overwritten. The maps are filled either way, which the
    // constructor depends on.
    const bool changed = m_palette != &p;
    m_palette = &p;
    const auto &names = AppColorPalette::slotNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        m_colors->insert(names[i], p.slot(i));

    const auto gradient = AppGlassTokens::borderGradient(p);
    // Stays empty in the light theme, so glassBorderGradient is always a list and QML can test its
    // length.
    QVariantList stops;
    if (gradient)
        for (const auto &[position, colour] : gradient->stops)
            stops.append(QVariantMap{{u"position"_s, position}, {u"color"_s, colour}});

    // These keys are what QML reads as Theme.tokens.<name>; a key renamed here leaves its bindings
    // undefined without a compile error. The list and scrollbar entries are left to applyBlend().
    m_tokens->insert(QVariantHash{
        {u"controlPrimary"_s, AppControlTokens::primary(p)},
        {u"controlOnPrimary"_s, AppControlTokens::onPrimary(p)},
        {u"controlActionHovered"_s, AppControlTokens::actionHovered(p)},
        {u"controlActionPressed"_s, AppControlTokens::actionPressed(p)},
        {u"controlDisabled"_s, AppControlTokens::disabled(p)},
        {u"fieldBorder"_s, AppControlTokens::fieldBorder(p)},
        {u"selectedBorder"_s, AppControlTokens::selectedBorder(p)},
        {u"selectedSurface"_s, AppControlTokens::selectedSurface(p)},
        {u"glassFill"_s, AppGlassTokens::fill(p)},
        {u"glassBorder"_s, AppGlassTokens::border(p)},
        {u"glassInteractiveFill"_s, AppGlassTokens::interactiveFill(p)},
        {u"glassOnSurface"_s, AppGlassTokens::onGlassSurface(p)},
        {u"glassShadows"_s, shadowList(AppGlassTokens::shadows(p))},
        {u"glassBorderGradient"_s, stops},
        {u"toastSurface"_s, AppToastTokens::surface(p)},
        {u"toastBorder"_s, AppToastTokens::border(p)},
        {u"toastShadows"_s, shadowList(AppToastTokens::shadows(p))},
        {u"toastFocusFill"_s, AppToastTokens::focusFill(p)},
        {u"toastAction"_s, AppToastTokens::action(p)},
        {u"toastDisabledAction"_s, AppToastTokens::disabledAction(p)},
        {u"toastClose"_s, AppToastTokens::close(p)},
        {u"navigationMaskBottom"_s, withOpacity(p.background, p.background.alphaF() * 0.5)},
        {u"incomingShadows"_s, shadowList(AppMessageTokens::incomingShadows(p))},
        {u"profileHeaderBase"_s, AppProfileHeaderTokens::base(p)},
    });
    // Emitted last, so listeners find both maps already holding the new palette.
    if (changed)
        Q_EMIT paletteChanged();
}

void Theme::applyBlend() {
    m_tokens->insert(QVariantHash{
        {u"listHover"_s, m_list.hover},
        {u"listSelected"_s, m_list.selected},
        {u"scrollbarThumb"_s, m_scrollbar.thumb},
        {u"scrollbarTrack"_s, m_scrollbar.track},
    });
}

} // namespace velmorix
