import QtQuick
import QtQuick.Layouts
import Velmorix.Theme

// Equal segments of which exactly one is selected: `segments` are labels,
// `keys` (optional) the segments' object names.
Rectangle {
    id: control
    property var segments: []
    property var keys: []
    property int currentIndex: 0
    signal selected(int index)

    implicitHeight: 36
    implicitWidth: 240
    radius: 10
    color: Theme.colors.controlFill

    RepeaterRowLayout {
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3
        Repeater {
            model: control.segments
            Rectangle {
                required property int index
                required property string modelData
                objectName: control.keys[index] || ""
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: 8
                color: index === control.currentIndex ? Theme.colors.surfaceRaised : "transparent"
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.selected: index === control.currentIndex
                Text {
                    anchors.centerIn: parent
                    text: parent.modelData
                    font.pixelSize: 13
                    font.weight: parent.index === control.currentIndex ? 600 : 500
                    color: parent.index === control.currentIndex ? Theme.colors.textPrimary
                                                                 : Theme.colors.textSecondary
                }
                TapHandler {
                    onTapped: if (parent.index !== control.currentIndex) control.selected(parent.index)
                }
            }
        }
    }
}
