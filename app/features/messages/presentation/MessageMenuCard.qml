import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The card of actions of the message menu overlay: the ordinary entries, a
// divider, then the destructive ones. `entries`: [{key, label,
// iconCodePoint, destructive}].
Item {
    id: card
    property var entries: []
    property real maxHeight: 10000
    signal chosen(string key)

    readonly property var plain: entries.filter(e => !e.destructive)
    readonly property var destructive: entries.filter(e => e.destructive)

    objectName: "message-menu-card"
    implicitWidth: Math.max(196, Math.min(280, column.implicitWidth))
    implicitHeight: Math.min(maxHeight, column.implicitHeight)

    ShadowBox {
        anchors.fill: parent
        radius: 14
        shadows: [{ color: Theme.withOpacity("black", 0.45), x: 0, y: 4, blur: 16, spread: 0 }]
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 14
        color: Theme.colors.surfaceMenu
        clip: true
        Flickable {
            anchors.fill: parent
            contentHeight: column.implicitHeight
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: column
                width: card.width
                Repeater {
                    model: card.plain
                    MessageMenuRow { required property var modelData; entry: modelData; width: column.width; onChosen: key => card.chosen(key) }
                }
                Rectangle {
                    objectName: "message-menu-divider"
                    visible: card.plain.length > 0 && card.destructive.length > 0
                    width: column.width
                    height: 1
                    color: Theme.colors.border
                }
                Repeater {
                    model: card.destructive
                    MessageMenuRow { required property var modelData; entry: modelData; width: column.width; onChosen: key => card.chosen(key) }
                }
            }
        }
    }
}
