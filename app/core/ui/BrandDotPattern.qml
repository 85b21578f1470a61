import QtQuick
import Velmorix.Ui

// The sign-in background: a glow that eases towards the pointer over still
// dots. Pointer input is observed, never taken from the child.
Item {
    id: pattern
    default property alias content: slot.data
    readonly property alias canvas: canvas

    BrandDotCanvas {
        id: canvas
        objectName: "auth-brand-canvas"
        anchors.fill: parent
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
