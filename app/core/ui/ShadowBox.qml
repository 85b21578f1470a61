import QtQuick

// Draws a list of box shadows ({color, x, y, blur, spread}) for a rounded
// rectangle of this item's size. Each shadow is one quad with a shader built
// with the app, so nothing is compiled at run time.
Item {
    id: box
    property var shadows: []
    property real radius: 0

    Repeater {
        model: box.shadows
        ShaderEffect {
            id: glow
            required property var modelData
            // The shadow's own rectangle, grown by its spread.
            readonly property real boxWidth: box.width + 2 * modelData.spread
            readonly property real boxHeight: box.height + 2 * modelData.spread
            readonly property real glowRadius: modelData.blur / 2
            readonly property real cornerRadius: Math.max(0, Math.min(
                Math.min(box.radius, Math.min(boxWidth, boxHeight) / 2) + glowRadius,
                Math.min(boxWidth, boxHeight) / 2 + glowRadius))
            // How strongly the colour holds near the edges before it fades.
            readonly property real edgeHold: 0.1

            x: modelData.x - modelData.spread - glowRadius - cornerRadius
            y: modelData.y - modelData.spread - glowRadius - cornerRadius
            width: boxWidth + 2 * (glowRadius + cornerRadius)
            height: boxHeight + 2 * (glowRadius + cornerRadius)

            property color color: modelData.color
            property real relativeSizeX: width > 0
                ? ((1 - edgeHold) * (1 - edgeHold) * glowRadius + 2 * cornerRadius) / width : 0
            property real relativeSizeY: height > 0 ? relativeSizeX * width / height : 0
            property real spread: edgeHold / 2
            fragmentShader: "qrc:/Velmorix/Ui/box_glow.frag.qsb"
        }
    }
}
