import QtQuick
import Velmorix.Ui

// The conversation background: dots that swell around the mouse and ripple
// behind fast moves. Hover only; touch and drags do nothing.
Item {
    id: pattern
    default property alias content: slot.data
    readonly property alias canvas: canvas

    ChatDotCanvas {
        id: canvas
        objectName: "chat-dot-canvas"
        anchors.fill: parent
    }
    Item {
        id: slot
        anchors.fill: parent
    }
    HoverHandler {
        id: hover
        onPointChanged: if (hovered) canvas.movePointer(point.position)
        onHoveredChanged: if (!hovered) canvas.leave()
    }
}
