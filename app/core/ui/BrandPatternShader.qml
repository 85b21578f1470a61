import QtQuick
import Velmorix.Theme

// The sign-in pattern of `patternItem` (a BrandDotPattern) over this item's part
// of it, drawn by the pattern's shader from its canvas's state. With `dots`
// off it is what a strong blur of that part shows: the glow and the vignette
// change too slowly across the box for a blur to alter them, and the dots,
// a step apart, spread into their mean tint. So the fields over the pattern
// get their frosted look without capturing the pattern into layers and
// blurring those.
ShaderEffect {
    id: shade
    property Item patternItem: null
    property real dots: 1
    property real cornerRadius: 0

    readonly property var canvas: patternItem ? patternItem.canvas : null
    property size boxSize: patternItem ? Qt.size(patternItem.width, patternItem.height)
                                   : Qt.size(1, 1)
    // Follows this item's own moves, as a captured layer's rectangle did.
    property point origin: {
        void shade.x; void shade.y; void shade.width; void shade.height;
        return patternItem ? shade.mapToItem(patternItem, 0, 0) : Qt.point(0, 0);
    }
    property size extent: Qt.size(width, height)
    property point highlight: canvas ? canvas.highlight : Qt.point(0.5, 0.5)
    property point gridOrigin: canvas ? canvas.gridOrigin : Qt.point(0, 0)
    property real breathing: canvas ? canvas.breathing : 1
    property real pixel: 1 / Math.max(1, Screen.devicePixelRatio)
    property color canvasColor: Theme.colors.brandCanvas
    property color glowStrong: Theme.colors.brandGlowStrong
    property color glowWeak: Theme.colors.brandGlowWeak
    property color dotStrong: Theme.colors.brandDotStrong
    property color dotMedium: Theme.colors.brandDotMedium
    property color dotFaint: Theme.colors.brandDotFaint
    property color vignetteMid: Theme.colors.brandVignetteMid
    property color vignetteEdge: Theme.colors.brandVignetteEdge
    fragmentShader: "qrc:/Velmorix/Ui/brand_dots.frag.qsb"
}
