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
    // What blurs over this pattern draw from (BackdropBlur).
    readonly property Item brandPattern: pattern

    BrandDotCanvas {
        id: canvas
        objectName: "auth-brand-canvas"
        anchors.fill: parent
        // The software scene graph runs no shaders: there it is painted.
        painted: GraphicsInfo.api === GraphicsInfo.Software
    }
    BrandPatternShader {
        anchors.fill: parent
        visible: !canvas.painted
        patternItem: pattern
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
