import QtQuick
import Qt5Compat.GraphicalEffects

// Draws a list of box shadows ({color, x, y, blur, spread}) for a rounded
// rectangle of this item's size.
Item {
    id: box
    property var shadows: []
    property real radius: 0

    Repeater {
        model: box.shadows
        RectangularGlow {
            required property var modelData
            x: modelData.x - modelData.spread
            y: modelData.y - modelData.spread
            width: box.width + 2 * modelData.spread
            height: box.height + 2 * modelData.spread
            glowRadius: modelData.blur / 2
            spread: 0.1
            color: modelData.color
            cornerRadius: Math.min(box.radius, Math.min(width, height) / 2) + glowRadius
        }
    }
}
