import QtQuick
import Velmorix.Theme

// The threads section's order: by activity ("По свежести") or under their
// groups ("По группам"). Only the option not selected reacts.
Item {
    id: toggle
    property bool grouped: false

    signal changed(bool grouped)

    height: 40 + 8

    Rectangle {
        x: 12
        width: parent.width - 24
        height: 40
        radius: 12
        color: Theme.colors.surfaceSunken
        Row {
            anchors.fill: parent
            anchors.margins: 4
            Repeater {
                model: [{ key: "recent", label: "По свежести", grouped: false },
                        { key: "groups", label: "По группам", grouped: true }]
                delegate: Rectangle {
                    id: option
                    required property var modelData
                    readonly property bool selected: modelData.grouped === toggle.grouped
                    objectName: "threads-order-" + modelData.key
                    width: parent.width / 2
                    height: parent.height
                    radius: 8
                    color: selected ? Theme.colors.overlayFaint : "transparent"
                    Behavior on color { ColorAnimation { duration: 120 } }
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    Accessible.checked: selected
                    Text {
                        anchors.centerIn: parent
                        text: option.modelData.label
                        color: option.selected ? Theme.colors.textPrimary : Theme.colors.textMuted
                        font.pixelSize: 13
                        font.weight: option.selected ? Font.DemiBold : Font.Normal
                    }
                    TapHandler {
                        enabled: !option.selected
                        onTapped: toggle.changed(option.modelData.grouped)
                    }
                }
            }
        }
    }
}
