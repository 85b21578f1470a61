import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The sign-in background: a glow that eases towards the pointer over still
// dots, drawn by a shader from the canvas's state, so that no window-sized
// picture is held (painted by the canvas on the software scene graph).
// Pointer input is observed, never taken from the child.
Item {
    id: pattern
    default property alias content: slot.data
    readonly property alias canvas: canvas

    BrandDotCanvas {
        id: canvas
        objectName: "auth-brand-canvas"
        anchors.fill: parent
        // The software scene graph runs no shaders: there it is painted.
        painted: GraphicsInfo.api === GraphicsInfo.Software
    }
    ShaderEffect {
        anchors.fill: parent
        visible: !canvas.painted
        property size boxSize: Qt.size(width, height)
        property point highlight: canvas.highlight
        property point gridOrigin: canvas.gridOrigin
        property real breathing: canvas.breathing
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
    Item {
        id: slot
        anchors.fill: parent
    }
    HoverHandler {
        onPointChanged: if (hovered) canvas.pointAt(point.position)
        onHoveredChanged: if (!hovered) canvas.release()
    }
    PointHandler {
        grabPermissions: PointerHandler.ApprovesTakeOverByAnything
        onPointChanged: if (active) canvas.pointAt(point.position)
        onActiveChanged: if (!active) canvas.release()
    }
}
